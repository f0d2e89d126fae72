#pragma once
// The LLM settings of one turn or call: read from the settings store with lenient rules (a bad
// stored value reads as its default, never as a failure) and never changed afterwards; a caller
// that needs a variant copies it.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace db {
class Session;
}

namespace llm {

struct LLMSettings {
  std::string provider = "ollama";
  std::string base_url;
  std::string model;
  std::optional<double> temperature;
  bool critique_enabled = false;
  bool show_llm_payload = false;
  std::string anthropic_base_url;
  std::string anthropic_model;
  long long anthropic_max_tokens = 16384;
  std::optional<std::string> api_key;
  std::optional<std::string> openai_api_key;
  std::string openai_model;
  std::string openai_base_url;
  long long openai_max_tokens = 16384;
  std::string openai_cache_retention = "in_memory";
  std::optional<std::string> openrouter_api_key;
  std::string openrouter_model;
  std::string openrouter_base_url;
  std::string reasoning_effort;  // the normalised rung of the active provider, "" when unset
};

// The reading rules over raw stored values (key -> value; a missing key reads as its default).
// The secret keys are expected already opened (in clear).
LLMSettings read_llm_settings(const std::map<std::string, std::string>& rows);
// Reads every key in one query and applies the rules; the keys are opened from their protected
// form (data_dir is the configured one, as the secrets store takes it). Never fails on bad
// stored values.
LLMSettings load_llm_settings(db::Session& session, const std::filesystem::path& data_dir);

// "auto" or empty: on for every provider but Ollama; otherwise a yes word.
bool resolve_critique(const std::string& stored, const std::string& provider);

std::map<std::string, bool> provider_readiness(const LLMSettings& s);
bool is_llm_ready(const LLMSettings& s);

std::string active_model(const LLMSettings& s);
bool uses_openai_responses(const LLMSettings& s);
// "messages", "responses", "chat_completions" or "ollama_chat".
std::string active_api(const LLMSettings& s);
std::optional<long long> active_max_tokens(const LLMSettings& s);
bool supports_custom_temperature(const LLMSettings& s);

}  // namespace llm
