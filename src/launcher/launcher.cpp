/*
 * Carries one desktop launch from start to end: prepare the environment and log, settle on a port,
 * start the server on its own thread, open a window or browser, then block until the session is
 * over. run_launcher fixes the order, and the helpers above it do the steps, reaching the outside
 * through LauncherDeps. The order matters because the process environment is how settings reach
 * the server, so it is filled in before load_server runs. The LaunchResult tells the caller the
 * exit status and whether to end at once, which it must while a detached server thread may still
 * be running.
 */
#include "launcher/launcher.h"


#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "api/frame_routes.h"
#include "core/clock.h"
#include "core/env.h"
#include "core/log.h"
#include "db/url.h"
#include "launcher/watchdog.h"

#ifndef QV_SOURCE_DIR
// Without a definition from the build, the client is looked for in "./static", relative to the
// working directory.
#define QV_SOURCE_DIR "."
#endif

namespace launcher {

namespace fs = std::filesystem;

namespace {

const core::log::Logger kLog("desktop_launcher");

using core::env;
using core::set_env;

// Clang also defines __GNUC__, so it has to be tested before the GCC branch.
std::string runtime_version() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#elif defined(_MSC_VER)
  return "MSVC " + std::to_string(_MSC_VER);
#else
  return "C++";
#endif
}

// An exception_ptr can only be examined by rethrowing it. The pointer must not be null, which
// start_server checks first. An error without a message gives its type name alone, and anything
// not derived from std::exception gives "Exception".
std::string describe_error(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    std::string type = core::log::exception_type_name(e);
    std::string msg = e.what();
    return msg.empty() ? type : type + ": " + msg;
  } catch (...) {
    return "Exception";
  }
}

std::string url_for(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// The object and its detached thread each hold the State through a shared_ptr, so neither has to
// outlive the other. The mutex guards alive and error; run is set before the thread exists and is
// called without the lock, so alive() and error() never block for the length of a server run.
class ThreadedServer final : public ServerThread {
 public:
  explicit ThreadedServer(std::function<void(int)> run) : state_(std::make_shared<State>()) {
    state_->run = std::move(run);
  }

  void start(int port) override {
    {
      // Set before the thread is created: a caller asking alive() or wait() right after start()
      // would otherwise take a thread that has not run yet for one that has ended.
      std::lock_guard lock(state_->mu);
      state_->alive = true;
    }
    // The thread shares the state, so it may outlive this object until the process exits.
    std::thread([state = state_, port] {
      // Everything thrown is caught here, because an exception leaving a thread function
      // terminates the process.
      std::exception_ptr error;
      try {
        state->run(port);
      } catch (const std::exception& e) {
        kLog.exception("server thread is dying", e);
        error = std::current_exception();
      } catch (...) {
        kLog.exception("server thread is dying");
        error = std::current_exception();
      }
      // Both fields change under one lock, so whoever sees alive as false also sees the error that
      // ended the run.
      std::lock_guard lock(state->mu);
      state->error = error;
      state->alive = false;
      state->cv.notify_all();
    }).detach();
  }

  // Null means either still running or ended without an exception; alive() tells the two apart.
  std::exception_ptr error() const override {
    std::lock_guard lock(state_->mu);
    return state_->error;
  }
  bool alive() const override {
    std::lock_guard lock(state_->mu);
    return state_->alive;
  }
  void wait() override {
    std::unique_lock lock(state_->mu);
    // The predicate guards against spurious wake-ups and returns at once when the run has already
    // ended or was never started.
    state_->cv.wait(lock, [this] { return !state_->alive; });
  }

 private:
  struct State {
    std::function<void(int)> run;
    std::mutex mu;
    std::condition_variable cv;
    bool alive = false;
    std::exception_ptr error;
  };
  std::shared_ptr<State> state_;
};

// A handler that returns false and one that throws end the same way: the address is printed so the
// user can open it by hand.
bool open_in_default_browser(const LauncherDeps& deps, const std::string& url) {
  bool opened = false;
  try {
    opened = deps.open_default_browser(url);
  } catch (const std::exception& e) {
    kLog.warning("Could not open {} in the default browser: {}", url, e.what());
  }
  if (!opened) deps.say("No browser could be opened. Open " + url + " in a browser on this computer.");
  return opened;
}

}  // namespace

