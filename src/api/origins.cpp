/*
 * Resolves the configured port first, builds the two loopback origins from it and compares a
 * request's Origin header with them, so a malformed port setting still yields usable origins.
 */
#include "api/origins.h"

#include "api/http.h"

namespace api {

std::string resolve_port(std::string_view p) {
  // Ten digits reach at most 9999999999, so v cannot overflow; "0008080" becomes "8080", while
  // "70000" falls back to "8001".
  if (p.empty() || p.size() > 10) return "8001";
  long long v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return "8001";
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return "8001";
  return std::to_string(v);
}

std::array<std::string, 2> loopback_origins(std::string_view port_value) {
  std::string p = resolve_port(port_value);
  return {"http://127.0.0.1:" + p, "http://localhost:" + p};
}

bool is_local_origin(std::string_view origin, std::string_view port_value) {
  auto allowed = loopback_origins(port_value);
  return origin == allowed[0] || origin == allowed[1];
}

void require_local_origin(const Request& req, std::string_view port_value) {
  if (!req.has_header("Origin")) return;
  if (!is_local_origin(req.header("Origin"), port_value)) {
    throw core::Error(core::ErrorKind::Forbidden, std::string(kForeignOriginMessage), "foreign_origin");
  }
}

}  // namespace api
