#pragma once
// The pieces of a chat turn that are plain data: history entries from stored rows, the history
// sent to the model each iteration (window, token budget, stale tool results), the mention
// preamble, and the text forms the loop compares and stores.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace model::chat {
struct MessageRow;
}

namespace agent {

inline constexpr int kCharsPerToken = 4;
inline constexpr std::size_t kStalePreviewChars = 120;
inline constexpr int kLazyStubStep = 4;
inline constexpr std::size_t kMentionCap = 20;
inline constexpr std::size_t kProtectedTail = 4;

// An LlmMessage built from a stored row.
Json history_entry(const model::chat::MessageRow& row);

// JSON text with a space after every colon and comma: {"success": true, "data": [1, 2]}.
std::string spaced_json(const Json& value);
// JSON text with the keys of every object sorted, for comparing arguments.
std::string sorted_json(const Json& value);

struct MentionRef {
  std::string type;
  std::int64_t id = 0;
  std::string name;
};
// "[refs] @{name} = {type}#{id}; ...\n" with names defanged; empty without mentions.
std::string mention_preamble(const std::vector<MentionRef>& mentions);

// Content, tool calls and provider blocks in characters, divided by 4, plus 1.
long long estimate_tokens(const Json& message);
long long estimate_tokens_all(const Json& messages);

// Drops whole chunks from the front until the total fits, keeping the protected tail.
Json trim_to_budget(const Json& messages, long long budget);
// Tool messages before the last real user message (or before `before`) get one-line summaries.
Json stub_stale_tool_results(const Json& messages, std::optional<std::size_t> before = std::nullopt);
// The one-line summary a stale tool result is replaced with.
std::string stale_summary(const std::string& content);
// Ollama: stubs the oldest user turns in steps of 4 until the history fits.
Json lazy_stub_to_budget(const Json& messages, long long budget);
// Drops tool messages at the front (their assistant message is gone); returns how many.
std::size_t drop_leading_tool_messages(Json& messages);
// The history sent this iteration, without the ephemeral markers.
Json prepare_history(const Json& history, long long budget, bool ollama);

}  // namespace agent
