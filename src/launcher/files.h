#pragma once
// The launcher's small files in the data directory and the command line. Reading never fails: a
// missing, unreadable, empty or malformed file counts as absent.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

enum class LaunchMode { App, Browser };

inline constexpr const char* kLastPortFile = "last-port";
inline constexpr const char* kLaunchModeFile = "launch-mode";
inline constexpr const char* kLogFile = "quorvin.log";
inline constexpr const char* kDatabaseFile = "quorvin.db";
inline constexpr const char* kBrowserDataDir = "browser-data";
inline constexpr const char* kWindowSizedMarker = ".qv-window-sized-v1";

const char* launch_mode_word(LaunchMode mode);  // "app" or "browser"

// A whole number in 1024..65535 after trimming; anything else is absent.
std::optional<int> parse_sticky_port(std::string_view content);
// The first 64 characters, trimmed and lower-cased: exactly "browser" is browser mode.
LaunchMode parse_launch_mode(std::string_view content);

std::optional<int> read_sticky_port(const std::filesystem::path& data_dir);
LaunchMode read_launch_mode(const std::filesystem::path& data_dir);

// Writes through a temporary file renamed into place; throws std::filesystem::filesystem_error.
void write_file_replacing(const std::filesystem::path& file, std::string_view content);

// --browser / --app-window, the last one wins; every other argument is ignored.
std::optional<LaunchMode> launch_mode_from_args(const std::vector<std::string>& args);

}  // namespace launcher
