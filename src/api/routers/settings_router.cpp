#include "api/routers/settings_router.h"

#include "api/db_session.h"

#include <string>

#include "api/shape.h"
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

}  // namespace

Router settings_router(std::shared_ptr<db::Pool> pool, const settings::Deployment& deployment) {
  Router r("settings");

  r.get(
      "/api/settings",
      [pool, deployment](Request& req) {
        // A read that writes the missing defaults first, so it locks like any write.
        db::Session s(*pool, db::Access::Write);
        settings::seed_defaults(s);
        s.commit();
        return Response::json(list_settings(s, deployment));
      },
      RouteDoc{.summary = "List settings (missing defaults are written first)",
               .response = [](shape::SchemaSet&) { return Json{{"type", "object"}}; }});

  r.put(
      "/api/settings/{key}",
      [pool, deployment](Request& req) {
        auto body = shape::from_json<SettingUpdate>(req.json());
        const std::string& key = req.path_str("key");
        const auto& def = allowed_key(key);
        if (key == "dev_jira_enabled" && deployment.packaged)
          throw core::Error(core::ErrorKind::Forbidden, "Jira integration toggle is not available in packaged builds.");
        std::string canonical = settings::canonicalize(def, body.value);
        db::Session s = session_for(req, *pool);
        auto before = settings::get_raw(s, key);
        std::string shown = write_value(s, deployment, def, canonical);
        if (key == calendar::workweek::kSettingKey && settings::workweek_mode_changes(before, canonical))
          return Response::json(planning::run_workweek_switch(s, canonical));
        s.commit();
        return Response::json(Json{{"key", key}, {"value", shown}});
      },
      RouteDoc{.summary = "Write a setting",
               .request_body = [](shape::SchemaSet& set) { return SettingUpdate::shape().ref(set); }});

  r.del(
      "/api/settings/{key}",
      [pool, deployment](Request& req) {
        const std::string& key = req.path_str("key");
        const auto& def = allowed_key(key);
        db::Session s = session_for(req, *pool);
        auto before = settings::get_raw(s, key);
        if (!before) return Response::json(Json{{"key", key}, {"deleted", false}});
        std::string value = def.secret ? std::string() : def.default_value;
        write_value(s, deployment, def, value);
        if (key == calendar::workweek::kSettingKey && settings::workweek_mode_changes(before, value)) {
          Json out = planning::run_workweek_switch(s, value);
          out["deleted"] = true;
          return Response::json(out);
        }
        s.commit();
        return Response::json(Json{{"key", key}, {"deleted", true}});
      },
      RouteDoc{.summary = "Reset a setting to its default"});

  return r;
}

}  // namespace api
