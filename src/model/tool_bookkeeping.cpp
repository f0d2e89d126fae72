/*
 * Defines two bookkeeping tables for the registry and holds the statements that read and write
 * them. Tool call counts are added onto one row per tool. A destructive operation is logged in two
 * steps: record() inserts the decision and returns its id, and set_executed() later uses that id
 * to store the outcome.
 */
#include "model/tool_bookkeeping.h"

#include <utility>

#include "core/text.h"
#include "db/registry.h"
#include "db/session.h"

namespace model {

void register_tool_bookkeeping_tables() {
  db::TableDef stats;
  stats.name = std::string(table::kToolCallStats);
  stats.type_name = "ToolCallStat";
  stats.ddl =
      "CREATE TABLE tool_call_stats (\n"
      "  tool_name VARCHAR(100) NOT NULL PRIMARY KEY,\n"
      "  call_count INTEGER NOT NULL DEFAULT 0,\n"
      "  last_called_at DATETIME\n"
      ")";
  stats.undo = db::UndoClass::Ignored;
  stats.audited = false;
  db::register_table(std::move(stats));

  db::TableDef log;
  log.name = std::string(table::kDestructiveOpLog);
  log.type_name = "DestructiveOpLog";
  log.ddl =
      "CREATE TABLE destructive_op_log (\n"
      "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
      "  decided_at DATETIME,\n"
      "  trace_id VARCHAR(32),\n"
      "  session_id VARCHAR(64),\n"
      "  scenario_id INTEGER REFERENCES scenarios (id) ON DELETE SET NULL,\n"
      "  tool_name VARCHAR(64) NOT NULL,\n"
      "  arguments_json TEXT,\n"
      "  approved BOOLEAN,\n"
      "  timed_out BOOLEAN NOT NULL DEFAULT 0,\n"
      "  executed_ok BOOLEAN\n"
      ")";
  log.index_ddl = {
      "CREATE INDEX IF NOT EXISTS ix_destructive_op_log_created_at ON destructive_op_log (created_at)",
      "CREATE INDEX IF NOT EXISTS ix_destructive_op_log_trace_id ON destructive_op_log (trace_id)",
      "CREATE INDEX IF NOT EXISTS ix_destructive_op_log_session_id ON destructive_op_log (session_id)",
      "CREATE INDEX IF NOT EXISTS ix_destructive_op_log_scenario_id ON destructive_op_log (scenario_id)",
  };
  log.undo = db::UndoClass::Ignored;
  log.audited = false;
  db::register_table(std::move(log));
}

namespace tool_calls {

std::map<std::string, std::int64_t> counts(db::Session& s) {
  std::map<std::string, std::int64_t> out;
  for (const auto& r : s.query("SELECT tool_name, call_count FROM tool_call_stats"))
    out[r.get<std::string>(0)] = r.get<std::int64_t>(1);
  return out;
}

// counts holds increments, not totals: a stored 5 plus a passed 3 becomes 8, so passing a running
// total again would count calls twice. In the update, the bare call_count is the stored value and
// excluded.call_count the new one. An entry of 0 still creates the row or refreshes its time.
void add(db::Session& s, const std::map<std::string, std::int64_t>& counts, std::string_view now) {
  for (const auto& [name, n] : counts) {
    s.exec(
        "INSERT INTO tool_call_stats (tool_name, call_count, last_called_at) VALUES (?, ?, ?) "
        "ON CONFLICT (tool_name) DO UPDATE SET call_count = call_count + excluded.call_count, "
        "last_called_at = excluded.last_called_at",
        name, n, std::string(now));
  }
}

}  // namespace tool_calls

namespace destructive_ops {

// executed_ok is left out of the insert and stays null until set_executed() fills it, so null
// means that no outcome was recorded.
std::int64_t record(db::Session& s, const Decision& d, std::string_view now) {
  std::optional<std::string> args;
  // Arguments that were cut may no longer parse as JSON, so treat the column as text for reading.
  if (d.arguments_json) args = std::string(core::cut(*d.arguments_json, 8000));
  s.exec(
      "INSERT INTO destructive_op_log (created_at, decided_at, trace_id, session_id, scenario_id, tool_name, "
      "arguments_json, approved, timed_out) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      std::string(now), d.decided_at, d.trace_id, d.session_id, d.scenario_id, d.tool_name, args, d.approved,
      d.timed_out);
  // Must directly follow the insert, as another insert on this session would change the value.
  return s.last_insert_id();
}

// An id that matches no row changes nothing, and the caller is not told.
void set_executed(db::Session& s, std::int64_t id, bool ok) {
  s.exec("UPDATE destructive_op_log SET executed_ok = ? WHERE id = ?", ok, id);
}

}  // namespace destructive_ops

}  // namespace model
