// The scenario service against a real database: names, colours, partial updates, and a delete
// that takes the whole plan without handing its rows to the recorders.
#include "planning/scenarios.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/context.h"
#include "db/migrations.h"
#include "model/tables.h"
#include "support/temp_db.h"

namespace {

using planning::ScenarioChanges;
using planning::ScenarioCreate;

// Runs scenario creation, update and deletion on a migrated temporary database and checks both the
// stored rows and the errors. The last two tests also install a recorder and an undo group before
// they open the session, because change capture and the undo barrier are observed through these
// while the service works. Creation shows up in the recorder and deletion does not, yet both leave
// the reason scenario_lifecycle on the group.
ScenarioCreate named(std::string name, std::string color = "#0891b2") {
  ScenarioCreate c;
  c.name = std::move(name);
  c.color = std::move(color);
  return c;
}

class ScenarioServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::register_core_tables();
    db::run_migrations(tdb.pool());
  }

  // Checks kind and message together. Only core::Error is caught, so another exception type
  // escapes and fails the test by itself. ADD_FAILURE does not end the function, it just records
  // that fn returned normally.
  template <class Fn>
  void expect_error(Fn&& fn, core::ErrorKind kind, const std::string& message) {
    try {
      fn();
      ADD_FAILURE() << "no error, expected " << message;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.kind(), kind);
      EXPECT_EQ(e.message(), message);
    }
  }

  // GoogleTest builds a new fixture object for each test, so every test starts on its own
  // database.
  qvtest::TempDb tdb;
};

TEST_F(ScenarioServiceTest, NamesAreUniqueAcrossScenariosButNotAgainstThemselves) {
  auto s = tdb.session();
  auto a = planning::create_scenario(s, named("Plan A"));
  auto b = planning::create_scenario(s, named("Plan B"));
  s.commit();

  expect_error([&] { planning::create_scenario(s, named("Plan A")); }, core::ErrorKind::BadRequest,
               "Scenario name already exists");
  // The same change is applied to both scenarios: it is refused for b, whose new name belongs to
  // a, and accepted for a, where the name found is its own.
  ScenarioChanges rename;
  rename.name = "Plan A";
  expect_error([&] { planning::update_scenario(s, b.id, rename); }, core::ErrorKind::BadRequest,
               "Scenario name already in use");
  EXPECT_EQ(planning::update_scenario(s, a.id, rename).name, "Plan A");
  // Exact comparison: another case is another name.
  EXPECT_NO_THROW(planning::create_scenario(s, named("plan a")));
  s.commit();
  // Plan A, Plan B and plan a. The refused calls ran in this same session and left no row behind.
  EXPECT_EQ(planning::list_scenarios(s).size(), 3u);
}

TEST_F(ScenarioServiceTest, PartialUpdatesChangeOnlyWhatIsGiven) {
  auto s = tdb.session();
  // The three-digit hex form is valid and stored as given, not expanded to six digits.
  ScenarioCreate in = named("Plan", "#abc");
  in.description = "first";
  auto row = planning::create_scenario(s, in);
  EXPECT_EQ(row.color, "#abc");
  EXPECT_FALSE(row.auto_snapshot_enabled);
  EXPECT_FALSE(row.is_demo);

  // Only this field is set, so name, description and colour must come through the update
  // untouched.
  ScenarioChanges snap;
  snap.auto_snapshot_enabled = true;
  auto after = planning::update_scenario(s, row.id, snap);
  EXPECT_EQ(after.name, "Plan");
  EXPECT_EQ(after.description, "first");
  EXPECT_EQ(after.color, "#abc");
  EXPECT_TRUE(after.auto_snapshot_enabled);

  // An empty description is a value and clears the text, while an unset one leaves it alone. The
  // colour uses the eight-digit hex form.
  ScenarioChanges clear;
  clear.description = "";
  clear.color = "#AABBCCDD";
  after = planning::update_scenario(s, row.id, clear);
  EXPECT_EQ(after.description, "");
  EXPECT_EQ(after.color, "#AABBCCDD");
  EXPECT_EQ(planning::get_scenario(s, row.id).color, "#AABBCCDD");

  // "#ggg" has an accepted length, so it is the digits that get it refused.
  ScenarioChanges bad;
  bad.color = "#ggg";
  expect_error([&] { planning::update_scenario(s, row.id, bad); }, core::ErrorKind::Unprocessable,
               "color must be a hex literal like #06b6d4");
  // The change itself is valid, so the error can only come from the missing row.
  expect_error([&] { planning::update_scenario(s, row.id + 100, snap); }, core::ErrorKind::NotFound, "Not found");
  expect_error([&] { planning::delete_scenario(s, row.id + 100); }, core::ErrorKind::NotFound, "Not found");
}