std::string no_free_port_text(const PortLadder& ladder) {
  return "Quorvin could not find a free network port on this computer.\n\nIt tried ports " +
         std::to_string(ladder.first) + "-" + std::to_string(ladder.last()) +
         " on 127.0.0.1 and every one of them is in use by another program. Close the other programs — or "
         "restart your computer — and start Quorvin again.";
}

std::unique_ptr<ServerThread> threaded_server(std::function<void(int port)> run) {
  return std::make_unique<ThreadedServer>(std::move(run));
}

// With load_server left empty, calling it throws std::bad_function_call, which start_server
// reports like any other failed load.
LauncherDeps platform_deps(std::vector<std::string> args) {
  LauncherDeps d;
  d.args = std::move(args);
  d.data_directory = [] { return data_directory(); };
  d.ladder = port_ladder(env("QUORVIN_LAUNCHER_FIRST_PORT"), env("QUORVIN_LAUNCHER_PORT_COUNT"));

  // Linux names the executable here; elsewhere the lookup fails and the source tree serves, until a
  // packaged build supplies its own resource directory.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  d.executable = ec ? std::string() : exe.string();
  // A bundle keeps the client beside the executable; a development build uses the source tree.
  if (!ec && fs::is_directory(exe.parent_path() / "static", ec)) {
    // The directory above "static" is stored, since prepare_environment appends that name:
    // /opt/q/quorvin with /opt/q/static gives /opt/q.
    d.resource_dir = exe.parent_path();
    d.packaged = true;
  } else {
    d.resource_dir = QV_SOURCE_DIR;
    d.packaged = false;
  }

  d.port_is_free = [](int port) { return port_is_free(port); };
  d.probe = [](int port) { return probe_identity(port); };
  // The lambda selects the overload without parameters; the bare overloaded name could not be
  // assigned.
  d.chromium_candidates = [] { return chromium_app_candidates(); };
  d.screen_size = [] { return main_screen_size(); };
  // Not detached, because wait_browser later waits for this very process.
  d.spawn_browser = [](const std::vector<std::string>& argv) { return spawn_process(argv, false); };
  d.wait_browser = [](ProcessId pid) { return wait_process(pid); };
  d.open_default_browser = [](const std::string& url) { return open_default_browser(url); };
  d.popup = [](const std::string& message, const std::string& log_path) { show_error_popup(message, log_path); };
  d.monotonic = [] { return core::clock().monotonic(); };
  d.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  d.presence = &api::presence();
  // Flushed per line, so the address shows at once even when stdout is a pipe and buffered in
  // blocks.
  d.say = [](const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  };
  return d;
}

