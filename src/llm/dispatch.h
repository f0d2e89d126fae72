#pragma once
// The one entry point of every chat-agent LLM call: picks the provider client from the settings,
// passes its chunks through unchanged, turns a client failure into LLMError (with the effort hint
// where it applies) and leaves exactly one usage record per call.
#include <optional>
#include <string>

#include "llm/settings.h"
#include "llm/types.h"

namespace llm {

struct CallOptions {
  std::optional<std::string> cache_key;  // the chat session id
  std::string source = "chat";           // "chat", "critique" or "planner"
  std::optional<int> iteration;          // 1-based call number within a user turn
  CallControl control;
  // A one-shot call without tools (the planning agent): no prompt caching, no effort rung for the
  // hosted providers, Chat Completions for every OpenAI model, no attribution headers; the cache
  // key then only names the usage record's session and is never sent.
  bool bare = false;
  std::optional<std::string> format;  // Ollama's output format ("json")
};

// true when the stream ended by itself (normally with its done chunk); false when the sink
// stopped it or the call was cancelled. Throws LLMError for provider failures (other failures pass unchanged).
bool chat_completion(const Json& messages, const std::optional<Json>& tools, const LLMSettings& settings,
                     const CallOptions& options, const ChunkSink& sink);
// {"content", "tool_calls", "provider_blocks" when one came}, recorded the same way.
Json chat_completion_full(const Json& messages, const std::optional<Json>& tools, const LLMSettings& settings,
                          const CallOptions& options = {});

inline constexpr long long kOllamaContextReserve = 10768;
// The token budget the chat loop trims its history to. No input or output.
long long history_budget_for(const LLMSettings& settings);
// For Ollama, runs the memoised model probe so the first budget knows the context length.
void prime_context_window(const LLMSettings& settings);

}  // namespace llm
