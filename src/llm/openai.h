#pragma once
// The OpenAI dialect: the Chat Completions client (OpenAI's other models, every OpenRouter model,
// compatible gateways), the Responses client (OpenAI reasoning models, whose encrypted reasoning
// is replayed through the provider-blocks envelope), the OpenAI model listing, and OpenRouter's
// key check and model listing with the context lengths the history budget reads.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/types.h"

namespace llm::openai {

struct ChatRequest {
  Json messages = Json::array();
  std::optional<Json> tools;
  std::string model;
  std::string api_key;
  std::string base_url;
  long long max_tokens = 8192;
  std::optional<double> temperature;
  std::string cache_retention = "in_memory";
  std::vector<std::pair<std::string, std::string>> extra_headers;
  std::optional<std::string> effort;
  std::string effort_style = "openai";  // or "openrouter"
  std::optional<std::string> cache_key;
  CallControl control;
};

// Both: true when the stream ended by itself (always with a done chunk), false when the sink
// stopped it. OpenAIError.
bool chat_completions(const ChatRequest& request, const ChunkSink& sink);
bool responses(const ChatRequest& request, const ChunkSink& sink);
Json chat_completions_full(const ChatRequest& request);
Json responses_full(const ChatRequest& request);

// The stream readers the clients run, over a whole recorded body (benchmarks and tests).
bool parse_chat_stream(std::string_view body, const ChunkSink& sink);
bool parse_responses_stream(std::string_view body, const std::string& model, const ChunkSink& sink);

// [{"id"}] of the chat models, newest id first.
Json list_models(const std::string& api_key, const std::string& base_url);

// "OpenRouter", "OpenAI" or "OpenAI-compatible API" by the base URL's host.
std::string provider_label(const std::string& base_url);

// Pieces of the requests, exposed for tests.
Json chat_messages(const Json& messages, const std::string& style, const std::string& model);
Json chat_body(const ChatRequest& request);
Json responses_input(const Json& messages, const std::string& model);
Json responses_body(const ChatRequest& request);
// The message of an error answer (status and body).
std::string status_message(const std::string& label, int status, const std::string& body);
// Seconds a Retry-After header asks for (missing or not a number: 2; negative: 0).
double retry_after_seconds(const std::string& header);

}  // namespace llm::openai

namespace llm::openrouter {

// The key's description object. OpenRouterError.
Json verify_key(const std::string& api_key, const std::string& base_url);
// [{"id"}] sorted by id; checks the key first (the listing itself answers for any key).
Json list_models(const std::string& api_key, const std::string& base_url);
std::optional<long long> context_length_for(const std::string& model);
void forget_memos();  // test hook

}  // namespace llm::openrouter
