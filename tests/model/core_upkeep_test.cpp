// A database written by an earlier layout, brought up to date by one start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/migrations.h"
#include "model/gantt_filters.h"
#include "model/tables.h"
#include "support/temp_db.h"

namespace {

// Every test gets a new fixture and so a new, empty database. A test first writes the tables an
// older file would have, then calls run_migrations, which stands for one start of the program.
class CoreUpkeepTest : public ::testing::Test {
 protected:
  // Registering creates no tables yet, which leaves the names free for a test to create them in
  // their old form. It has to happen before run_migrations, which works from what is registered.
  void SetUp() override {
    model::register_core_tables();
    model::register_core_upkeep();
  }

  // All statements share one session and one commit. If one throws, the commit is not reached and
  // the test fails there.
  void raw(const std::vector<std::string>& sql) {
    auto s = tdb.session();
    db::UntrackedScope untracked(s);
    for (const auto& q : sql) s.exec(q);
    s.commit();
  }
  bool has_column(const std::string& table, const std::string& column) {
    auto s = tdb.session();
    auto cols = db::live_columns(s, table);
    return std::find(cols.begin(), cols.end(), column) != cols.end();
  }
  bool has_index(const std::string& name) {
    auto s = tdb.session();
    return s.query_one("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", name).has_value();
  }
  // A query that finds no row gives a default value instead of an error. Each call opens its own
  // session, so it sees only what earlier sessions have committed.
  db::Value value(const std::string& sql) {
    auto s = tdb.session();
    return s.query_value(sql).value_or(db::Value());
  }

  // The layout before budgets, issue status and priority, plan weights, the demo flag, allocation
  // tasks and the derived lanes.
  void old_layout() {
    // Parents come before children, so that the inserted rows find the rows they refer to. The ids
    // are plain primary keys without AUTOINCREMENT. Project 2, epic 1 and task 1 end before they
    // start, the milestone spans a week, and epic 3 has no start; the rows named Fine and Kept are
    // the controls that repairs must not touch. Allocations have no unique rule here, so two rows
    // for one cell are possible.
    raw({"CREATE TABLE settings (key VARCHAR(50) NOT NULL PRIMARY KEY, value VARCHAR(500) NOT NULL)",
         "CREATE TABLE scenarios (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(100) NOT NULL UNIQUE, "
         "description TEXT, color VARCHAR(20), auto_snapshot_enabled BOOLEAN NOT NULL DEFAULT 0)",
         "CREATE TABLE employees (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(100) NOT NULL, email VARCHAR(120) "
         "NOT NULL, role VARCHAR(100), capacity FLOAT, daily_rate FLOAT, scenario_id INTEGER REFERENCES scenarios(id) "
         "ON DELETE CASCADE, resource_manager_id INTEGER REFERENCES employees(id) ON DELETE SET NULL)",
         "CREATE TABLE projects (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(100) NOT NULL, description TEXT, "
         "color VARCHAR(20), status VARCHAR(20), ignored BOOLEAN NOT NULL DEFAULT 0, start_date DATE, end_date DATE, "
         "scenario_id INTEGER REFERENCES scenarios(id) ON DELETE CASCADE, manager_id INTEGER REFERENCES "
         "employees(id) ON DELETE SET NULL)",
         "CREATE TABLE epics (id INTEGER NOT NULL PRIMARY KEY, project_id INTEGER NOT NULL REFERENCES projects(id) "
         "ON DELETE CASCADE, name VARCHAR(100) NOT NULL, description TEXT, color VARCHAR(20), sort_order INTEGER NOT "
         "NULL DEFAULT 0, spent_pd FLOAT, start_date DATE, end_date DATE, dependencies TEXT)",
         "CREATE TABLE tasks (id INTEGER NOT NULL PRIMARY KEY, project_id INTEGER NOT NULL REFERENCES projects(id) "
         "ON DELETE CASCADE, epic_id INTEGER REFERENCES epics(id) ON DELETE SET NULL, parent_id INTEGER REFERENCES "
         "tasks(id) ON DELETE SET NULL, name VARCHAR(100) NOT NULL, task_type VARCHAR(20), start_date DATE NOT NULL, "
         "end_date DATE NOT NULL, progress FLOAT, dependencies TEXT, sort_order INTEGER NOT NULL DEFAULT 0)",
         "CREATE TABLE assignments (id INTEGER NOT NULL PRIMARY KEY, task_id INTEGER NOT NULL REFERENCES tasks(id) "
         "ON DELETE CASCADE, employee_id INTEGER NOT NULL REFERENCES employees(id) ON DELETE CASCADE, allocation "
         "FLOAT, CONSTRAINT uq_assignment_task_employee UNIQUE (task_id, employee_id))",
         "CREATE TABLE project_allocations (id INTEGER NOT NULL PRIMARY KEY, project_id INTEGER NOT NULL REFERENCES "
         "projects(id) ON DELETE CASCADE, employee_id INTEGER REFERENCES employees(id) ON DELETE CASCADE, year "
         "INTEGER NOT NULL, month INTEGER NOT NULL, week INTEGER NOT NULL DEFAULT 0, planned_pd FLOAT, actual_pd "
         "FLOAT, preliminary_pd FLOAT)",
         "INSERT INTO scenarios (id, name) VALUES (1, 'Old plan')",
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (1, 'Ann', 'ann@x', 1)",
         "INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES "
         "(1, 'Kept', 1, '2025-01-01', '2025-02-01'), (2, 'Backwards', 1, '2025-05-01', '2025-04-01')",
         "INSERT INTO epics (id, project_id, name, start_date, end_date) VALUES "
         "(1, 1, 'Backwards', '2025-03-10', '2025-03-01'), (2, 1, 'Fine', '2025-03-01', '2025-03-10'), "
         "(3, 1, 'Open', NULL, '2025-03-01')",
         "INSERT INTO tasks (id, project_id, name, task_type, start_date, end_date) VALUES "
         "(1, 1, 'Backwards', 'task', '2025-01-10', '2025-01-06'), "
         "(2, 1, 'Launch', 'milestone', '2025-01-10', '2025-01-17'), "
         "(3, 1, 'Fine', 'task', '2025-01-06', '2025-01-10')",
         "INSERT INTO assignments (id, task_id, employee_id, allocation) VALUES (1, 1, 1, 50.0)",
         "INSERT INTO project_allocations (id, project_id, employee_id, year, month, planned_pd) VALUES "
         "(1, 1, 1, 2025, 1, 3.0)"});
  }

