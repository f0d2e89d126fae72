#include "db/migrations.h"

#include <algorithm>
#include <mutex>

#include "core/error.h"
#include "core/log.h"
#include "db/pool.h"
#include "db/registry.h"
#include "db/session.h"
#include "db/sql_text.h"

namespace db {

namespace {

const core::log::Logger& log() {
  static const core::log::Logger logger{"db.schema"};
  return logger;
}

std::mutex g_mu;
std::vector<ColumnAddition> g_additions;
std::vector<Repair> g_repairs;

std::string with_table(std::string statement, const std::string& table) {
  constexpr std::string_view kPlaceholder = "{table}";
  // The search resumes behind the inserted name, so a name containing the placeholder cannot loop:
  // in "ALTER TABLE {table} ADD" with "tasks" the match is at 12 and the next search starts at 17.
  for (auto pos = statement.find(kPlaceholder); pos != std::string::npos;
       pos = statement.find(kPlaceholder, pos + table.size())) {
    statement.replace(pos, kPlaceholder.size(), table);
  }
  return statement;
}

void create_missing_tables(Pool& pool) {
  Session s(pool);
  UntrackedScope untracked(s);
  for (const auto& def : all_tables()) {
    if (table_exists(s, def->name)) continue;
    s.exec(def->ddl);
    // Indexes are created only together with their table; a new index for an existing table must
    // come through an addition's post statements.
    for (const auto& index : def->index_ddl) s.exec(index);
  }
  s.commit();
  log().info("Schema sync: create_all completed");
}

void apply_addition(Pool& pool, const ColumnAddition& a) {
  for (const auto& table : a.tables) {
    Session s(pool);
    UntrackedScope untracked(s);
    if (a.skip_missing_table && !table_exists(s, table)) continue;
    auto live = live_columns(s, table);
    std::vector<std::string> added;
    for (const auto& col : a.columns) {
      // The comparison is exact, so a column must be registered with the same letter case as in
      // the live table.
      if (std::find(live.begin(), live.end(), col.name) != live.end()) continue;
      s.exec(with_table(col.statement, table));
      added.push_back(col.name);
    }
    for (const auto& post : a.post_statements) s.exec(with_table(post, table));
    s.commit();
    for (const auto& col : added) log().info("Schema sync: added {}.{}", table, col);
  }
}

bool declares_autoincrement(std::string_view sql) {
  for (const auto& t : detail::tokenize_sql(sql))
    if (t.is("AUTOINCREMENT")) return true;
  return false;
}

std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Foreign keys off on the session's connection for the life of the guard, as SQLite's recipe for
// rebuilding a table asks: dropping the old table must not run the ON DELETE actions of the rows
// pointing at it. The pragma only takes effect outside a transaction, so the guard checks that
// it did before anything is dropped.
class ForeignKeysOff {
 public:
  explicit ForeignKeysOff(Session& s) : s_(s) {
    s_.exec("PRAGMA foreign_keys = OFF");
    auto on = s_.query_value("PRAGMA foreign_keys");
    if (!on || on->as_int() != 0) {
      s_.exec("PRAGMA foreign_keys = ON");
      throw core::Error(core::ErrorKind::Internal, "Foreign keys could not be switched off for a table rebuild");
    }
  }
  // A rebuild that failed half-way is rolled back first: inside a transaction the pragma would
  // be ignored and the connection would go back to the pool without foreign keys.
  ~ForeignKeysOff() {
    try {
      if (s_.in_transaction()) s_.rollback();
      s_.exec("PRAGMA foreign_keys = ON");
    } catch (const std::exception& e) {
      log().exception("Could not switch foreign keys back on after a table rebuild", e);
    }
  }
  ForeignKeysOff(const ForeignKeysOff&) = delete;
  ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;

