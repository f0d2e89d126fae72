#pragma once
// A scripted HTTP server on 127.0.0.1 (a free port) standing in for an outside service: each
// method and path answers with a scripted status, headers and body, after a delay, never (a
// stall), or as a chunked stream whose pieces arrive one by one (server-sent events, line
// streams). Every request is recorded.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

using std::chrono::milliseconds;

struct FakeChunk {
  std::string data;
  milliseconds delay{0};  // waited before this piece is sent
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  milliseconds delay{0};  // before the status line
  bool stall = false;     // never answers (until the server stops)
  // When set, the body is sent chunked, piece by piece, instead of `body`.
  std::vector<FakeChunk> chunks;
  bool stall_after_chunks = false;  // keeps the stream open and silent after the last piece
  bool drop_after_chunks = false;   // closes the connection after the last piece, mid-body

  static FakeReply json(std::string body, int status = 200) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static FakeReply text(std::string body, std::string content_type = "text/plain", int status = 200) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
  }
  static FakeReply stalled() {
    FakeReply r;
    r.stall = true;
    return r;
  }
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> query;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const;      // "" when absent
  std::string query_value(const std::string& name) const;  // "" when absent
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

// A self-signed certificate for 127.0.0.1 and localhost with its key, as PEM files in `dir`
// (generated afresh; the certificate doubles as the client's only trusted authority).
struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};
TlsFiles make_self_signed_cert(const std::string& dir);

class FakeHttpServer {
 public:
  FakeHttpServer();  // listening when constructed
  // The same over TLS with the given certificate; url() is then "https://127.0.0.1:<port>".
  explicit FakeHttpServer(const TlsFiles& tls);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>" (https for a TLS server)

  // Scripts method + path (the path without its query). A sequence is answered in order, its
  // last reply repeating. A later call replaces the script. Unscripted paths answer 404.
  void on(const std::string& method, const std::string& path, FakeReply reply);
  void on(const std::string& method, const std::string& path, std::vector<FakeReply> sequence);
  void on(const std::string& method, const std::string& path, FakeHandler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t count(const std::string& path) const;  // requests to a path, any method
  // Streamed answers to a path whose client went away before the last piece was written.
  std::size_t client_gone(const std::string& path) const;
  // Waits up to `limit` until client_gone(path) reaches n; true when it did.
  bool wait_client_gone(const std::string& path, std::size_t n, milliseconds limit) const;
  void clear_requests();

  // Releases stalled answers and stops listening; the destructor does it too.
  void stop();

 private:
  struct Impl;
  void start();
  std::unique_ptr<Impl> impl_;
  int port_ = -1;
  bool tls_ = false;
};

// A loopback port nobody listens on (bound and released at once).
int closed_port();

}  // namespace qvtest
