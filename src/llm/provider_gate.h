#pragma once
// The operator's provider switch: the "providers" block of the static directory's config.json.
// A provider is enabled unless the block gives it false, 0, an empty value or null; a block that
// would disable all four enables all four.
#include <filesystem>
#include <set>
#include <string>

#include "core/json.h"

namespace llm {

std::set<std::string> enabled_providers(const Json& static_config);
// Reads config.json of the static directory once at start-up; a missing or unreadable file
// means no switches.
void load_static_config(const std::filesystem::path& static_dir);
void set_static_config(const Json& config);
bool provider_enabled(const std::string& provider);

}  // namespace llm
