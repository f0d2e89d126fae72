/*
 * Works out which tools are hidden from the chat and which features are on. Two sources are
 * joined: the user's choices, stored as one settings row per disabled tool, and the operator's
 * config.json, held in memory behind a mutex. effective_disabled_tools merges them, and the tools
 * of must_enable_tools are taken out last. load_operator_config should run before the first query,
 * as until then the config is empty and hides nothing.
 */
#include "tools/tool_settings.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/log.h"
#include "core/text.h"
#include "model/settings.h"
#include "tools/catalogue.h"

namespace tools {

namespace {

// Guards installed(). It is not recursive, so code holding it must not call a function that locks
// it again.
std::mutex mu;
Json& installed() {
  static Json cfg = Json::object();
  return cfg;
}

}  // namespace

const std::set<std::string>& must_enable_tools() {
  static const std::set<std::string> s{"search_tools", "ask_user_text", "ask_user_choice"};
  return s;
}

const std::set<std::string>& default_disabled_tools() {
  static const std::set<std::string> s;
  return s;
}

std::vector<std::string> registry_tool_names() {
  std::vector<std::string> out;
  for (const auto& t : catalogue())
    if (t.run_by == RunBy::Registry) out.emplace_back(t.name);
  return out;
}

std::set<std::string> load_disabled_tools(db::Session& s) {
  std::set<std::string> out;
  for (const auto& [key, value] : model::settings::with_prefix(s, kDisabledPrefix)) {
    if (value == "1") out.insert(key.substr(kDisabledPrefix.size()));
  }
  return out;
}

// An entry names a tool or a whole family. With "task" false and "task_list" true, "task_create"
// is hidden and "task_list" stays.
std::set<std::string> disabled_by_operator(const Json& config, const std::vector<std::string>& registry_names) {
  std::set<std::string> hidden;
  if (!config.is_object()) return hidden;
  auto block = config.find("chat_tools");
  if (block == config.end() || !block->is_object()) return hidden;
  std::set<std::string> on, off;
  for (const auto& [k, v] : block->items()) {
    if (!v.is_boolean()) continue;  // only the literals true and false count
    (v.get<bool>() ? on : off).insert(k);
  }
  if (off.empty()) return hidden;
  for (const auto& name : registry_names) {
    // An exact true beats a false given to the family, so it is tested first.
    if (on.count(name)) continue;
    if (off.count(name)) {
      hidden.insert(name);
      continue;
    }
    for (const auto& f : off) {
      // The underscore after the prefix is required, so "task" covers "task_create" but not
      // "tasks".
      if (name.size() > f.size() && name.compare(0, f.size(), f) == 0 && name[f.size()] == '_') {
        hidden.insert(name);
        break;
      }
    }
  }
  return hidden;
}

void set_operator_config(const Json& config) {
  std::lock_guard lock(mu);
  installed() = config.is_object() ? config : Json::object();
}

void load_operator_config(const std::filesystem::path& static_dir) {
  const auto path = static_dir / "config.json";
  // Stays empty if the file is missing or unusable; installing it then clears an earlier config.
  Json cfg = Json::object();
  std::ifstream in(path);
  if (!in) {
    core::log::Logger("tools.settings").warning("Could not load {}: no such file", path.string());
  } else {
    std::stringstream ss;
    ss << in.rdbuf();
    Json parsed = core::parse_json(ss.str());
    if (parsed.is_discarded() || !parsed.is_object()) {
      core::log::Logger("tools.settings").warning("Could not load {}: not a JSON object", path.string());
    } else {
      cfg = std::move(parsed);
    }
  }
  set_operator_config(cfg);
}

bool feature_enabled(std::string_view name) {
  std::lock_guard lock(mu);
  const Json& cfg = installed();
  auto block = cfg.find("features");
  if (block == cfg.end() || !block->is_object()) return true;
  auto it = block->find(std::string(name));
  // A feature is on unless the config holds a literal false for it.
  return it == block->end() || !it->is_boolean() || it->get<bool>();
}

std::set<std::string> disabled_chat_tools_from_static_config() {
  std::lock_guard lock(mu);
  return disabled_by_operator(installed(), registry_tool_names());
}

std::set<std::string> effective_disabled_tools(db::Session& s) {
  std::set<std::string> out = load_disabled_tools(s);
  for (const auto& n : disabled_chat_tools_from_static_config()) out.insert(n);
  auto seeded = model::settings::value(s, kSeededKey);
  if (!seeded || seeded->is_null() || seeded->as_text() != "1")
    for (const auto& n : default_disabled_tools()) out.insert(n);
  // Must come last, so that neither the user, the operator nor the defaults can hide these tools.
  for (const auto& n : must_enable_tools()) out.erase(n);
  return out;
}

std::set<std::string> save_disabled_tools(db::Session& s, const std::vector<std::string>& names) {
  std::set<std::string> keep;
  for (const auto& raw : names) {
    std::string n(core::trim(raw));
    if (n.empty() || must_enable_tools().count(n)) continue;
    keep.insert(std::move(n));
  }
  // The old rows go first; otherwise a tool the user has enabled again would stay disabled.
  model::settings::remove_prefix(s, kDisabledPrefix);
  for (const auto& n : keep) model::settings::put(s, std::string(kDisabledPrefix) + n, "1");
  // From now on the user's list counts even when empty, and effective_disabled_tools no longer
  // adds the defaults.
  model::settings::put(s, kSeededKey, "1");
  return keep;
}

}  // namespace tools
