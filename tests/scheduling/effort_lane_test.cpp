// The stored Plan lane against a real database: the project recompute with its stale-pin clean-up,
// idempotence, the delta path, the issue-actual roll-up and the writer of direct actuals.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "scheduling/effort.h"
#include "scheduling/scheduling_fixture.h"

namespace {

using namespace scheduling::effort;
using qvtest::D;

// Rows are prepared with plain SQL and the tests call the recompute functions themselves, so each
// test decides when the stored figures may change.
class EffortLane : public qvtest::SchedulingTest {
 protected:
  std::int64_t add_employee(const std::string& name) {
    s.exec("INSERT INTO employees (name, email, scenario_id) VALUES (?, ?, ?)", name, name + "@x.invalid", scenario);
    return s.last_insert_id();
  }
  // A task of the project with an estimate and assignees (weights optional, in assignee order).
  std::int64_t estimated_task(const std::string& start, const std::string& end, std::optional<double> estimate,
                              const std::vector<std::int64_t>& employees,
                              const std::vector<std::optional<double>>& weights = {}) {
    auto id = add_task("T", start, end);
    s.exec("UPDATE tasks SET estimated_pd = ? WHERE id = ?", estimate, id);
    // A weights list shorter than the employees leaves the rest at NULL; the default empty list
    // therefore means an unweighted task.
    for (std::size_t i = 0; i < employees.size(); ++i)
      s.exec("INSERT INTO assignments (task_id, employee_id, plan_weight) VALUES (?, ?, ?)", id, employees[i],
             i < weights.size() ? weights[i] : std::nullopt);
    return id;
  }
  // Writes the pin without checking it against the estimate, the dates or the assignees, which
  // lets tests create pins that the recompute has to reject.
  void pin(std::int64_t task, std::int64_t employee, int year, int month, double pd) {
    s.exec("INSERT INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (?, ?, ?, ?, ?)", task,
           employee, year, month, pd);
  }
  // Reads only the rows with week 0, where the monthly plan of the project is stored, keyed like a
  // computed contribution so that the two compare directly.
  std::map<CellKey, double> lane() {
    std::map<CellKey, double> out;
    for (const auto& r : s.query("SELECT employee_id, year, month, assignment_pd FROM project_allocations "
                                 "WHERE project_id = ? AND week = 0",
                                 project))
      out[{r.get<std::int64_t>(0), r.get<int>(1), static_cast<unsigned>(r.get<int>(2))}] = r.get<double>(3);
    return out;
  }
  std::int64_t pin_count(std::int64_t task) {
    return s.query_value("SELECT COUNT(*) FROM task_plan_overrides WHERE task_id = ?", task)->as_int();
  }
  // SQLite counts rows inserted, updated or deleted since the connection was opened, and an UPDATE
  // that stores the same value counts too. An unchanged number therefore proves that nothing was
  // written, not merely that the values match.
  std::int64_t total_changes() { return s.query_value("SELECT total_changes()")->as_int(); }
};

TEST_F(EffortLane, RecomputeWritesTheDerivedPlanAndOnlyChangedCells) {
  auto a = add_employee("Ann"), b = add_employee("Bob");
  estimated_task("2025-04-28", "2025-05-09", 10.0, {a, b});
  // A stale figure and a row of another lane: the first is corrected, neither row is deleted.
  s.exec("INSERT INTO project_allocations (project_id, employee_id, year, month, week, assignment_pd, actual_pd) "
         "VALUES (?, ?, 2025, 6, 0, 7.0, 2.0)",
         project, a);
  EXPECT_TRUE(recompute_project_assignment_pd(s, project).empty());
  // June lies outside the task, so its stale 7.0 becomes 0.0. The row has to stay because it also
  // carries an actual figure, which is checked next.
  EXPECT_EQ(lane(), (std::map<CellKey, double>{{{a, 2025, 4}, 1.5},
                                               {{a, 2025, 5}, 3.5},
                                               {{a, 2025, 6}, 0.0},
                                               {{b, 2025, 4}, 1.5},
                                               {{b, 2025, 5}, 3.5}}));
  EXPECT_EQ(s.query_value("SELECT actual_pd FROM project_allocations WHERE month = 6")->as_double(), 2.0);

  // Taken after the first recompute, which was expected to write. From here on the stored plan
  // equals the derived one.
  auto before = total_changes();
  recompute_project_assignment_pd(s, project);
  recompute_project_assignment_pd(s, project);
  EXPECT_EQ(total_changes(), before) << "a consistent project writes nothing";
}

TEST_F(EffortLane, StalePinsAreDeletedWithTheirReason) {
  // The change runs after a recompute has accepted the pin, so the reason reported can come only
  // from that change.
  struct Case {
    std::string name;
    std::function<void(std::int64_t task, std::int64_t a, std::int64_t b)> change;
    std::string reason;
  };
  // Each case starts from a pin of 8 in April against an estimate of 10. The lambdas capture this
  // to reach the fixture's session and helpers.
  const std::vector<Case> cases = {
      {"estimate lowered below the pin",
       [this](std::int64_t task, auto, auto) {
         // The pin of 8 now exceeds the whole estimate of 6.
         s.exec("UPDATE tasks SET estimated_pd = 6 WHERE id = ?", task);
       },
       "estimate_below_pinned"},
      {"pinned employee removed",
       [this](std::int64_t task, std::int64_t a, auto) {
         s.exec("DELETE FROM assignments WHERE task_id = ? AND employee_id = ?", task, a);
       },
       "assignee_removed"},
      {"task moved out of the pinned month",
       [this](std::int64_t task, auto, auto) { set_task(task, "2025-05-05", "2025-05-16"); },
       "outside_task_dates"},
      {"estimate cleared",
       [this](std::int64_t task, auto, auto) {
         s.exec("UPDATE tasks SET estimated_pd = NULL WHERE id = ?", task);
       },
       "estimate_cleared"},
      {"every remaining cell pinned while estimate is left over",
       [this](std::int64_t task, std::int64_t a, std::int64_t b) {
         // The other assignee must go first: with that person's free days still there, the
         // leftover would have somewhere to go. Once both months of the remaining one are pinned,
         // 8 + 1 covers 9 of 10 and the last 1 has no unpinned day.
         s.exec("DELETE FROM assignments WHERE task_id = ? AND employee_id = ?", task, b);
         pin(task, a, 2025, 5, 1.0);
       },
       "no_unpinned_days"},
  };
  for (const auto& c : cases) {
    // Clears the previous case, whose task would otherwise add to the same project's plan.
    s.exec("DELETE FROM tasks");
    // New employees for each case keep the cells looked up below apart from rows that earlier
    // cases left in the allocations.
    auto a = add_employee("A " + c.name), b = add_employee("B " + c.name);
    auto task = estimated_task("2025-04-28", "2025-05-09", 10.0, {a, b});
    pin(task, a, 2025, 4, 8.0);
    // Establishes that the pin is valid before the change; without it a pin that was stale from
    // the start would look like a success.
    ASSERT_TRUE(recompute_project_assignment_pd(s, project).empty()) << c.name;
    ASSERT_EQ(lane()[CellKey(a, 2025, 4)], 8.0) << c.name;
    c.change(task, a, b);
    auto cleared = recompute_project_assignment_pd(s, project);
    // Removed pins are reported once per task and employee with a count, so the case with two pins
    // still gives a single entry.
    std::int64_t expected_count = c.reason == "no_unpinned_days" ? 2 : 1;
    ASSERT_EQ(cleared.size(), 1u) << c.name;
    EXPECT_EQ(cleared[0].task_id, task) << c.name;
    EXPECT_EQ(cleared[0].employee_id, a) << c.name;
    EXPECT_EQ(cleared[0].count, expected_count) << c.name;
    EXPECT_EQ(cleared[0].reason, c.reason) << c.name;
    // The report alone is not enough: the rows must be gone from the table, or the same pins would
    // turn up again at the next recompute.
    EXPECT_EQ(pin_count(task), 0) << c.name;
  }
}

// Weights 3 and 1 split 8 into 6 and 2. Bob's pin of 3 is above his 2 and goes, though both pins
// together are only 6 of 8; Ann's 3 is within her 6 and stays.
TEST_F(EffortLane, WeightedPinAboveItsShareIsStale) {
  auto a = add_employee("Ann"), b = add_employee("Bob");
  auto task = estimated_task("2025-04-28", "2025-05-09", 8.0, {a, b}, {3.0, 1.0});
  pin(task, b, 2025, 4, 3.0);
  pin(task, a, 2025, 4, 3.0);
  auto cleared = recompute_project_assignment_pd(s, project);
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].employee_id, b);
  EXPECT_EQ(cleared[0].reason, "estimate_below_pinned");
  // The plan written by the same call already ignores the deleted pin: Bob is back at 0.2 a day,
  // giving 0.6 and 1.4, while Ann's remaining 3 falls in May.
  EXPECT_EQ(lane(), (std::map<CellKey, double>{
                        {{a, 2025, 4}, 3.0}, {{a, 2025, 5}, 3.0}, {{b, 2025, 4}, 0.6}, {{b, 2025, 5}, 1.4}}));
}

