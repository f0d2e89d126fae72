// The one file that speaks libcurl.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "core/text.h"
#include "net/http_client.h"

namespace net {

namespace {

using Steady = std::chrono::steady_clock;

// Runs curl_global_init once per process; call_once makes concurrent first callers wait until it
// has finished. url_host calls it too, because it can be used without a client.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Connections, name lookups and TLS sessions are shared between the client's calls, each kind
// under its own lock, so concurrent calls reuse warm connections.
class Share {
 public:
  Share() {
    h_ = curl_share_init();
    // libcurl calls these two around its accesses to shared data and passes `this` back as `self`.
    // The handle keeps that raw address, so a copied Share would use the other object's mutexes;
    // copying is therefore deleted.
    curl_share_setopt(h_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(h_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(h_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(h_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(h_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(h_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  // The destructor body runs before mu_ is destroyed, so libcurl can still take the locks while it
  // cleans up.
  ~Share() { curl_share_cleanup(h_); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* handle() const { return h_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mu_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->mu_[index(data)].unlock(); }
  // A value outside the array falls back to slot 0. lock and unlock both map through here, so they
  // reach the same mutex.
  static std::size_t index(curl_lock_data d) {
    auto i = static_cast<std::size_t>(d);
    return i < kSlots ? i : 0;
  }
  static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST;
  CURLSH* h_ = nullptr;
  std::array<std::mutex, kSlots> mu_;
};

// The state of one call, shared with libcurl's callbacks.
struct Transfer {
  const HttpRequest* req = nullptr;
  const StreamHandler* handler = nullptr;  // null: collect the body
  CURL* h = nullptr;

  HttpResponse response;
  // Body bytes accepted so far; a piece that would pass the cap is not counted.
  std::size_t bytes = 0;
  bool head_seen = false;   // on_head has run
  bool connected = false;   // the request went out; the read clock runs
  Steady::time_point last_activity;
  // stalled, too_large and stopped record why a callback ended the transfer. libcurl itself
  // reports just a write error or an aborted callback, and run() reads the cause from these flags.
  bool stalled = false;
  bool too_large = false;
  bool stopped = false;
  bool handler_threw = false;
  std::exception_ptr handler_error;

  // Restarts the read clock for each header line or body piece received. Received data also proves
  // the connection is up, even if on_progress has not noticed yet.
  void touch() {
    last_activity = Steady::now();
    connected = true;
  }
};

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  return true;
}

// libcurl passes one header line per call, not zero-terminated. Returning anything but len would
// abort the transfer, so lines without a colon, such as the blank one that ends the headers, are
// skipped by returning len.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::size_t len = size * n;
  t->touch();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (starts_with_ci(line, "HTTP/")) {
    // A new response begins (a redirect or an interim 1xx): only the last one's headers count.
    t->response.headers.clear();
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name(core::trim(line.substr(0, colon)));
  std::string value(core::trim(line.substr(colon + 1)));
  if (!name.empty()) t->response.headers.emplace(std::move(name), std::move(value));
  return len;
}

// Called for each body piece and once more by run() for a response without a body. head_seen is
// set before the handler runs, so on_head cannot run twice, even if it throws. False means the
// handler wants to stop.
bool deliver_head(Transfer* t) {
  if (t->head_seen) return true;
  t->head_seen = true;
  long code = 0;
  curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &code);
  t->response.status = static_cast<int>(code);
  if (t->handler && t->handler->on_head) return t->handler->on_head(t->response.status, t->response.headers);
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::size_t len = size * n;
  t->touch();
  // An exception must not unwind through libcurl's C frames. It is parked in handler_error, the 0
  // aborts the transfer, and run() rethrows it.
  try {
    if (!deliver_head(t)) {
      t->stopped = true;
      return 0;
    }
    // The cap is inclusive and checked before delivery: with a cap of 100 and 90 bytes accepted, a
    // piece of 10 passes, while one of 11 is refused whole.
    if (t->bytes + len > t->req->max_body_bytes) {
      t->too_large = true;
      return 0;
    }
    t->bytes += len;
    if (t->handler) {
      if (t->handler->on_data && !t->handler->on_data(std::string_view(data, len))) {
        t->stopped = true;
        return 0;
      }
    } else {
      t->response.body.append(data, len);
    }
  } catch (...) {
    t->handler_error = std::current_exception();
    return 0;
  }
  return len;
}

// Runs often while a call waits; it is what turns a silent server into a read time-out.
int on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(p);
  // Checked first, so a cancel also works while the call is still connecting. A non-zero return
  // makes libcurl abort the transfer.
  if (t->req->cancel && t->req->cancel->load()) {
    t->stopped = true;
    return 1;
  }
  auto now = Steady::now();
  // The read clock must not run during name lookup, connect and TLS handshake, which have their
  // own time-out. A pre-transfer time above zero means those are done, so the clock starts now.
  if (!t->connected) {
    curl_off_t pre = 0;
    if (curl_easy_getinfo(t->h, CURLINFO_PRETRANSFER_TIME_T, &pre) == CURLE_OK && pre > 0) {
      t->connected = true;
      t->last_activity = now;
    }
    return 0;
  }
  // A read_timeout of zero switches the stall check off. Only received bytes move last_activity;
  // bytes sent do not.
  if (t->req->read_timeout.count() > 0 && now - t->last_activity >= t->req->read_timeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// Codes not listed here end up as Connect failures in run(), unless an earlier check there has
// claimed them.
bool is_tls_failure(CURLcode c) {
  switch (c) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// libcurl does not fill the error buffer for every failure; the generic text of the code stands in
// when it is empty.
std::string describe(CURLcode c, const char* errbuf) {
  std::string msg = errbuf && *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(c));
  return msg;
}

// Whole seconds are shortened: 5000 gives "5 s", while 1500 stays "1500 ms".
std::string ms_text(Millis m) {
  if (m.count() % 1000 == 0) return std::to_string(m.count() / 1000) + " s";
  return std::to_string(m.count()) + " ms";
}

// Owns the header list. libcurl does not copy a list set with CURLOPT_HTTPHEADER, so the guard has
// to live until the transfer is over.
struct SlistGuard {
  curl_slist* list = nullptr;
  ~SlistGuard() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(std::string ca_file = {}) : ca_file_(std::move(ca_file)) { global_init(); }

  HttpResponse send(const HttpRequest& request) override {
    Transfer t;
    run(request, t);
    // Without a handler nothing but the cancel flag can set stopped, so here it means a cancelled
    // call.
    if (t.stopped) throw HttpError(FailureKind::Connect, "The call to " + url_host(request.url) + " was cancelled.");
    return std::move(t.response);
  }

  StreamResult stream(const HttpRequest& request, const StreamHandler& handler) override {
    Transfer t;
    // Only the address is kept. That suffices because run() returns after the last callback.
    t.handler = &handler;
    run(request, t);
    StreamResult r;
    r.status = t.response.status;
    r.headers = std::move(t.response.headers);
    r.bytes = t.bytes;
    r.stopped = t.stopped;
    return r;
  }

 private:
  // Makes one blocking call on an easy handle of its own; warm connections come from share_, not
  // from the handle. Returns normally on success or an early stop, with the outcome in t, and
  // throws for everything else.
  void run(const HttpRequest& req, Transfer& t) {
    CURL* h = curl_easy_init();
    if (!h) throw HttpError(FailureKind::Connect, "The HTTP client could not be initialised.");
    struct EasyGuard {
      CURL* h;
      ~EasyGuard() { curl_easy_cleanup(h); }
    } guard{h};
    t.req = &req;
    t.h = h;
    t.last_activity = Steady::now();

    char errbuf[CURL_ERROR_SIZE] = {0};
    SlistGuard headers;
    // The caller's flag can only be widened: a recognised header turns it on even when the request
    // did not declare it. Names match by prefix, so "X-Api-Key-Id" counts as well.
    bool credentials = req.carries_credentials;
    for (const auto& [name, value] : req.headers) {
      headers.add(name + ": " + value);
      if (starts_with_ci(name, "authorization") || starts_with_ci(name, "x-api-key") ||
          starts_with_ci(name, "proxy-authorization"))
        credentials = true;
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    headers.add("Expect:");

    curl_easy_setopt(h, CURLOPT_SHARE, share_.handle());
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for time-outs, which would not suit a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, req.https_only ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, req.https_only ? "https" : "http,https");
    if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The loopback interface is never reached through a proxy from the environment.
    curl_easy_setopt(h, CURLOPT_NOPROXY, is_loopback_url(req.url) ? "*" : "localhost,127.0.0.1,::1");
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    // Both options are needed: the first refuses a pooled connection for this call, the second
    // closes the new one so that no later call picks it up.
    if (req.fresh_connection) {
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    // Zero selects libcurl's default connect time-out, not an unlimited wait.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
    if (req.total_timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout->count()));
    // Refuses a body whose declared length is over the cap before it is read. When no length is
    // declared, the running count in on_body enforces the cap.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body_bytes));
    // When redirects are not followed, the 3xx response itself goes back to the caller as an
    // ordinary result.
    if (req.follow_redirects && !credentials) {
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(req.max_redirects));
    } else {
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this line neither cancel nor the read time-out
    // would work.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    if (req.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      // CURLOPT_POSTFIELDS selects POST, and CUSTOMREQUEST merely replaces the verb, so PUT or
      // DELETE use the same body path.
      if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      // The explicit size lets a body contain zero bytes. libcurl reads req.body in place, so it
      // must stay unchanged during the call.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }

    CURLcode rc = curl_easy_perform(h);
    // Comes before the result is examined, so the caller sees the handler's own exception rather
    // than the write error it caused.
    if (t.handler_error) std::rethrow_exception(t.handler_error);

    char* eff = nullptr;
    // The string belongs to the handle and is copied before the guard frees it.
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) t.response.effective_url = eff;
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    // A code of 0 means no response arrived, which errors report as no status.
    std::optional<int> status = code > 0 ? std::optional<int>(static_cast<int>(code)) : std::nullopt;

    if (rc == CURLE_OK) {
      // No body byte came, as with HEAD or a 204, so on_body never ran; on_head still gets its one
      // call.
      if (!t.head_seen) {
        if (!deliver_head(&t)) t.stopped = true;
      }
      t.response.status = static_cast<int>(code);
      return;
    }
    // Must precede the error mapping: a deliberate stop also leaves a failing rc. The status is 0
    // when the call ended before any response.
    if (t.stopped) {
      t.response.status = static_cast<int>(code);
      return;
    }
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      throw HttpError(FailureKind::TooLarge,
                      "The response from " + url_host(req.url) + " is larger than " +
                          std::to_string(req.max_body_bytes) + " bytes.",
                      status);
    if (rc == CURLE_ABORTED_BY_CALLBACK && t.stalled)
      throw HttpError(FailureKind::Timeout,
                      "No data from " + url_host(req.url) + " for " + ms_text(req.read_timeout) + ".", status,
                      TimeoutPhase::Read);
    // libcurl uses this code for connect and total time-outs alike. The pre-transfer time tells
    // them apart, and is asked for again because on_progress may not have run since the connection
    // opened.
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      bool connected = t.connected;
      if (!connected) {
        curl_off_t pre = 0;
        connected = curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pre) == CURLE_OK && pre > 0;
      }
      // With no total cap set, just the connect limit can have fired. This test also guards the
      // dereference of total_timeout below.
      if (!connected || !req.total_timeout)
        throw HttpError(FailureKind::Timeout,
                        "Connecting to " + url_host(req.url) + " timed out after " + ms_text(req.connect_timeout) + ".",
                        std::nullopt, TimeoutPhase::Connect);
      throw HttpError(FailureKind::Timeout,
                      "The request to " + url_host(req.url) + " took longer than " + ms_text(*req.total_timeout) + ".",
                      status, TimeoutPhase::Total);
    }
    if (is_tls_failure(rc)) throw HttpError(FailureKind::Tls, describe(rc, errbuf));
    // A status means the answer had begun: the connection broke mid-way rather than never opening.
    throw HttpError(FailureKind::Connect, describe(rc, errbuf), status);
  }

  // Outlives the easy handles, since run() frees each one before it returns.
  Share share_;
  std::string ca_file_;
};

}  // namespace

std::shared_ptr<HttpClient> make_curl_client() { return std::make_shared<CurlClient>(); }
std::shared_ptr<HttpClient> make_curl_client(std::string ca_file) {
  return std::make_shared<CurlClient>(std::move(ca_file));
}

std::string url_host(std::string_view url) {
  global_init();
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
      out = host;
      curl_free(host);
    }
  }
  curl_url_cleanup(u);
  // IPv6 hosts come back in brackets; "[::1]" becomes "::1", the form is_loopback_url compares
  // with.
  if (out.size() >= 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
  return out;
}

// Judges the written host without a name lookup, so another name that resolves to loopback is not
// recognised. An empty or unparsable host gives false.
bool is_loopback_url(std::string_view url) {
  std::string host = core::lower_ascii(url_host(url));
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) != 1) return false;
  return (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace net
