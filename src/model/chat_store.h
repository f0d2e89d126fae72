#pragma once
// The chat store: one row per conversation (its id made by the browser) and the messages of each
// in order. These functions never commit; the chat loop commits each write at once so every
// message is durable as soon as it exists. Neither table is undo-tracked or audited.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Session;
}

namespace model {

namespace table {
inline constexpr std::string_view kChatSessions = "chat_sessions";
inline constexpr std::string_view kChatMessages = "chat_messages";
}  // namespace table

void register_chat_tables();

namespace chat {

inline constexpr int kMaxHistory = 50;
inline constexpr std::size_t kTitleLength = 120;
// Marks the rows a slash-command turn wrote: NUL, "slash", NUL.
inline constexpr std::string_view kSlashSentinel{"\0slash\0", 7};

bool is_slash(std::string_view content);
// Trimmed content; nothing for empty; longer than 120 code points is cut to 119 and "…" appended.
std::optional<std::string> title_from(std::string_view content);

struct MessageRow {
  std::int64_t id = 0;
  std::string session_id;
  std::int64_t seq = 0;
  std::string role;
  std::optional<std::string> content;
  std::optional<std::string> tool_calls_json;
  std::optional<std::string> tool_use_id;
  std::optional<std::string> provider_blocks_json;
  std::string created_at;
};

struct NewMessage {
  std::string session_id;
  std::int64_t scenario_id = 0;
  std::string role;
  std::optional<std::string> content;
  std::optional<std::string> tool_calls_json;
  std::optional<std::string> tool_use_id;
  std::optional<std::string> provider_blocks_json;
  // False for the later messages of a turn: a session deleted meanwhile stays deleted.
  bool create_session = true;
};

// The session's scenario; nothing when the session does not exist.
std::optional<std::int64_t> session_scenario(db::Session& s, std::string_view session_id);

// Creates the session when absent (unless `create_session` is false: then core::Error NotFound,
// code "session_deleted"); refuses (core::Error Conflict, code "session_scenario_mismatch")
// a session of another scenario; titles an untitled session from the first non-slash user message;
// stamps updated_at. seq is one past the session's highest.
MessageRow append_message(db::Session& s, const NewMessage& m, std::string_view now);

// The rows of a session in seq order; with a limit only the last `limit`, slash rows among them
// then dropped. Without a limit every row, slash rows included.
std::vector<MessageRow> load_rows(db::Session& s, std::string_view session_id, std::optional<int> limit);

struct SessionSummary {
  std::string id;
  std::optional<std::string> title;
  std::string created_at;
  std::string updated_at;
  std::int64_t message_count = 0;
};
// Most recently updated first; the count includes slash rows.
std::vector<SessionSummary> list_sessions(db::Session& s, std::int64_t scenario_id, int limit);

struct SessionInfo {
  std::string id;
  std::int64_t scenario_id = 0;
  std::optional<std::string> title;
  std::string created_at;
  std::string updated_at;
};
std::optional<SessionInfo> find_session(db::Session& s, std::string_view session_id);

// Replaces the content of the session's assistant row with the highest seq; false when none.
bool update_last_assistant_content(db::Session& s, std::string_view session_id, std::string_view content,
                                   std::string_view now);
// True when a session was deleted (its messages go with it).
bool delete_session(db::Session& s, std::string_view session_id);

// "YYYY-MM-DD HH:MM:SS[.ffffff]" as ISO 8601 ("YYYY-MM-DDTHH:MM:SS[.ffffff]").
std::string stored_time_iso(std::string_view stored);

}  // namespace chat

}  // namespace model
