// The identity probe. The HTTP library's client reads no proxy settings from the environment, so
// loopback requests always reach the local port (a proxy would answer for it and defeat the
// single-instance check).
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "launcher/ports.h"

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
    httplib::Client cli("127.0.0.1", port);
    auto sec = static_cast<time_t>(timeout_s);
    auto usec = static_cast<time_t>((timeout_s - static_cast<double>(sec)) * 1e6);
    cli.set_connection_timeout(sec, usec);
    cli.set_read_timeout(sec, usec);
    cli.set_write_timeout(sec, usec);
    cli.set_keep_alive(false);
    auto res = cli.Get("/health");
    if (!res || res->status != 200) return std::nullopt;
    return identity_from_body(res->body);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace launcher
