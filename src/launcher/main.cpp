// quorvin: the desktop launcher. The server runs on a background thread of this process.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <unistd.h>

#include <thread>
#endif

#include "api/routers/launcher_router.h"
#include "app/server_app.h"
#include "core/log.h"
#include "launcher/launcher.h"
#include "launcher/platform.h"

namespace {

class ServerStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ends the process without an orderly shutdown; committed data is safe in the database already.
[[noreturn]] void exit_now(int status) {
  std::fflush(nullptr);  // the log file's buffered lines
#if defined(_WIN32)
  std::_Exit(status);
#else
  ::_exit(status);
#endif
}

#if !defined(_WIN32)
// Ctrl+C in a terminal or SIGTERM at logout: one thread takes the signal and ends the process the
// same immediate way a closed window does, after writing out the log.
void end_on_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread started after this
  std::thread([set] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    core::log::Logger("desktop_launcher").info("Stopped by signal {} — shutting down", sig);
    exit_now(128 + sig);
  }).detach();
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
  std::signal(SIGPIPE, SIG_IGN);
  end_on_stop_signals();
#endif
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  launcher::LauncherDeps deps = launcher::platform_deps(std::move(args));

  // Kept alive until the process ends; the server thread uses it until then.
  static std::unique_ptr<app::ServerApp> server_app;
  deps.load_server = [] {
    core::log::setup(core::log::level_from_env());
    // The open-in-browser route asks the platform layer, which only this executable has.
    api::set_url_opener([](const std::string& url) { return launcher::open_default_browser(url); });
    server_app = std::make_unique<app::ServerApp>(app::options_from_env());
    return launcher::threaded_server([](int port) {
      server_app->start();
      if (server_app->bind(port) < 0) throw ServerStopped("could not listen on 127.0.0.1:" + std::to_string(port));
      if (!server_app->serve()) throw ServerStopped("the server stopped listening on 127.0.0.1:" + std::to_string(port));
    });
  };

  launcher::LaunchResult result = launcher::run_launcher(deps);
  if (result.exit_now) exit_now(result.status);
  // Nothing of the server runs on these paths; a plain return is safe.
  std::fflush(nullptr);
  return result.status;
}
