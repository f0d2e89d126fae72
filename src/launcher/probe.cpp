// The identity probe, through the outbound HTTP client: it never sends a loopback request through
// a proxy from the environment, so the request always reaches the local port (a proxy would answer
// for it and defeat the single-instance check).
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "launcher/ports.h"
#include "net/http_client.h"

namespace launcher {

namespace {

std::string display(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  return v.dump();
}

}  // namespace

std::optional<Identity> identity_from_body(std::string_view body) {
  Json j = core::parse_json(body);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Identity id;
  auto field = [&](const char* name, std::optional<std::string>* as_text, std::string& shown) {
    auto it = j.find(name);
    if (it == j.end()) return;
    shown = display(*it);
    if (as_text && it->is_string()) *as_text = it->get<std::string>();
  };
  field("app", &id.app, id.app_text);
  field("instance_key", &id.instance_key, id.instance_key_text);
  field("pid", nullptr, id.pid_text);
  field("version", nullptr, id.version_text);
  return id;
}

std::optional<Identity> probe_identity(int port, double timeout_s) {
  try {
    static const auto client = net::make_curl_client();
    net::HttpRequest rq;
    rq.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    const auto budget = std::chrono::duration_cast<net::Millis>(std::chrono::duration<double>(timeout_s));
    rq.connect_timeout = budget;
    rq.read_timeout = budget;
    rq.fresh_connection = true;
    auto res = client->send(rq);
    if (res.status != 200) return std::nullopt;
    return identity_from_body(res.body);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace launcher
