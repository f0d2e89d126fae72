#pragma once
// The launcher's small files in the data directory and the command line. Reading never fails: a
// missing, unreadable, empty or malformed file counts as absent. The start-up preference file is
// shared with the launcher routes and lives beside them (api/launch_state.h).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/launch_state.h"

namespace launcher {

inline constexpr const char* kLastPortFile = "last-port";
inline constexpr const char* kLogFile = "quorvin.log";
inline constexpr const char* kDatabaseFile = "quorvin.db";
inline constexpr const char* kBrowserDataDir = "browser-data";
inline constexpr const char* kWindowSizedMarker = ".qv-window-sized-v1";

// A whole number in 1024..65535 after trimming; anything else is absent.
std::optional<int> parse_sticky_port(std::string_view content);

std::optional<int> read_sticky_port(const std::filesystem::path& data_dir);

// --browser / --app-window, the last one wins; every other argument is ignored.
std::optional<api::LaunchMode> launch_mode_from_args(const std::vector<std::string>& args);

}  // namespace launcher
