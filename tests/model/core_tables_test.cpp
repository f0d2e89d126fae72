// The core tables as the database enforces them: named constraints, defaults, what a delete
// takes with it, and the date rule of the row writers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/migrations.h"
#include "model/rows.h"
#include "model/rules.h"
#include "model/tables.h"
#include "support/temp_db.h"

namespace {

// Dereferences the parse result unchecked, so it takes valid ISO dates only, such as "2025-03-10".
core::Date d(const char* iso) { return *core::Date::parse(iso); }

// GoogleTest builds a new fixture object for each test, so every test starts from its own
// temporary database with the core tables in place and no rows from an earlier test.
class CoreTablesTest : public ::testing::Test {
 protected:
  // Registration has to come before the migration, which is handed only the pool and so learns of
  // the core tables from what was registered. Because this runs once per test in the same process,
  // registering the same tables repeatedly must do no harm.
  void SetUp() override {
    model::register_core_tables();
    db::run_migrations(tdb.pool());
  }

  // Opens a session of its own, so callers commit and close theirs first. The result is
  // dereferenced without a check, which holds for count(*) because that query yields a row even on
  // an empty table.
  std::int64_t count(const std::string& sql) {
    auto s = tdb.session();
    return s.query_value(sql)->as_int();
  }

  // Two scenarios; the first holds one of everything, the second a project that must survive.
  void seed() {
    // The ids are written out because the tests refer to rows by number. Parents go in before the
    // rows that point at them, and one commit at the end makes the whole set visible to later
    // sessions.
    auto s = tdb.session();
    s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Plan A'), (2, 'Plan B')");
    s.exec(
        "INSERT INTO employees (id, name, email, scenario_id, resource_manager_id) VALUES "
        "(1, 'Ann', 'ann@x', 1, NULL), (2, 'Bob', 'bob@x', 1, 1), (3, 'Cy', 'cy@x', 2, NULL)");
    // With this cycle, deleting Ann must clear the link in Bob's row, and deleting scenario 1 must
    // remove two employees that point at each other.
    s.exec("UPDATE employees SET resource_manager_id = 2 WHERE id = 1");  // they manage each other
    s.exec("INSERT INTO labels (id, name, scenario_id) VALUES (1, 'Backend', 1)");
    s.exec("INSERT INTO projects (id, name, scenario_id, manager_id) VALUES (1, 'Alpha', 1, 1), (2, 'Other', 2, 3)");
    s.exec("INSERT INTO project_labels (project_id, label_id) VALUES (1, 1)");
    // Two holders of the same label: deleting Ann leaves one row, deleting the label leaves none.
    s.exec("INSERT INTO employee_labels (employee_id, label_id) VALUES (1, 1), (2, 1)");
    s.exec("INSERT INTO epics (id, project_id, name) VALUES (1, 1, 'E1')");
    // Each task stands for one kind of link. Task 2 hangs under task 1, both sit in epic 1, task 3
    // has no epic but points at Ann through allocation_for_employee_id, and task 4 belongs to the
    // project of the other scenario. Deleting project 1 therefore leaves exactly one task.
    s.exec(
        "INSERT INTO tasks (id, project_id, epic_id, parent_id, name, start_date, end_date, "
        "allocation_for_employee_id) VALUES "
        "(1, 1, 1, NULL, 'Parent', '2025-01-06', '2025-01-10', NULL), "
        "(2, 1, 1, 1, 'Child', '2025-01-06', '2025-01-07', NULL), "
        "(3, 1, NULL, NULL, 'Alloc', '2025-01-01', '2025-12-31', 1), "
        "(4, 2, NULL, NULL, 'Elsewhere', '2025-01-01', '2025-01-02', NULL)");
    // One assignment per employee, each on a different task. The row (4, 3) is the one that
    // outlives the deletion of project 1 or scenario 1.
    s.exec("INSERT INTO assignments (task_id, employee_id) VALUES (1, 1), (2, 2), (4, 3)");
    // The week is left out and takes its default of 0, which the duplicate case in the constraint
    // test relies on.
    s.exec(
        "INSERT INTO project_allocations (project_id, employee_id, year, month) VALUES (1, 1, 2025, 1), "
        "(2, 3, 2025, 1)");
    // This row, like the actual below, hangs on both task 1 and Ann, so deleting either one has to
    // remove it.
    s.exec("INSERT INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (1, 1, 2025, 1, 2.0)");
    s.exec("INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (1, 1, 2025, 1, 1.5)");
    s.exec("INSERT INTO employee_absences (employee_id, start_date, end_date) VALUES (1, '2025-02-03', '2025-02-04')");
    s.commit();
  }

