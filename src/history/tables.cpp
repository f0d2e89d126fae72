#include "history/tables.h"

#include <string>

#include "db/registry.h"
#include "model/note_attachments.h"

namespace history {

namespace {
// The names go into the SQL unquoted, so they must be plain identifiers. "audit_log" with
// "entity_id" gives the index ix_audit_log_entity_id on audit_log (entity_id).
std::string index(std::string_view table, std::string_view column) {
  return "CREATE INDEX IF NOT EXISTS ix_" + std::string(table) + "_" + std::string(column) + " ON " +
         std::string(table) + " (" + std::string(column) + ")";
}
}  // namespace

void register_history_tables() {
  db::TableDef undo;
  undo.name = std::string(kUndoTable);
  undo.type_name = "UndoEntry";
  undo.ddl =
      "CREATE TABLE undo_entries (\n"
      "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "  scenario_id INTEGER NOT NULL REFERENCES scenarios (id) ON DELETE CASCADE,\n"
      "  created_at DATETIME NOT NULL,\n"
      "  group_key VARCHAR(64) NOT NULL,\n"
      "  actor_kind VARCHAR(20) NOT NULL,\n"
      "  tool_name VARCHAR(60),\n"
      "  summary VARCHAR(300) NOT NULL,\n"
      "  ops_json TEXT NOT NULL,\n"
      "  redo_ops_json TEXT,\n"
      "  undoable BOOLEAN NOT NULL DEFAULT 1,\n"
      "  reason VARCHAR(120),\n"
      "  state VARCHAR(10) NOT NULL DEFAULT 'done',\n"
      "  bytes_size INTEGER NOT NULL DEFAULT 0\n"
      ")";
  undo.index_ddl = {index(kUndoTable, "scenario_id"), index(kUndoTable, "created_at"), index(kUndoTable, "group_key")};
  undo.undo = db::UndoClass::Ignored;
  undo.audited = false;
  db::register_table(std::move(undo));
  // Both operation lists may carry attachments by digest, whose bytes must then stay.
  model::note_attachments::register_digest_holder(std::string(kUndoTable), {"ops_json", "redo_ops_json"});

  db::TableDef audit;
  audit.name = std::string(kAuditTable);
  audit.type_name = "AuditLog";
  // chat_message_id and destructive_op_id point into the chat agent's tables without a foreign
  // key: SQLite refuses every write to a table whose declared parent table does not exist, and
  // those tables are created later than this one. Whoever deletes such rows clears the pointers.
  audit.ddl =
      "CREATE TABLE audit_log (\n"
      "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "  created_at DATETIME NOT NULL,\n"
      "  entity_type VARCHAR(40) NOT NULL,\n"
      "  entity_id INTEGER,\n"
      "  action VARCHAR(20) NOT NULL,\n"
      "  summary VARCHAR(300) NOT NULL,\n"
      "  changes_json TEXT,\n"
      "  actor_kind VARCHAR(20) NOT NULL,\n"
      "  chat_session_id VARCHAR(40),\n"
      "  chat_message_id INTEGER,\n"
      "  tool_name VARCHAR(60),\n"
      "  tool_use_id VARCHAR(100),\n"
      "  user_prompt VARCHAR(1000),\n"
      "  reasoning VARCHAR(2000),\n"
      "  destructive_op_id INTEGER,\n"
      "  request_id VARCHAR(36),\n"
      "  scenario_id INTEGER,\n"
      "  entity_snapshot_json TEXT\n"
      ")";
  audit.index_ddl = {index(kAuditTable, "created_at"),      index(kAuditTable, "entity_type"),
                     index(kAuditTable, "entity_id"),       index(kAuditTable, "actor_kind"),
                     index(kAuditTable, "chat_session_id"), index(kAuditTable, "request_id"),
                     index(kAuditTable, "scenario_id")};
  audit.undo = db::UndoClass::Ignored;
  audit.audited = false;
  db::register_table(std::move(audit));
}

}  // namespace history
