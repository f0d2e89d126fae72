#include "api/routers/settings_router.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/routers/planning_common.h"
#include "api/shape.h"
#include "api/shape_variant.h"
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

using planning_common::PlanOverrideClearedOut;
using shape::Shape;
using typed::NoBody;

struct ProviderReadiness {
  bool ollama = false;
  bool anthropic = false;
  bool openai = false;
  bool openrouter = false;
  static const Shape<ProviderReadiness>& shape() {
    static const auto s = Shape<ProviderReadiness>("ProviderReadiness")
                              .field("ollama", &ProviderReadiness::ollama)
                              .field("anthropic", &ProviderReadiness::anthropic)
                              .field("openai", &ProviderReadiness::openai)
                              .field("openrouter", &ProviderReadiness::openrouter);
    return s;
  }
};

// The flags that follow the settings in their list.
struct SettingsReadiness {
  bool llm_ready = false;
  ProviderReadiness llm_provider_ready;
  bool jira_enabled = false;
  static const Shape<SettingsReadiness>& shape() {
    static const auto s = Shape<SettingsReadiness>("SettingsReadiness")
                              .field("llm_ready", &SettingsReadiness::llm_ready)
                              .field("llm_provider_ready", &SettingsReadiness::llm_provider_ready)
                              .field("jira_enabled", &SettingsReadiness::jira_enabled);
    return s;
  }
};

// Every stored setting by its key, in storage order (secrets masked), "<secret>_set" for every
// secret, then the readiness flags, all in one object.
struct SettingsList {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::pair<std::string, bool>> secrets_set;  // keys without the "_set"
  SettingsReadiness readiness;
};

}  // namespace
}  // namespace api

namespace api::shape {

// The list is one flat object: settings keyed by name, then the readiness flags' shape.
template <>
struct Codec<SettingsList> {
  static Json encode(const SettingsList& l) {
    Json out = Json::object();
    for (const auto& [key, value] : l.values) out[key] = value;
    for (const auto& [key, set] : l.secrets_set) out[key + "_set"] = set;
    const Json flags = SettingsReadiness::shape().encode(l.readiness);
    for (const auto& [key, value] : flags.items()) out[key] = value;
    return out;
  }
  static Json schema(const Rules&, SchemaSet& set) {
    const std::string name = "SettingsList";
    if (!set.components.contains(name)) {
      Json s = SettingsReadiness::shape().schema(set);
      s["title"] = name;
      s["description"] = "Every stored setting by its key (secrets masked) and \"<secret>_set\" for every secret, "
                         "then the readiness flags.";
      s["additionalProperties"] = {
          {"anyOf", Json::array({Codec<std::string>::schema({}, set), Codec<bool>::schema({}, set)})}};
      set.components[name] = std::move(s);
    }
    return {{"$ref", "#/components/schemas/" + name}};
  }
};

}  // namespace api::shape

