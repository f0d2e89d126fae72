#pragma once
// Probes of a provider the settings screen makes before a model is chosen: which models a daemon
// or an account offers, whether a key works, whether a model thinks. Each is one short call with
// its own timeouts; what went wrong comes back in the user's words.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace llm::probes {

// The model names an Ollama daemon at `base` serves, sorted and unique. Refuses with
// GatewayTimeout ("Timed out contacting <base>") or BadGateway ("Could not connect to <base>",
// "<base> returned <status>").
std::vector<std::string> ollama_model_names(const std::string& base);

// The model entries of a hosted account: provider is "anthropic", "openai" or "openrouter".
// Throws llm::ClientError as the provider's client does.
Json hosted_models(const std::string& provider, const std::string& key, const std::string& base);

struct ConnectionTest {
  bool ok = false;
  std::string model;    // the model tried, when ok
  std::string message;  // why not, when not ok (the key scrubbed out)
};
// A one-token request with the Anthropic key against `base` (not empty).
ConnectionTest anthropic_connection(const std::string& key, const std::string& base);

struct EffortProbe {
  std::optional<bool> supported;
  std::string source = "none";  // "probe" once the daemon answered
  std::string reason;           // empty when nothing needs saying
};
// Whether an Ollama model reports the thinking capability.
EffortProbe ollama_effort(const std::string& model, const std::string& base);

}  // namespace llm::probes