  qvtest::TempDb tdb;
};

TEST_F(CoreUpkeepTest, OldLayoutGainsEveryColumnWithItsDefaults) {
  old_layout();
  db::run_migrations(tdb.pool());

  struct Col {
    const char* table;
    const char* column;
  };
  // Every pair listed is absent from the tables old_layout creates, so finding it proves that the
  // start added it.
  for (const auto& c : std::vector<Col>{{"epics", "estimated_pd"},
                                        {"tasks", "estimated_pd"},
                                        {"project_allocations", "assignment_pd"},
                                        {"projects", "budget"},
                                        {"epics", "status"},
                                        {"epics", "priority"},
                                        {"tasks", "status"},
                                        {"tasks", "priority"},
                                        {"scenarios", "is_demo"},
                                        {"tasks", "allocation_for_employee_id"},
                                        {"assignments", "plan_weight"},
                                        {"project_allocations", "issue_actual_pd"}}) {
    EXPECT_TRUE(has_column(c.table, c.column)) << c.table << "." << c.column;
  }
  EXPECT_TRUE(has_index("ux_scenarios_single_demo"));
  EXPECT_TRUE(has_index("ix_tasks_allocation_for_employee_id"));

  // Three epics and three tasks existed before the columns did, so a count of 3 means that all the
  // old rows got the defaults.
  EXPECT_EQ(value("SELECT count(*) FROM epics WHERE status = 'new' AND priority = 'medium'").as_int(), 3);
  EXPECT_EQ(value("SELECT count(*) FROM tasks WHERE status = 'new' AND priority = 'medium'").as_int(), 3);
  // Budget and plan weight have no default: old rows keep null, which stays distinct from an
  // entered zero. The two new day counts and the demo flag start at 0 instead.
  EXPECT_EQ(value("SELECT count(*) FROM projects WHERE budget IS NULL").as_int(), 2);
  EXPECT_TRUE(value("SELECT plan_weight FROM assignments WHERE id = 1").is_null());
  EXPECT_EQ(value("SELECT is_demo FROM scenarios WHERE id = 1").as_int(), 0);
  EXPECT_EQ(value("SELECT assignment_pd FROM project_allocations WHERE id = 1").as_double(), 0.0);
  EXPECT_EQ(value("SELECT issue_actual_pd FROM project_allocations WHERE id = 1").as_double(), 0.0);
  // A value that was already there must come through unchanged next to the new columns.
  EXPECT_EQ(value("SELECT planned_pd FROM project_allocations WHERE id = 1").as_double(), 3.0);
  // The foreign key added with the column is live: deleting the employee clears the link.
  {
    // The session ends with this block, after its commit, and the check below reads through a new
    // one. Task 3 itself must survive; only its link to the employee goes.
    auto s = tdb.session();
    s.exec("UPDATE tasks SET allocation_for_employee_id = 1 WHERE id = 3");
    s.exec("DELETE FROM employees WHERE id = 1");
    s.commit();
  }
  EXPECT_TRUE(value("SELECT allocation_for_employee_id FROM tasks WHERE id = 3").is_null());
}

TEST_F(CoreUpkeepTest, DateRepairsRunOnceAndLeaveTheirMarker) {
  old_layout();
  db::run_migrations(tdb.pool());

  // The end, 6 January, lay before the start, 10 January, so it is raised to the start. The start
  // date is what the repair relies on.
  EXPECT_EQ(value("SELECT end_date FROM tasks WHERE id = 1").as_text(), "2025-01-10");
  EXPECT_EQ(value("SELECT end_date FROM tasks WHERE id = 2").as_text(), "2025-01-10");  // milestone: one date
  // Already in order, from 6 to 10 January, so it is left alone.
  EXPECT_EQ(value("SELECT end_date FROM tasks WHERE id = 3").as_text(), "2025-01-10");
  EXPECT_EQ(value("SELECT end_date FROM epics WHERE id = 1").as_text(), "2025-03-10");
  EXPECT_EQ(value("SELECT end_date FROM epics WHERE id = 2").as_text(), "2025-03-10");
  // Without a start date there is nothing to compare the end with, so it stays.
  EXPECT_EQ(value("SELECT end_date FROM epics WHERE id = 3").as_text(), "2025-03-01");
  EXPECT_EQ(value("SELECT end_date FROM projects WHERE id = 2").as_text(), "2025-05-01");
  EXPECT_EQ(value("SELECT end_date FROM projects WHERE id = 1").as_text(), "2025-02-01");
  // This settings row is what tells a later start that the repairs are done.
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = '_date_repairs_v1'").as_text(), "1");

  // Epic 2 starts on 1 March, so this puts its end before its start again. The second start finds
  // the marker and leaves the row as it is, which shows that the repair does not run each time.
  raw({"UPDATE epics SET end_date = '2025-02-01' WHERE id = 2"});
  db::run_migrations(tdb.pool());
  EXPECT_EQ(value("SELECT end_date FROM epics WHERE id = 2").as_text(), "2025-02-01");
}

TEST_F(CoreUpkeepTest, HalfAppliedDemoFlagGetsItsIndexOnTheNextStart) {
  // The column is already there and only its index is missing, as after a start that stopped
  // between the two steps. The index must therefore not depend on the column having just been
  // added.
  raw(
      {"CREATE TABLE scenarios (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(100) NOT NULL, description TEXT, "
       "color VARCHAR(20), auto_snapshot_enabled BOOLEAN NOT NULL DEFAULT 0, is_demo BOOLEAN NOT NULL DEFAULT 0)"});
  // Makes sure the index is really missing beforehand, or the check after the start would prove
  // nothing.
  EXPECT_FALSE(has_index("ux_scenarios_single_demo"));
  db::run_migrations(tdb.pool());
  EXPECT_TRUE(has_index("ux_scenarios_single_demo"));
}

TEST_F(CoreUpkeepTest, SavedFiltersFromBeforeTheirViewBecomeGanttFilters) {
  // The filter tables are registered in this test alone; the other tests run without them.
  model::register_gantt_filter_tables();
  model::register_gantt_filter_upkeep();
  // Must come before the filter table is filled, because the saved filter refers to scenario 1.
  old_layout();
  // This form of the table has no view column, so the saved row cannot say which view it belongs
  // to.
  raw({"CREATE TABLE gantt_saved_filters (id INTEGER NOT NULL PRIMARY KEY, scenario_id INTEGER NOT NULL REFERENCES "
       "scenarios (id) ON DELETE CASCADE, name VARCHAR(100) NOT NULL, tags_json TEXT NOT NULL DEFAULT '[]', text TEXT "
       "NOT NULL DEFAULT '', created_at DATETIME NOT NULL)",
       "INSERT INTO gantt_saved_filters (id, scenario_id, name, created_at) VALUES (1, 1, 'Sprint', "
       "'2025-01-01 00:00:00.000000')"});
  db::run_migrations(tdb.pool());

  auto s = tdb.session();
  // Reads through the model's own query, narrowed to one view. The old row is found only if the
  // start gave it the view "gantt".
  auto gantt = model::gantt_filters::of_scenario(s, 1, std::string_view("gantt"));
  ASSERT_EQ(gantt.size(), 1u);
  EXPECT_EQ(gantt[0].name, "Sprint");
  EXPECT_EQ(gantt[0].view, "gantt");
}

// Files from before ids were handed out AUTOINCREMENT gave the highest deleted id to the next
// row. After one start their tables never do, and every row, link, index and delete rule is kept.
TEST_F(CoreUpkeepTest, OldTablesStopHandingOutTheIdsOfDeletedRows) {
  old_layout();
  // Sets up what a rebuild could lose: an index made by hand, a link from task 1 to the higher id
  // 3, and a second assignment. Task 4 holds the highest id and is deleted later to test whether
  // that id comes back.
  raw({"CREATE INDEX ix_tasks_name_old ON tasks (name)",
       "UPDATE tasks SET parent_id = 3 WHERE id = 1",
       "INSERT INTO tasks (id, project_id, name, task_type, start_date, end_date) VALUES "
       "(4, 1, 'Last', 'task', '2025-01-06', '2025-01-10')",
       "INSERT INTO assignments (id, task_id, employee_id, allocation) VALUES (2, 3, 1, 100.0)"});
  db::run_migrations(tdb.pool());

  // SQLite keeps the text of each table's CREATE statement, so the keyword there shows that the
  // table was really rebuilt. An existing table cannot be given it by ALTER TABLE.
  for (const char* t : {"scenarios", "employees", "projects", "epics", "tasks", "assignments", "project_allocations"})
    EXPECT_NE(value(std::string("SELECT sql FROM sqlite_master WHERE name = '") + t + "'").as_text().find("AUTOINCREMENT"),
              std::string::npos)
        << t;
  // No working table may be left behind. In LIKE an underscore matches any single character, so
  // the pattern is slightly wider than the literal prefix.
  EXPECT_EQ(value("SELECT count(*) FROM sqlite_master WHERE name LIKE '_rebuild_%'").as_int(), 0);
  // The first index exists only in the old file and has to be carried over; the next two are not
  // in the old layout and come from the start.
  EXPECT_TRUE(has_index("ix_tasks_name_old"));
  EXPECT_TRUE(has_index("ix_tasks_parent_id"));
  EXPECT_TRUE(has_index("ix_tasks_allocation_for_employee_id"));
  // SQLite returns one row here for each broken reference in the database, so 0 means that every
  // link still finds its parent.
  EXPECT_EQ(value("SELECT count(*) FROM pragma_foreign_key_check").as_int(), 0);

  // Rows, their ids and the links between them came through.
  EXPECT_EQ(value("SELECT group_concat(id) FROM (SELECT id FROM tasks ORDER BY id)").as_text(), "1,2,3,4");
  EXPECT_EQ(value("SELECT parent_id FROM tasks WHERE id = 1").as_int(), 3);
  EXPECT_EQ(value("SELECT count(*) FROM assignments").as_int(), 2);
  EXPECT_EQ(value("SELECT status FROM tasks WHERE id = 4").as_text(), "new");

  {
    auto s = tdb.session();
    // With a plain primary key the next id is the highest one present plus one, so deleting 4
    // would hand out 4 again. AUTOINCREMENT remembers the highest id ever used, and the new task
    // gets 5.
    s.exec("DELETE FROM tasks WHERE id = 4");
    s.exec("INSERT INTO tasks (project_id, name, start_date, end_date) VALUES (1, 'New', '2025-01-06', '2025-01-10')");
    s.commit();
  }
  EXPECT_EQ(value("SELECT id FROM tasks WHERE name = 'New'").as_int(), 5);

  // The delete rules still hold in both directions: a deleted task takes its assignments and
  // frees its sub-tasks; a deleted project takes its tasks.
  {
    auto s = tdb.session();
    // Task 3 has both kinds of dependants: assignment 2, which is deleted with it, and sub-task 1,
    // which stays and loses its parent.
    s.exec("DELETE FROM tasks WHERE id = 3");
    s.commit();
  }
  EXPECT_EQ(value("SELECT count(*) FROM assignments WHERE task_id = 3").as_int(), 0);
  EXPECT_TRUE(value("SELECT parent_id FROM tasks WHERE id = 1").is_null());
  {
    auto s = tdb.session();
    // All remaining tasks belong to project 1. Assignment 1 goes as well, although it refers only
    // to its task, so the deletion has to pass through two levels.
    s.exec("DELETE FROM projects WHERE id = 1");
    s.commit();
  }
  EXPECT_EQ(value("SELECT count(*) FROM tasks").as_int(), 0);
  EXPECT_EQ(value("SELECT count(*) FROM assignments").as_int(), 0);

  // A later start leaves the rebuilt tables and their sequence alone.
  db::run_migrations(tdb.pool());
  // Projects 1 and 2 have existed, so the new one gets id 3, which the task insert relies on.
  raw({"INSERT INTO projects (name, scenario_id) VALUES ('Again', 1)",
       "INSERT INTO tasks (project_id, name, start_date, end_date) VALUES (3, 'Next', '2025-01-06', '2025-01-10')"});
  // The tasks table was empty, so a lost sequence would start again at 1. The last id handed out
  // was 5, hence 6.
  EXPECT_EQ(value("SELECT id FROM tasks WHERE name = 'Next'").as_int(), 6);
}

// Old rows that break a rule the current definition adds (two allocation rows for one cell,
// which the oldest layout did not forbid) leave that table as it was; the start goes on, every
// other table is rebuilt, and foreign keys are on again.
TEST_F(CoreUpkeepTest, ATableWhoseOldRowsDoNotFitIsKeptAndTheStartGoesOn) {
  old_layout();
  // Same project, employee, year and month as row 1, and both take the default week 0, so the two
  // rows share one cell and differ only in id and planned days.
  raw({"INSERT INTO project_allocations (id, project_id, employee_id, year, month, planned_pd) VALUES "
       "(2, 1, 1, 2025, 1, 4.0)"});
  db::run_migrations(tdb.pool());

  // The missing keyword shows that this table still has its old definition.
  EXPECT_EQ(value("SELECT sql FROM sqlite_master WHERE name = 'project_allocations'").as_text().find("AUTOINCREMENT"),
            std::string::npos);
  // Neither duplicate was dropped or merged to make the rows fit.
  EXPECT_EQ(value("SELECT count(*) FROM project_allocations").as_int(), 2);
  // The tasks table was rebuilt all the same, so the failure stayed with the one table.
  EXPECT_NE(value("SELECT sql FROM sqlite_master WHERE name = 'tasks'").as_text().find("AUTOINCREMENT"),
            std::string::npos);
  // SQLite holds this setting per connection, and a table rebuild needs it off, since dropping a
  // parent table would otherwise trigger the delete rules of its children. It must be back on even
  // after a rebuild that failed.
  EXPECT_EQ(value("PRAGMA foreign_keys").as_int(), 1);
}

}  // namespace
