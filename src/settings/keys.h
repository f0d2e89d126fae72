#pragma once
// The user-editable settings: every allowed key with its default, its validation and the canonical
// form a submitted value is stored in.
#include <string>
#include <string_view>
#include <vector>

namespace settings {

enum class Rule {
  Any,          // stored trimmed
  IntRange,     // integer within [lo, hi]; 400
  NonNegative,  // empty means 0; integer ≥ 0; 400
  Country,      // empty, or two letters (upper-cased); 422
  Subdivision,  // empty, or XX-YYY (upper-cased); 422
  Currency,     // at most 5 characters, no markup characters; 422
  OneOf,        // one of the listed values; 422
};

struct KeyDef {
  std::string key;
  std::string default_value;
  Rule rule = Rule::Any;
  long long lo = 0, hi = 0;          // IntRange
  std::vector<std::string> allowed;  // OneOf, the empty value included where accepted
  bool secret = false;
};

// The defaults an installation may set from outside, as given there; blank means the built-in one.
struct KeyDefaults {
  std::string llm_base_url;          // OLLAMA_BASE_URL
  std::string llm_model;             // OLLAMA_MODEL
  std::string llm_critique_enabled;  // CHAT_CRITIQUE_ENABLED: auto, or a yes/no word
  bool operator==(const KeyDefaults&) const = default;
};
// Rebuilds the table with these defaults. The server's start-up calls it before the first request;
// the table is read without a lock afterwards.
void set_key_defaults(const KeyDefaults& defaults);

// In table order.
const std::vector<KeyDef>& allowed_keys();
const KeyDef* find_key(std::string_view key);
bool is_secret_key(std::string_view key);
// The default of an allowed key; empty for any other key.
std::string default_value(std::string_view key);

inline constexpr std::string_view kSecretKeys[] = {"anthropic_api_key", "openai_api_key", "openrouter_api_key"};

// Validates a submitted value and returns its canonical form. Throws core::Error with the status
// kind and the exact sentence of the refusal (the value is quoted as submitted, before trimming).
std::string canonicalize(const KeyDef& def, const std::string& submitted);

std::string trim(std::string_view s);

}  // namespace settings