// Candidates are tried in order and the first that starts wins; one that throws std::system_error
// is logged and passed over. Nothing is returned when none started, even if the default browser
// then opened, so the caller knows there is no process to wait for.
std::optional<ProcessId> open_app_window(const LauncherDeps& deps, const std::vector<std::string>& candidates,
                                         const std::string& url, const fs::path& data_dir,
                                         const std::function<void()>& fallback) {
  fs::path profile = data_dir / kBrowserDataDir;
  fs::path marker = profile / kWindowSizedMarker;
  std::error_code ec;
  bool sized = fs::exists(marker, ec);
  std::optional<ScreenSize> screen;
  // Only macOS sizes the window itself; elsewhere the screen is never asked.
  if (!sized && deps.platform == Platform::MacOS) screen = deps.screen_size();
  std::vector<std::string> flags = window_flags(deps.platform, sized, screen);

  for (const auto& exe : candidates) {
    // A profile of its own keeps the window apart from the user's everyday browser, which would
    // otherwise take it over and leave a process whose end says nothing about the window.
    std::vector<std::string> argv = {exe, "--app=" + url, "--user-data-dir=" + profile.string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    try {
      ProcessId pid = deps.spawn_browser(argv);
      // Written only after a real start, so a later launch that finds a browser still sizes it.
      std::ofstream touch(marker, std::ios::app);
      kLog.info("Opened the application window with {}", exe);
      return pid;
    } catch (const std::system_error& e) {
      kLog.warning("Could not start {}: {}", exe, e.what());
    }
  }
  // Runs before the browser opens, because the page asks for its lifetime as it loads and presence
  // must be on by then. attach passes an empty function, which is skipped.
  if (fallback) fallback();
  open_in_default_browser(deps, url);
  return std::nullopt;
}

namespace {

// The process environment the server reads, and the data directory it lives in.
fs::path prepare_environment(const LauncherDeps& deps) {
  set_env("QUORVIN_PACKAGED", "1");
  // Made absolute because it goes into the database URL and QUORVIN_DATA_DIR, where a relative
  // path would depend on the working directory.
  fs::path data_dir = fs::absolute(deps.data_directory());
  create_private_directory(data_dir);
  if (!env("QUORVIN_DATABASE_URL")) set_env("QUORVIN_DATABASE_URL", "sqlite:///" + (data_dir / kDatabaseFile).string());
  set_env("STATIC_DIR", (deps.resource_dir / "static").string());
  return data_dir;
}

// The launcher's log file: warnings and above until the server's log set-up takes over.
fs::path open_log(const LauncherDeps& deps, const fs::path& data_dir) {
  fs::path log_path = data_dir / kLogFile;
  if (deps.log_to_file) {
    core::log::setup(core::log::Level::Warning);
    try {
      core::log::add_file_destination(log_path.string());
    } catch (const std::exception& e) {
      kLog.warning("Could not open the log file {}: {}", log_path.string(), e.what());
    }
  }
  kLog.info("Quorvin launcher {} starting (runtime {}; packaged bundle: {}; resources: {}; data: {}; executable: {})",
            api::kAppVersion, runtime_version(), deps.packaged ? "yes" : "no", deps.resource_dir.string(),
            data_dir.string(), deps.executable);
  return log_path;
}

// Has to run before open_app_window, which creates its marker file inside this directory. A
// failure is only logged and the launch goes on.
void create_browser_profile(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir / kBrowserDataDir, ec);
  if (ec) kLog.warning("Could not create {}: {}", (data_dir / kBrowserDataDir).string(), ec.message());
}

// Another launch already serves this database: only open a window onto it.
LaunchResult attach(const LauncherDeps& deps, int port, api::LaunchMode mode, const fs::path& data_dir) {
  kLog.info("Attached to existing instance on 127.0.0.1:{} — no second server started", port);
  std::string url = url_for(port);
  deps.say("Quorvin is already running at " + url);
  if (mode == api::LaunchMode::Browser) {
    open_in_default_browser(deps, url);
  } else {
    // An empty candidate list falls through to the default browser. The process id is dropped, as
    // this launch does not wait for the window.
    open_app_window(deps, deps.chromium_candidates(), url, data_dir, {});
  }
  return {0, true};
}

LaunchResult give_up_without_port(const LauncherDeps& deps, const fs::path& log_path) {
  kLog.error("No port of {}-{} on 127.0.0.1 is free, and none of them is this instance — giving up",
             deps.ladder.first, deps.ladder.last());
  deps.popup(no_free_port_text(deps.ladder), log_path.string());
  // Status 3 sets this apart from a server that failed to start, which gives 1. No server thread
  // exists yet, so an ordinary return will do.
  return {3, false};
}

// What the server reads of its port, data directory and window before it starts.
void set_serving_environment(int port, const fs::path& data_dir, bool have_chromium) {
  kLog.info("Serving on 127.0.0.1:{}", port);
  set_env("QUORVIN_PORT", std::to_string(port));
  set_env("QUORVIN_DATA_DIR", data_dir.string());
  set_env("QUORVIN_APP_WINDOW", have_chromium ? "1" : "0");
}

// Loads the server and runs it on its own thread; a failure early in its start is reported, not
// hidden. Nothing when it could not be loaded or stopped at once (the popup has said why).
std::unique_ptr<ServerThread> start_server(const LauncherDeps& deps, int port, const fs::path& log_path) {
  std::unique_ptr<ServerThread> server;
  try {
    server = deps.load_server();
  } catch (const std::exception& e) {
    kLog.exception("The server component could not be loaded", e);
    deps.popup(kServerNotLoadedMessage, log_path.string());
    return nullptr;
  }
  server->start(port);
  // start() returns at once, so this pause gives early failures time to surface. With 2.5 s, a
  // bind error after 1 s gets the popup, while one after 4 s does not and is left to the alive()
  // check in the presence watch.
  deps.sleep(kStartCheckS);
  if (std::exception_ptr error = server->error()) {
    deps.popup(std::string(kStartupStoppedMessage) + "\n\n" + describe_error(error), log_path.string());
    return nullptr;
  }
  return server;
}

// The next launch tries this port first.
void remember_port(const fs::path& data_dir, int port) {
  // An absent or malformed file compares unequal to any port and is written anew; an unchanged
  // port costs no write.
  if (read_sticky_port(data_dir) == port) return;
  try {
    api::write_file_replacing(data_dir / kLastPortFile, std::to_string(port));
  } catch (const std::exception& e) {
    kLog.warning("Could not persist the port choice to {}: {}", kLastPortFile, e.what());
  }
}

// Whether the window's browser process decided the lifetime: it lived long enough that its end
// is the user closing the window, not a hand-off to a browser already running on the profile.
bool window_ended_the_session(const LauncherDeps& deps, ProcessId window) {
  double started = deps.monotonic();
  int status = deps.wait_browser(window);
  double lived = deps.monotonic() - started;
  // With a 10 s limit, a browser that ends after 9.9 s leaves the server up, and one that ends
  // after 10.0 s closes the session. The exit status is only logged.
  if (lived >= kHandoffWindowS) {
    kLog.info("The application window closed — shutting down");
    return true;
  }
  kLog.warning(
      "The application window's browser ended {:.1f} s after its start (status {}) — it most likely handed the "
      "window to a browser already running on this profile; keeping the server up under tab presence",
      lived, status);
  return false;
}

}  // namespace

