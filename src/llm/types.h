#pragma once
// The provider-neutral vocabulary of every LLM call: messages and chunks are JSON objects, a
// stream is a push of chunks into a sink that may stop it, and each provider client raises its
// own error type, which the dispatch turns into LLMError.
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace net {
class HttpError;
}

namespace llm {

// Receives each chunk as it arrives; returning false stops the stream and aborts the transfer.
using ChunkSink = std::function<bool(const Json& chunk)>;

// A provider client's failure, with the user-facing message.
class ClientError : public std::runtime_error {
 public:
  explicit ClientError(const std::string& message) : std::runtime_error(message) {}
  virtual const char* type_name() const noexcept = 0;
};

#define QV_LLM_CLIENT_ERROR(Name)                                        \
  class Name : public ClientError {                                     \
   public:                                                              \
    using ClientError::ClientError;                                     \
    const char* type_name() const noexcept override { return #Name; }   \
  };
QV_LLM_CLIENT_ERROR(OllamaError)
QV_LLM_CLIENT_ERROR(AnthropicError)
QV_LLM_CLIENT_ERROR(OpenAIError)
QV_LLM_CLIENT_ERROR(OpenRouterError)
#undef QV_LLM_CLIENT_ERROR

// The one error callers catch for any provider failure.
class LLMError : public std::runtime_error {
 public:
  LLMError(const std::string& message, std::string provider)
      : std::runtime_error(message), provider_(std::move(provider)) {}
  const std::string& provider() const noexcept { return provider_; }

 private:
  std::string provider_;
};

// Per-call controls shared by the clients.
struct CallControl {
  // Set from another thread to end the call at once (a cancelled turn).
  const std::atomic<bool>* cancel = nullptr;
};

// The text, the tool calls (keyed by index, sorted) and the last provider-blocks envelope of a
// stream, folded chunk by chunk.
class ChunkFolder {
 public:
  void add(const Json& chunk);
  Json result() const;  // {"content", "tool_calls", "provider_blocks" when one came}
  const std::string& content() const { return content_; }

 private:
  std::string content_;
  std::map<long long, Json> calls_;
  std::optional<Json> blocks_;
};

// Chunk kinds.
bool is_done_chunk(const Json& chunk);
// Non-empty text or tool calls: what counts as the first token.
bool has_output(const Json& chunk);

// Text helpers shared by the clients.
// Arguments as an object: JSON text is parsed; anything that does not give an object is {}.
Json arguments_object(const Json& arguments);
// Arguments as JSON text: an object is serialised, text passes, anything else is "{}".
std::string arguments_text(const Json& arguments);
// The message text of a JSON value ("" for null or a non-string).
std::string text_of(const Json& value, const char* key);
// The first n code points.
std::string first_chars(const std::string& text, std::size_t n);
// Replaces every occurrence of a secret with "****" (an outside answer may echo a key back).
std::string scrub(std::string text, const std::string& secret);
// Parses JSON without throwing; nullopt for anything that is not JSON.
std::optional<Json> parse_json(std::string_view text);

// A short name of a transport failure, for the {kind} of the clients' messages.
std::string transport_kind(const net::HttpError& e);
// Whether the failure is "could not connect" (no response ever arrived, not a time-out).
bool is_no_connection(const net::HttpError& e);
bool is_timeout(const net::HttpError& e);

// The text "[interrupted — tool did not run; ...]" given to calls whose result was never stored.
extern const char* const kInterruptedCallText;

}  // namespace llm