TEST_F(EffortLane, DeltaAddsTheDifferenceAndNeverDeletes) {
  auto a = add_employee("Ann");
  s.exec("INSERT INTO project_allocations (project_id, employee_id, year, month, week, assignment_pd) "
         "VALUES (?, ?, 2025, 4, 0, 2.0)",
         project, a);
  // The arguments are the old and the new contribution, and their difference is added to what is
  // stored. April goes 2.0 - 2.0 = 0.0 and keeps its row, May is created with 1.25, and June gets
  // a row whose 0.004 is rounded to 0.0.
  apply_contribution_change(s, project, {{{a, 2025, 4}, 2.0}}, {{{a, 2025, 5}, 1.25}, {{a, 2025, 6}, 0.004}});
  EXPECT_EQ(lane(), (std::map<CellKey, double>{{{a, 2025, 4}, 0.0}, {{a, 2025, 5}, 1.25}, {{a, 2025, 6}, 0.0}}));
  auto before = total_changes();
  // Old and new are equal, so nothing is written, although the stored 1.25 differs from the 1.0
  // named here. This path trusts its arguments and does not correct a stored figure; that is the
  // job of the recompute.
  apply_contribution_change(s, project, {{{a, 2025, 5}, 1.0}}, {{{a, 2025, 5}, 1.0}});
  EXPECT_EQ(total_changes(), before);
}