LaunchResult run_launcher(const LauncherDeps& deps) {
  api::Presence& tracker = deps.presence ? *deps.presence : api::presence();

  fs::path data_dir = prepare_environment(deps);
  fs::path log_path = open_log(deps, data_dir);
  create_browser_profile(data_dir);
  // A command-line flag beats the saved preference.
  api::LaunchMode mode = launch_mode_from_args(deps.args).value_or(api::read_launch_mode(data_dir));

  // Read after prepare_environment, which guarantees that a database URL is set.
  std::string key = db::instance_key(env("QUORVIN_DATABASE_URL").value_or(""));
  PortChoice choice =
      resolve_port_choice(candidate_ports(read_sticky_port(data_dir), deps.ladder), key, deps.port_is_free, deps.probe);
  if (choice.kind == PortChoice::Kind::Attach) return attach(deps, choice.port, mode, data_dir);
  if (choice.kind == PortChoice::Kind::Exhausted) return give_up_without_port(deps, log_path);

  int port = choice.port;
  std::vector<std::string> candidates = deps.chromium_candidates();
  bool have_chromium = !candidates.empty();
  set_serving_environment(port, data_dir, have_chromium);
  std::unique_ptr<ServerThread> server = start_server(deps, port, log_path);
  if (!server) return {1, true};
  // Reached only after the start check, so a port on which the server failed is not remembered.
  remember_port(data_dir, port);

  // The page asks for its lifetime once, when it loads: presence must be on before that.
  std::string url = url_for(port);
  deps.say("Quorvin is running at " + url);
  // With a browser candidate at hand, presence stays off for now: the window's process decides the
  // lifetime unless opening it falls back or it ends too soon.
  if (mode == api::LaunchMode::Browser || !have_chromium) tracker.enable(deps.monotonic());

  std::optional<ProcessId> window;
  if (mode == api::LaunchMode::Browser) {
    kLog.info("Browser launch mode — opening the default browser");
    open_in_default_browser(deps, url);
  } else {
    window = open_app_window(deps, candidates, url, data_dir, [&] { tracker.enable(deps.monotonic()); });
  }
  // Blocks until the window's process ends.
  if (window && window_ended_the_session(deps, *window)) return {0, true};

  // No window to watch: the tabs decide.
  tracker.enable(deps.monotonic());
  // The lambda refers to the local server pointer, which stays valid because watch_presence runs
  // within this call.
  WatchdogDeps wd{deps.monotonic, deps.sleep, [&server] { return server->alive(); }};
  watch_presence(tracker, wd);
  return {0, true};
}

}  // namespace launcher
