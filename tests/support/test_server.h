#pragma once
// A real server on 127.0.0.1 (a free port) over a fresh database, for API tests.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/server_app.h"
#include "support/temp_db.h"

namespace qvtest {

struct HttpResult {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  Json json() const { return Json::parse(body); }
  std::string header(const std::string& name) const;  // "" when absent
  bool has_header(const std::string& name) const;
};

using HeaderList = std::multimap<std::string, std::string>;

class TestServer {
 public:
  // options adjusts what the server is started with (as its environment would); configure runs
  // before start-up (add routers, fill lifecycle slots). Throws when the server never answers.
  explicit TestServer(std::function<void(app::ServerApp&)> configure = {},
                      std::function<void(app::ServerOptions&)> options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  app::ServerApp& app() { return *app_; }
  const std::string& db_url() const { return url_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  HttpResult request(const std::string& method, const std::string& path, const std::string& body = "",
                     const HeaderList& headers = {}, const std::string& content_type = "application/json");
  HttpResult get(const std::string& path, const HeaderList& headers = {}) { return request("GET", path, "", headers); }
  HttpResult post(const std::string& path, const Json& body, const HeaderList& headers = {}) {
    return request("POST", path, body.dump(), headers);
  }
  HttpResult put(const std::string& path, const Json& body, const HeaderList& headers = {}) {
    return request("PUT", path, body.dump(), headers);
  }
  HttpResult patch(const std::string& path, const Json& body, const HeaderList& headers = {}) {
    return request("PATCH", path, body.dump(), headers);
  }
  HttpResult del(const std::string& path, const HeaderList& headers = {}) { return request("DELETE", path, "", headers); }

  // Sends raw bytes on a new connection and returns everything the server answered until it
  // closed the connection or went quiet.
  std::string raw(const std::string& bytes, double quiet_seconds = 1.0);

 private:
  TempDir dir_;
  std::string url_;
  std::unique_ptr<app::ServerApp> app_;
  std::thread thread_;
  int port_ = -1;
};

// One raw connection to a server, for tests that send and read at their own pace (a body sent
// while the answer is awaited, a streamed answer read part by part).
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends everything; false when the server closed or reset the connection first.
  bool send(const std::string& bytes);
  // Reads until `until` has been seen (empty: until the server closes or goes quiet), with
  // quiet_seconds as the guard against a server that never answers. Returns all read so far.
  const std::string& read(const std::string& until = {}, double quiet_seconds = 30.0);
  // Waits up to quiet_seconds for more bytes and reads what has arrived; false when the server
  // closed the connection or nothing came.
  bool read_some(double quiet_seconds = 30.0);
  const std::string& received() const { return received_; }
  // Ends both directions, waking a send blocked on a full socket.
  void shutdown();

 private:
  int fd_ = -1;
  std::string received_;
};

// Parses the status line and headers of a raw HTTP response.
HttpResult parse_raw_response(const std::string& raw);

}  // namespace qvtest
