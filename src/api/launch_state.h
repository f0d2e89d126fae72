#pragma once
// What the desktop launcher shares with the server it runs on one of its threads: how it started
// the server (told once, at start) and the start-up preference in its data directory, which the
// launcher reads at every launch and the launcher routes change. Reading the preference never
// fails: a missing, unreadable, empty or malformed file means the application window.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace api {

// A server the desktop launcher did not start has no data directory and answers as unmanaged.
struct LaunchInfo {
  std::optional<std::string> data_dir;  // the launcher's data directory
  std::string port_value;               // the serving port as the launcher gave it
  bool app_window_available = false;    // a Chromium-family browser can open an application window
  bool managed() const { return data_dir.has_value(); }
};

enum class LaunchMode { App, Browser };

inline constexpr const char* kLaunchModeFile = "launch-mode";

const char* launch_mode_word(LaunchMode mode);  // "app" or "browser"
// The first 64 characters, trimmed and lower-cased: exactly "browser" is browser mode.
LaunchMode parse_launch_mode(std::string_view content);
LaunchMode read_launch_mode(const std::filesystem::path& data_dir);

// At most max_bytes of the file; nothing when it cannot be read.
std::optional<std::string> read_file_head(const std::filesystem::path& file, std::size_t max_bytes);
// Writes through a temporary file renamed into place; throws std::filesystem::filesystem_error.
void write_file_replacing(const std::filesystem::path& file, std::string_view content);

}  // namespace api