namespace api {

namespace {

struct SettingWrittenOut {
  std::string key;
  std::string value;  // what may be shown of it: a secret masked
  static const Shape<SettingWrittenOut>& shape() {
    static const auto s = Shape<SettingWrittenOut>("SettingWritten")
                              .field("key", &SettingWrittenOut::key)
                              .field("value", &SettingWrittenOut::value);
    return s;
  }
};

struct SettingResetOut {
  std::string key;
  bool deleted = false;  // false: nothing was stored
  static const Shape<SettingResetOut>& shape() {
    static const auto s = Shape<SettingResetOut>("SettingReset")
                              .field("key", &SettingResetOut::key)
                              .field("deleted", &SettingResetOut::deleted);
    return s;
  }
};

// A write or reset that switched the working week answers with the projects it recomputed.
struct WorkweekSwitchOut {
  std::string key;
  std::string value;
  std::int64_t recomputed_projects = 0;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static WorkweekSwitchOut from(const planning::WorkweekSwitch& w) {
    return {w.key, w.value, w.recomputed_projects, PlanOverrideClearedOut::list(w.plan_overrides_cleared)};
  }
  template <class S>
  static Shape<S>& fields(Shape<S>& s) {
    return s.field("key", &WorkweekSwitchOut::key)
        .field("value", &WorkweekSwitchOut::value)
        .field("recomputed_projects", &WorkweekSwitchOut::recomputed_projects)
        .field("plan_overrides_cleared", &WorkweekSwitchOut::plan_overrides_cleared);
  }
  static const Shape<WorkweekSwitchOut>& shape() {
    static const auto s = [] {
      Shape<WorkweekSwitchOut> sh("WorkweekSwitched");
      fields(sh);
      return sh;
    }();
    return s;
  }
};

struct WorkweekResetOut : WorkweekSwitchOut {
  bool deleted = true;
  static const Shape<WorkweekResetOut>& shape() {
    static const auto s = [] {
      Shape<WorkweekResetOut> sh("WorkweekReset");
      WorkweekSwitchOut::fields(sh).field("deleted", &WorkweekResetOut::deleted);
      return sh;
    }();
    return s;
  }
};

using SettingWriteAnswer = std::variant<SettingWrittenOut, WorkweekSwitchOut>;
using SettingResetAnswer = std::variant<SettingResetOut, WorkweekResetOut>;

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

SettingsList list_settings(db::Session& s, const settings::Deployment& deployment) {
  SettingsList out;
  for (const auto& row : s.query("SELECT key, value FROM settings ORDER BY rowid")) {
    auto key = row.get<std::string>(0);
    if (!key.empty() && key[0] == '_') continue;
    if (settings::is_secret_key(key)) {
      auto secret = settings::secrets::read_secret(s, key, deployment.data_dir);
      out.values.emplace_back(key, settings::secrets::mask(secret));
    } else {
      out.values.emplace_back(key, row.get<std::optional<std::string>>(1).value_or(""));
    }
  }
  for (auto key : settings::kSecretKeys)
    out.secrets_set.emplace_back(std::string(key), !settings::secrets::read_secret(s, key, deployment.data_dir).empty());
  auto readiness = settings::provider_readiness(s, deployment);
  out.readiness.llm_ready = readiness[settings::active_provider(s)];
  out.readiness.llm_provider_ready = {readiness["ollama"], readiness["anthropic"], readiness["openai"],
                                      readiness["openrouter"]};
  out.readiness.jira_enabled = settings::jira_enabled(s, deployment);
  return out;
}

}  // namespace

Router settings_router(std::shared_ptr<db::Pool> pool, const settings::Deployment& deployment) {
  Router r("settings");

  // A read that writes the missing defaults first; they are committed before the list is read.
  typed::get<NoBody, SettingsList>(
      r, pool, "/api/settings",
      [deployment](db::Session& s, const Request&) {
        settings::seed_defaults(s);
        s.commit();
        return list_settings(s, deployment);
      },
      {.summary = "List settings (missing defaults are written first)", .writes = true});

  // The working-week switch and its recompute are committed by the route, once.
  typed::put<SettingUpdate, SettingWriteAnswer>(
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
          return SettingWriteAnswer(WorkweekSwitchOut::from(planning::run_workweek_switch(s, canonical)));
        return SettingWriteAnswer(SettingWrittenOut{key, shown});
      },
      {.summary = "Write a setting"});

  typed::del<NoBody, SettingResetAnswer>(
      r, pool, "/api/settings/{key:text}",
      [deployment](db::Session& s, const Request& req) {
        const std::string& key = req.path_str("key");
        const auto& def = allowed_key(key);
        auto before = settings::get_raw(s, key);
        if (!before) return SettingResetAnswer(SettingResetOut{key, false});
        std::string value = def.secret ? std::string() : def.default_value;
        write_value(s, deployment, def, value);
        if (key == calendar::workweek::kSettingKey && settings::workweek_mode_changes(before, value)) {
          WorkweekResetOut out;
          static_cast<WorkweekSwitchOut&>(out) = WorkweekSwitchOut::from(planning::run_workweek_switch(s, value));
          return SettingResetAnswer(std::move(out));
        }
        return SettingResetAnswer(SettingResetOut{key, true});
      },
      {.summary = "Reset a setting to its default"});

  return r;
}

}  // namespace api
