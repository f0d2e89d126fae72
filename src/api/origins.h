#pragma once
// Which browser origins count as this app: exactly http://127.0.0.1:<P> and http://localhost:<P>.
#include <array>
#include <string>
#include <string_view>

namespace api {

struct Request;

// p made of decimal digits and in 1..65535 gives the number without leading zeros; anything else 8001.
std::string resolve_port(std::string_view p);
// The loopback origins for a port value as configured (resolved first).
std::array<std::string, 2> loopback_origins(std::string_view port_value);
// Whether origin is one of the loopback origins of the configured port value. Exact string
// comparison: no normalisation of scheme, case or trailing slash.
bool is_local_origin(std::string_view origin, std::string_view port_value);

// The route-level origin guard: a present Origin outside the loopback origins of the configured
// port value raises a Forbidden error coded foreign_origin. An absent Origin passes. Any method.
void require_local_origin(const Request& req, std::string_view port_value);

inline constexpr const char* kForeignOriginMessage = "This request did not come from Quorvin.";

}  // namespace api
