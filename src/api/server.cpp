#include "api/server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <arpa/inet.h>
#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "api/error_mapping.h"
#include "api/multipart.h"
#include "api/origins.h"
#include "core/context.h"
#include "core/gate.h"
#include "core/log.h"

namespace api {

namespace {

const core::log::Logger kLog("api.server");


// What the middleware decided for the request this thread is serving. The HTTP library runs
// pre-routing, the handler, the response write and the logger callback on one thread per request.
struct RequestState {
  bool gated = false;  // counted into the maintenance gate
  std::string trace_id;
  // A multipart body's real Content-Type: the library is shown a plain body instead, so the frame
  // reads (and counts) the raw bytes and parses the form itself.
  std::optional<std::string> form_content_type;
  // The body was left unread: the connection ends once the answer is out.
  bool close_after_answer = false;
  RouteMatch match;  // found before the gate, used by the dispatch
};
// Worker threads serve many requests in turn, so whatever one request leaves here is seen by the
// next until finish_request clears it.
thread_local RequestState t_request;

// An empty string fails: a missing Content-Length then skips the declared size check, and
// "localhost:" with no port is refused.
bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}


// A Host of exactly a loopback name, with an optional numeric port. Anything else (IPv6
// literals, other names, "127.0.0.1:evil") could be a rebinding attack's name for us.
bool trusted_host(const std::string& host) {
  auto colon = host.find(':');
  std::string name = colon == std::string::npos ? host : host.substr(0, colon);
  if (name != "127.0.0.1" && name != "localhost") return false;
  if (colon == std::string::npos) return true;
  std::string port = host.substr(colon + 1);
  return all_digits(port) && port.size() <= 5;
}

std::uint16_t port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return 0;
}

// Ends both directions of the connection a request came on, found by its two ports. The HTTP
// library keeps a connection open whatever the answer says, and a body left unread would be
// taken for the next request; once shut, its next read ends the connection. Only the thread
// serving the connection calls this, so the socket cannot be closed and reused meanwhile.
void shut_connection(int local_port, int remote_port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (port_of(local) == local_port && port_of(peer) == remote_port) {
      ::shutdown(static_cast<int>(fd), SHUT_RDWR);
      break;
    }
  }
  ::closedir(dir);
}

// A place in the maintenance gate taken over from the request that entered it.
struct GatePlace {
  GatePlace() = default;
  GatePlace(const GatePlace&) = delete;
  GatePlace& operator=(const GatePlace&) = delete;
  ~GatePlace() { core::maintenance_gate().leave(); }
};


}  // namespace

// Every request, reads included, is one operation of the user's: the audit actor and the undo
// group are keyed by its trace id.
core::OperationContext request_operation(const std::string& trace) {
  auto actor = std::make_shared<core::ActorContext>();
  actor->actor_kind = "user";
  actor->request_id = trace;
  auto undo = std::make_shared<core::UndoGroup>();
  undo->group_key = trace.substr(0, 64);
  undo->actor_kind = "user";
  return core::OperationContext{trace, actor, undo};
}

