#pragma once
// The chat an audit row was written in belongs to the chat agent, which registers how to read
// its first messages. Without a reader (no chat in this build) a row shows no messages.
#include <functional>
#include <vector>

#include "db/session.h"

namespace history {

// The first 50 messages of a chat session by sequence, as rows of
// (id, seq, role, content, tool_calls_json, tool_use_id, provider_blocks_json, created_at).
using AuditChatReader = std::function<std::vector<db::Row>(db::Session&, const db::Value& chat_session_id)>;

// Replaces the reader; an empty function removes it.
void set_audit_chat_reader(AuditChatReader reader);

}  // namespace history
