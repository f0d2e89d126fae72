#pragma once
// What differs between operating systems: where the data lives, which Chromium-family browsers
// can open an application window and how it is sized, how processes and the default browser are
// started, and the start-up error box. The rules are plain functions over a Platform value so each
// platform's arithmetic is checked on any build machine; only the system calls sit behind #ifdef.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace launcher {

enum class Platform { MacOS, Windows, Other };

constexpr Platform current_platform() {
#if defined(__APPLE__)
  return Platform::MacOS;
#elif defined(_WIN32)
  return Platform::Windows;
#else
  return Platform::Other;
#endif
}

// ---- data directory ----

// home: the user's home directory; appdata: the APPDATA variable (Windows only; unset or empty
// falls back to the home directory).
std::filesystem::path data_directory_for(Platform platform, const std::filesystem::path& home,
                                         const std::optional<std::string>& appdata);
// The data directory of this platform and user (not created).
std::filesystem::path data_directory();
// Creates the directory and its parents; a newly created data directory is private to the user.
void create_private_directory(const std::filesystem::path& dir);

// ---- Chromium-family browsers ----

// Absolute paths (Windows, macOS) or executable names looked up on the search path (other).
std::vector<std::string> chromium_candidate_names(Platform platform);
// The candidates that exist as files, in order.
std::vector<std::string> chromium_app_candidates(
    Platform platform, const std::function<bool(const std::string&)>& is_file,
    const std::function<std::optional<std::string>(const std::string&)>& find_on_path);
std::vector<std::string> chromium_app_candidates();

// The executable's full path on PATH (a regular file with execute permission), like a shell would
// find it but without one.
std::optional<std::string> find_on_path(const std::string& name);

// ---- application window size ----

struct ScreenSize {
  int width = 0;
  int height = 0;
};

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
};

inline constexpr WindowGeometry kPreferredWindow{1440, 900, 0, 0};
inline constexpr WindowGeometry kMinimumWindow{1024, 700, 0, 0};
inline constexpr WindowGeometry kFallbackWindow{1280, 800, 0, 0};

// macOS: the window that fits the main display (points), or the fallback when the size is unknown.
WindowGeometry mac_window_geometry(std::optional<ScreenSize> screen);
// The sizing flags for a profile; none once the profile has been sized before.
std::vector<std::string> window_flags(Platform platform, bool profile_already_sized, std::optional<ScreenSize> screen);
// The main display's size where the platform reports it (macOS); never throws.
std::optional<ScreenSize> main_screen_size();

// ---- processes ----

using ProcessId = long long;

// Starts argv[0] (a path, or a name looked up on PATH) with the given arguments, never through a
// shell. The child keeps none of this process's descriptors beyond stdin/stdout/stderr, so a
// browser outliving us never holds the server's port. detached: a new session, nobody waits.
// Throws std::system_error when the program cannot be started.
ProcessId spawn_process(const std::vector<std::string>& argv, bool detached);
// Waits for the process to end; returns its exit status (128+signal when killed).
int wait_process(ProcessId pid);

// Opens a URL with the user's default handler. True when the handler was started.
// Throws std::system_error when starting it failed with an operating-system error.
bool open_default_browser(const std::string& url);

// ---- the start-up error box ----

inline constexpr const char* kPopupTitle = "Quorvin failed to start";
// The box's text: the message, a blank line, "See log for details:" and the log path.
std::string popup_text(const std::string& message, const std::string& log_path);
// A modal error box where the desktop offers one; otherwise nothing.
void show_error_popup(const std::string& message, const std::string& log_path);

}  // namespace launcher
