/*
 * Reads client settings from the environment and publishes one process-wide current configuration
 * under a mutex. configure() stores an immutable copy and repoints current at it; config()
 * installs the built-in defaults on first use if nothing was configured, and http() chooses
 * between the configured client and a lazily made shared one.
 */
#include "llm/config.h"

#include <charconv>
#include <mutex>
#include <optional>
#include <vector>

#include "core/env.h"
#include "core/text.h"
#include "net/http_client.h"

namespace llm {

namespace {

std::mutex mu;
// Installed configurations are kept for the life of the process, so a reference handed to a call
// that began before another configure() stays valid.
std::vector<std::unique_ptr<const ClientConfig>>& installed() {
  // The vector holds pointers, so when it grows the configurations themselves stay at the
  // addresses callers already refer to.
  static std::vector<std::unique_ptr<const ClientConfig>> all;
  return all;
}
const ClientConfig* current = nullptr;

std::shared_ptr<net::HttpClient>& default_http() {
  static std::shared_ptr<net::HttpClient> h = net::make_curl_client();
  return h;
}

std::optional<double> number(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t(core::trim(*v));
  if (t.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    double d = std::stod(t, &used);
    // std::stod stops at the first character it cannot use, so "30s" would read as 30; requiring
    // the whole text to be consumed rejects it.
    if (used != t.size()) return std::nullopt;
    return d;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

ClientConfig config_from_env() {
  ClientConfig c;
  if (auto v = core::env("OLLAMA_BASE_URL"); v && !core::is_blank(*v)) c.ollama_base_url = std::string(core::trim(*v));
  if (auto v = core::env("OLLAMA_MODEL"); v && !core::is_blank(*v)) c.ollama_model = std::string(core::trim(*v));
  auto seconds = [](const char* name, Millis& out) {
    // Fractions survive to the millisecond: "2.5" becomes 2500 ms. Zero and negative values leave
    // the default in place.
    if (auto d = number(core::env(name)); d && *d > 0) out = Millis(static_cast<long long>(*d * 1000));
  };
  seconds("OLLAMA_READ_TIMEOUT_S", c.ollama_read_timeout);
  seconds("ANTHROPIC_READ_TIMEOUT_S", c.anthropic_read_timeout);
  seconds("OPENAI_READ_TIMEOUT_S", c.openai_read_timeout);
  if (auto d = number(core::env("OLLAMA_NUM_CTX"))) c.ollama_num_ctx = static_cast<long long>(*d);
  if (auto v = core::env("OLLAMA_KEEP_ALIVE")) c.ollama_keep_alive = *v;
  return c;
}

void configure(ClientConfig config) {
  std::lock_guard lock(mu);
  installed().push_back(std::make_unique<const ClientConfig>(std::move(config)));
  current = installed().back().get();
}

const ClientConfig& config() {
  std::lock_guard lock(mu);
  if (!current) {
    installed().push_back(std::make_unique<const ClientConfig>());
    current = installed().back().get();
  }
  return *current;
}

net::HttpClient& http() {
  const auto& c = config();
  return c.http ? *c.http : *default_http();
}

}  // namespace llm
