#pragma once
// The desktop launcher's start-up: data directory and environment, the launcher's log file, the
// port decision (attach, serve or give up), the server on a background thread of this process,
// the application window or the default browser, and what ends the process. Every outside effect
// comes through LauncherDeps so the whole sequence runs in tests with fakes.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/files.h"
#include "launcher/platform.h"
#include "launcher/ports.h"

namespace api {
class Presence;
}

namespace launcher {

inline constexpr double kStartCheckS = 2.5;
// A window browser that ends this soon after its start most likely handed the window to a browser
// already running on the same profile and exited: the window is open, just not ours to watch.
inline constexpr double kHandoffWindowS = 10.0;

inline constexpr const char* kStartupStoppedMessage = "The local server stopped during startup.";
inline constexpr const char* kServerNotLoadedMessage =
    "The Quorvin server component could not be loaded. The application bundle is incomplete — please "
    "reinstall Quorvin.";

// The popup text when every candidate port belongs to someone else.
std::string no_free_port_text(const PortLadder& ladder);

// The HTTP server running on a thread of this process.
class ServerThread {
 public:
  virtual ~ServerThread() = default;
  // Starts serving on 127.0.0.1:<port>; returns at once.
  virtual void start(int port) = 0;
  // The error that ended the server run, if it ended with one.
  virtual std::exception_ptr error() const = 0;
  virtual bool alive() const = 0;
  // Blocks until the server run has ended.
  virtual void wait() = 0;
};

// A ServerThread over a blocking run function (start-up, bind, serve); the thread is detached so
// an immediate exit never waits for it.
std::unique_ptr<ServerThread> threaded_server(std::function<void(int port)> run);

struct LauncherDeps {
  std::vector<std::string> args;  // command-line arguments without the program name
  Platform platform = current_platform();
  std::function<std::filesystem::path()> data_directory;
  std::filesystem::path resource_dir;
  bool packaged = false;
  std::string executable;
  bool log_to_file = true;  // add quorvin.log to the process log
  PortLadder ladder;

  BindTest port_is_free;
  IdentityProbe probe;
  std::function<std::vector<std::string>()> chromium_candidates;
  std::function<std::optional<ScreenSize>()> screen_size;
  std::function<ProcessId(const std::vector<std::string>& argv)> spawn_browser;  // throws std::system_error
  std::function<int(ProcessId)> wait_browser;
  std::function<bool(const std::string& url)> open_default_browser;
  std::function<void(const std::string& message, const std::string& log_path)> popup;
  std::function<double()> monotonic;
  std::function<void(double seconds)> sleep;
  api::Presence* presence = nullptr;
  // Loads the server (after the environment is set); throws when it cannot be loaded.
  std::function<std::unique_ptr<ServerThread>()> load_server;
  // Human-readable progress for a terminal (the URL, mainly for machines without a browser).
  std::function<void(const std::string& line)> say;
};

// The platform's real effects; load_server is left to the caller (it needs the server itself).
LauncherDeps platform_deps(std::vector<std::string> args);

struct LaunchResult {
  int status = 0;
  // End the process at once (no orderly shutdown of the server thread).
  bool exit_now = false;
};

LaunchResult run_launcher(const LauncherDeps& deps);

// Opens the application window onto url, or runs fallback and opens the default browser.
// Returns the browser process when a window was started.
std::optional<ProcessId> open_app_window(const LauncherDeps& deps, const std::vector<std::string>& candidates,
                                         const std::string& url, const std::filesystem::path& data_dir,
                                         const std::function<void()>& fallback);

}  // namespace launcher
