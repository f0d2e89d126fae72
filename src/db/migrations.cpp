/*
 * Brings the live SQLite schema up to the registered definitions. Additions and repairs wait in
 * two lists behind g_mu until run_migrations copies and sorts them; it then creates tables, adds
 * columns and runs repairs, in that order, so a repair finds the new columns in place. What still
 * needs doing is read from the database itself: sqlite_master, the column list and the marker
 * rows.
 */
#include "db/migrations.h"

#include <algorithm>
#include <mutex>

#include "core/error.h"
#include "core/log.h"
#include "db/pool.h"
#include "db/registry.h"
#include "db/session.h"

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
    // Working on copies keeps g_mu free during the SQL, so a repair body may register or
    // unregister without deadlock; such changes count from the next run.
    std::lock_guard lock(g_mu);
    additions = g_additions;
    repairs = g_repairs;
  }
  // Text order puts "10" before "2". Repairs may share an order, and the stable sort then keeps
  // them as registered.
  auto by_order = [](const auto& a, const auto& b) { return a.order < b.order; };
  std::stable_sort(additions.begin(), additions.end(), by_order);
  std::stable_sort(repairs.begin(), repairs.end(), by_order);

  create_missing_tables(pool);
  for (const auto& a : additions) apply_addition(pool, a);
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