  qvtest::TempDb tdb;
};

// The cases share one database and run in order, and accepted rows are committed. Order matters:
// 'Demo 2' is refused only because 'Demo 1' is already stored.
TEST_F(CoreTablesTest, NamedConstraintsRefuseWhatThePlanForbids) {
  seed();
  struct Case {
    const char* sql;
    const char* constraint;  // nullptr: accepted
  };
  // Two plain scenarios with is_demo 0 are both accepted, so uniqueness binds only the demo rows.
  // The allocation with an explicit week 0 collides with the seeded row, while week 2 is a
  // different key. The negative pd cases use months 2 and 3, which the seed leaves free, so the
  // check constraint is the one that refuses them and not the unique one.
  const std::vector<Case> cases = {
      {"INSERT INTO scenarios (name, is_demo) VALUES ('Demo 1', 1)", nullptr},
      {"INSERT INTO scenarios (name, is_demo) VALUES ('Demo 2', 1)", "ux_scenarios_single_demo"},
      {"INSERT INTO scenarios (name, is_demo) VALUES ('Plain 1', 0)", nullptr},
      {"INSERT INTO scenarios (name, is_demo) VALUES ('Plain 2', 0)", nullptr},
      {"INSERT INTO scenarios (name) VALUES ('Plan A')", "uq_scenarios_name"},
      {"INSERT INTO assignments (task_id, employee_id) VALUES (1, 1)", "uq_assignment_task_employee"},
      {"INSERT INTO project_allocations (project_id, employee_id, year, month, week) VALUES (1, 1, 2025, 1, 0)",
       "uq_projalloc_proj_emp_ymw"},
      {"INSERT INTO project_allocations (project_id, employee_id, year, month, week) VALUES (1, 1, 2025, 1, 2)",
       nullptr},
      {"INSERT INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (1, 1, 2025, 1, 1.0)",
       "uq_task_plan_override_task_emp_ym"},
      {"INSERT INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (1, 1, 2025, 2, -0.5)",
       "ck_task_plan_override_pd_nonneg"},
      {"INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (1, 1, 2025, 1, 1.0)",
       "uq_task_actual_task_emp_ym"},
      {"INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (1, 1, 2025, 3, -1.0)",
       "ck_task_actual_pd_nonneg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // A new session per case keeps a refused statement from affecting the next one, since its
    // session ends without a commit.
    auto s = tdb.session();
    if (c.constraint == nullptr) {
      EXPECT_NO_THROW(s.exec(c.sql));
      s.commit();
      continue;
    }
    try {
      s.exec(c.sql);
      // Reached only when the insert did not throw. It records the failure without leaving the
      // test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const db::DbError& e) {
      // First rules out other database errors, such as a misspelt column, then compares the name.
      // The demo rule is a unique index, yet its name must come through the error just as a table
      // constraint's does.
      EXPECT_TRUE(e.is_constraint());
      EXPECT_EQ(e.constraint(), c.constraint);
    }
  }
}

// The inserts are raw SQL and bypass the row writers, so no writer can fill in the values checked
// here. Reading back through the mappings also shows that they cope with rows holding only the
// required columns.
TEST_F(CoreTablesTest, RowsWrittenWithRequiredColumnsOnlyGetTheDefaults) {
  auto s = tdb.session();
  // Everything happens in one session without a commit, because a session sees its own writes.
  // Each parent is inserted before its children, and the explicit id 1 is what the lookups below
  // use.
  s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'S')");
  s.exec("INSERT INTO employees (id, name, email, scenario_id) VALUES (1, 'Ann', 'a@x', 1)");
  s.exec("INSERT INTO labels (id, name) VALUES (1, 'L')");
  s.exec("INSERT INTO projects (id, name) VALUES (1, 'P')");
  s.exec("INSERT INTO epics (id, project_id, name) VALUES (1, 1, 'E')");
  s.exec(
      "INSERT INTO tasks (id, project_id, name, start_date, end_date) VALUES (1, 1, 'T', '2025-01-01', '2025-01-02')");
  s.exec("INSERT INTO assignments (id, task_id, employee_id) VALUES (1, 1, 1)");
  s.exec("INSERT INTO project_allocations (id, project_id, employee_id, year, month) VALUES (1, 1, 1, 2025, 1)");
  s.exec(
      "INSERT INTO employee_absences (id, employee_id, start_date, end_date) VALUES (1, 1, '2025-01-01', "
      "'2025-01-01')");

  auto scenario = *model::Scenario::mapping().find(s, 1);
  EXPECT_EQ(scenario.color, "#0891b2");
  EXPECT_FALSE(scenario.auto_snapshot_enabled);
  EXPECT_FALSE(scenario.is_demo);
  auto employee = *model::Employee::mapping().find(s, 1);
  EXPECT_EQ(employee.capacity, 100.0);
  EXPECT_EQ(employee.daily_rate, 0.0);
  EXPECT_EQ(model::Label::mapping().find(s, 1)->color, "#06b6d4");
  auto project = *model::Project::mapping().find(s, 1);
  EXPECT_EQ(project.color, "#0891b2");
  EXPECT_EQ(project.status, "on_track");
  EXPECT_FALSE(project.ignored);
  // Absent is kept apart from zero: budget, estimated_pd, plan_weight and preliminary_pd come back
  // empty, while planned_pd and actual_pd start at 0.0.
  EXPECT_EQ(project.budget, std::nullopt);
  auto epic = *model::Epic::mapping().find(s, 1);
  EXPECT_EQ(epic.color, "#7c3aed");
  EXPECT_EQ(epic.status, "new");
  EXPECT_EQ(epic.priority, "medium");
  EXPECT_EQ(epic.dependencies, "");
  auto task = *model::Task::mapping().find(s, 1);
  EXPECT_EQ(task.task_type, "task");
  EXPECT_EQ(task.progress, 0.0);
  EXPECT_EQ(task.status, "new");
  EXPECT_EQ(task.priority, "medium");
  EXPECT_EQ(task.estimated_pd, std::nullopt);
  auto assignment = *model::Assignment::mapping().find(s, 1);
  EXPECT_EQ(assignment.allocation, 100.0);
  EXPECT_EQ(assignment.plan_weight, std::nullopt);
  auto alloc = *model::ProjectAllocation::mapping().find(s, 1);
  // Zero instead of NULL matters for the unique key over project, employee, year, month and week:
  // SQLite treats NULLs as distinct there, so two rows without a week would not collide.
  EXPECT_EQ(alloc.week, 0);
  EXPECT_EQ(alloc.planned_pd, 0.0);
  EXPECT_EQ(alloc.actual_pd, 0.0);
  EXPECT_EQ(alloc.preliminary_pd, std::nullopt);
  EXPECT_EQ(alloc.assignment_pd, 0.0);
  EXPECT_EQ(alloc.issue_actual_pd, 0.0);
  EXPECT_EQ(model::EmployeeAbsence::mapping().find(s, 1)->kind, "vacation");
}

// What survives a delete, observed through the database after each kind of delete.
TEST_F(CoreTablesTest, DeletesTakeWhatTheyHoldAndUnlinkTheRest) {
  struct Case {
    const char* name;
    const char* delete_sql;
    // Counts of 0 show what went with the deleted row. The other counts show what had to stay,
    // either untouched or with its link set to NULL.
    std::vector<std::pair<const char*, std::int64_t>> counts;  // query → expected count
  };
  // The numbers follow from the seed. Deleting Ann leaves all 4 tasks because task 3 only loses
  // its link to her. Deleting scenario 1 takes Ann, Bob and project 1, and with the project tasks
  // 1 to 3, which leaves one employee, one project, one task, one assignment and one allocation,
  // all from scenario 2.
  const std::vector<Case> cases = {
      {"employee",
       "DELETE FROM employees WHERE id = 1",
       {{"SELECT count(*) FROM assignments WHERE employee_id = 1", 0},
        {"SELECT count(*) FROM project_allocations WHERE employee_id = 1", 0},
        {"SELECT count(*) FROM employee_absences", 0},
        {"SELECT count(*) FROM task_plan_overrides", 0},
        {"SELECT count(*) FROM task_actuals", 0},
        {"SELECT count(*) FROM employee_labels WHERE employee_id = 1", 0},
        {"SELECT count(*) FROM employee_labels", 1},
        {"SELECT count(*) FROM employees WHERE id = 2 AND resource_manager_id IS NULL", 1},
        {"SELECT count(*) FROM projects WHERE id = 1 AND manager_id IS NULL", 1},
        {"SELECT count(*) FROM tasks WHERE id = 3 AND allocation_for_employee_id IS NULL", 1},
        {"SELECT count(*) FROM tasks", 4}}},
      {"label",
       "DELETE FROM labels WHERE id = 1",
       {{"SELECT count(*) FROM project_labels", 0},
        {"SELECT count(*) FROM employee_labels", 0},
        {"SELECT count(*) FROM projects", 2},
        {"SELECT count(*) FROM employees", 3}}},
      {"project",
       "DELETE FROM projects WHERE id = 1",
       {{"SELECT count(*) FROM epics", 0},
        {"SELECT count(*) FROM tasks", 1},
        {"SELECT count(*) FROM assignments", 1},
        {"SELECT count(*) FROM project_allocations", 1},
        {"SELECT count(*) FROM project_labels", 0},
        {"SELECT count(*) FROM task_plan_overrides", 0},
        {"SELECT count(*) FROM labels", 1},
        {"SELECT count(*) FROM employees", 3}}},
      {"epic",
       "DELETE FROM epics WHERE id = 1",
       {{"SELECT count(*) FROM tasks", 4}, {"SELECT count(*) FROM tasks WHERE epic_id IS NOT NULL", 0}}},
      {"parent task",
       "DELETE FROM tasks WHERE id = 1",
       {{"SELECT count(*) FROM tasks WHERE id = 2 AND parent_id IS NULL", 1},
        {"SELECT count(*) FROM assignments WHERE task_id = 1", 0},
        {"SELECT count(*) FROM task_plan_overrides", 0},
        {"SELECT count(*) FROM task_actuals", 0},
        {"SELECT count(*) FROM assignments", 2}}},
      {"scenario",
       "DELETE FROM scenarios WHERE id = 1",
       {{"SELECT count(*) FROM employees", 1},
        {"SELECT count(*) FROM labels", 0},
        {"SELECT count(*) FROM projects", 1},
        {"SELECT count(*) FROM tasks", 1},
        {"SELECT count(*) FROM assignments", 1},
        {"SELECT count(*) FROM project_allocations", 1},
        {"SELECT count(*) FROM employee_absences", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto s = tdb.session();
      // Empties the database so that seed can insert the same ids again; on the first round there
      // is nothing to remove. Tables not listed, such as assignments and project_labels, are
      // emptied by the cascades from their parents.
      for (const char* t : {"scenarios", "employees", "labels", "projects", "epics", "tasks", "employee_absences"}) {
        s.exec(std::string("DELETE FROM ") + t);
      }
      s.commit();
    }
    seed();
    {
      // The block commits and closes this session before count opens new ones.
      auto s = tdb.session();
      s.exec(c.delete_sql);
      s.commit();
    }
    for (const auto& [sql, expected] : c.counts) EXPECT_EQ(count(sql), expected) << sql;
  }
}

// One session serves all the steps, so this also shows that a refused write leaves the session
// usable for the next one.
TEST_F(CoreTablesTest, WritersRefuseAnEndBeforeTheStartWithTheFixedSentence) {
  auto s = tdb.session();
  s.exec("INSERT INTO projects (id, name) VALUES (1, 'P')");
  // The whole sentence is compared, with both dates in ISO form, so a change in wording has to be
  // made here too.
  const std::string refusal =
      "end_date (2025-03-01) is before start_date (2025-03-10). The system does not allow this. Either swap the "
      "dates, pick different ones, or ask the user which date should change.";

  model::Project p;
  p.name = "Backwards";
  p.start_date = d("2025-03-10");
  p.end_date = d("2025-03-01");
  try {
    model::Project::mapping().insert(s, p);
    ADD_FAILURE() << "accepted";
  } catch (const model::DateRuleError& e) {
    EXPECT_EQ(e.message(), refusal);
    EXPECT_EQ(e.kind(), core::ErrorKind::Unprocessable);
  }
  p.end_date.reset();  // an open end is fine
  EXPECT_NO_THROW(model::Project::mapping().insert(s, p));

  model::Epic e;
  e.project_id = 1;
  e.name = "E";
  // Start and end on the same day are accepted; only an end strictly before the start is refused.
  e.start_date = d("2025-03-10");
  e.end_date = d("2025-03-10");
  model::Epic::mapping().insert(s, e);
  e.end_date = d("2025-03-01");
  // The test never sets e.id, so insert must have filled it in for this update and the lookup
  // below to reach the row. The lookup then proves that the refused update wrote nothing.
  EXPECT_THROW(model::Epic::mapping().update(s, e), model::DateRuleError);
  EXPECT_EQ(model::Epic::mapping().find(s, e.id)->end_date, d("2025-03-10"));

  // A task moved a week earlier: only the final pair counts.
  model::Task t;
  t.project_id = 1;
  t.name = "T";
  t.start_date = d("2025-03-10");
  t.end_date = d("2025-03-14");
  model::Task::mapping().insert(s, t);
  // The new end, 7 March, lies before the stored start, 10 March. Checking one new date against
  // the stored other one would refuse this move, so the rule has to look at the two new dates
  // together.
  t.start_date = d("2025-03-03");
  t.end_date = d("2025-03-07");
  EXPECT_NO_THROW(model::Task::mapping().update(s, t));
  t.end_date = d("2025-03-01");
  EXPECT_THROW(model::Task::mapping().update(s, t), model::DateRuleError);
  // The stored dates are those of the accepted move, not the end of 1 March that was refused after
  // it.
  auto stored = *model::Task::mapping().find(s, t.id);
  EXPECT_EQ(stored.start_date, d("2025-03-03"));
  EXPECT_EQ(stored.end_date, d("2025-03-07"));
}

// The accepted samples have 3, 4, 6 or 8 digits in either letter case. The refused ones include 2
// and 9 digits, a missing hash and a blank at either end, so the whole string must match and
// nothing is trimmed.
TEST(HexColorRule, AcceptsThreeToEightHexDigitsAfterAHash) {
  for (const char* ok : {"#abc", "#ABC", "#aabbccdd", "#06b6d4", "#0891B2", "#abcd"})
    EXPECT_TRUE(model::is_hex_color(ok)) << ok;
  for (const char* bad : {"abc", "#ggg", "#abcdefabc", "#ab", "", "#", " #abc", "#abc ", "06b6d4"})
    EXPECT_FALSE(model::is_hex_color(bad)) << bad;
}

}  // namespace
