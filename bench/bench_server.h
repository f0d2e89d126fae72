#pragma once
// A real server for the benchmarks: a fresh database in a temporary folder, filled by a
// generator before the server listens, serving on a thread of this process until destroyed.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/server_app.h"
#include "db/session.h"

namespace bench {

class BenchServer {
 public:
  BenchServer(const std::string& name, const std::function<void(db::Session&)>& fill)
      : dir_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    app::ServerOptions o;
    o.database_url = "sqlite:///" + file();
    o.static_dir = std::string(QV_SOURCE_DIR) + "/static";
    app_ = std::make_unique<app::ServerApp>(o);
    app_->start();
    if (fill) {
      db::Session s(app_->pool());
      fill(s);
    }
    port_ = app_->bind(0);
    thread_ = std::thread([this] { app_->serve(); });
    for (int i = 0; i < 200; ++i) {
      httplib::Client c("127.0.0.1", port_);
      if (c.Get("/health")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~BenchServer() {
    app_->stop();
    thread_.join();
    std::filesystem::remove_all(dir_);
  }
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  app::ServerApp& app() { return *app_; }
  int port() const { return port_; }
  std::string file() const { return (dir_ / "bench.db").string(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<app::ServerApp> app_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace bench
