#include "agent/chat_audit.h"

#include <algorithm>
#include <string>

#include "db/migrations.h"
#include "history/audit_chat.h"

namespace agent {

namespace {

std::vector<db::Row> first_messages(db::Session& s, const db::Value& chat_session_id) {
  // The chat store arrives with the chat loop; until then only a database an earlier build wrote
  // has the table, and its layout may predate the provider blocks.
  if (!db::table_exists(s, "chat_messages")) return {};
  auto cols = db::live_columns(s, "chat_messages");
  bool has_blocks = std::find(cols.begin(), cols.end(), "provider_blocks_json") != cols.end();
  return s.query(std::string("SELECT id, seq, role, content, tool_calls_json, tool_use_id, ") +
                     (has_blocks ? "provider_blocks_json" : "NULL") +
                     ", created_at FROM chat_messages WHERE session_id = ? ORDER BY seq LIMIT 50",
                 chat_session_id);
}

}  // namespace

void register_audit_chat_reader() { history::set_audit_chat_reader(first_messages); }

}  // namespace agent