TEST_F(EffortLane, IssueActualRollUpKeepsTheDirectPart) {
  auto a = add_employee("Ann");
  auto task = estimated_task("2025-05-05", "2025-05-09", 5.0, {a});
  s.exec("INSERT INTO project_allocations (project_id, employee_id, year, month, week, actual_pd) "
         "VALUES (?, ?, 2025, 5, 0, 3.0)",
         project, a);
  s.exec("INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (?, ?, 2025, 5, 1.5)", task, a);
  // June has no allocation row yet and lies outside the task's dates, yet its actual must still be
  // rolled up into a new row.
  s.exec("INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (?, ?, 2025, 6, 0.25)", task, a);
  // The stored total holds a direct part and an issue part. May had 3.0 entered directly, so
  // adding 1.5 from the task makes 4.5, of which 1.5 is recorded as the issue part.
  recompute_project_issue_actuals(s, project);
  // Looks a row up by month alone, which is enough because this test has one employee and one
  // project. The row must exist, as the result is dereferenced unchecked.
  auto row = [&](int month) {
    auto r = s.query_one("SELECT id, actual_pd, issue_actual_pd FROM project_allocations WHERE month = ?", month);
    return std::make_tuple(r->get<std::int64_t>(0), r->get<double>(1), r->get<double>(2));
  };
  EXPECT_EQ(std::get<1>(row(5)), 4.5);
  EXPECT_EQ(std::get<2>(row(5)), 1.5);
  EXPECT_EQ(std::get<1>(row(6)), 0.25);
  EXPECT_EQ(std::get<2>(row(6)), 0.25);

  // Replaces only the direct part and returns the new total: 2.0 plus the 1.5 from issues is 3.5.
  EXPECT_EQ(set_direct_actual(s, std::get<0>(row(5)), 2.0), 3.5);
  EXPECT_EQ(std::get<1>(row(5)), 3.5);

  // With the source rows gone the issue part drops to zero. The direct part is what remains of the
  // total, 3.5 - 1.5 = 2.0, so the old issue figure must be subtracted before it is overwritten.
  s.exec("DELETE FROM task_actuals");
  recompute_project_issue_actuals(s, project);
  EXPECT_EQ(std::get<1>(row(5)), 2.0);
  EXPECT_EQ(std::get<2>(row(5)), 0.0);
  // The June row came only from the roll-up, yet it is set to zero and not deleted.
  EXPECT_EQ(std::get<1>(row(6)), 0.0);
  // Repeating the roll-up on consistent data must write nothing, which also shows that the issue
  // part is not subtracted twice.
  auto before = total_changes();
  recompute_project_issue_actuals(s, project);
  EXPECT_EQ(total_changes(), before);
}

}  // namespace
