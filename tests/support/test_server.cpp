/*
 * Runs a real app::ServerApp on a loopback port in a background thread and talks to it in two
 * ways: through httplib for ordinary requests, and through plain POSIX sockets where a test needs
 * control over the bytes. The TestServer constructor returns only once /health has answered 200,
 * so later calls need no waiting of their own. Header names are lower-cased both when a response
 * is stored and when it is looked up, which makes lookups independent of case.
 */
#include "support/test_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/fake_http_server.h"

namespace qvtest {

namespace {
constexpr int kAnswerDeadlineS = 30;

// The lambda takes unsigned char because std::tolower is undefined for negative char values, which
// bytes above 127 can be.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

// A header sent more than once, such as Set-Cookie, yields just one of its values here; walk
// headers to see them all.
std::string HttpResult::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

bool HttpResult::has_header(const std::string& name) const { return headers.count(lower(name)) > 0; }

TestServer::TestServer(std::function<void(app::ServerApp&)> configure,
                       std::function<void(app::ServerOptions&)> options) {
  url_ = "sqlite:///" + (dir_.path() / "quorvin.db").string();
  app::ServerOptions o;
  o.database_url = url_;
  o.static_dir = std::string(QV_SOURCE_DIR) + "/static";
  // Tests never reach an outside service: a loopback port nobody listens on stands in for them.
  o.holidays_url = o.update_url = "http://127.0.0.1:" + std::to_string(closed_port());
  // Runs after the defaults so that a test can override them, and before the ServerApp is built
  // because that takes the options.
  if (options) options(o);
  app_ = std::make_unique<app::ServerApp>(o);
  if (configure) configure(*app_);
  app_->start();
  // Port 0 lets the system pick a free port. Binding happens here, before the thread starts, so
  // port_ is known to the probe below.
  port_ = app_->bind(0);
  if (port_ <= 0) throw std::runtime_error("test server could not bind a port on 127.0.0.1");
  thread_ = std::thread([this] { app_->serve(); });
  // The socket already listens, so this request waits in the backlog until the accept loop takes
  // it: one answer proves the server serves, and no test races the accept loop. The deadline only
  // bounds a server that never answers.
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(kAnswerDeadlineS, 0);
  c.set_read_timeout(kAnswerDeadlineS, 0);
  httplib::Result r = c.Get("/health");
  // A constructor that throws never gets its destructor run, so the thread must be stopped and
  // joined here: destroying a joinable std::thread ends the process through std::terminate.
  if (!r || r->status != 200) {
    std::string why = r ? "status " + std::to_string(r->status) : httplib::to_string(r.error());
    app_->stop();
    thread_.join();
    throw std::runtime_error("test server on 127.0.0.1:" + std::to_string(port_) + " did not answer GET /health within " +
                             std::to_string(kAnswerDeadlineS) + " s (" + why + ")");
  }
}

// stop() has to come first, since join waits for serve() to return. The members go afterwards in
// reverse order, so the temp directory, declared first, is removed after the app has been
// destroyed.
TestServer::~TestServer() {
  app_->stop();
  if (thread_.joinable()) thread_.join();
}

// Opens a new client for each call, so no connection state carries over between requests. HTTP
// error statuses are returned as results; only a transport failure or an unknown method throws.
// GET, OPTIONS and HEAD ignore body and content_type.
HttpResult TestServer::request(const std::string& method, const std::string& path, const std::string& body,
                               const HeaderList& headers, const std::string& content_type) {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(30, 0);
  httplib::Headers h;
  for (auto& [k, v] : headers) h.emplace(k, v);
  httplib::Result r{nullptr, httplib::Error::Unknown};
  if (method == "GET") r = c.Get(path, h);
  else if (method == "POST") r = c.Post(path, h, body, content_type);
  else if (method == "PUT") r = c.Put(path, h, body, content_type);
  else if (method == "PATCH") r = c.Patch(path, h, body, content_type);
  else if (method == "DELETE") r = c.Delete(path, h, body, content_type);
  else if (method == "OPTIONS") r = c.Options(path, h);
  else if (method == "HEAD") r = c.Head(path, h);
  else throw std::invalid_argument("method");
  if (!r) throw std::runtime_error("request failed: " + httplib::to_string(r.error()));
  HttpResult out;
  out.status = r->status;
  out.body = r->body;
  for (auto& [k, v] : r->headers) out.headers.emplace(lower(k), v);
  return out;
}

// quiet_seconds bounds each single wait, not the whole read: with 1.0 the poll waits up to 1000
// ms, and every chunk that arrives starts the wait anew.
std::string TestServer::raw(const std::string& bytes, double quiet_seconds) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would kill the test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before taking everything
    sent += static_cast<std::size_t>(n);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(quiet_seconds * 1000));
    if (ready <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run when this constructor throws, so the descriptor is closed here.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect failed");
  }
}

RawConnection::~RawConnection() { ::close(fd_); }

// True means the kernel accepted all the bytes, not that the server has read them.
bool RawConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The search covers everything received since the connection opened, so a marker that came in with
// an earlier read returns at once without waiting. The returned reference grows with later reads.
const std::string& RawConnection::read(const std::string& until, double quiet_seconds) {
  char buf[65536];
  while (until.empty() || received_.find(until) == std::string::npos) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet_seconds * 1000)) <= 0) break;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    received_.append(buf, static_cast<std::size_t>(n));
  }
  return received_;
}

// Does one recv of at most 64 KiB, so a longer answer takes several calls.
bool RawConnection::read_some(double quiet_seconds) {
  char buf[65536];
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(quiet_seconds * 1000)) <= 0) return false;
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  received_.append(buf, static_cast<std::size_t>(n));
  return true;
}

// Leaves the descriptor open; the destructor still closes it.
void RawConnection::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

// Splits at the first blank line; without one, everything counts as head and the body stays empty.
// "HTTP/1.1 404 Not Found" gives status 404, the number after the first space. The body is kept as
// sent, so chunked framing stays in it.
HttpResult parse_raw_response(const std::string& raw) {
  HttpResult r;
  auto end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, end);
  if (end != std::string::npos) r.body = raw.substr(end + 4);
  std::size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    auto nl = head.find("\r\n", pos);
    std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (first) {
      auto sp = line.find(' ');
      if (sp != std::string::npos) r.status = std::atoi(line.c_str() + sp + 1);
      first = false;
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      r.headers.emplace(lower(line.substr(0, colon)), v);
    }
    if (nl == std::string::npos) break;
    pos = nl + 2;
  }
  return r;
}

}  // namespace qvtest
