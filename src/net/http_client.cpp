// The transport-neutral parts of the HTTP client interface.
#include "net/http_client.h"

#include <cctype>

namespace net {

// The first differing character decides; if none differs, the shorter name comes first. "Accept"
// and "ACCEPT" are thus equal keys, and both sort before "accept-encoding".
bool HeaderLess::operator()(const std::string& a, const std::string& b) const {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

// For a repeated header this gives one value only; callers that need all of them must go through
// headers.
std::string HttpResponse::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

HttpError::HttpError(FailureKind kind, std::string message, std::optional<int> status, TimeoutPhase phase,
                     std::string body)
    : std::runtime_error(std::move(message)), kind_(kind), status_(status), phase_(phase), body_(std::move(body)) {}

const char* failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::Connect: return "connect";
    case FailureKind::Timeout: return "timeout";
    case FailureKind::Tls: return "tls";
    case FailureKind::TooLarge: return "too_large";
    case FailureKind::HttpStatus: return "http_status";
  }
  return "connect";
}

// Returns the argument itself, so a reference obtained from a temporary response must not be kept.
const HttpResponse& require_ok(const HttpResponse& response) {
  if (!response.ok())
    throw HttpError(FailureKind::HttpStatus, "HTTP " + std::to_string(response.status), response.status,
                    TimeoutPhase::None, response.body);
  return response;
}

// Works byte by byte, so multi-byte UTF-8 becomes several escapes: a space gives "%20", "é" gives
// "%C3%A9". A "/" is escaped too, so encode segments separately, not whole paths.
std::string url_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace net
