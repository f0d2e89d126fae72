#pragma once
// The Anthropic Messages client: translates the neutral history and tools into a streamed
// Messages request (prompt-cache markers, strict schemas, server-side tool search), reads the
// event stream into neutral chunks, and carries thinking and tool-search blocks to the next
// request through the provider-blocks envelope.
#include <optional>
#include <string>
#include <string_view>

#include "llm/types.h"

namespace llm::anthropic {

inline constexpr const char* kVersion = "2023-06-01";

struct ChatRequest {
  Json messages = Json::array();
  std::optional<Json> tools;
  std::string model;
  std::string api_key;
  std::string base_url;
  long long max_tokens = 16384;
  std::optional<double> temperature;
  bool cache = false;
  std::optional<std::string> effort;
  CallControl control;
};

// true when the stream ended by itself (normally with its done chunk), false when the sink
// stopped it. AnthropicError.
bool chat_completion(const ChatRequest& request, const ChunkSink& sink);
Json chat_completion_full(const ChatRequest& request);
// [{"id", "display_name"}], every page.
Json list_models(const std::string& api_key, const std::string& base_url);

// The event-stream reader the client runs, over a whole recorded body (benchmarks and tests).
bool parse_stream(std::string_view body, const std::string& model, const ChunkSink& sink);

// Pieces of the request, exposed for tests.
struct Translated {
  std::string system;
  Json messages = Json::array();
};
Translated translate_messages(const Json& messages, const std::string& model);
// nullopt when no tool remains.
std::optional<Json> translate_tools(const Json& tools, bool strict, bool defer);
Json strict_schema(const Json& schema);
Json request_body(const ChatRequest& request, bool strict, bool defer);

}  // namespace llm::anthropic
