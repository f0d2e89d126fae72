#pragma once
// The client of a local Ollama daemon: streamed chat over /api/chat (its line-delimited objects
// already have the neutral chunk shape and pass through unchanged), the memoised /api/show probe
// (tool channel, thinking, context length), a debounced warm-up, and the prose tool channel for
// models without native tool calls.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "llm/types.h"

namespace llm::ollama {

struct ChatRequest {
  Json messages = Json::array();
  std::optional<Json> tools;  // catalogue entries; absent or empty: none
  std::string model;          // empty: the configured default
  bool stream = true;
  std::optional<double> temperature;
  std::string base_url;  // empty: the configured default
  std::optional<std::string> format;
  std::optional<std::string> effort;
  CallControl control;
};

// Yields every chunk; true when the stream ended, false when the sink stopped it. OllamaError.
bool chat_completion(const ChatRequest& request, const ChunkSink& sink);
// {"content", "tool_calls"} folded from the stream.
Json chat_completion_full(const ChatRequest& request);

std::set<std::string> model_capabilities(const std::string& model, const std::string& base_url);
Json show_model(const std::string& model, const std::string& base_url);
std::optional<long long> effective_num_ctx(const std::string& model, const std::string& base_url);
std::optional<long long> context_length_cached(const std::string& model, const std::string& base_url);
void forget_tools_capability(const std::string& model, const std::string& base_url);
bool warm_up(const std::string& model, const std::string& base_url);
// Drops the shared connection pool; the next call opens a new one. Safe to call twice.
void aclose_http_client();

// The line reader the client runs, over a whole recorded body (benchmarks and tests).
bool parse_stream(std::string_view body, const ChunkSink& sink);

// The instructions appended to the system message for a model without a tool channel.
std::string prose_tool_block(const Json& tools);
// A tool description's first sentence as that block shows it: white space collapsed, cut at the
// first ".", "!" or "?" followed by white space, at most 72 code points ("…" when cut).
std::string first_sentence(const std::string& description);
Json translate_native(const Json& messages);
Json translate_prose(const Json& messages);
// The keep_alive value to send, nullopt when it is left out.
std::optional<std::string> keep_alive_value(const std::string& configured);

// Test hook: forgets every memo.
void forget_memos();

}  // namespace llm::ollama
