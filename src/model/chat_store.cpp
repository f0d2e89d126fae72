/*
 * Stores chat conversations and their messages in two tables, reached through a db::Session the
 * caller passes in. Messages enter through append_message, which finds or creates the session row,
 * checks which scenario owns it, fills a missing title and then inserts the message under the next
 * seq. load_rows reads that sequence back, whole or as a recent window. Content starting with
 * kSlashSentinel is stored like other content, but it gives no title and is left out of windowed
 * reads.
 */
#include "model/chat_store.h"

#include <utility>

#include "core/error.h"
#include "core/text.h"
#include "db/registry.h"
#include "db/session.h"

namespace model {

void register_chat_tables() {
  db::TableDef sessions;
  sessions.name = std::string(table::kChatSessions);
  sessions.type_name = "ChatSession";
  sessions.ddl =
      "CREATE TABLE chat_sessions (\n"
      "  id VARCHAR(36) NOT NULL PRIMARY KEY,\n"
      "  scenario_id INTEGER NOT NULL REFERENCES scenarios (id) ON DELETE CASCADE,\n"
      "  title VARCHAR(200),\n"
      "  created_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')),\n"
      "  updated_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now'))\n"
      ")";
  sessions.index_ddl = {"CREATE INDEX IF NOT EXISTS ix_chat_sessions_scenario_id ON chat_sessions (scenario_id)",
                        "CREATE INDEX IF NOT EXISTS ix_chat_sessions_updated_at ON chat_sessions (updated_at)"};
  sessions.undo = db::UndoClass::Ignored;
  sessions.audited = false;
  db::register_table(std::move(sessions));

  db::TableDef messages;
  messages.name = std::string(table::kChatMessages);
  messages.type_name = "ChatMessage";
  // seq orders the messages inside one session and is assigned by append_message, not by the
  // database.
  messages.ddl =
      "CREATE TABLE chat_messages (\n"
      "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "  session_id VARCHAR(36) NOT NULL REFERENCES chat_sessions (id) ON DELETE CASCADE,\n"
      "  seq INTEGER NOT NULL,\n"
      "  role VARCHAR(20) NOT NULL,\n"
      "  content TEXT,\n"
      "  tool_calls_json TEXT,\n"
      "  tool_use_id VARCHAR(64),\n"
      "  provider_blocks_json TEXT,\n"
      "  created_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now'))\n"
      ")";
  messages.index_ddl = {"CREATE INDEX IF NOT EXISTS ix_chat_messages_session_id ON chat_messages (session_id)"};
  messages.undo = db::UndoClass::Ignored;
  messages.audited = false;
  db::register_table(std::move(messages));
}

namespace chat {

namespace {

// Reads by position, so the indexes must follow the order of kMessageColumns; a column inserted
// there shifts the ones after it.
MessageRow message_from(const db::Row& r) {
  MessageRow m;
  m.id = r.get<std::int64_t>(0);
  m.session_id = r.get<std::string>(1);
  m.seq = r.get<std::int64_t>(2);
  m.role = r.get<std::string>(3);
  m.content = r.get<std::optional<std::string>>(4);
  m.tool_calls_json = r.get<std::optional<std::string>>(5);
  m.tool_use_id = r.get<std::optional<std::string>>(6);
  m.provider_blocks_json = r.get<std::optional<std::string>>(7);
  m.created_at = r.get<std::string>(8);
  return m;
}

constexpr const char* kMessageColumns =
    "id, session_id, seq, role, content, tool_calls_json, tool_use_id, provider_blocks_json, created_at";

}  // namespace

// substr clamps to the content's length, so text shorter than the 7-byte marker compares unequal
// instead of throwing. Both sides carry their length, which lets the marker's NUL bytes take part.
bool is_slash(std::string_view content) { return content.substr(0, kSlashSentinel.size()) == kSlashSentinel; }

// Blank content gives nothing, so the session stays untitled and a later user message can still
// name it. The ellipsis counts towards the limit: 120 code points stay whole, while 121 become 119
// plus one, again 120.
std::optional<std::string> title_from(std::string_view content) {
  std::string_view t = core::trim(content);
  if (t.empty()) return std::nullopt;
  if (core::code_points(t) > kTitleLength) return std::string(core::cut(t, kTitleLength - 1)) + "\u2026";
  return std::string(t);
}

std::optional<std::int64_t> session_scenario(db::Session& s, std::string_view session_id) {
  auto v = s.query_value("SELECT scenario_id FROM chat_sessions WHERE id = ?", std::string(session_id));
  if (!v || v->is_null()) return std::nullopt;
  return v->as_int();
}

MessageRow append_message(db::Session& s, const NewMessage& m, std::string_view now) {
  const bool titles = m.role == "user" && m.content && !is_slash(*m.content);
  std::optional<std::string> title = titles ? title_from(*m.content) : std::nullopt;
  auto row = s.query_one("SELECT scenario_id, title FROM chat_sessions WHERE id = ?", m.session_id);
  // This refusal and the scenario check below both come before the first write, so a rejected
  // message changes nothing.
  if (!row && !m.create_session)
    throw core::Error(core::ErrorKind::NotFound,
                      "This conversation was deleted while the assistant was answering. Start a new one.",
                      "session_deleted");
  // The session row must exist before the message insert further down, because
  // chat_messages.session_id references it.
  if (!row) {
    s.exec("INSERT INTO chat_sessions (id, scenario_id, title, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
           m.session_id, m.scenario_id, title, std::string(now), std::string(now));
  } else {
    const std::int64_t owner = row->get<std::int64_t>(0);
    if (owner != m.scenario_id)
      throw core::Error(core::ErrorKind::Conflict,
                        "session " + m.session_id + " belongs to scenario " + std::to_string(owner) + ", not " +
                            std::to_string(m.scenario_id),
                        "session_scenario_mismatch");
    if (row->is_null(1) && title) {
      s.exec("UPDATE chat_sessions SET title = ?, updated_at = ? WHERE id = ?", title, std::string(now), m.session_id);
    } else {
      s.exec("UPDATE chat_sessions SET updated_at = ? WHERE id = ?", std::string(now), m.session_id);
    }
  }
  // MAX over no rows yields null, so a new session starts at seq 0; with 0, 1 and 2 stored, the
  // next is 3.
  auto top = s.query_value("SELECT MAX(seq) FROM chat_messages WHERE session_id = ?", m.session_id);
  const std::int64_t seq = top && !top->is_null() ? top->as_int() + 1 : 0;
  s.exec(
      "INSERT INTO chat_messages (session_id, seq, role, content, tool_calls_json, tool_use_id, "
      "provider_blocks_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      m.session_id, seq, m.role, m.content, m.tool_calls_json, m.tool_use_id, m.provider_blocks_json,
      std::string(now));
  // Built from the input rather than read back. last_insert_id has to follow the message insert
  // directly, since this call may also have inserted a session row.
  MessageRow out;
  out.id = s.last_insert_id();
  out.session_id = m.session_id;
  out.seq = seq;
  out.role = m.role;
  out.content = m.content;
  out.tool_calls_json = m.tool_calls_json;
  out.tool_use_id = m.tool_use_id;
  out.provider_blocks_json = m.provider_blocks_json;
  out.created_at = std::string(now);
  return out;
}

std::vector<MessageRow> load_rows(db::Session& s, std::string_view session_id, std::optional<int> limit) {
  std::vector<MessageRow> out;
  if (!limit) {
    for (const auto& r : s.query(std::string("SELECT ") + kMessageColumns +
                                     " FROM chat_messages WHERE session_id = ? ORDER BY seq",
                                 std::string(session_id)))
      out.push_back(message_from(r));
    return out;
  }
  // Descending order with LIMIT picks the newest rows, and walking them backwards restores seq
  // order. With seq 0 to 9 and a limit of 4, rows 9, 8, 7, 6 are fetched and returned as 6, 7, 8,
  // 9.
  auto rows = s.query(std::string("SELECT ") + kMessageColumns +
                          " FROM chat_messages WHERE session_id = ? ORDER BY seq DESC LIMIT ?",
                      std::string(session_id), static_cast<std::int64_t>(*limit));
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    MessageRow m = message_from(*it);
    // Slash rows have already used up part of the limit, so the result can be shorter: if row 7
    // above is one, three rows remain.
    if (m.content && is_slash(*m.content)) continue;
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<SessionSummary> list_sessions(db::Session& s, std::int64_t scenario_id, int limit) {
  std::vector<SessionSummary> out;
  // The subquery gives 0 for a session without messages. Sessions sharing an updated_at are
  // ordered by rowid, highest first, so LIMIT cuts them at a fixed place.
  for (const auto& r : s.query(
           "SELECT cs.id, cs.title, cs.created_at, cs.updated_at, "
           "(SELECT COUNT(*) FROM chat_messages cm WHERE cm.session_id = cs.id) "
           "FROM chat_sessions cs WHERE cs.scenario_id = ? ORDER BY cs.updated_at DESC, cs.rowid DESC LIMIT ?",
           scenario_id, static_cast<std::int64_t>(limit))) {
    SessionSummary x;
    x.id = r.get<std::string>(0);
    x.title = r.get<std::optional<std::string>>(1);
    x.created_at = r.get<std::string>(2);
    x.updated_at = r.get<std::string>(3);
    x.message_count = r.get<std::int64_t>(4);
    out.push_back(std::move(x));
  }
  return out;
}

std::optional<SessionInfo> find_session(db::Session& s, std::string_view session_id) {
  auto r = s.query_one("SELECT id, scenario_id, title, created_at, updated_at FROM chat_sessions WHERE id = ?",
                       std::string(session_id));
  if (!r) return std::nullopt;
  // The values follow the field order of SessionInfo, and several are strings, so a swapped column
  // would compile unnoticed.
  return SessionInfo{r->get<std::string>(0), r->get<std::int64_t>(1), r->get<std::optional<std::string>>(2),
                     r->get<std::string>(3), r->get<std::string>(4)};
}

bool update_last_assistant_content(db::Session& s, std::string_view session_id, std::string_view content,
                                   std::string_view now) {
  // Without an assistant row the function returns before stamping the session, so updated_at stays
  // as it was. The message's own created_at is kept in either case.
  auto id = s.query_value(
      "SELECT id FROM chat_messages WHERE session_id = ? AND role = 'assistant' ORDER BY seq DESC LIMIT 1",
      std::string(session_id));
  if (!id || id->is_null()) return false;
  s.exec("UPDATE chat_messages SET content = ? WHERE id = ?", std::string(content), id->as_int());
  s.exec("UPDATE chat_sessions SET updated_at = ? WHERE id = ?", std::string(now), std::string(session_id));
  return true;
}

// The messages go through ON DELETE CASCADE in the table definition, which SQLite applies only on
// connections with foreign keys enabled.
bool delete_session(db::Session& s, std::string_view session_id) {
  return s.exec("DELETE FROM chat_sessions WHERE id = ?", std::string(session_id)) > 0;
}

std::string stored_time_iso(std::string_view stored) {
  std::string t(stored);
  if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
  // A fraction made only of zeros is dropped with its dot, and any other is kept whole:
  // 09:30:00.000 becomes 09:30:00, while 09:30:00.120 keeps its last zero.
  if (auto dot = t.find('.'); dot != std::string::npos) {
    std::string_view frac(t.data() + dot + 1, t.size() - dot - 1);
    if (frac.find_first_not_of('0') == std::string_view::npos) t.resize(dot);
  }
  return t;
}

}  // namespace chat

}  // namespace model
