/*
 * Two probes build their own HTTP request and send it through the shared llm::http() client, while
 * the other two hand the work to the provider clients. They report failure in different ways,
 * which callers must respect. The Ollama name listing throws core::Error and the hosted listing
 * lets the client's exceptions through, but the connection test and the effort probe put expected
 * failures into the struct they return. No results are kept between calls, so each call asks the
 * provider again.
 */
#include "llm/probes.h"

#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/text.h"
#include "llm/anthropic.h"
#include "llm/ollama.h"
#include "llm/openai.h"
#include "llm/rules.h"
#include "llm/config.h"
#include "llm/transport.h"
#include "llm/types.h"
#include "net/http_client.h"

namespace llm::probes {

namespace {

std::string without_trailing_slashes(std::string_view url) {
  std::string out(core::trim(url));
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::vector<std::string> ollama_model_names(const std::string& base) {
  net::HttpRequest call;
  call.url = without_trailing_slashes(base) + "/api/tags";
  call.connect_timeout = std::chrono::milliseconds(5000);
  call.read_timeout = std::chrono::milliseconds(5000);
  call.total_timeout = std::chrono::milliseconds(5000);
  net::HttpResponse res;
  try {
    res = llm::http().send(call);
  } catch (const net::HttpError& e) {
    if (e.kind() == net::FailureKind::Timeout)
      throw core::Error(core::ErrorKind::GatewayTimeout, "Timed out contacting " + base);
    throw core::Error(core::ErrorKind::BadGateway, "Could not connect to " + base);
  }
  if (!res.ok()) throw core::Error(core::ErrorKind::BadGateway, base + " returned " + std::to_string(res.status));
  // The set does both the sorting and the removal of duplicates.
  std::set<std::string> names;
  Json body = core::parse_json(res.body);
  // JSON of another shape is not an error here; it gives an empty list.
  if (body.is_object() && body.contains("models") && body["models"].is_array())
    for (const auto& m : body["models"]) {
      // "name" wins over "model", so an entry with both is listed once; an entry with neither as a
      // string is skipped.
      if (m.is_object() && m.contains("name") && m["name"].is_string())
        names.insert(m["name"].get<std::string>());
      else if (m.is_object() && m.contains("model") && m["model"].is_string())
        names.insert(m["model"].get<std::string>());
    }
  return {names.begin(), names.end()};
}

Json hosted_models(const std::string& provider, const std::string& key, const std::string& base) {
  if (provider == "anthropic") return llm::anthropic::list_models(key, base);
  if (provider == "openai") return llm::openai::list_models(key, base);
  // Every provider string other than the two above lands here, including an unknown one.
  return llm::openrouter::list_models(key, base);
}

ConnectionTest anthropic_connection(const std::string& key, const std::string& base) {
  // front() needs a non-empty list; the model tried is simply its first entry.
  const std::string& model = llm::kAnthropicFallbackModels.front();
  net::HttpRequest call;
  call.method = "POST";
  call.url = without_trailing_slashes(base) + "/v1/messages";
  call.headers = {{"x-api-key", key}, {"anthropic-version", llm::anthropic::kVersion}, {"content-type", "application/json"}};
  call.carries_credentials = true;
  call.fresh_connection = true;
  call.connect_timeout = std::chrono::milliseconds(10000);
  call.read_timeout = std::chrono::milliseconds(10000);
  call.total_timeout = std::chrono::milliseconds(10000);
  call.body = core::dump_json(
      Json{{"model", model}, {"max_tokens", 1}, {"messages", Json::array({Json{{"role", "user"}, {"content", "ping"}}})}});
  net::HttpResponse res;
  try {
    res = llm::http().send(call);
  } catch (const net::HttpError& e) {
    // This test comes before the timeout test, so a failure that satisfies both is reported as no
    // connection.
    if (llm::is_no_connection(e)) return {false, "", "Could not connect to " + base};
    if (llm::is_timeout(e)) return {false, "", "Timed out contacting " + base};
    return {false, "", "HTTP error: " + llm::transport_kind(e)};
  }
  // Only 200 counts as success; another 2xx status falls through to the error message below.
  if (res.status == 200) return {true, model, ""};
  if (res.status == 401) return {false, "", "Invalid API key (HTTP 401)."};
  std::string message;
  Json body = core::parse_json(res.body);
  if (body.is_object() && body.contains("error") && body["error"].is_object())
    message = llm::text_of(body["error"], "message");
  // Without a usable error text the status stands in, so a 503 with an HTML body gives "HTTP 503".
  if (message.empty()) message = "HTTP " + std::to_string(res.status);
  // The provider's text may quote the key, so it is scrubbed before it leaves.
  return {false, "", llm::scrub(message, key)};
}

EffortProbe ollama_effort(const std::string& model, const std::string& base) {
  EffortProbe out;
  try {
    Json payload = llm::ollama::show_model(model, base);
    std::vector<std::string> caps;
    if (payload.contains("capabilities") && payload["capabilities"].is_array())
      for (const auto& c : payload["capabilities"])
        if (c.is_string()) caps.push_back(c.get<std::string>());
    out.supported = llm::supports_effort("ollama", model, caps);
    out.source = "probe";
    // supported has three states; comparing with an engaged false keeps an undecided result from
    // being reported as a missing capability.
    if (out.supported == std::optional<bool>(false)) out.reason = model + " does not report the 'thinking' capability.";
  } catch (const llm::ClientError& e) {
    // If show_model threw, supported is still unset and source still "none". Other exception types
    // pass through to the caller.
    out.reason = e.what();
  }
  return out;
}

}  // namespace llm::probes