// An accepted id is echoed in a response header and becomes the undo group key, so line breaks,
// spaces and overlong values must not get through.
bool valid_trace_id(const std::string& v) {
  if (v.empty() || v.size() > 64) return false;
  for (char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

// The first two groups of a UUID hold 8 and 4 characters, so "3f2a9c1e-7b40-..." becomes
// "3f2a9c1e7b40".
std::string new_trace_id() {
  std::string hex;
  for (char c : core::uuid4())
    if (c != '-') hex.push_back(c);
  return hex.substr(0, 12);
}

struct Server::Impl {
  ServerConfig config;
  httplib::Server svr;
  RouteTable table;
  std::array<std::string, 2> cors_origins;
  // Atomic so that port() may be called from another thread than the one that binds. It stays -1
  // until a bind succeeds.
  std::atomic<int> port{-1};

  explicit Impl(ServerConfig c) : config(std::move(c)) {
    cors_origins = loopback_origins(config.cors_port_value);
    int threads = std::max(64, config.worker_threads);
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    // Without SO_REUSEPORT: two servers must never silently share one port.
    svr.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // The largest body any route takes; past it the library refuses before reading.
    svr.set_payload_max_length(restore_upload_limit().max_bytes);
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return pre_routing(req, res);
    });
    svr.set_logger([](const httplib::Request& req, const httplib::Response&) {
      if (t_request.close_after_answer) shut_connection(req.local_port, req.remote_port);
      finish_request();
    });
    svr.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
      Response r = error_response(ep, req.method, req.path);
      res.status = r.status;
      res.set_content(r.body, r.content_type);
    });
    svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      // Failures the library answers itself (oversized or malformed requests) get the JSON shape.
      if (!res.body.empty() || res.is_chunked_content_provider_ || res.content_length_ > 0)
        return httplib::Server::HandlerResponse::Unhandled;
      Response r = library_refusal(res.status);
      write_response(r, res);
      return httplib::Server::HandlerResponse::Handled;
    }));

    auto plain = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res, nullptr); };
    auto with_reader = [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) { dispatch(req, res, &reader); };
    svr.Get(".*", plain);
    svr.Options(".*", plain);
    svr.Post(".*", with_reader);
    svr.Put(".*", with_reader);
    svr.Patch(".*", with_reader);
    svr.Delete(".*", with_reader);
  }

  static void finish_request() {
    if (t_request.gated) {
      core::maintenance_gate().leave();
      t_request.gated = false;
    }
    t_request.trace_id.clear();
    t_request.form_content_type.reset();
    t_request.close_after_answer = false;
    t_request.match = RouteMatch{};
  }

  // The library would parse a multipart body itself and hand on only the parts' bytes; shown a
  // plain body, it hands on the raw bytes, which the upload guard counts as they arrive.
  static void take_form_body(const httplib::Request& req) {
    auto& headers = const_cast<httplib::Headers&>(req.headers);
    auto it = headers.find("Content-Type");
    if (it == headers.end() || !req.is_multipart_form_data()) return;
    t_request.form_content_type = it->second;
    it->second = "application/octet-stream";
  }

  // A refusal before routing, in the body style the error mapping gives it. Closing the connection
  // keeps it in step when the body was never read.
  static httplib::Server::HandlerResponse refuse(const httplib::Request& req, httplib::Response& res,
                                                 const core::Error& error, bool close) {
    Response r = refusal_response(error, req.method, req.path);
    if (close) r.set_header("Connection", "close");
    write_response(r, res);
    return httplib::Server::HandlerResponse::Handled;
  }

  // The library compresses with brotli whenever the client accepts it, at brotli's top quality:
  // seconds for the few megabytes of a large plan's Gantt, where gzip takes a fraction of that.
  // Offering it only gzip keeps the answers compressed and fast. The request object is the
  // library's own mutable one; only its header view is const.
  //
  // The heatmap's answers are a few hundred kilobytes that the browser reads over loopback, where
  // compressing them costs more time than the bytes saved: they go out as they are.
  static void prefer_gzip(const httplib::Request& req) {
    auto& headers = const_cast<httplib::Headers&>(req.headers);
    if (req.path.rfind("/api/utilization/heatmap", 0) == 0) {
      headers.erase("Accept-Encoding");
      return;
    }
    auto it = headers.find("Accept-Encoding");
    if (it == headers.end() || it->second.find("br") == std::string::npos) return;
    std::string kept;
    std::size_t pos = 0;
    const std::string& value = it->second;
    while (pos <= value.size()) {
      std::size_t comma = value.find(',', pos);
      if (comma == std::string::npos) comma = value.size();
      std::string token = value.substr(pos, comma - pos);
      std::size_t b = token.find_first_not_of(" \t");
      std::size_t e = token.find_last_not_of(" \t");
      token = b == std::string::npos ? std::string() : token.substr(b, e - b + 1);
      std::string name = token.substr(0, token.find(';'));
      if (!token.empty() && name != "br") kept += (kept.empty() ? "" : ", ") + token;
      pos = comma + 1;
    }
    it->second = kept;
  }

  // Pre-routing is this fixed list of steps, in this order; each either lets the request on
  // (false) or has answered it (true). Nothing of the body has been read yet.
  using Step = bool (Impl::*)(const httplib::Request&, httplib::Response&);

  httplib::Server::HandlerResponse pre_routing(const httplib::Request& req, httplib::Response& res) {
    static constexpr Step kPreRouting[] = {
        &Impl::fresh_request, &Impl::trusted_host, &Impl::cors,     &Impl::origin_guard,
        &Impl::find_route,    &Impl::gate,         &Impl::trace_id, &Impl::declared_upload_size,
    };
    for (Step step : kPreRouting)
      if ((this->*step)(req, res)) return httplib::Server::HandlerResponse::Handled;
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // A request that never reached the logger leaves its state behind; never let it leak.
  bool fresh_request(const httplib::Request& req, httplib::Response&) {
    finish_request();
    prefer_gzip(req);
    take_form_body(req);
    return false;
  }

  bool trusted_host(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value_count("Host") == 1 && api::trusted_host(req.get_header_value("Host"))) return false;
    refuse(req, res, core::Error(core::ErrorKind::BadRequest, "Invalid host header", "invalid_host"), true);
    return true;
  }

  bool cors(const httplib::Request& req, httplib::Response& res) {
    bool has_origin = req.has_header("Origin");
    std::string origin = req.get_header_value("Origin");
    bool cors_ok = has_origin && (origin == cors_origins[0] || origin == cors_origins[1]);
    if (req.method == "OPTIONS" && has_origin && req.has_header("Access-Control-Request-Method")) {
      res.set_header("Vary", "Origin");
      res.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
      res.set_header("Access-Control-Max-Age", "600");
      if (req.has_header("Access-Control-Request-Headers"))
        res.set_header("Access-Control-Allow-Headers", req.get_header_value("Access-Control-Request-Headers"));
      if (cors_ok) {
        res.set_header("Access-Control-Allow-Origin", origin);
        res.status = 200;
        res.set_content("OK", "text/plain; charset=utf-8");
        return true;
      }
      refuse(req, res, core::Error(core::ErrorKind::BadRequest, "Disallowed CORS origin", "cors_origin_disallowed"),
             false);
      return true;
    }
    if (cors_ok) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
    }
    return false;
  }

  // A foreign page may not change anything, nor read across sites.
  bool origin_guard(const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/api/", 0) != 0) return false;
    bool unsafe = req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
    bool cross_site = req.get_header_value("Sec-Fetch-Site") == "cross-site";
    bool foreign = req.has_header("Origin") && !is_local_origin(req.get_header_value("Origin"), config.cors_port_value);
    if (!cross_site && !(unsafe && foreign)) return false;
    refuse(req, res, core::Error(core::ErrorKind::Forbidden, kForeignOriginMessage, "foreign_origin"), true);
    return true;
  }

  // The route's attributes decide the steps after this one; the handler is found here once.
  bool find_route(const httplib::Request& req, httplib::Response&) {
    t_request.match = table.match(req.method, req.path);
    return false;
  }

  // Every API request counts into the maintenance gate, except on routes a restore must not stop.
  bool gate(const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/api/", 0) != 0) return false;
    if (t_request.match.route && t_request.match.route->ungated) return false;
    if (!core::maintenance_gate().try_enter()) {
      const std::string message = "A backup is being restored — the app will be back in a moment.";
      refuse(req, res,
             core::Error(core::ErrorKind::Unavailable, message, "restore_in_progress",
                         Json{{"code", "restore_in_progress"}, {"message", message}}),
             true);
      return true;
    }
    t_request.gated = true;
    return false;
  }

  bool trace_id(const httplib::Request& req, httplib::Response& res) {
    std::string incoming = req.get_header_value("X-Trace-Id");
    t_request.trace_id = valid_trace_id(incoming) ? incoming : new_trace_id();
    res.set_header("x-trace-id", t_request.trace_id);
    return false;
  }

  // The declared length of a guarded upload; what arrives is counted while it is read.
  bool declared_upload_size(const httplib::Request& req, httplib::Response& res) {
    const Route* route = t_request.match.route;
    if (!route || !route->upload_limit) return false;
    const UploadLimit& limit = *route->upload_limit;
    std::string cl = req.get_header_value("Content-Length");
    if (!all_digits(cl) || (cl.size() <= 19 && std::stoull(cl) <= limit.max_bytes)) return false;
    refuse(req, res,
           limit.detail_is_object ? core::Error(core::ErrorKind::TooLarge, limit.message, limit.code, limit.detail())
                                  : core::Error(core::ErrorKind::TooLarge, limit.message, limit.code),
           true);
    return true;
  }

  void dispatch(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader) {
    Request req;
    req.method = hreq.method;
    req.path = hreq.path;
    req.remote_addr = hreq.remote_addr;
    for (auto& [k, v] : hreq.params) req.query.emplace(k, v);
    for (auto& [k, v] : hreq.headers) req.headers.emplace(k, v);
    const std::optional<std::string> form_type = t_request.form_content_type;
    if (form_type) {
      req.headers.erase("Content-Type");
      req.headers.emplace("Content-Type", *form_type);
    }

    core::ContextScope scope(request_operation(t_request.trace_id.empty() ? new_trace_id() : t_request.trace_id));

    Response resp;
    bool body_consumed = reader == nullptr;
    bool stopped_at_limit = false;
    const bool multipart = form_type.has_value();
    try {
      RouteMatch m = std::move(t_request.match);
      if (!m.route) {
        if (m.path_known) throw core::Error(core::ErrorKind::MethodNotAllowed, "Method Not Allowed");
        throw core::Error(core::ErrorKind::NotFound, "Not Found");
      }
      req.path_params = std::move(m.params);
      if (m.route->local_only) require_local_origin(req, config.cors_port_value);
      const std::optional<UploadLimit> limit = m.route->upload_limit;

      // Counts the raw body as it arrives. Past a limit it stops reading at once (the client is
      // answered without sending the rest); past a stop it keeps reading, discarding, so the
      // connection stays in step.
      auto guarded_read = [reader, limit, &body_consumed, &stopped_at_limit](const ChunkSink& sink) -> bool {
        std::uint64_t total = 0;
        bool overflow = false;
        bool stopped = false;
        bool ok = (*reader)([&](const char* data, size_t n) {
          total += n;
          if (limit && total > limit->max_bytes) {
            overflow = true;
            return false;
          }
          if (stopped) return true;
          if (!sink(data, n)) stopped = true;
          return true;
        });
        body_consumed = true;
        if (overflow || (!ok && limit && total >= limit->max_bytes)) {
          stopped_at_limit = overflow;
          throw core::Error(core::ErrorKind::TooLarge, limit->message, "", limit->detail());
        }
        return ok && !stopped;
      };

      // A multipart body, parsed here from the raw bytes: each part announced, then its bytes.
      auto guarded_form = [&guarded_read, form_type](const PartStart& start, const ChunkSink& sink) -> bool {
        auto boundary = form_type ? form_boundary(*form_type) : std::nullopt;
        if (!boundary) {
          guarded_read([](const char*, std::size_t) { return true; });
          return false;
        }
        MultipartReader form(*boundary, start, sink);
        bool well_formed = true;
        bool ok = guarded_read([&](const char* data, std::size_t n) {
          if (well_formed && !form.feed(data, n)) well_formed = false;
          return true;
        });
        return ok && well_formed && form.finish();
      };

      if (reader && multipart) {
        if (m.route->streaming_body) {
          req.read_form = guarded_form;
        } else {
          // A route that reads no form gets an empty body (and refuses it as such).
          guarded_read([](const char*, std::size_t) { return true; });
        }
      } else if (reader) {
        if (m.route->streaming_body) {
          req.read_body = guarded_read;
        } else {
          std::string body;
          // The declared length sizes the buffer once, instead of a chain of doubling copies
          // (each briefly holding the old buffer beside the new one).
          if (const std::string cl = hreq.get_header_value("Content-Length"); all_digits(cl) && cl.size() <= 19) {
            const std::uint64_t cap = limit ? limit->max_bytes : restore_upload_limit().max_bytes;
            body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::stoull(cl), cap)));
          }
          guarded_read([&body](const char* d, std::size_t n) {
            body.append(d, n);
            return true;
          });
          req.body = std::move(body);
        }
      } else {
        req.body = hreq.body;
      }
      resp = m.route->handler(req);
    } catch (...) {
      resp = error_response(std::current_exception(), req.method, req.path);
    }
    if (!body_consumed && reader) {
      try {
        (*reader)([](const char*, size_t) { return true; });
      } catch (...) {
      }
    }
    // The rest of the body was never read: the connection cannot carry another request.
    if (stopped_at_limit) {
      resp.set_header("Connection", "close");
      t_request.close_after_answer = true;
    }
    write_response(resp, hres);
  }

  static void write_response(Response& resp, httplib::Response& hres) {
    hres.status = resp.status;
    for (auto& [k, v] : resp.headers) hres.set_header(k, v);
    if (resp.stream) {
      auto producer = std::make_shared<StreamProducer>(std::move(resp.stream));
      core::OperationContext ctx = core::current_context();
      // The stream takes over the request's place in the maintenance gate and gives it back only
      // when the library lets go of the stream, after its last byte (or the client's leaving).
      std::shared_ptr<GatePlace> place;
      if (t_request.gated) {
        place = std::make_shared<GatePlace>();
        t_request.gated = false;
      }
      hres.set_chunked_content_provider(resp.content_type, [producer, ctx, place](size_t, httplib::DataSink& sink) {
        core::ContextScope scope(ctx);
        try {
          (*producer)([&sink](std::string_view chunk) {
            if (chunk.empty()) return true;
            return sink.write(chunk.data(), chunk.size());
          });
        } catch (const std::exception& e) {
          kLog.exception("Stream failed", e);
        } catch (...) {
          kLog.exception("Stream failed");
        }
        sink.done();
        return true;
      },
      [place](bool) mutable { place.reset(); });
    } else if (resp.status != 204 && resp.status != 304) {
      hres.set_content(resp.body, resp.content_type.empty() ? "application/octet-stream" : resp.content_type);
    }
  }
};

Server::Server(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Server::~Server() { stop(); }

RouteTable& Server::routes() { return impl_->table; }
void Server::add_router(const Router& router) { impl_->table.add(router); }

// With port 0 the system picks the port, and port() then reports the real one.
int Server::bind(int port) {
  if (port == 0) {
    int p = impl_->svr.bind_to_any_port(impl_->config.host);
    impl_->port = p > 0 ? p : -1;
    return impl_->port;
  }
  if (!impl_->svr.bind_to_port(impl_->config.host, port)) return -1;
  impl_->port = port;
  return port;
}

bool Server::listen() { return impl_->svr.listen_after_bind(); }
void Server::stop() {
  if (impl_ && impl_->svr.is_running()) impl_->svr.stop();
}
bool Server::is_running() const { return impl_->svr.is_running(); }
int Server::port() const { return impl_->port; }

}  // namespace api
