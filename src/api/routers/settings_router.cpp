#include "api/routers/settings_router.h"

#include <string>

#include "api/routers/json_schema.h"
#include "api/shape.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "calendar/workweek.h"
#include "planning/workweek_switch.h"
#include "settings/keys.h"
#include "settings/secrets.h"
#include "settings/store.h"
#include "settings/workweek_switch.h"

namespace api {

namespace {

using shape::Shape;
using typed::NoBody;

struct SettingUpdate {
  std::string value;
  static const Shape<SettingUpdate>& shape() {
    static const auto s = Shape<SettingUpdate>("SettingUpdate").field("value", &SettingUpdate::value);
    return s;
  }
};

const settings::KeyDef& allowed_key(const std::string& key) {
  const auto* def = settings::find_key(key);
  if (!def) throw core::Error(core::ErrorKind::BadRequest, "Unknown setting: " + key);
  return *def;
}

// Writes the canonical value; secrets go in sealed. Returns what an answer may show of it.
std::string write_value(db::Session& s, const settings::Deployment& deployment, const settings::KeyDef& def,
                        const std::string& canonical) {
  if (def.secret) {
    settings::secrets::write_secret(s, def.key, canonical, deployment.data_dir);
    return settings::secrets::mask(canonical);
  }
  settings::put_raw(s, def.key, canonical);
  return canonical;
}

Json list_settings(db::Session& s, const settings::Deployment& deployment) {
  Json out = Json::object();
  for (const auto& row : s.query("SELECT key, value FROM settings ORDER BY rowid")) {
    auto key = row.get<std::string>(0);
    if (!key.empty() && key[0] == '_') continue;
    if (settings::is_secret_key(key)) {
      out[key] = settings::secrets::mask(settings::secrets::read_secret(s, key, deployment.data_dir));
    } else {
      out[key] = row.get<std::optional<std::string>>(1).value_or("");
    }
  }
  for (auto key : settings::kSecretKeys)
    out[std::string(key) + "_set"] = !settings::secrets::read_secret(s, key, deployment.data_dir).empty();
  auto readiness = settings::provider_readiness(s, deployment);
  out["llm_ready"] = readiness[settings::active_provider(s)];
  out["llm_provider_ready"] = Json{{"ollama", readiness["ollama"]},
                                   {"anthropic", readiness["anthropic"]},
                                   {"openai", readiness["openai"]},
                                   {"openrouter", readiness["openrouter"]}};
  out["jira_enabled"] = settings::jira_enabled(s, deployment);
  return out;
}

Json list_schema() {
  using namespace json_schema;
  Json s = object({{"llm_ready", boolean()},
                   {"llm_provider_ready", object({{"ollama", boolean()},
                                                  {"anthropic", boolean()},
                                                  {"openai", boolean()},
                                                  {"openrouter", boolean()}})},
                   {"jira_enabled", boolean()}});
  // Every setting by its key (secrets masked), and "<secret>_set" for every secret.
  s["additionalProperties"] = Json{{"anyOf", Json::array({str(), boolean()})}};
  return s;
}

// A switch of the working week answers with the projects it recomputed.
Json switched_properties(Json s) {
  using namespace json_schema;
  s["properties"]["recomputed_projects"] = integer();
  s["properties"]["plan_overrides_cleared"] =
      array(object({{"task_id", integer()}, {"employee_id", integer()}, {"count", integer()}, {"reason", str()}}));
  return s;
}

Json write_schema() {
  using namespace json_schema;
  return switched_properties(object({{"key", str()}, {"value", str()}}));
}

Json reset_schema() {
  using namespace json_schema;
  Json s = switched_properties(object({{"key", str()}, {"deleted", boolean()}}));
  s["properties"]["value"] = str();
  return s;
}

}  // namespace

Router settings_router(std::shared_ptr<db::Pool> pool, const settings::Deployment& deployment) {
  Router r("settings");

  // A read that writes the missing defaults first; they are committed before the list is read.
  typed::get<NoBody, Json>(
      r, pool, "/api/settings",
      [deployment](db::Session& s, const Request&) {
        settings::seed_defaults(s);
        s.commit();
        return list_settings(s, deployment);
      },
      {.summary = "List settings (missing defaults are written first)",
       .response = json_schema::fixed(list_schema()),
       .writes = true});

  // The working-week switch and its recompute are committed by the route, once.
  typed::put<SettingUpdate, Json>(
      r, pool, "/api/settings/{key:text}",
      [deployment](db::Session& s, const SettingUpdate& body, const Request& req) {
        const std::string& key = req.path_str("key");
        const auto& def = allowed_key(key);
        if (key == "dev_jira_enabled" && deployment.packaged)
          throw core::Error(core::ErrorKind::Forbidden, "Jira integration toggle is not available in packaged builds.");
        std::string canonical = settings::canonicalize(def, body.value);
        auto before = settings::get_raw(s, key);
        std::string shown = write_value(s, deployment, def, canonical);
        if (key == calendar::workweek::kSettingKey && settings::workweek_mode_changes(before, canonical))
          return planning::run_workweek_switch(s, canonical);
        return Json{{"key", key}, {"value", shown}};
      },
      {.summary = "Write a setting", .response = json_schema::fixed(write_schema())});

  typed::del<NoBody, Json>(
      r, pool, "/api/settings/{key:text}",
      [deployment](db::Session& s, const Request& req) {
        const std::string& key = req.path_str("key");
        const auto& def = allowed_key(key);
        auto before = settings::get_raw(s, key);
        if (!before) return Json{{"key", key}, {"deleted", false}};
        std::string value = def.secret ? std::string() : def.default_value;
        write_value(s, deployment, def, value);
        if (key == calendar::workweek::kSettingKey && settings::workweek_mode_changes(before, value)) {
          Json out = planning::run_workweek_switch(s, value);
          out["deleted"] = true;
          return out;
        }
        return Json{{"key", key}, {"deleted", true}};
      },
      {.summary = "Reset a setting to its default", .response = json_schema::fixed(reset_schema())});

  return r;
}

}  // namespace api
