/*
 * Checks how db::run_migrations brings a database up to date: creating missing tables, adding
 * missing columns and running one-time data repairs. A test registers its definitions, writes an
 * old layout by hand where it needs one, runs the migrations and reads back columns, indexes,
 * markers and log lines. Registration and log capture must come before the run. Additions and
 * repairs are registered outside the fixture, which keeps their keys so that TearDown can
 * unregister them before another test runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "core/log.h"
#include "db/error.h"
#include "db/migrations.h"
#include "db/session.h"
#include "support/temp_db.h"

namespace {

// Collects log messages while the object lives. The callback holds the object's address, so an
// instance must not be copied: the copy would receive nothing, and its destructor would remove the
// original's capture.
class LogLines {
 public:
  LogLines() {
    id_ = core::log::add_capture([this](core::log::Level, std::string_view, std::string_view, std::string_view m) {
      lines.emplace_back(m);
    });
  }
  ~LogLines() { core::log::remove_capture(id_); }
  long count(std::string_view line) const { return std::count(lines.begin(), lines.end(), line); }
  // Exception records carry the exception after the first line.
  long count_first_lines(std::string_view line) const {
    // Without a newline, find returns npos and substr keeps the whole message, so single-line
    // records match too.
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return std::string_view(l).substr(0, l.find('\n')) == line; });
  }
  std::vector<std::string> lines;

 private:
  int id_;
};

// Plain builders: designated initialisers of these structs trip -Wmissing-field-initializers on g++ 12.
db::TableDef table(std::string name, std::string ddl, std::vector<std::string> index_ddl) {
  db::TableDef t;
  // Must come before name is moved from. The prefix is simply joined on: mg_notes gives
  // Mgmg_notes.
  t.type_name = "Mg" + name;
  t.name = std::move(name);
  t.ddl = std::move(ddl);
  t.index_ddl = std::move(index_ddl);
  return t;
}

db::ColumnAddition addition(std::string order, std::vector<std::string> tables,
                            std::vector<db::ColumnAddition::Column> columns, std::vector<std::string> post = {},
                            bool skip_missing_table = false) {
  db::ColumnAddition a;
  a.order = std::move(order);
  a.tables = std::move(tables);
  a.columns = std::move(columns);
  a.post_statements = std::move(post);
  a.skip_missing_table = skip_missing_table;
  return a;
}

// Without a failure_message, an exception from body leaves run_migrations; with one, it is logged
// under that text and the start goes on.
db::Repair repair(std::string order, std::string marker, std::function<void(db::Pool&)> body,
                  std::vector<std::string> guard_tables = {}, std::string failure_message = {}) {
  db::Repair r;
  r.order = std::move(order);
  r.marker = std::move(marker);
  r.body = std::move(body);
  r.guard_tables = std::move(guard_tables);
  r.failure_message = std::move(failure_message);
  return r;
}

// Members are destroyed in reverse order, so the database in tdb goes before the registrations
// held by tables.
class MigrationsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& o : additions) db::unregister_column_addition(o);
    for (const auto& m : repairs) db::unregister_repair(m);
  }
  void add(db::ColumnAddition a) {
    // Copied before the move below. TearDown finds an addition by its order, but a repair by its
    // marker.
    additions.push_back(a.order);
    db::register_column_addition(std::move(a));
  }
  void add(db::Repair r) {
    repairs.push_back(r.marker);
    db::register_repair(std::move(r));
  }
  std::vector<std::string> columns(const std::string& table) {
    auto s = tdb.session();
    return db::live_columns(s, table);
  }
  bool index_exists(const std::string& name) {
    auto s = tdb.session();
    return s.query_one("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", name).has_value();
  }
  // An old layout written by hand, as an earlier version left it.
  void old_layout(const std::vector<std::string>& sql) {
    auto s = tdb.session();
    db::UntrackedScope untracked(s);
    for (const auto& q : sql) s.exec(q);
    // Without the commit the session would discard the layout when it ends, and the migrations
    // would find no old tables.
    s.commit();
  }

  qvtest::ScopedTables tables;
  qvtest::TempDb tdb;
  std::vector<std::string> additions;
  std::vector<std::string> repairs;
};

// An existing table is left wholly alone: mg_projects lacks the budget column and the index in its
// definition, and gets neither. mg_notes is missing, so it is created together with its index.
TEST_F(MigrationsTest, CreatesMissingTablesWithIndexesAndLeavesExistingOnesAlone) {
  tables.add(table("mg_projects", "CREATE TABLE mg_projects (id INTEGER PRIMARY KEY, name TEXT NOT NULL, budget REAL)",
                   {"CREATE INDEX ix_mg_projects_name ON mg_projects (name)"}));
  tables.add(table("mg_notes", "CREATE TABLE mg_notes (id INTEGER PRIMARY KEY, body TEXT)",
                   {"CREATE INDEX ix_mg_notes_body ON mg_notes (body)"}));
  old_layout({"CREATE TABLE mg_projects (id INTEGER PRIMARY KEY, name TEXT NOT NULL)",
              "INSERT INTO mg_projects (name) VALUES ('kept')"});
  LogLines log;
  db::run_migrations(tdb.pool());
  // The second run has nothing to create but still logs its completion, hence the count of 2.
  db::run_migrations(tdb.pool());

  EXPECT_EQ(log.count("Schema sync: create_all completed"), 2);
  EXPECT_EQ(columns("mg_projects"), (std::vector<std::string>{"id", "name"}));  // never adds columns
  EXPECT_FALSE(index_exists("ix_mg_projects_name"));
  EXPECT_EQ(columns("mg_notes"), (std::vector<std::string>{"id", "body"}));
  EXPECT_TRUE(index_exists("ix_mg_notes_body"));
  EXPECT_EQ(columns("settings"), (std::vector<std::string>{"key", "value"}));
  auto s = tdb.session();
  EXPECT_EQ(s.query_value("SELECT name FROM mg_projects")->as_text(), "kept");
}

TEST_F(MigrationsTest, AddsAMissingColumnOnceAndLogsIt) {
  tables.add("mg_tasks", "MgTask",
             "CREATE TABLE mg_tasks (id INTEGER PRIMARY KEY, title TEXT, status VARCHAR(20) NOT NULL DEFAULT 'new')");
  tables.add("mg_epics", "MgEpic",
             "CREATE TABLE mg_epics (id INTEGER PRIMARY KEY, title TEXT, status VARCHAR(20) NOT NULL DEFAULT 'new')");
  old_layout({"CREATE TABLE mg_epics (id INTEGER PRIMARY KEY, title TEXT)",
              "CREATE TABLE mg_tasks (id INTEGER PRIMARY KEY, title TEXT)",
              "INSERT INTO mg_tasks (title) VALUES ('old')"});
  // {table} is filled in for each listed table, so one entry alters both. The default is
  // essential: SQLite refuses to add a NOT NULL column without one, and the existing row then
  // reads as 'new'. The second run finds the columns present, so each is logged once.
  add(addition("k", {"mg_epics", "mg_tasks"},
               {{"status", "ALTER TABLE {table} ADD COLUMN status VARCHAR(20) NOT NULL DEFAULT 'new'"}}));
  LogLines log;
  db::run_migrations(tdb.pool());
  db::run_migrations(tdb.pool());

  EXPECT_EQ(log.count("Schema sync: added mg_epics.status"), 1);
  EXPECT_EQ(log.count("Schema sync: added mg_tasks.status"), 1);
  EXPECT_EQ(columns("mg_tasks"), (std::vector<std::string>{"id", "title", "status"}));
  auto s = tdb.session();
  EXPECT_EQ(s.query_value("SELECT status FROM mg_tasks")->as_text(), "new");
}

TEST_F(MigrationsTest, AHalfAppliedAdditionCompletesOnTheNextStart) {
  tables.add("mg_scenarios", "MgScenario",
             "CREATE TABLE mg_scenarios (id INTEGER PRIMARY KEY, is_demo BOOLEAN NOT NULL DEFAULT 0)");
  // The column made it, the index did not.
  old_layout({"CREATE TABLE mg_scenarios (id INTEGER PRIMARY KEY)",
              "ALTER TABLE mg_scenarios ADD COLUMN is_demo BOOLEAN NOT NULL DEFAULT 0"});
  // The column is present, so the ALTER is skipped and nothing is logged, yet the post statement
  // still runs; IF NOT EXISTS makes that repeatable. The index is partial: many rows may have
  // is_demo = 0, but only one may have 1.
  add(addition("l", {"mg_scenarios"},
               {{"is_demo", "ALTER TABLE mg_scenarios ADD COLUMN is_demo BOOLEAN NOT NULL DEFAULT 0"}},
               {"CREATE UNIQUE INDEX IF NOT EXISTS ux_mg_single_demo ON mg_scenarios (is_demo) WHERE is_demo = 1"}));
  LogLines log;
  db::run_migrations(tdb.pool());
  EXPECT_TRUE(index_exists("ux_mg_single_demo"));
  EXPECT_EQ(log.count("Schema sync: added mg_scenarios.is_demo"), 0);
}

TEST_F(MigrationsTest, AMissingTableIsSkippedOnlyWhereTheAdditionSaysSo) {
  add(addition("g", {"mg_absent"}, {{"extra", "ALTER TABLE mg_absent ADD COLUMN extra TEXT"}}, {}, true));
  EXPECT_NO_THROW(db::run_migrations(tdb.pool()));
  // Without the skip flag the missing table is an error that reaches the caller.
  add(addition("h", {"mg_absent"}, {{"extra", "ALTER TABLE mg_absent ADD COLUMN extra TEXT"}}));
  EXPECT_THROW(db::run_migrations(tdb.pool()), db::DbError);
}

TEST_F(MigrationsTest, RepairsRunOnceAndOnlyWhenTheirTablesExist) {
  tables.add("mg_rows", "MgRow", "CREATE TABLE mg_rows (id INTEGER PRIMARY KEY, v INTEGER)");
  int runs = 0, guarded_runs = 0;
  add(repair("3", "_mg_repair_v1", [&](db::Pool& pool) {
    ++runs;
    db::Session s(pool);
    db::UntrackedScope untracked(s);
    s.exec("UPDATE mg_rows SET v = 0 WHERE v < 0");
    // Sharing the update's transaction means both are kept or neither is. The marker stops the
    // second run from calling the body again, so runs stays at 1.
    db::write_marker(s, "_mg_repair_v1", "1");
    s.commit();
  }));
  // The guard table is missing, so the body is not called and no marker claims that the repair was
  // done.
  add(repair("4", "_mg_guarded_v1", [&](db::Pool&) { ++guarded_runs; }, {"mg_absent"}));
  db::run_migrations(tdb.pool());
  db::run_migrations(tdb.pool());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(guarded_runs, 0);
  auto s = tdb.session();
  EXPECT_TRUE(db::has_marker(s, "_mg_repair_v1"));
  EXPECT_FALSE(db::has_marker(s, "_mg_guarded_v1"));
}

TEST_F(MigrationsTest, AFailedRepairLeavesNoMarkerAndFailsTheStartOnlyWithoutAHandler) {
  auto failing = [](db::Pool& pool) {
    db::Session s(pool);
    // Never committed: the throw unwinds the session, which discards the marker, so the next start
    // tries again.
    db::write_marker(s, "_mg_failing_v1", "1");
    throw std::runtime_error("broken");
  };
  add(repair("4", "_mg_failing_v1", failing, {}, "Data repair: mg failed — will retry on next startup"));
  LogLines log;
  EXPECT_NO_THROW(db::run_migrations(tdb.pool()));
  EXPECT_EQ(log.count_first_lines("Data repair: mg failed — will retry on next startup"), 1);
  {
    auto s = tdb.session();
    EXPECT_FALSE(db::has_marker(s, "_mg_failing_v1"));
  }
  add(repair("4", "_mg_failing_v1", failing));
  EXPECT_THROW(db::run_migrations(tdb.pool()), std::runtime_error);
}

TEST_F(MigrationsTest, MarkerUpsertIsInvisibleToRecorders) {
  // Creates the settings table that write_marker needs, before the recorder is registered, so that
  // the migration's own writes cannot reach it.
  db::run_migrations(tdb.pool());
  auto recorder = std::make_shared<qvtest::CollectingRecorder>();
  qvtest::ScopedRecorder registration(recorder);
  auto s = tdb.session();
  db::write_marker(s, "_mg_marker", "pending");
  db::write_marker(s, "_mg_marker", "2024-01-01T00:00:00");
  s.commit();
  EXPECT_TRUE(recorder->windows.empty());
  EXPECT_EQ(s.query_value("SELECT value FROM settings WHERE key = '_mg_marker'")->as_text(), "2024-01-01T00:00:00");
}

}  // namespace
