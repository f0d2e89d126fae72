/*
 * Turns stored key/value rows into one LLMSettings and answers questions about the result.
 * load_llm_settings fetches the rows, puts the opened secrets over their stored form and passes
 * the map to read_llm_settings, which applies the reading rules without touching the session. The
 * provider is settled first, because the critique flag and the reasoning effort depend on it. The
 * functions after that take a finished LLMSettings and branch on its provider string, with Ollama
 * as the usual fall-through.
 */
#include "llm/settings.h"

#include <cmath>

#include "core/text.h"
#include "db/session.h"
#include "llm/rules.h"
#include "model/settings.h"
#include "settings/keys.h"
#include "settings/secrets.h"

namespace llm {

namespace {

// The keys load_llm_settings fetches. A key that read_llm_settings uses but that is absent here
// would silently read as its default, because raw cannot tell an unfetched key from an unset one.
const char* const kKeys[] = {
    "llm_provider",         "llm_base_url",         "llm_model",          "llm_temperature",
    "llm_critique_enabled", "chat_show_llm_payload", "anthropic_base_url", "anthropic_model",
    "anthropic_max_tokens", "anthropic_api_key",    "openai_api_key",     "openai_model",
    "openai_base_url",      "openai_max_tokens",    "openai_cache_retention", "openrouter_api_key",
    "openrouter_model",     "openrouter_base_url",  "llm_reasoning_effort_ollama", "llm_reasoning_effort_anthropic",
    "llm_reasoning_effort_openai", "llm_reasoning_effort_openrouter"};

// Only a missing row takes the default. A row stored as empty text stays empty, which lets an
// empty temperature mean none and an empty critique setting mean auto.
std::string raw(const std::map<std::string, std::string>& rows, const std::string& key) {
  auto it = rows.find(key);
  return it == rows.end() ? settings::default_value(key) : it->second;
}

// Trimmed; empty reads as the key's default.
std::string text_or_default(const std::map<std::string, std::string>& rows, const std::string& key) {
  std::string v(core::trim(raw(rows, key)));
  return v.empty() ? std::string(core::trim(settings::default_value(key))) : v;
}

// Takes no default: a missing row and a blank one both give nullopt, so provider_readiness can
// test has_value() alone.
std::optional<std::string> secret(const std::map<std::string, std::string>& rows, const std::string& key) {
  auto it = rows.find(key);
  if (it == rows.end()) return std::nullopt;
  std::string v(core::trim(it->second));
  if (v.empty()) return std::nullopt;
  return v;
}

// Accepts an optional sign and then digits only. The scan is needed because std::stoll alone would
// read "12abc" as 12.
std::optional<long long> integer(std::string_view text) {
  std::string t(core::trim(text));
  if (t.empty()) return std::nullopt;
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  // The digits may still exceed long long, where std::stoll throws; that reads as nullopt like any
  // other bad value.
  try {
    return std::stoll(t);
  } catch (...) {
    return std::nullopt;
  }
}

// std::stod stops at the first character it cannot use, so "0.7x" gives used = 3 against a size of
// 4 and is rejected. It also parses "nan" and "inf", which the finite check turns away.
std::optional<double> real(std::string_view text) {
  std::string t(core::trim(text));
  if (t.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    double d = std::stod(t, &used);
    if (used != t.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  } catch (...) {
    return std::nullopt;
  }
}

bool yes_word(std::string_view v) {
  std::string t = core::lower_ascii(core::trim(v));
  return t == "1" || t == "true" || t == "yes" || t == "on";
}

}  // namespace

// An unrecognised word such as "maybe" switches critique off; it does not fall back to the
// automatic choice. The provider must already be in its lower-case form, as it is compared
// exactly.
bool resolve_critique(const std::string& stored, const std::string& provider) {
  std::string t = core::lower_ascii(core::trim(stored));
  if (t.empty() || t == "auto") return provider != "ollama";
  return yes_word(t);
}

LLMSettings read_llm_settings(const std::map<std::string, std::string>& rows) {
  LLMSettings s;
  s.provider = core::lower_ascii(core::trim(raw(rows, "llm_provider")));
  // Later branches compare the provider with exact lower-case names, so " OpenAI " has become
  // "openai" by now and an unknown name becomes "ollama". This must precede the critique and
  // effort lines, which read s.provider.
  if (!is_known_provider(s.provider)) s.provider = "ollama";
  s.base_url = text_or_default(rows, "llm_base_url");
  s.model = text_or_default(rows, "llm_model");
  // Text that is not a finite number leaves the temperature unset instead of substituting a
  // number.
  s.temperature = real(raw(rows, "llm_temperature"));
  s.critique_enabled = resolve_critique(raw(rows, "llm_critique_enabled"), s.provider);
  s.show_llm_payload = yes_word(raw(rows, "chat_show_llm_payload"));
  s.anthropic_base_url = text_or_default(rows, "anthropic_base_url");
  s.anthropic_model = text_or_default(rows, "anthropic_model");
  // A missing row has already been given the key's default by raw; 16384 applies when the
  // resulting text does not parse as an integer.
  s.anthropic_max_tokens = integer(raw(rows, "anthropic_max_tokens")).value_or(16384);
  s.api_key = secret(rows, "anthropic_api_key");
  s.openai_api_key = secret(rows, "openai_api_key");
  s.openai_model = text_or_default(rows, "openai_model");
  s.openai_base_url = text_or_default(rows, "openai_base_url");
  s.openai_max_tokens = integer(raw(rows, "openai_max_tokens")).value_or(16384);
  s.openai_cache_retention = text_or_default(rows, "openai_cache_retention");
  s.openrouter_api_key = secret(rows, "openrouter_api_key");
  s.openrouter_model = text_or_default(rows, "openrouter_model");
  s.openrouter_base_url = text_or_default(rows, "openrouter_base_url");
  // Only the active provider's rung is read. A caller that copies the settings and changes the
  // provider must work out this field and critique_enabled again, since both were resolved for the
  // old one.
  s.reasoning_effort = normalise_effort(s.provider, raw(rows, effort_setting_key(s.provider)));
  return s;
}

LLMSettings load_llm_settings(db::Session& session, const std::filesystem::path& data_dir) {
  auto rows = model::settings::of_keys(session, std::vector<std::string_view>(std::begin(kKeys), std::end(kKeys)));
  // Must run before read_llm_settings, or the stored protected form would be taken for the key
  // itself. The assignment also creates an entry where the query returned no row.
  for (auto key : settings::kSecretKeys) rows[std::string(key)] = settings::secrets::read_secret(session, key, data_dir);
  return read_llm_settings(rows);
}

// Ollama needs a model name and the others need a key. Only presence is tested: no provider is
// contacted and the other providers' model names are not looked at.
std::map<std::string, bool> provider_readiness(const LLMSettings& s) {
  return {{"ollama", !core::is_blank(s.model)},
          {"anthropic", s.api_key.has_value()},
          {"openai", s.openai_api_key.has_value()},
          {"openrouter", s.openrouter_api_key.has_value()}};
}

// The subscript works on a temporary map, so a provider name outside the four gives false instead
// of an exception.
bool is_llm_ready(const LLMSettings& s) { return provider_readiness(s)[s.provider]; }

std::string active_model(const LLMSettings& s) {
  if (s.provider == "anthropic") return s.anthropic_model;
  if (s.provider == "openai") return s.openai_model;
  if (s.provider == "openrouter") return s.openrouter_model;
  return s.model;
}

bool uses_openai_responses(const LLMSettings& s) {
  return s.provider == "openai" && is_openai_reasoning_model(s.openai_model);
}

// OpenRouter stays on chat completions even for an OpenAI reasoning model; only the direct OpenAI
// provider switches to responses.
std::string active_api(const LLMSettings& s) {
  if (s.provider == "anthropic") return "messages";
  if (s.provider == "openai") return uses_openai_responses(s) ? "responses" : "chat_completions";
  if (s.provider == "openrouter") return "chat_completions";
  return "ollama_chat";
}

// OpenRouter shares the OpenAI limit, having no setting of its own; nullopt means there is no
// configured limit for the provider.
std::optional<long long> active_max_tokens(const LLMSettings& s) {
  if (s.provider == "anthropic") return s.anthropic_max_tokens;
  if (s.provider == "openai" || s.provider == "openrouter") return s.openai_max_tokens;
  return std::nullopt;
}

bool supports_custom_temperature(const LLMSettings& s) {
  if (s.provider == "openai") return !is_openai_reasoning_model(s.openai_model);
  if (s.provider == "openrouter") {
    std::string id = core::lower_ascii(core::trim(s.openrouter_model));
    // The prefix counts only at position 0, and 7 is the length of "openai/": "openai/abc" is
    // checked as "abc", while an id from another vendor keeps its prefix.
    if (id.rfind("openai/", 0) == 0) id = id.substr(7);
    return !is_openai_reasoning_model(id);
  }
  if (s.provider == "anthropic") return anthropic_rules::accepts_temperature(s.anthropic_model);
  return true;
}

}  // namespace llm
