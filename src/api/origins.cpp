#include "api/origins.h"

#include <cstdlib>

#include "api/http.h"

namespace api {

std::string resolve_port(std::string_view p) {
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

std::array<std::string, 2> current_loopback_origins() {
  const char* v = std::getenv("QUORVIN_PORT");
  return loopback_origins(v ? std::string_view(v) : std::string_view());
}

bool is_local_origin(std::string_view origin) {
  auto allowed = current_loopback_origins();
  return origin == allowed[0] || origin == allowed[1];
}

void require_local_origin(const Request& req) {
  if (!req.has_header("Origin")) return;
  if (!is_local_origin(req.header("Origin"))) {
    throw LauncherError(403, "foreign_origin", kForeignOriginMessage);
  }
}

}  // namespace api