TEST_F(ScenarioServiceTest, DeleteRemovesEveryRowOfThePlanOutsideChangeCaptureAndBarsUndo) {
  {
    // The seed runs in its own block and is committed before the recorder is installed, so its
    // inserts cannot turn up among the recorded rows.
    auto s = tdb.session();
    s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Doomed'), (2, 'Kept')");
    s.exec(
        "INSERT INTO employees (id, name, email, scenario_id, resource_manager_id) VALUES "
        "(1, 'Ann', 'a@x', 1, NULL), (2, 'Bob', 'b@x', 1, 1), (3, 'Cy', 'c@x', 2, NULL)");
    // Ann and Bob now manage each other. No order of deleting them one at a time avoids a moment
    // when the remaining one points at a deleted row, so the delete has to cope with such a cycle.
    s.exec("UPDATE employees SET resource_manager_id = 2 WHERE id = 1");
    s.exec("INSERT INTO labels (id, name, scenario_id) VALUES (1, 'L', 1)");
    s.exec("INSERT INTO projects (id, name, scenario_id) VALUES (1, 'P', 1), (2, 'Q', 2)");
    s.exec("INSERT INTO epics (id, project_id, name) VALUES (1, 1, 'E')");
    s.exec(
        "INSERT INTO tasks (id, project_id, epic_id, name, start_date, end_date) VALUES "
        "(1, 1, 1, 'T', '2025-01-06', '2025-01-10'), (2, 2, NULL, 'U', '2025-01-06', '2025-01-10')");
    s.exec("INSERT INTO assignments (task_id, employee_id) VALUES (1, 1), (1, 2), (2, 3)");
    s.exec("INSERT INTO project_allocations (project_id, employee_id, year, month) VALUES (1, 1, 2025, 1)");
    s.exec("INSERT INTO employee_absences (employee_id, start_date, end_date) VALUES (2, '2025-02-03', '2025-02-03')");
    s.commit();
  }
  auto recorder = std::make_shared<qvtest::CollectingRecorder>();
  qvtest::ScopedRecorder scoped(recorder);
  // The test keeps its own pointer to the group, so the flag and reason set during the delete can
  // be read afterwards.
  auto group = std::make_shared<core::UndoGroup>();
  core::OperationScope scope(nullptr, group);

  auto s = tdb.session();
  planning::delete_scenario(s, 1);
  s.commit();

  // No row reaches the recorder, so undo would have nothing to rebuild the plan from. This is why
  // the group must also be marked as not undoable.
  EXPECT_TRUE(recorder->all_rows().empty());
  EXPECT_FALSE(group->undoable);
  EXPECT_EQ(group->reason, "scenario_lifecycle");
  // Tables seeded for the doomed scenario alone are counted whole; the others are narrowed to its
  // ids, because scenario 2 has rows there that must stay.
  for (const char* sql :
       {"SELECT count(*) FROM scenarios WHERE id = 1", "SELECT count(*) FROM employees WHERE id < 3",
        "SELECT count(*) FROM labels", "SELECT count(*) FROM projects WHERE id = 1", "SELECT count(*) FROM epics",
        "SELECT count(*) FROM tasks WHERE id = 1", "SELECT count(*) FROM assignments WHERE task_id = 1",
        "SELECT count(*) FROM project_allocations", "SELECT count(*) FROM employee_absences"}) {
    EXPECT_EQ(s.query_value(sql)->as_int(), 0) << sql;
  }
  // Cy's assignment belongs to the kept scenario and shows that the delete did not reach past its
  // own plan.
  EXPECT_EQ(s.query_value("SELECT count(*) FROM assignments WHERE task_id = 2")->as_int(), 1);
  EXPECT_EQ(planning::list_scenarios(s).size(), 1u);
}

TEST_F(ScenarioServiceTest, CreateIsCapturedAndMarksTheLifecycleBarrier) {
  auto recorder = std::make_shared<qvtest::CollectingRecorder>();
  qvtest::ScopedRecorder scoped(recorder);
  auto group = std::make_shared<core::UndoGroup>();
  core::OperationScope scope(nullptr, group);

  auto s = tdb.session();
  auto row = planning::create_scenario(s, named("New"));
  s.commit();

  auto rows = recorder->all_rows();
  // Exactly one recorded row: creating a scenario writes nothing else that is captured. ASSERT
  // stops the test here, as the lines below index into the list.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].table_name(), "scenarios");
  EXPECT_EQ(rows[0].kind, db::ChangeKind::New);
  EXPECT_EQ(rows[0].pk, db::Value(row.id));
  EXPECT_EQ(group->reason, "scenario_lifecycle");
}

}  // namespace
