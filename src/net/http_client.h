#pragma once
// Outbound HTTP. Every outside service (holiday feed, update channels, LLM providers, Jira and
// Tempo, the model download) goes through this interface; tests point it at a loopback fake.
//
// A call carries its own time-outs: connecting, a read time-out that fires when no byte has
// arrived for that long (a stalled server), and an optional cap on the whole exchange (never set
// it on long streams). Bodies are capped. Redirects are followed only when the call asks for it
// and never for a call that carries credentials. TLS certificates are always verified.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

using Millis = std::chrono::milliseconds;

// Header names compare without regard to case.
struct HeaderLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::multimap<std::string, std::string, HeaderLess>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when non-empty (or when the method is POST/PUT/PATCH)

  Millis connect_timeout{5000};
  Millis read_timeout{10000};          // no byte for this long once connected
  std::optional<Millis> total_timeout;  // the whole exchange, connect included
  std::size_t max_body_bytes = 8u * 1024 * 1024;

  bool follow_redirects = false;
  int max_redirects = 5;
  // Authentication travels with the call (an Authorization or API-key header): redirects are
  // never followed for it, whatever follow_redirects says.
  bool carries_credentials = false;
  // Only https, for the first address and every redirect (model downloads).
  bool https_only = false;
  // A connection of its own, closed after the call (services that must not share one).
  bool fresh_connection = false;
  // Set from another thread to end the call at once; it then ends as if the handler had stopped
  // it (StreamResult::stopped), or with a Connect failure for send().
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  int status = 0;
  HeaderMap headers;  // of the final response
  std::string body;
  std::string effective_url;  // after redirects
  std::string header(const std::string& name) const;  // "" when absent
  bool ok() const { return status >= 200 && status < 300; }
};

// What went wrong with a call, in the few kinds callers tell apart.
enum class FailureKind {
  Connect,     // name resolution, refused or dropped connection, any other transport failure
  Timeout,     // connect, read (stall) or total time-out; see TimeoutPhase
  Tls,         // certificate or handshake failure
  TooLarge,    // the body passed the call's cap
  HttpStatus,  // a status the caller does not accept (raised by require_ok)
};

enum class TimeoutPhase { None, Connect, Read, Total };

class HttpError : public std::runtime_error {
 public:
  HttpError(FailureKind kind, std::string message, std::optional<int> status = std::nullopt,
            TimeoutPhase phase = TimeoutPhase::None, std::string body = {});
  FailureKind kind() const noexcept { return kind_; }
  // The response status when a response arrived.
  std::optional<int> status() const noexcept { return status_; }
  TimeoutPhase timeout_phase() const noexcept { return phase_; }
  // The body of a refused response (HttpStatus), for callers that explain the refusal.
  const std::string& body() const noexcept { return body_; }

 private:
  FailureKind kind_;
  std::optional<int> status_;
  TimeoutPhase phase_;
  std::string body_;
};

const char* failure_kind_name(FailureKind kind);  // "connect", "timeout", "tls", "too_large", "http_status"

// Throws HttpError(HttpStatus) carrying the status and body when the response is not 2xx.
const HttpResponse& require_ok(const HttpResponse& response);

// Receives a streamed response. on_head runs once, before the first body byte, with the status
// and headers; on_data with each piece as it arrives. Either returns false to end the call
// early, which is not a failure: stream() returns with StreamResult::stopped set.
struct StreamHandler {
  std::function<bool(int status, const HeaderMap& headers)> on_head;
  std::function<bool(std::string_view data)> on_data;
};

struct StreamResult {
  int status = 0;
  HeaderMap headers;
  std::size_t bytes = 0;
  bool stopped = false;  // the handler ended the stream early
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The whole response, any status. Throws HttpError for transport failures, time-outs, TLS and
  // an oversized body.
  virtual HttpResponse send(const HttpRequest& request) = 0;
  // The response body piece by piece (server-sent events, line-delimited JSON, downloads).
  // max_body_bytes still caps the total; a handler that returns false ends the call without error
  // (StreamResult::stopped).
  virtual StreamResult stream(const HttpRequest& request, const StreamHandler& handler) = 0;
};

// The libcurl implementation. Connections are pooled per client; the object is safe to share
// between threads.
std::shared_ptr<HttpClient> make_curl_client();
// The same, trusting only the certificates of the PEM file `ca_file` (tests against a loopback
// TLS server with a certificate of their own).
std::shared_ptr<HttpClient> make_curl_client(std::string ca_file);

// Whether a URL's host is the loopback interface (127.0.0.0/8, ::1, localhost).
bool is_loopback_url(std::string_view url);
// The host name of a URL ("date.example.org"); empty when it has none.
std::string url_host(std::string_view url);
// Percent-encodes a query value or path segment (unreserved characters stay).
std::string url_encode(std::string_view text);

}  // namespace net
