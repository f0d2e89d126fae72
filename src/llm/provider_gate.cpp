/*
 * Holds one process-wide config object and answers from it which providers are on. Loading
 * replaces the whole object, and each query works the set out afresh, so a new config takes effect
 * at the next call. Before the first load the object is empty, which leaves every provider on.
 */
#include "llm/provider_gate.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/log.h"
#include "llm/rules.h"

namespace llm {

namespace {
std::mutex mu;
// Built on first use; callers hold mu while they touch the returned reference.
Json& installed() {
  static Json c = Json::object();
  return c;
}

// The string "false" is not empty, so it does not switch a provider off.
bool falsy(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}
}  // namespace

std::set<std::string> enabled_providers(const Json& static_config) {
  std::set<std::string> all(std::begin(kProviders), std::end(kProviders));
  if (!static_config.is_object()) return all;
  auto block = static_config.find("providers");
  if (block == static_config.end() || !block->is_object()) return all;
  std::set<std::string> on;
  for (const auto& p : all) {
    auto it = block->find(p);
    // A provider the block leaves out stays on.
    if (it == block->end() || !falsy(*it)) on.insert(p);
  }
  return on.empty() ? all : on;
}

void set_static_config(const Json& config) {
  std::lock_guard lock(mu);
  installed() = config;
}

void load_static_config(const std::filesystem::path& static_dir) {
  Json cfg = Json::object();
  std::ifstream in(static_dir / "config.json");
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    cfg = core::parse_json(ss.str());
    if (cfg.is_discarded() || !cfg.is_object()) {
      core::log::Logger("llm.config").warning("config.json in the static directory is not a JSON object; ignoring it");
      cfg = Json::object();
    }
  }
  // Also runs when the file is missing, replacing an earlier config with an empty one.
  set_static_config(cfg);
}

bool provider_enabled(const std::string& provider) {
  std::lock_guard lock(mu);
  return enabled_providers(installed()).count(provider) > 0;
}

}  // namespace llm
