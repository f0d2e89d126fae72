/*
 * Decides, mainly from a model's name, which options a request to it may carry: an effort rung,
 * strict tools, tool search or a temperature. Most checks trim and lower-case the name and then
 * compare prefixes, so a name no prefix matches gets the function's closing answer.
 * effective_effort joins normalise_effort and supports_effort into the rung to send, and
 * annotate_error explains a provider's complaint about that rung. The Anthropic tool checks also
 * consult two process-wide sets, filled by the remember functions and guarded by one mutex.
 */
#include "llm/rules.h"

#include <cctype>
#include <mutex>
#include <set>

#include "core/log.h"
#include "core/text.h"

namespace llm {

namespace {

const core::log::Logger kLog("llm.effort");

std::string norm(std::string_view s) { return core::lower_ascii(core::trim(s)); }

// substr stops at the end of s, so a name shorter than the prefix simply compares unequal.
bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool starts_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes)
    if (starts(s, p)) return true;
  return false;
}

// "claude-opus-4-" or "claude-sonnet-4-" followed by exactly eight digits.
bool dated(std::string_view id, std::string_view prefix) {
  if (!starts(id, prefix)) return false;
  std::string_view rest = id.substr(prefix.size());
  // The exact length separates "claude-opus-4-20250514" (a rest of eight digits) from
  // "claude-opus-4-6" (a rest of one).
  if (rest.size() != 8) return false;
  for (char c : rest)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

bool is_known_provider(std::string_view provider) {
  for (auto p : kProviders)
    if (provider == p) return true;
  return false;
}

// Compares the provider exactly, so callers pass it already normalised. The ladders differ: "off"
// is missing for Anthropic and "xhigh" for the others, so a rung stored for one provider can read
// as "" for another.
const std::vector<std::string>& effort_options(std::string_view provider) {
  static const std::vector<std::string> anthropic{"", "low", "medium", "high", "xhigh", "max"};
  static const std::vector<std::string> others{"", "off", "low", "medium", "high", "max"};
  return provider == "anthropic" ? anthropic : others;
}

std::string effort_setting_key(std::string_view provider) { return "llm_reasoning_effort_" + std::string(provider); }

std::string normalise_effort(std::string_view provider, std::string_view stored) {
  std::string v = norm(stored);
  if (v.empty()) return v;
  for (const auto& o : effort_options(norm(provider)))
    if (o == v) return v;
  return "";
}

bool is_openai_reasoning_model(std::string_view model) {
  std::string id = norm(model);
  // Tested before the generation, so "gpt-5-chat-latest" is refused although its number is 5.
  if (id.empty() || id.find("-chat") != std::string::npos) return false;
  if (id.size() >= 2 && id[0] == 'o' && std::isdigit(static_cast<unsigned char>(id[1]))) return true;
  if (!starts(id, "gpt-")) return false;
  std::size_t i = 4;
  long long gen = 0;
  std::size_t digits = 0;
  // Reads only the leading digits: "gpt-4o" gives 4 and fails, "gpt-5.5" gives 5 and passes.
  // Stopping at nine digits keeps gen from overflowing on a long digit run.
  while (i < id.size() && std::isdigit(static_cast<unsigned char>(id[i])) && digits < 9) {
    gen = gen * 10 + (id[i] - '0');
    ++i;
    ++digits;
  }
  return digits > 0 && gen >= 5;
}

bool is_qwen_model(std::string_view model) { return starts(core::lower_ascii(model), "qwen"); }

std::optional<bool> supports_effort(std::string_view provider, std::string_view model,
                                    const std::optional<std::vector<std::string>>& capabilities) {
  std::string p = norm(provider);
  std::string m = norm(model);
  if (m.empty()) return std::nullopt;
  // A deny list: an Anthropic name with none of these prefixes counts as taking effort.
  if (p == "anthropic")
    return !starts_any(m, {"claude-haiku-4-5", "claude-sonnet-4-5", "claude-opus-4-0", "claude-opus-4-1",
                           "claude-sonnet-4-0", "claude-3", "claude-2", "claude-instant"});
  if (p == "openai") return is_openai_reasoning_model(m);
  if (p == "ollama") {
    // No capability list means unknown, while an empty list is a definite no.
    if (!capabilities) return std::nullopt;
    for (const auto& c : *capabilities)
      if (norm(c) == "thinking") return true;
    return false;
  }
  return std::nullopt;
}

std::optional<std::string> effective_effort(std::string_view provider, std::string_view model, std::string_view stored,
                                            const std::optional<std::vector<std::string>>& capabilities) {
  std::string p = norm(provider);
  std::string rung = normalise_effort(p, stored);
  // Thinking models otherwise spend a whole reply on thinking after a tool result; every
  // Ollama model accepts "off".
  if (p == "ollama" && (rung.empty() || rung == "off")) rung = "off";
  if (rung.empty()) return std::nullopt;
  // Only a definite no drops the rung. Unknown, which is the answer for every OpenRouter model,
  // still sends it.
  if (supports_effort(p, model, capabilities) == std::optional<bool>(false)) {
    kLog.warning("Reasoning effort '{}' is not supported by {} model '{}'; not sending it", rung, p,
                 std::string(model));
    return std::nullopt;
  }
  return rung;
}

std::string annotate_error(const std::string& message, std::string_view provider,
                           const std::optional<std::string>& effort) {
  if (!effort) return message;
  std::string low = core::lower_ascii(message);
  bool about = low.find("effort") != std::string::npos || low.find("output_config") != std::string::npos ||
               low.find("reasoning") != std::string::npos || low.find("think") != std::string::npos;
  if (!about) return message;
  std::string hint = "This may be caused by the Reasoning effort setting ('" + *effort + "') for " +
                     std::string(provider) +
                     ". Set Reasoning effort back to \"Default (provider decides)\" in Chat settings \u2192 LLM to "
                     "undo it, or pick a model that supports it.";
  // Makes a second pass with the same effort and provider harmless, since the hint is then already
  // in the message.
  if (message.find(hint) != std::string::npos) return message;
  return message + " \u2014 " + hint;
}

namespace anthropic_rules {

namespace {
// Guards both sets below. The accessors hand out bare references, so take the lock before touching
// the contents; memo_has takes it itself and must not be called with it held.
std::mutex mu;
std::set<std::string>& no_strict() {
  static std::set<std::string> s;
  return s;
}
std::set<std::string>& no_search() {
  static std::set<std::string> s;
  return s;
}
bool memo_has(std::set<std::string>& s, const std::string& id) {
  std::lock_guard lock(mu);
  return s.count(id) > 0;
}
}  // namespace

bool supports_strict_tools(std::string_view model) {
  std::string id = norm(model);
  if (id.empty() || memo_has(no_strict(), id)) return false;
  // The bare "claude-sonnet-4-" refuses "claude-sonnet-4-6" as well as dated names. Opus 4 goes
  // through dated() instead, so "claude-opus-4-6" passes.
  if (starts_any(id, {"claude-opus-4-1", "claude-opus-4-0", "claude-sonnet-4-", "claude-3", "claude-2",
                      "claude-instant"}))
    return false;
  return !dated(id, "claude-opus-4-");
}

bool supports_tool_search(std::string_view model) {
  std::string id = norm(model);
  if (id.empty() || memo_has(no_search(), id)) return false;
  if (starts_any(id, {"claude-opus-4-1", "claude-opus-4-0", "claude-3", "claude-2", "claude-instant"})) return false;
  // Unlike the strict-tools rule, Sonnet 4 is refused here only in its dated form, so
  // "claude-sonnet-4-6" passes.
  return !dated(id, "claude-opus-4-") && !dated(id, "claude-sonnet-4-");
}

// An allow list, the reverse of the two checks above: an unlisted name such as "claude-opus-4-7"
// gets false and goes without a temperature.
bool accepts_temperature(std::string_view model) {
  std::string id = norm(model);
  if (starts_any(id, {"claude-opus-4-6", "claude-opus-4-5", "claude-opus-4-1", "claude-opus-4-0", "claude-sonnet-4-",
                      "claude-haiku-4-5", "claude-3", "claude-2", "claude-instant"}))
    return true;
  return dated(id, "claude-opus-4-");
}

void remember_no_strict(std::string_view model) {
  std::lock_guard lock(mu);
  // Stored in the same normalised form the lookup uses, so case and outer spaces can't cause a
  // miss.
  no_strict().insert(norm(model));
}
void remember_no_tool_search(std::string_view model) {
  std::lock_guard lock(mu);
  no_search().insert(norm(model));
}
void forget_memos() {
  std::lock_guard lock(mu);
  no_strict().clear();
  no_search().clear();
}

}  // namespace anthropic_rules

// The extern declarations in the header give these const vectors external linkage; without that
// include they would be private to this source file.
const std::vector<std::string> kAnthropicFallbackModels{"claude-haiku-4-5-20251001", "claude-sonnet-4-6",
                                                        "claude-opus-4-7"};
const std::vector<std::string> kOpenAIFallbackModels{"gpt-5.5", "gpt-5.5-pro", "gpt-4o", "gpt-4o-mini"};
const std::vector<std::string> kOpenRouterFallbackModels{"openai/gpt-4o", "anthropic/claude-3.5-sonnet",
                                                         "meta-llama/llama-3.1-70b-instruct", "google/gemini-pro",
                                                         "mistralai/mixtral-8x7b-instruct"};

}  // namespace llm
