#pragma once
// The chat agent's part of the audit trail: an audit row written during a chat shows the chat's
// first messages, read from the chat tables this folder owns.
namespace agent {

// Registers the chat reader of the audit detail; the composition root calls it once at start-up.
void register_audit_chat_reader();

}  // namespace agent