 private:
  Session& s_;
};

// Tables of files written before ids were handed out AUTOINCREMENT: without it SQLite gives the
// highest deleted id to the next row, so an undo or a baseline that remembers the deleted row
// would meet a stranger under its id. SQLite cannot add AUTOINCREMENT to a table, so the table
// is rebuilt by its recipe: the registered definition under a temporary name (plus any column the
// live table has beyond it), every row copied with its id, the old table dropped, the new one
// renamed, its indexes and triggers made again, the foreign keys checked, all in one
// transaction with foreign keys off.
void rebuild_with_autoincrement(Pool& pool, const TableDef& def) {
  Session s(pool);
  UntrackedScope untracked(s);
  auto live = s.query_value("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", def.name);
  if (!live || live->is_null() || declares_autoincrement(live->as_text())) return;
  const std::string head = "CREATE TABLE " + def.name + " (";
  if (def.ddl.rfind(head, 0) != 0)
    throw core::Error(core::ErrorKind::Internal, "Cannot rebuild " + def.name + ": unexpected definition");
  const std::string temp = "_rebuild_" + def.name;

  ForeignKeysOff fk_off(s);
  s.begin_write();
  // Links that were already broken in the old file are carried over as they are; the rebuild
  // itself must not break one more.
  auto broken_links = [&] {
    return s.query_value("SELECT count(*) FROM pragma_foreign_key_check(?)", def.name)->as_int();
  };
  const auto broken_before = broken_links();
  std::vector<std::string> kept;  // indexes and triggers that go with the old table
  for (const auto& row : s.query(
           "SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN ('index', 'trigger') AND sql IS NOT NULL "
           "ORDER BY type, name",
           def.name))
    kept.push_back(row.get<std::string>(0));

  s.exec("CREATE TABLE " + quoted(temp) + " (" + def.ddl.substr(head.size()));
  auto wanted = live_columns(s, temp);
  std::vector<std::string> copied;
  for (const auto& row : s.query("SELECT name, type FROM pragma_table_info(?)", def.name)) {
    auto column = row.get<std::string>(0);
    if (std::find(wanted.begin(), wanted.end(), column) == wanted.end())
      s.exec("ALTER TABLE " + quoted(temp) + " ADD COLUMN " + quoted(column) + " " + row.get<std::string>(1));
    copied.push_back(quoted(column));
  }
  std::string columns;
  for (const auto& c : copied) columns += (columns.empty() ? "" : ", ") + c;
  s.exec("INSERT INTO " + quoted(temp) + " (" + columns + ") SELECT " + columns + " FROM " + quoted(def.name));
  s.exec("DROP TABLE " + quoted(def.name));
  s.exec("ALTER TABLE " + quoted(temp) + " RENAME TO " + quoted(def.name));
  for (const auto& sql : kept) s.exec(sql);
  for (const auto& index : def.index_ddl) s.exec(index);
  if (broken_links() > broken_before)
    throw core::Error(core::ErrorKind::Internal, "Rebuilding " + def.name + " broke a foreign key");
  s.commit();
  log().info("Schema sync: {} hands out ids AUTOINCREMENT", def.name);
}

void run_repair(Pool& pool, const Repair& r) {
  {
    Session s(pool);
    // Without settings there is no place to keep the marker, so the repair waits for a later
    // start.
    if (!table_exists(s, "settings")) return;
    for (const auto& t : r.guard_tables) {
      if (!table_exists(s, t)) return;
    }
    if (has_marker(s, r.marker)) return;
  }
  // An empty message lets the exception leave run_migrations, so later repairs do not run;
  // otherwise the next repair follows.
  if (r.failure_message.empty()) {
    r.body(pool);
    return;
  }
  try {
    r.body(pool);
  } catch (const std::exception& e) {
    log().exception(r.failure_message, e);
  }
}

}  // namespace

void register_column_addition(ColumnAddition addition) {
  std::lock_guard lock(g_mu);
  std::erase_if(g_additions, [&](const auto& a) { return a.order == addition.order; });
  g_additions.push_back(std::move(addition));
}

void unregister_column_addition(std::string_view order) {
  std::lock_guard lock(g_mu);
  std::erase_if(g_additions, [&](const auto& a) { return a.order == order; });
}

void register_repair(Repair repair) {
  std::lock_guard lock(g_mu);
  std::erase_if(g_repairs, [&](const auto& r) { return r.marker == repair.marker; });
  g_repairs.push_back(std::move(repair));
}

void unregister_repair(std::string_view marker) {
  std::lock_guard lock(g_mu);
  std::erase_if(g_repairs, [&](const auto& r) { return r.marker == marker; });
}

void run_migrations(Pool& pool) {
  register_builtin_tables();
  std::vector<ColumnAddition> additions;
  std::vector<Repair> repairs;
  {
    std::lock_guard lock(g_mu);
    additions = g_additions;
    repairs = g_repairs;
  }
  auto by_order = [](const auto& a, const auto& b) { return a.order < b.order; };
  std::stable_sort(additions.begin(), additions.end(), by_order);
  std::stable_sort(repairs.begin(), repairs.end(), by_order);

  create_missing_tables(pool);
  for (const auto& a : additions) apply_addition(pool, a);
  for (const auto& def : all_tables()) {
    if (!declares_autoincrement(def->ddl)) continue;
    // A table whose old rows do not fit the current definition (a duplicate an older layout did
    // not forbid) keeps working as it is, and the next start tries again.
    try {
      rebuild_with_autoincrement(pool, *def);
    } catch (const std::exception& e) {
      log().exception("Schema sync: " + def->name + " kept as it is; it may hand out the ids of deleted rows again", e);
    }
  }
  pool.invalidate_schema();
  for (const auto& r : repairs) run_repair(pool, r);
  pool.invalidate_schema();
}

bool table_exists(Session& session, std::string_view table) {
  return session.query_one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", table).has_value();
}

std::vector<std::string> live_columns(Session& session, std::string_view table) {
  std::vector<std::string> out;
  for (const auto& row : session.query("SELECT name FROM pragma_table_info(?)", table)) {
    out.push_back(row.get<std::string>(0));
  }
  return out;
}

bool has_marker(Session& session, std::string_view key) {
  if (!table_exists(session, "settings")) return false;
  return session.query_one("SELECT 1 FROM settings WHERE key = ?", key).has_value();
}

void write_marker(Session& session, std::string_view key, std::string_view value) {
  UntrackedScope untracked(session);
  session.exec("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", key, value);
}

}  // namespace db
