#pragma once
// The HTTP server: middleware chain, dispatch of the route table, error mapping.
// Only server.cpp knows the HTTP library.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/router.h"

namespace api {

// Accepts an X-Trace-Id only of the form [A-Za-z0-9._-]{1,64}.
bool valid_trace_id(const std::string& value);
std::string new_trace_id();  // the first 12 hexadecimal characters of a random UUID

struct ServerConfig {
  std::string host = "127.0.0.1";
  int worker_threads = 64;
  // The port whose loopback origins CORS allows, read once at start (QUORVIN_PORT; unset → 8001).
  std::string cors_port_value;
};

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  RouteTable& routes();
  void add_router(const Router& router);

  // Binds the listening socket (0 picks a free port); returns the port, or -1 on failure.
  int bind(int port);
  // Serves until stop(); returns false if listening failed.
  bool listen();
  void stop();
  bool is_running() const;
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace api
