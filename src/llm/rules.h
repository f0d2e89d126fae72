#pragma once
// Per-model rules that several callers share: the reasoning-effort ladder and which models take
// it, OpenAI reasoning models, what each Anthropic model accepts, and the fall-back model lists.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace llm {

inline constexpr const char* kProviders[] = {"ollama", "anthropic", "openai", "openrouter"};
bool is_known_provider(std::string_view provider);

// ---- reasoning effort ----
// The rungs a provider offers, "" (provider decides) first.
const std::vector<std::string>& effort_options(std::string_view provider);
std::string effort_setting_key(std::string_view provider);
// The stored value trimmed and lower-cased; a rung the provider does not offer reads as "".
std::string normalise_effort(std::string_view provider, std::string_view stored);
// true / false / unknown (nullopt).
std::optional<bool> supports_effort(std::string_view provider, std::string_view model,
                                    const std::optional<std::vector<std::string>>& capabilities = std::nullopt);
// The rung to send, or nullopt for none (logs once per call when a known-unsupported model drops it).
std::optional<std::string> effective_effort(std::string_view provider, std::string_view model, std::string_view stored,
                                            const std::optional<std::vector<std::string>>& capabilities = std::nullopt);
// Appends the effort hint to a provider message when the message points at the effort.
std::string annotate_error(const std::string& message, std::string_view provider,
                           const std::optional<std::string>& effort);

// ---- model families ----
bool is_openai_reasoning_model(std::string_view model);
bool is_qwen_model(std::string_view model);

namespace anthropic_rules {
// Process-wide memos of models that refused strict schemas or tool search (grow only).
bool supports_strict_tools(std::string_view model);
bool supports_tool_search(std::string_view model);
bool accepts_temperature(std::string_view model);
void remember_no_strict(std::string_view model);
void remember_no_tool_search(std::string_view model);
// Test hook: forgets both memos.
void forget_memos();
}  // namespace anthropic_rules

extern const std::vector<std::string> kAnthropicFallbackModels;
extern const std::vector<std::string> kOpenAIFallbackModels;
extern const std::vector<std::string> kOpenRouterFallbackModels;

}  // namespace llm
