#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace qvtest {

namespace {
std::string lower(std::string s) {
  // The unsigned char parameter matters: tolower accepts no negative value other than EOF, and a
  // plain char above 127 may be negative.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  // handle() stores names lower-cased, so lowering the argument too makes the lookup ignore case.
  // A repeated header yields just one of its values.
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

std::string RecordedRequest::query_value(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

struct FakeHttpServer::Impl {
  explicit Impl(std::unique_ptr<httplib::Server> s) : owned(std::move(s)), server(*owned) {}
  std::unique_ptr<httplib::Server> owned;
  httplib::Server& server;
  std::thread thread;
  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  struct Script {
    std::vector<FakeReply> sequence;
    std::size_t next = 0;
    FakeHandler handler;
  };
  std::map<std::string, Script> scripts;  // "METHOD path"
  std::vector<RecordedRequest> recorded;
  std::map<std::string, std::size_t> gone;  // path -> streams the client left early
  mutable std::condition_variable gone_cv;

  void note_gone(const std::string& path) {
    {
      std::lock_guard lock(mu);
      ++gone[path];
    }
    gone_cv.notify_all();
  }

  // Waits up to d; false when the server is stopping.
  bool wait(milliseconds d) {
    std::unique_lock lock(mu);
    // wait_for returns the predicate's value, hence the negation: a full pause gives true, a stop
    // gives false at once, even when the flag was raised before the wait began.
    return !cv.wait_for(lock, d, [this] { return stopping; });
  }
  void wait_until_stopped() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return stopping; });
  }

  FakeReply pick(const RecordedRequest& rq) {
    FakeHandler handler;
    {
      std::lock_guard lock(mu);
      // Logged before the lookup, so requests answered with the 404 below are counted too.
      recorded.push_back(rq);
      auto it = scripts.find(rq.method + " " + rq.path);
      if (it == scripts.end()) return FakeReply::json(R"({"detail":"Not scripted"})", 404);
      Script& s = it->second;
      if (!s.handler) {
        // With two replies, next runs 0, 1, 2 and the index 0, 1, 1, so the second reply repeats.
        // on() refuses an empty sequence, for which size() - 1 would wrap round.
        FakeReply r = s.sequence[std::min(s.next, s.sequence.size() - 1)];
        if (s.next < s.sequence.size()) ++s.next;
        return r;
      }
      // Copied so that it can run after the lock is released: a handler may then call on() or
      // requests() without deadlocking, and replacing the script meanwhile does not destroy the
      // running function.
      handler = s.handler;
    }
    return handler(rq);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rq;
    rq.method = req.method;
    rq.path = req.path;
    for (const auto& [k, v] : req.params) rq.query.emplace(k, v);
    for (const auto& [k, v] : req.headers) {
      std::string name = lower(k);
      // The server library files the socket's addresses among the headers; no client sent them.
      if (name == "local_addr" || name == "local_port" || name == "remote_addr" || name == "remote_port") continue;
      rq.headers.emplace(std::move(name), v);
    }
    rq.body = req.body;
    // Scripts answer a Range header themselves: the library must not cut their bodies again.
    const_cast<httplib::Request&>(req).ranges.clear();
    FakeReply reply = pick(rq);

    if (reply.delay.count() > 0 && !wait(reply.delay)) return;
    if (reply.stall) {
      wait_until_stopped();
      return;
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.chunks.empty()) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    auto chunks = std::make_shared<std::vector<FakeChunk>>(reply.chunks);
    bool stall_after = reply.stall_after_chunks;
    bool drop_after = reply.drop_after_chunks;
    std::string path = rq.path;
    res.set_chunked_content_provider(reply.content_type, [this, chunks, stall_after, drop_after, path](
                                                             std::size_t, httplib::DataSink& sink) {
      for (const auto& c : *chunks) {
        if (c.delay.count() > 0 && !wait(c.delay)) return false;
        if (!sink.write(c.data.data(), c.data.size())) {
          note_gone(path);
          return false;
        }
      }
      if (stall_after) {
        wait_until_stopped();
        return false;
      }
      // Ending the provider with false closes the socket without the final empty chunk.
      if (drop_after) return false;
      sink.done();
      return true;
    });
  }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>(std::make_unique<httplib::Server>())) { start(); }

FakeHttpServer::FakeHttpServer(const TlsFiles& tls)
    : impl_(std::make_unique<Impl>(std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str()))),
      tls_(true) {
  if (!impl_->server.is_valid()) throw std::runtime_error("fake HTTPS server could not load its certificate");
  start();
}

void FakeHttpServer::start() {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", h);
  impl_->server.Post(".*", h);
  impl_->server.Put(".*", h);
  impl_->server.Patch(".*", h);
  impl_->server.Delete(".*", h);
  // One request per connection: an idle kept-alive connection would hold stop() for the
  // library's keep-alive time-out.
  impl_->server.set_keep_alive_max_count(1);
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake HTTP server could not bind a loopback port");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::stop() {
  {
    // The flag changes under the mutex so that a waiter cannot test it, miss the notification and
    // then sleep on.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->server.stop();
  // The check lets the destructor call stop() again after a test has already done so.
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeHttpServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

TlsFiles make_self_signed_cert(const std::string& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("no test key");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_version(cert, 2);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  TlsFiles out{dir + "/test-cert.pem", dir + "/test-key.pem"};
  FILE* c = std::fopen(out.cert_file.c_str(), "wb");
  FILE* k = std::fopen(out.key_file.c_str(), "wb");
  bool ok = c && k && PEM_write_X509(c, cert) == 1 && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("test certificate not written");
  return out;
}

void FakeHttpServer::on(const std::string& method, const std::string& path, FakeReply reply) {
  on(method, path, std::vector<FakeReply>{std::move(reply)});
}

void FakeHttpServer::on(const std::string& method, const std::string& path, std::vector<FakeReply> sequence) {
  if (sequence.empty()) throw std::invalid_argument("a scripted sequence needs at least one reply");
  std::lock_guard lock(impl_->mu);
  // Assigning a whole new Script also resets the position, so a replaced sequence starts from its
  // first reply.
  impl_->scripts[method + " " + path] = Impl::Script{std::move(sequence), 0, {}};
}

void FakeHttpServer::on(const std::string& method, const std::string& path, FakeHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[method + " " + path] = Impl::Script{{}, 0, std::move(handler)};
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

std::size_t FakeHttpServer::count(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<std::size_t>(
      std::count_if(impl_->recorded.begin(), impl_->recorded.end(), [&](const auto& r) { return r.path == path; }));
}

std::size_t FakeHttpServer::client_gone(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->gone.find(path);
  return it == impl_->gone.end() ? 0 : it->second;
}

bool FakeHttpServer::wait_client_gone(const std::string& path, std::size_t n, milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // The predicate is tested before sleeping, so departures that happened before this call count as
  // well.
  return impl_->gone_cv.wait_for(lock, limit, [&] {
    auto it = impl_->gone.find(path);
    return it != impl_->gone.end() && it->second >= n;
  });
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  // Empties just the log: scripts, their positions and the early-departure counts stay as they
  // are.
  impl_->recorded.clear();
}

int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket for a closed port");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one, which getsockname then reads back.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  if (port <= 0) throw std::runtime_error("no free loopback port");
  return port;
}

}  // namespace qvtest
