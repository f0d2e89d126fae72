#pragma once
// Schema upkeep without versions: every step looks at the live schema itself and is safe to run
// at every start. Owning modules register their column additions and one-time repairs; the
// composition root calls run_migrations first thing at start-up.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

class Pool;
class Session;

// Columns that later versions added to an existing table. Each column is added only when
// PRAGMA table_info lacks it; post statements run on every start (backfills, IF NOT EXISTS
// indexes), so a start interrupted half-way completes on the next one. Statements may name the
// table as "{table}" when the addition covers several tables. Each table's work is committed on
// its own.
struct ColumnAddition {
  struct Column {
    std::string name;
    std::string statement;  // e.g. "ALTER TABLE {table} ADD COLUMN budget REAL"
  };
  std::string order;                // position in the sequence, compared as text ("a", "b", …)
  std::vector<std::string> tables;  // in this order
  std::vector<Column> columns;
  std::vector<std::string> post_statements;
  bool skip_missing_table = false;  // otherwise a missing table fails the start
};

// Replaces an addition with the same order.
void register_column_addition(ColumnAddition addition);
void unregister_column_addition(std::string_view order);

// A one-time data repair, remembered by a marker row in settings. The body opens its own
// session(s), runs untracked or tracked as it needs, and writes the marker in the same commit as
// its last write (so a failed repair leaves no marker and runs again next start).
struct Repair {
  std::string order;                      // position in the sequence, compared as text
  std::string marker;                     // settings key
  std::vector<std::string> guard_tables;  // skipped when one of them is missing
  std::function<void(Pool&)> body;
  // Non-empty: a failure is logged with this text and the start goes on. Empty: it fails the
  // start.
  std::string failure_message;
};

void register_repair(Repair repair);  // replaces a repair with the same marker
void unregister_repair(std::string_view marker);

// 1. creates every missing registered table with its indexes ("Schema sync: create_all
// completed"); 2. column additions in order ("Schema sync: added {table}.{column}"), then every
// table whose definition hands out ids AUTOINCREMENT and whose live table does not is rebuilt
// with its rows, ids, indexes and triggers (foreign keys off meanwhile); 3. the
// repairs in order, each skipped when settings or a guard table is missing or its marker exists.
// Whether upkeep runs at all is the caller's choice (the server's skip-migrations option).
void run_migrations(Pool& pool);

bool table_exists(Session& session, std::string_view table);
std::vector<std::string> live_columns(Session& session, std::string_view table);
bool has_marker(Session& session, std::string_view key);
// The raw marker upsert, untracked: schema upkeep is no user action. Does not commit.
void write_marker(Session& session, std::string_view key, std::string_view value);

}  // namespace db
