// quorvin-server: the server without the desktop launcher (development and container runs).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/frame_routes.h"
#include "api/origins.h"
#include "api/server.h"
#include "app/composition.h"
#include "app/maintenance.h"
#include "app/server_app.h"
#include "core/json.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/pool.h"

namespace {

const core::log::Logger kLog("app.main");

int usage() {
  std::fprintf(stderr,
               "usage: quorvin-server [COMMAND]\n"
               "  (no command)   serve on 127.0.0.1:$QUORVIN_PORT (default 8001)\n"
               "  repair-deps    move tasks that start before their predecessors end\n"
               "  openapi        print the API description (JSON) and exit, without serving\n");
  return 2;
}

int serve() {
  app::ServerOptions options = app::options_from_env();
  int port = std::stoi(api::resolve_port(options.cors_port_value));
  app::ServerApp server(options);
  try {
    server.start();
  } catch (const std::exception& e) {
    kLog.exception("Server start failed", e);
    return 1;
  }
  if (server.bind(port) < 0) {
    kLog.error("Could not listen on 127.0.0.1:{} — is another server running there?", port);
    server.stop();
    return 1;
  }

  // Signals are taken by one thread that stops the server; the main thread serves.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  std::thread waiter([&server, set] {
    int sig = 0;
    sigwait(&set, &sig);
    if (sig != 0) server.stop();
  });

  kLog.info("Quorvin server listening on http://127.0.0.1:{}", port);
  std::printf("Quorvin is running at http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  bool ok = server.serve();
  server.stop();
  // Wake the signal thread if the server ended by itself.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return ok ? 0 : 1;
}

int repair_deps_command() {
  try {
    app::ServerOptions options = app::options_from_env();
    app::register_schema();
    auto pool = db::Pool::open(options.database_url);
    if (!options.skip_migrations) db::run_migrations(*pool);
    return app::repair_deps(*pool, std::cout, std::cerr);
  } catch (const std::exception& e) {
    kLog.exception("repair-deps failed", e);
    std::cerr << "repair-deps failed: " << e.what() << "\n";
    return 1;
  }
}

// The browser client's build generates its API types from this, so it must not need a free port
// or the user's database: the routes are registered over a throwaway database and never served.
int openapi_command() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::temp_directory_path() / ("quorvin-openapi-" + std::to_string(::getpid()));
  fs::remove_all(dir, ec);
  int rc = 0;
  try {
    fs::create_directories(dir);
    app::ServerOptions options = app::options_from_env();
    options.database_url = "sqlite:///" + (dir / "describe.db").string();
    options.skip_migrations = false;
    options.data_dir.reset();
    app::ServerApp server(options);
    server.start();
    std::cout << core::dump_json_pretty(api::build_openapi(server.http().routes())) << "\n";
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "openapi failed: " << e.what() << "\n";
    rc = 1;
  }
  fs::remove_all(dir, ec);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals in every thread; the waiter thread receives them with sigwait.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  core::log::setup(core::log::level_from_env());
  if (argc > 1) {
    std::string cmd = argv[1];
    if (cmd == "-h" || cmd == "--help") {
      usage();
      return 0;
    }
    if (cmd == "repair-deps" && argc == 2) return repair_deps_command();
    if (cmd == "openapi" && argc == 2) return openapi_command();
    return usage();
  }
  return serve();
}
