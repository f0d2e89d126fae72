// The Gantt, utilisation and portfolio read models and the shared cost and capacity figures on one
// small hand-checked scenario: Ann (rate 800, capacity 80 %, absent 2-4 June 2025) and Bob (no
// own rate, so the price per PD of 1000; capacity 0) on project Apollo, plus an ignored project.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "planning/read_models.h"
#include "scheduling/scheduling_fixture.h"

namespace {

using namespace planning;
using qvtest::D;

// Sets up one scenario through SQL and compares the planning read models with figures worked out
// by hand. The same rows feed every test, but the models draw on different sources: allocation
// rows give project costs and totals, task_actuals give the actuals of a task, and the portfolio
// goes by calendar length. Ignored projects are left out of some figures and kept in others, which
// is why the hidden project has a plan of its own. Changing a seeded number shifts expected values
// in several tests.
class ReadModels : public qvtest::SchedulingTest {
 protected:
  // The base SetUp must run first, since the inserts below use its session, scenario and project.
  void SetUp() override {
    SchedulingTest::SetUp();
    s.exec("INSERT INTO employees (name, email, scenario_id, capacity, daily_rate) VALUES "
           "('Ann', 'a@x.invalid', ?, 80, 800), ('Bob', 'b@x.invalid', ?, 0, NULL)",
           scenario, scenario);
    // Both employees come from one INSERT and last_insert_id() gives the id of the second row, so
    // Ann's is one lower.
    ann = s.last_insert_id() - 1;
    bob = ann + 1;
    s.exec("INSERT INTO employee_absences (employee_id, start_date, end_date) VALUES (?, '2025-06-02', '2025-06-04')",
           ann);
    t1 = add_task("Design", "2025-06-02", "2025-06-06");
    s.exec("UPDATE tasks SET estimated_pd = 3.25 WHERE id = ?", t1);
    s.exec("INSERT INTO assignments (task_id, employee_id) VALUES (?, ?)", t1, ann);
    t2 = add_task("Build", "2025-06-09", "2025-06-22");  // 14 calendar days, no estimate
    s.exec("INSERT INTO assignments (task_id, employee_id, allocation) VALUES (?, ?, 50)", t2, bob);
    // Halves and eighths are exact in binary, so 0.5 + 0.125 = 0.625 is a true tie when rounded to
    // two decimals.
    s.exec("INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (?, ?, 2025, 6, 0.5), "
           "(?, ?, 2025, 6, 0.125)",
           t1, ann, t1, bob);
    hidden = add_project("Hidden");
    s.exec("UPDATE projects SET ignored = 1 WHERE id = ?", hidden);
    // Ann has a monthly row (week 0) and a weekly row (week 23) on the visible project. The weekly
    // one has actuals but no plan, so a model that skipped weekly rows would lose 0.25 PD.
    s.exec("INSERT INTO project_allocations (project_id, employee_id, year, month, week, assignment_pd, actual_pd) "
           "VALUES (?, ?, 2025, 6, 0, 2.5, 1.0), (?, ?, 2025, 6, 23, 0.0, 0.25), (?, ?, 2025, 6, 0, 1.0, 0.5), "
           "(?, ?, 2025, 6, 0, 3.0, 0.0)",
           project, ann, project, ann, project, bob, hidden, ann);
  }
  std::int64_t ann = 0, bob = 0, t1 = 0, t2 = 0, hidden = 0;
};

TEST_F(ReadModels, CostsTotalsAndFreeCapacity) {
  auto costs = costs_by_project(s, scenario);
  // Plan 2.5 × 800 + 1.0 × 1000; Actual (1.0 + 0.25) × 800 + 0.5 × 1000. The weekly row counts.
  EXPECT_EQ(costs[project].plan_cost, 3000.0);
  EXPECT_EQ(costs[project].ist_cost, 1500.0);
  // Ignored projects are still costed: 3.0 PD at Ann's 800.
  EXPECT_EQ(costs[hidden].plan_cost, 2400.0);
  // The spaces around 600 must be tolerated. The setting replaces the fallback price for Bob
  // alone, as Ann has her own rate: 2.5 × 800 + 1.0 × 600 = 2600.
  s.exec("INSERT INTO settings (key, value) VALUES ('price_per_pd', ' 600 ')");
  EXPECT_EQ(costs_by_project(s, std::nullopt, project)[project].plan_cost, 2.5 * 800 + 600.0);

  auto totals = pd_totals_by_project(s, {project, hidden});
  EXPECT_EQ(totals[project].plan_pd, 3.5);
  EXPECT_EQ(totals[project].actual_pd, 1.75);

  // June 2025 has 21 workdays; Ann is away 3 of them at 80 %: 14.4 PD before Plan.
  auto free = monthly_free_capacity(s, scenario, D("2025-05-20"), D("2025-06-30"));
  ASSERT_EQ(free[ann].size(), 2u);
  EXPECT_EQ(free[ann][0].month, 5u);
  EXPECT_DOUBLE_EQ(free[ann][0].capacity_pd, 9 * 0.8);  // 20-31 May: 9 workdays
  EXPECT_DOUBLE_EQ(free[ann][1].capacity_pd, 14.4);
  EXPECT_DOUBLE_EQ(free[ann][1].plan_pd, 2.5);  // the ignored project's 3.0 is left out
  EXPECT_DOUBLE_EQ(free[ann][1].free_pd, 11.9);
  // Bob has no capacity but 1.0 PD planned, so overbooking shows as a negative figure and is not
  // cut off at zero.
  EXPECT_DOUBLE_EQ(free[bob][1].free_pd, -1.0);
  EXPECT_EQ(get_currency(s), "€");
}

TEST_F(ReadModels, GanttShowsTasksAndProjectFigures) {
  auto g = Json::parse(build_gantt(s, scenario, std::nullopt));
  ASSERT_EQ(g["tasks"].size(), 2u);
  const auto& design = g["tasks"][0];
  // The task id is sent as a string, while project_id stays a number.
  EXPECT_EQ(design["id"], std::to_string(t1));
  EXPECT_EQ(design["project_id"], project);
  EXPECT_EQ(design["pd"], 3.2);  // 3.25 ties to even
  EXPECT_EQ(design["assignees"], Json::array({"Ann"}));
  EXPECT_EQ(design["actual_pd"], 0.62);  // 0.625 ties to even
  EXPECT_EQ(design["task_type"], "task");
  // Without an estimate the effort comes from the calendar length, scaled by the assignment's
  // allocation.
  EXPECT_EQ(g["tasks"][1]["pd"], 5.0);  // 14 days × 5 / 7 × 50 %
  // A task without any actuals gives null, which keeps it apart from one with 0 booked.
  EXPECT_TRUE(g["tasks"][1]["actual_pd"].is_null());

  const auto& meta = g["project_meta"][std::to_string(project)];
  // Project actuals come from the allocation rows, 1.0 + 0.25 + 0.5 = 1.75, and are rounded to one
  // decimal, not the two used for a task.
  EXPECT_EQ(meta["actual_pd"], 1.8);
  EXPECT_EQ(meta["plan_cost"], 3000.0);
  EXPECT_EQ(meta["ist_cost"], 1500.0);
  EXPECT_TRUE(g["project_meta"].contains(std::to_string(hidden))) << "ignored projects stay in the Gantt";

  auto one = Json::parse(build_gantt(s, scenario, hidden));
  EXPECT_TRUE(one["tasks"].empty());
  EXPECT_EQ(one["project_meta"].size(), 1u);
}

TEST_F(ReadModels, UtilizationLeavesIgnoredProjectsOut) {
  auto u = Json::parse(build_utilization(s, scenario));
  ASSERT_EQ(u.size(), 2u);
  const auto& a = u[0];
  EXPECT_EQ(a["name"], "Ann");
  EXPECT_EQ(a["allocated"], 100.0);
  // Allocation is measured against capacity: 100 / 80 = 125 %. Ann's 3.0 PD on the ignored project
  // appear neither here nor in her project list.
  EXPECT_EQ(a["utilization_pct"], 125.0);
  ASSERT_EQ(a["projects"].size(), 1u);
  const auto& apollo = a["projects"][0];
  EXPECT_EQ(apollo["project_id"], project);
  EXPECT_EQ(apollo["monthly_allocations"].size(), 2u);
  const auto& design = apollo["assignments"][0];
  // 3.25 PD over 5 workdays, 2 of them present.
  EXPECT_EQ(design["monthly_assignment_pd"],
            Json::parse(R"([{"year":2025,"month":6,"week":0,"assignment_pd":1.3,"pinned":false}])"));
  EXPECT_EQ(design["monthly_actual_pd"], Json::parse(R"([{"year":2025,"month":6,"actual_pd":0.5}])"));
  // Bob's capacity is 0, so the percentage is set to 0 where a division would have no finite
  // result. His missing rate is shown as 0 and not as the fallback price used for costs.
  EXPECT_EQ(u[1]["utilization_pct"], 0.0);
  EXPECT_EQ(u[1]["daily_rate"], 0.0);
}

TEST_F(ReadModels, PortfolioUsesCalendarEstimates) {
  auto p = build_portfolio(s);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].employee_count, 2);
  EXPECT_EQ(p[0].project_count, 2) << "ignored projects are listed";
  // Ann 5 days × 5/7 at 800, Bob 14 days × 5/7 × 50 % at the price of 1000.
  EXPECT_EQ(p[0].total_pd, 8.6);
  EXPECT_EQ(p[0].total_cost, 7857.14);
  EXPECT_EQ(p[0].description, "");
}

}  // namespace
