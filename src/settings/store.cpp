/*
 * Reads and writes settings by key and derives typed answers from them: default task lengths and
 * end dates, the active language model provider and its readiness, and whether Jira is enabled.
 * Lookups go through get_raw, which tells an unset key from an empty one; get adds the table
 * default for the former. API keys are read through the secrets module instead.
 */
#include "settings/store.h"

#include <charconv>

#include "calendar/workweek.h"
#include "db/migrations.h"
#include "db/session.h"
#include "model/settings.h"
#include "settings/keys.h"
#include "settings/secrets.h"

namespace settings {

std::optional<std::string> get_raw(db::Session& session, std::string_view key) {
  if (!model::settings::table_present(session)) return std::nullopt;
  auto v = model::settings::value(session, key);
  if (!v) return std::nullopt;
  // A stored NULL counts as set but empty, so get returns an empty string for it and not the
  // default.
  if (v->is_null()) return std::string();
  if (auto t = v->if_text()) return *t;
  return v->as_text();
}

std::string get(db::Session& session, std::string_view key) {
  auto v = get_raw(session, key);
  return v ? *v : default_value(key);
}

void put_raw(db::Session& session, std::string_view key, std::string_view value) {
  // An upsert, not INSERT OR REPLACE: the change must show as an update of the row.
  model::settings::put(session, key, value);
}

// Fills in missing keys and leaves existing rows as they are. Once seeded, a key reads from its
// row, so a later change of its default no longer shows.
void seed_defaults(db::Session& session) {
  std::map<std::string, bool> present;
  for (const auto& k : model::settings::keys(session)) present[k] = true;
  for (const auto& def : allowed_keys())
    if (!present.count(def.key))
      // Another request may seed the same key between our read and our write.
      model::settings::put_if_absent(session, def.key, def.default_value);
}

long long read_int(db::Session& session, std::string_view key, long long lo, long long hi, long long fallback) {
  auto raw = get_raw(session, key);
  if (!raw) return fallback;
  std::string t = trim(*raw);
  // from_chars accepts a minus sign but no plus, so "+12" is cut to "12" first.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  long long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be one number in range: "12x", an overflowing value or one outside [lo,
  // hi] gives the fallback and is not clamped.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || v < lo || v > hi) return fallback;
  return v;
}

int default_workdays(db::Session& session, std::string_view task_type) {
  if (task_type == "milestone") return 1;
  std::string type(task_type);
  if (type != "epic" && type != "story" && type != "task" && type != "bug" && type != "subtask") type = "task";
  std::string key = "default_workdays_" + type;
  // Each of the five types needs an allowed key with a numeric default, since stoll throws on
  // empty text.
  long long fallback = std::stoll(default_value(key));
  return static_cast<int>(read_int(session, key, 1, 250, fallback));
}

core::Date default_end_date(db::Session& session, core::Date start, std::string_view task_type) {
  if (task_type == "milestone") return start;
  return calendar::workweek::advance_workdays(start, default_workdays(session, task_type));
}

std::string active_provider(db::Session& session) {
  std::string p = trim(get(session, "llm_provider"));
  for (auto& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (p == "anthropic" || p == "openai" || p == "openrouter") return p;
  // An empty or unknown provider name ends up here too.
  return "ollama";
}

std::map<std::string, bool> provider_readiness(db::Session& session, const Deployment& deployment) {
  std::string model = trim(get(session, "llm_model"));
  // A blank stored model counts as unset, so ollama is not ready only if the default is blank as
  // well.
  if (model.empty()) model = default_value("llm_model");
  return {
      {"ollama", !model.empty()},
      {"anthropic", !secrets::read_secret(session, "anthropic_api_key", deployment.data_dir).empty()},
      {"openai", !secrets::read_secret(session, "openai_api_key", deployment.data_dir).empty()},
      {"openrouter", !secrets::read_secret(session, "openrouter_api_key", deployment.data_dir).empty()},
  };
}

bool is_llm_ready(db::Session& session, const Deployment& deployment) {
  // active_provider returns one of the four keys in the map, so the lookup never inserts a false
  // entry.
  return provider_readiness(session, deployment)[active_provider(session)];
}

bool jira_enabled(db::Session& session, const Deployment& deployment) {
  if (deployment.packaged) return false;
  auto v = get_raw(session, "dev_jira_enabled");
  // Only an exact "0" turns it off. An unset key means enabled, and the default table is not
  // consulted.
  return !(v && *v == "0");
}

}  // namespace settings
