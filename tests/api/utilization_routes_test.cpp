// Typing into the utilisation view over HTTP: Plan edits land exactly on the typed months and move
// nothing else, Actual edits write direct or issue actuals, refusals carry their codes, and every
// edit is one undo step that restores pins, estimates, weights and actuals exactly.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "db/session.h"
#include "scheduling/effort.h"
#include "support/test_server.h"
#include "support/test_clock.h"

namespace {

// Task 100 runs 2025-03-03 to 2025-05-30: 21, 22 and 22 workdays in March, April and May, so an
// estimate of 65 PD plans one PD per workday.
class UtilizationRoutes : public ::testing::Test {
 protected:
  // The body runs after srv_ has been constructed, so the server is up before the first insert.
  // Each test starts from this seed: Ada alone on task 100, Bob and Cy in the same scenario but
  // unassigned, Zed in the other scenario for mismatch cases, and project 6 empty.
  UtilizationRoutes() {
    core::set_clock(&clock_);
    sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan A'), (2, 'Plan B')",
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (10, 'Ada', 'ada@x.invalid', 1), "
         "(11, 'Bob', 'bob@x.invalid', 1), (12, 'Cy', 'cy@x.invalid', 1), (20, 'Zed', 'zed@x.invalid', 2)",
         "INSERT INTO projects (id, name, scenario_id) VALUES (5, 'P5', 1), (6, 'P6', 1)",
         "INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES "
         "(100, 5, 'Build', '2025-03-03', '2025-05-30', 65)",
         "INSERT INTO assignments (id, task_id, employee_id) VALUES (1, 100, 10)"});
    // The inserts fill only the source tables. The monthly project_allocations rows that the tests
    // compare are derived here, at 65 PD over 65 workdays.
    recompute(5);
  }
  // The destructor body runs before the members are destroyed, so the global clock pointer is
  // dropped while clock_ is still alive.
  ~UtilizationRoutes() override { core::set_clock(nullptr); }

  // Runs the statements in order on one session with one commit at the end, so later ones can
  // refer to rows inserted by earlier ones. It bypasses the routes: after changing tasks,
  // assignments or absences a test has to call recompute() before it looks at lane().
  void sql(const std::vector<std::string>& statements) {
    db::Session s(srv_.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  // Derives the monthly plan rows of one project from its source tables. It opens its own session,
  // so it sees what sql() has committed. A test that seeds project 6 must recompute that project
  // separately.
  void recompute(std::int64_t project) {
    db::Session s(srv_.app().pool());
    scheduling::effort::recompute_project_assignment_pd(s, project);
    s.commit();
  }
  // employee/year-month → assignment_pd of the project's monthly rows (zero cells left out).
  Json lane(std::int64_t project = 5) {
    // Month numbers in the keys are not zero padded: March 2025 for employee 10 is "10/2025-3".
    // The week = 0 filter keeps the monthly rows apart from weekly ones such as the week 11 row
    // one test inserts.
    db::Session s(srv_.app().pool());
    Json out = Json::object();
    for (const auto& r : s.query("SELECT employee_id, year, month, assignment_pd FROM project_allocations WHERE "
                                 "project_id = ? AND week = 0 AND assignment_pd != 0 ORDER BY 1, 2, 3",
                                 project))
      out[std::to_string(r.get<int>(0)) + "/" + std::to_string(r.get<int>(1)) + "-" + std::to_string(r.get<int>(2))] =
          r.get<double>(3);
    return out;
  }
  double estimate(std::int64_t task) {
    db::Session s(srv_.app().pool());
    return s.query_one("SELECT estimated_pd FROM tasks WHERE id = ?", task)->get<double>(0);
  }
  // Every row an edit may touch, ids included.
  Json snapshot() {
    // Stricter than lane(): zero cells and row ids count too, so an undo that recreated a row
    // under a new id would show up as a difference. Each query is ordered by id, which makes two
    // snapshots comparable with plain equality.
    db::Session s(srv_.app().pool());
    Json out = Json::object();
    auto dump = [&](const char* name, const std::string& q) {
      Json rows = Json::array();
      for (const auto& r : s.query(q)) {
        Json row = Json::array();
        // Null stays JSON null, text stays text and other values become doubles, so a cleared
        // estimate differs from an estimate of 0.
        for (const auto& v : r.values())
          row.push_back(v.is_null() ? Json() : (v.if_text() ? Json(*v.if_text()) : Json(v.as_double())));
        rows.push_back(row);
      }
      out[name] = rows;
    };
    dump("tasks", "SELECT id, estimated_pd FROM tasks ORDER BY id");
    dump("assignments", "SELECT id, task_id, employee_id, allocation, plan_weight FROM assignments ORDER BY id");
    dump("pins", "SELECT id, task_id, employee_id, year, month, pd FROM task_plan_overrides ORDER BY id");
    dump("actuals", "SELECT id, task_id, employee_id, year, month, pd FROM task_actuals ORDER BY id");
    dump("rows",
         "SELECT id, project_id, employee_id, year, month, week, planned_pd, actual_pd, preliminary_pd, "
         "assignment_pd, issue_actual_pd FROM project_allocations ORDER BY id");
    return out;
  }
  // Undoes the latest step of scenario 1, which holds every project and task that these tests
  // edit.
  qvtest::HttpResult undo() { return srv_.post("/api/scenarios/1/undo", Json::object()); }
  // Builds the body shared by the plan and actual routes. Without a task the JSON carries task_id
  // null, which addresses the pair row, meaning the employee's total in the project; with a task
  // it addresses one issue row.
  static Json edit(std::optional<int> task, std::vector<std::pair<int, int>> months, double target,
                   int employee = 10, int project = 5) {
    // Starting from an explicit array keeps months a JSON list however many pairs are passed.
    Json m = Json::array();
    for (auto [y, mo] : months) m.push_back({{"year", y}, {"month", mo}});
    return {{"project_id", project}, {"employee_id", employee}, {"task_id", task ? Json(*task) : Json()},
            {"months", m}, {"target_pd", target}};
  }
  // Checks the refusals whose detail is an object with code and message. Request validation
  // answers with a detail array instead, so those cases are tested without this helper. A failed
  // ASSERT here leaves only the helper, and the calling test goes on.
  static void expect_refusal(const qvtest::HttpResult& r, int status, const std::string& code,
                             const std::string& message) {
    ASSERT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.json()["detail"]["code"], code) << r.body;
    EXPECT_EQ(r.json()["detail"]["message"], message) << r.body;
  }

  // Today is 2025-04-15 for every test here.
  qvtest::TestClock clock_{qvtest::utc(2025, 4, 15, 12)};
  // The fixed ids inserted by the constructor rely on this server starting with an empty database
  // for each test, as Google Test builds a new fixture every time.
  qvtest::TestServer srv_;
};

TEST_F(UtilizationRoutes, IssueRowPlanPinsTheMonthAndRaisesTheEstimateByTheChange) {
  ASSERT_EQ(lane(), Json::parse(R"({"10/2025-3": 21.0, "10/2025-4": 22.0, "10/2025-5": 22.0})"));
  auto before = snapshot();
  // Only April is pinned. The remaining 43 workdays of March and May stay unpinned and must still
  // come out at one PD each.
  auto r = srv_.post("/api/utilization/plan", edit(100, {{2025, 4}}, 30));
  ASSERT_EQ(r.status, 200) << r.body;
  // April grows from 22 to 30, so the estimate grows by the same 8, from 65 to 73. After the pin,
  // 73 - 30 = 43 PD are left for 43 workdays, which is why March and May do not move.
  EXPECT_EQ(r.json()["estimates"], Json::parse(R"({"100": 73.0})"));
  EXPECT_EQ(r.json()["plan_overrides_cleared"], Json::array());
  EXPECT_EQ(lane(), Json::parse(R"({"10/2025-3": 21.0, "10/2025-4": 30.0, "10/2025-5": 22.0})"));

  // The pin, the estimate and the monthly rows were all written by one request, so a single undo
  // has to take all of them back.
  ASSERT_EQ(undo().status, 200);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(UtilizationRoutes, SeveralMonthsSplitByTheLiveCellsThenTheTaskIsFullyPinned) {
  // An absence over May leaves Bob's May cell at 0: 9 splits over 2.1, 2.2 and 0.
  sql({"INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES "
       "(200, 6, 'Test', '2025-03-03', '2025-05-30', 6.5)",
       "INSERT INTO assignments (task_id, employee_id) VALUES (200, 11)",
       "INSERT INTO employee_absences (employee_id, kind, start_date, end_date) VALUES (11, 'vacation', "
       "'2025-05-01', '2025-05-31')"});
  // 6.5 PD over 65 workdays is 0.1 a day, giving 2.1 for March and 2.2 for April. May's share is
  // dropped by the absence, so the lane holds 4.3 although the estimate is 6.5.
  recompute(6);
  ASSERT_EQ(lane(6), Json::parse(R"({"11/2025-3": 2.1, "11/2025-4": 2.2})"));
  auto r = srv_.post("/api/utilization/plan", edit(200, {{2025, 3}, {2025, 4}, {2025, 5}}, 9, 11, 6));
  ASSERT_EQ(r.status, 200) << r.body;
  // With all three months edited nothing of the task stays unpinned, so the estimate becomes the
  // pin total of 9. Adding the change to the old estimate would give 6.5 + (9 - 4.3) = 11.2
  // instead.
  EXPECT_NEAR(r.json()["estimates"]["200"].get<double>(), 9.0, 0.005);
  // 9 × 2.1 / 4.3 is 4.395 and 9 × 2.2 / 4.3 is 4.605, stored as 4.4 and 4.6. May had a live cell
  // of 0, so it receives no part of the target.
  EXPECT_EQ(lane(6), Json::parse(R"({"11/2025-3": 4.4, "11/2025-4": 4.6})"));
}

TEST_F(UtilizationRoutes, PooledAndWeightedPinsLeaveTheCoAssigneeAlone) {
  // Pooled: both plan one PD per workday; Ada's April goes to 30, Bob keeps his months.
  sql({"UPDATE tasks SET estimated_pd = 130 WHERE id = 100",
       "INSERT INTO assignments (id, task_id, employee_id) VALUES (2, 100, 11)"});
  recompute(5);
  auto r = srv_.post("/api/utilization/plan", edit(100, {{2025, 4}}, 30));
  ASSERT_EQ(r.status, 200) << r.body;
  // Ada's April rises by 8, and the shared estimate rises with it from 130 to 138. Without that
  // raise her extra days would have to come out of the unpinned months, Bob's included.
  EXPECT_NEAR(r.json()["estimates"]["100"].get<double>(), 138.0, 0.005);
  EXPECT_EQ(lane(), Json::parse(R"({"10/2025-3": 21.0, "10/2025-4": 30.0, "10/2025-5": 22.0,
                                   "11/2025-3": 21.0, "11/2025-4": 22.0, "11/2025-5": 22.0})"));

  // Weighted 1 : 3 after the reset: Ada 0.5 and Bob 1.5 PD per workday; Ada's April goes to 20.
  auto reset = srv_.post("/api/utilization/plan-overrides/reset", {{"task_id", 100}, {"employee_id", 10}});
  ASSERT_EQ(reset.status, 200) << reset.body;
  // Removing Ada's pin also takes its 8 PD back out of the estimate, 138 - 8 = 130, so the
  // weighted half starts from the same total as the pooled half.
  EXPECT_NEAR(reset.json()["estimated_pd"].get<double>(), 130.0, 0.005);
  // 130 PD over 65 workdays is 2 PD a day, split 1 to 3. The weights are written directly, so the
  // recompute that follows is needed before the lane shows them.
  sql({"UPDATE assignments SET plan_weight = 1 WHERE id = 1", "UPDATE assignments SET plan_weight = 3 WHERE id = 2"});
  recompute(5);
  ASSERT_EQ(lane(), Json::parse(R"({"10/2025-3": 10.5, "10/2025-4": 11.0, "10/2025-5": 11.0,
                                   "11/2025-3": 31.5, "11/2025-4": 33.0, "11/2025-5": 33.0})"));
  // Taken after the reset and the direct weight change, because the single undo below reverts only
  // the plan edit that follows.
  auto before = snapshot();
  r = srv_.post("/api/utilization/plan", edit(100, {{2025, 4}}, 20));
  ASSERT_EQ(r.status, 200) << r.body;
  // Ada's April goes from 11 to 20, so the estimate gains 9: 130 + 9 = 139. Bob's cells stay at
  // 1.5 PD a day, which shows that the weights do not spread the change to him.
  EXPECT_NEAR(r.json()["estimates"]["100"].get<double>(), 139.0, 0.005);
  EXPECT_EQ(lane(), Json::parse(R"({"10/2025-3": 10.5, "10/2025-4": 20.0, "10/2025-5": 11.0,
                                   "11/2025-3": 31.5, "11/2025-4": 33.0, "11/2025-5": 33.0})"));
  ASSERT_EQ(undo().status, 200);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(UtilizationRoutes, UnestimatedTaskTakesTheTypedPlanAsItsEstimate) {
  // A NULL estimate means there is no plan to split, so no month has a live cell before the edit.
  sql({"UPDATE tasks SET estimated_pd = NULL WHERE id = 100"});
  recompute(5);
  auto r = srv_.post("/api/utilization/plan", edit(100, {{2025, 4}}, 5));
  ASSERT_EQ(r.status, 200) << r.body;
  // The pin of 5 is all the plan there is, so it becomes the estimate, and nothing is left over
  // for March or May.
  EXPECT_EQ(r.json()["estimates"]["100"], 5.0);
  EXPECT_EQ(lane(), Json::parse(R"({"10/2025-4": 5.0})"));
}

TEST_F(UtilizationRoutes, PairRowPlanSplitsOverTheTasksByTheirLiveCells) {
  sql({"INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES "
       "(101, 5, 'Ship', '2025-04-01', '2025-04-30', 66)",
       "INSERT INTO assignments (task_id, employee_id) VALUES (101, 10)"});
  recompute(5);
  // Task 101 puts 66 PD on the 22 workdays of April, 3 a day. With the 22 PD of task 100 the
  // pair's April cell is 88.
  ASSERT_EQ(lane()["10/2025-4"], 88.0);
  auto before = snapshot();
  // 44 over April: 22 and 66 now, so 11 and 33.
  auto r = srv_.post("/api/utilization/plan", edit(std::nullopt, {{2025, 4}}, 44));
  ASSERT_EQ(r.status, 200) << r.body;
  // Each estimate falls by its own task's change: 65 - 11 = 54 for task 100 and 66 - 33 = 33 for
  // task 101.
  EXPECT_NEAR(r.json()["estimates"]["100"].get<double>(), 54.0, 0.005);
  EXPECT_NEAR(r.json()["estimates"]["101"].get<double>(), 33.0, 0.005);
  EXPECT_EQ(lane(), Json::parse(R"({"10/2025-3": 21.0, "10/2025-4": 44.0, "10/2025-5": 22.0})"));
  ASSERT_EQ(undo().status, 200);
  EXPECT_EQ(snapshot(), before);

  // Ada has tasks in the project but none that reaches January 2026, so there is no live cell to
  // split over. That is a different refusal from the next one, where Cy has no assignment in the
  // project at all.
  expect_refusal(srv_.post("/api/utilization/plan", edit(std::nullopt, {{2026, 1}}, 4)), 422,
                 "no_estimated_issue_in_period", "No estimated issue of this resource falls in the edited period");
  expect_refusal(srv_.post("/api/utilization/plan", edit(std::nullopt, {{2025, 4}}, 4, 12)), 400,
                 "employee_not_assigned", "The resource is not assigned to any issue of this project");
}

// A Plan edit rewrites only the edited tasks' share of the lane; after each one, recomputing the
// whole project from its tasks must find nothing to change, other tasks and projects included.
TEST_F(UtilizationRoutes, PlanEditsLeaveTheLaneAsTheWholeProjectRecomputeDerivesIt) {
  // The mix covers the ways shares can interact: task 100 pooled between Ada and Bob, 101 weighted
  // 2 to 1 between Ada and Cy, 102 on Ada alone, and 200 in another project as a control. Uneven
  // estimates and absences bring in rounding and months with fewer available days.
  sql({"UPDATE tasks SET estimated_pd = 130 WHERE id = 100",
       "INSERT INTO assignments (id, task_id, employee_id) VALUES (2, 100, 11)",
       "INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES "
       "(101, 5, 'Ship', '2025-04-14', '2025-06-20', 17.3), (102, 5, 'Docs', '2025-02-17', '2025-04-04', 9), "
       "(200, 6, 'Other', '2025-03-03', '2025-05-30', 12)",
       "INSERT INTO assignments (id, task_id, employee_id, plan_weight) VALUES (3, 101, 10, 2), (4, 101, 12, 1), "
       "(5, 102, 10, NULL), (6, 200, 10, NULL)",
       "INSERT INTO employee_absences (employee_id, kind, start_date, end_date) VALUES (10, 'vacation', "
       "'2025-04-22', '2025-05-09'), (12, 'vacation', '2025-06-01', '2025-06-30')"});
  recompute(5);
  recompute(6);
  // Cy is away all June, so task 101 gives him no cell there. The later edit of that month has to
  // create one from a pin.
  ASSERT_FALSE(lane().contains("12/2025-6"));
  struct Case {
    const char* what;
    std::string path;
    Json body;
  };
  // The cases run in this order on one growing state, with no undo between them. The reset
  // therefore meets the pins that the earlier cases set for Ada on task 101, and the last case
  // meets everything before it.
  const std::vector<Case> cases = {
      {"pooled issue row", "/api/utilization/plan", edit(100, {{2025, 4}}, 17.5)},
      {"weighted issue row over two months", "/api/utilization/plan", edit(101, {{2025, 5}, {2025, 6}}, 7.33)},
      {"pair row over the shared month", "/api/utilization/plan", edit(std::nullopt, {{2025, 4}}, 41.07)},
      {"co-assignee of a weighted task", "/api/utilization/plan", edit(101, {{2025, 4}}, 0.4, 12)},
      {"a month the person is away", "/api/utilization/plan", edit(101, {{2025, 6}}, 1.5, 12)},
      {"pin reset", "/api/utilization/plan-overrides/reset", {{"task_id", 101}, {"employee_id", 10}}},
      {"pair row to zero", "/api/utilization/plan", edit(std::nullopt, {{2025, 3}}, 0)},
  };
  for (const auto& c : cases) {
    auto r = srv_.post(c.path, c.body);
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
    // Records what the edit itself stored, before the full recompute has a chance to correct it.
    auto after = snapshot();
    {
      db::Session s(srv_.app().pool());
      db::UntrackedScope u(s);
      // The return value holds the changes the recompute made; an empty one means the edit had
      // already stored what the whole project derives.
      EXPECT_TRUE(scheduling::effort::recompute_project_assignment_pd(s, 5).empty()) << c.what;
      EXPECT_TRUE(scheduling::effort::recompute_project_assignment_pd(s, 6).empty()) << c.what;
      // Commits so that anything the recompute did write is visible to snapshot(), which reads
      // through a session of its own.
      s.commit();
    }
    // A second check that does not depend on the returned changes: estimates, pins, actuals and
    // rows must all be as the edit left them.
    EXPECT_EQ(snapshot(), after) << c.what;
  }
  // Cy's typed June survives both the later cases and every recompute, because the pin reset names
  // only Ada.
  EXPECT_EQ(lane()["12/2025-6"], 1.5);
}

// Many of these requests are wrong in several ways at once, so the code that comes back shows
// which check runs first. Project 999 with employee 999 and task 999, for example, must report the
// project.
TEST_F(UtilizationRoutes, RefusalsCarryTheirCodesInOrderAndChangeNothing) {
  auto before = snapshot();
  // Pair checks first: project, employee, scenario.
  expect_refusal(srv_.post("/api/utilization/plan", edit(999, {{2025, 4}}, 1, 999, 999)), 404, "project_not_found",
                 "Project not found");
  expect_refusal(srv_.post("/api/utilization/actual", edit(999, {{2025, 4}}, 1, 999)), 404, "employee_not_found",
                 "Employee not found");
  // Zed exists but belongs to scenario 2. The scenario is compared before the task is looked up,
  // so the unknown task 999 is not what gets reported.
  expect_refusal(srv_.post("/api/utilization/plan", edit(999, {{2025, 4}}, 1, 20)), 400, "scenario_mismatch",
                 "Resource and project belong to different scenarios");
  expect_refusal(srv_.post("/api/utilization/plan", edit(999, {{2025, 4}}, 1)), 404, "task_not_found",
                 "Task not found");
  // Project, employee and task all exist here; only the link between task 100 and project 6 is
  // wrong.
  expect_refusal(srv_.post("/api/utilization/plan", edit(100, {{2025, 4}}, 1, 10, 6)), 400, "task_not_in_project",
                 "The issue does not belong to this project");
  expect_refusal(srv_.post("/api/utilization/actual", edit(100, {{2025, 4}}, 1, 11)), 400, "employee_not_assigned",
                 "The resource is not assigned to this issue");
  // Task 100 ends on 30 May, so July has no day that could carry a plan.
  expect_refusal(srv_.post("/api/utilization/plan", edit(100, {{2025, 7}}, 1)), 422, "no_workdays_in_period",
                 "The issue has no working day in the edited period");
  expect_refusal(srv_.post("/api/utilization/plan-overrides/reset", {{"task_id", 100}, {"employee_id", 20}}), 400,
                 "scenario_mismatch", "Resource and issue belong to different scenarios");

  // Request validation: repeated months, negative targets, too many months.
  auto dup = srv_.post("/api/utilization/plan", edit(100, {{2025, 4}, {2025, 4}}, 1));
  // Validation errors arrive as an array in detail, hence the index instead of expect_refusal().
  ASSERT_EQ(dup.status, 422);
  EXPECT_EQ(dup.json()["detail"][0]["msg"], "months must be distinct");
  EXPECT_EQ(srv_.post("/api/utilization/plan", edit(100, {{2025, 4}}, -1)).status, 422);
  EXPECT_EQ(srv_.post("/api/utilization/plan", edit(100, {{1800, 4}}, 1)).status, 422);
  std::vector<std::pair<int, int>> many;
  // Yields 25 different months, January 2020 to January 2022, so the rule on repeated months
  // cannot be the one that refuses the request.
  for (int i = 0; i < 25; ++i) many.emplace_back(2020 + i / 12, 1 + i % 12);
  EXPECT_EQ(srv_.post("/api/utilization/plan", edit(100, many, 1)).status, 422);
  // One comparison at the end covers all the refusals above: none of them may have left a row
  // behind.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(UtilizationRoutes, PairRowActualsSplitByWorkdaysUpToThisMonthAndRespectIssueActuals) {
  auto before = snapshot();
  auto r = srv_.post("/api/utilization/actual", edit(std::nullopt, {{2025, 3}, {2025, 4}, {2025, 5}}, 10));
  ASSERT_EQ(r.status, 200) << r.body;
  // Whole months count on the pair row: 21 workdays in March and 22 in April, although today is
  // the 15th. So 10 × 21 / 43 = 4.88 and 10 × 22 / 43 = 5.12. May lies in the future and gets 0.
  EXPECT_EQ(r.json(), Json::parse(R"({"months": [{"year": 2025, "month": 3, "actual_pd": 4.88},
                                                 {"year": 2025, "month": 4, "actual_pd": 5.12},
                                                 {"year": 2025, "month": 5, "actual_pd": 0.0}]})"));
  ASSERT_EQ(undo().status, 200);
  EXPECT_EQ(snapshot(), before);

  // Issue actuals of 5 in April: a cell total of 3 is below them, 8 leaves a direct part of 3.
  ASSERT_EQ(srv_.post("/api/utilization/actual", edit(100, {{2025, 4}}, 5)).status, 200);
  auto low = srv_.post("/api/utilization/actual", edit(std::nullopt, {{2025, 4}}, 3));
  expect_refusal(low, 409, "below_issue_actuals",
                 "Issue actuals already book 5 PD here — lower them on the issue rows first");
  // The refusal also carries the booked amount as a number, so a client need not read it out of
  // the message.
  EXPECT_EQ(low.json()["detail"]["issue_actual_pd"], 5.0);
  auto ok = srv_.post("/api/utilization/actual", edit(std::nullopt, {{2025, 4}}, 8));
  ASSERT_EQ(ok.status, 200) << ok.body;
  // The answer reports the whole cell, issue actuals of 5 plus the direct 3, not just the part
  // this edit wrote.
  EXPECT_EQ(ok.json()["months"][0]["actual_pd"], 8.0);
  // The task total belongs to issue row edits; a pair row edit has no single task to report.
  EXPECT_FALSE(ok.json().contains("task_actual_pd"));

  // A weekly row with actuals in March blocks the whole edit, April included. The target of 1
  // would also lie below April's 5 PD of issue actuals, yet weekly_actuals is the code reported.
  sql({"INSERT INTO project_allocations (project_id, employee_id, year, month, week, actual_pd) VALUES "
       "(5, 10, 2025, 3, 11, 2)"});
  expect_refusal(srv_.post("/api/utilization/actual", edit(std::nullopt, {{2025, 3}, {2025, 4}}, 1)), 409,
                 "weekly_actuals", "Imported weekly actuals — change them in the source file");
}

TEST_F(UtilizationRoutes, IssueRowActualsSpreadUpToTodayAndRollUp) {
  auto before = snapshot();
  // 21 workdays in March, 11 in April up to the 15th, none counted in May.
  auto r = srv_.post("/api/utilization/actual", edit(100, {{2025, 3}, {2025, 4}, {2025, 5}}, 8));
  ASSERT_EQ(r.status, 200) << r.body;
  // 8 PD over 21 + 11 = 32 workdays is 0.25 a day, so March gets 5.25 and April 2.75. Unlike the
  // pair row, an issue row counts the current month only up to today.
  EXPECT_EQ(r.json(), Json::parse(R"({"months": [{"year": 2025, "month": 3, "actual_pd": 5.25},
                                                 {"year": 2025, "month": 4, "actual_pd": 2.75},
                                                 {"year": 2025, "month": 5, "actual_pd": 0.0}],
                                      "task_actual_pd": 8.0})"));
  db::Session s(srv_.app().pool());
  // Reads the project's monthly row to see the issue actual rolled up. Equal values in both
  // columns mean that the cell has no direct part.
  auto row = s.query_one("SELECT actual_pd, issue_actual_pd FROM project_allocations WHERE project_id = 5 AND "
                         "employee_id = 10 AND year = 2025 AND month = 3 AND week = 0");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get<double>(0), 5.25);
  EXPECT_EQ(row->get<double>(1), 5.25);
  ASSERT_EQ(undo().status, 200);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(UtilizationRoutes, AssigneePdViewAndUpdate) {
  // Cy gets an actual without an assignment, so the view has a former assignee to list. Bob's
  // allocation of 50 is there to show that it does not change how the plan is pooled.
  sql({"INSERT INTO assignments (id, task_id, employee_id, allocation) VALUES (2, 100, 11, 50)",
       "UPDATE tasks SET estimated_pd = 130 WHERE id = 100",
       "INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (100, 12, 2025, 3, 1.5)"});
  recompute(5);
  ASSERT_EQ(srv_.post("/api/utilization/plan", edit(100, {{2025, 4}}, 30)).status, 200);

  auto v = srv_.get("/api/tasks/100/assignee-pd");
  ASSERT_EQ(v.status, 200) << v.body;
  // 130 plus the 8 that Ada's April pin adds over her 22 planned days.
  EXPECT_EQ(v.json()["estimated_pd"], 138.0);
  EXPECT_EQ(v.json()["workdays"], 65);
  const Json view = v.json();
  // A reference into view, so view has to stay in scope as long as rows is used.
  const auto& rows = view["assignees"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["employee_name"], "Ada");
  EXPECT_EQ(rows[0]["plan_pd"], 73.0);  // 30 pinned + 43 workdays at 1 PD
  EXPECT_EQ(rows[0]["has_plan_pins"], true);
  // Bob keeps 65 workdays at 1 PD, untouched by both his allocation of 50 and Ada's pin.
  EXPECT_EQ(rows[1]["plan_pd"], 65.0);
  EXPECT_EQ(rows[1]["allocation"], 50.0);
  EXPECT_EQ(rows[2]["employee_name"], "Cy");  // a former assignee with actuals
  EXPECT_EQ(rows[2]["assigned"], false);
  EXPECT_EQ(rows[2]["actual_pd"], 1.5);
  // Null rather than 0: someone who is not assigned has no plan at all.
  EXPECT_EQ(rows[2]["plan_pd"], nullptr);

  auto before = snapshot();
  // Bob is missing from the list. A partial plan is refused because the estimate is set to the sum
  // of the listed plans.
  expect_refusal(srv_.put("/api/tasks/100/assignee-pd", {{"plan", {{{"employee_id", 10}, {"plan_pd", 5}}}}}), 400,
                 "plan_assignees_mismatch", "Plan must list exactly the issue's current assignees");
  expect_refusal(srv_.put("/api/tasks/100/assignee-pd", {{"actual", {{{"employee_id", 20}, {"actual_pd", 5}}}}}), 400,
                 "scenario_mismatch", "Resource and issue belong to different scenarios");
  expect_refusal(srv_.put("/api/tasks/999/assignee-pd", Json::object()), 404, "task_not_found", "Task not found");
  auto dup = srv_.put("/api/tasks/100/assignee-pd",
                      {{"actual", {{{"employee_id", 10}, {"actual_pd", 1}}, {{"employee_id", 10}, {"actual_pd", 2}}}}});
  // The same employee twice with different amounts is ambiguous, so validation refuses the
  // request.
  EXPECT_EQ(dup.status, 422);
  EXPECT_EQ(snapshot(), before);

  // Plan per assignee: weights, allocation by workdays, the estimate as their sum.
  auto w = srv_.put("/api/tasks/100/assignee-pd",
                    {{"plan", {{{"employee_id", 10}, {"plan_pd", 13}}, {{"employee_id", 11}, {"plan_pd", 26}}}},
                     {"actual", {{{"employee_id", 10}, {"actual_pd", 6.4}}, {{"employee_id", 12}, {"actual_pd", 0}}}}});
  ASSERT_EQ(w.status, 200) << w.body;
  // The estimate follows from the plan: 13 + 26 = 39.
  EXPECT_EQ(w.json()["estimated_pd"], 39.0);
  // Ada's April was pinned at 30, more than her whole new plan, yet the typed 13 comes back
  // exactly.
  EXPECT_EQ(w.json()["assignees"][0]["plan_pd"], 13.0);
  // The allocation is the plan over the task's workdays in percent: 13 / 65 = 20. Bob's 26 would
  // be 40 by the same rule.
  EXPECT_EQ(w.json()["assignees"][0]["allocation"], 20.0);
  EXPECT_EQ(w.json()["assignees"][0]["actual_pd"], 6.4);
  EXPECT_EQ(w.json()["assignees"].size(), 2u);  // Cy's actuals are gone, so is the row
  EXPECT_TRUE(w.json().contains("plan_overrides_cleared"));
  // 6.4 over March (21 workdays) and April up to the 15th (11).
  db::Session s(srv_.app().pool());
  auto months = s.query("SELECT month, pd FROM task_actuals WHERE task_id = 100 AND employee_id = 10 ORDER BY month");
  // 6.4 over 32 workdays is 0.2 a day, giving 4.2 and 2.2. May has no counted day and gets no row
  // at all.
  ASSERT_EQ(months.size(), 2u);
  EXPECT_EQ(months[0].get<double>(1), 4.2);
  EXPECT_EQ(months[1].get<double>(1), 2.2);

  // Task 102 starts in June and today is 15 April, so no workday up to today exists to spread the
  // 2 PD over.
  sql({"INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES "
       "(102, 5, 'Later', '2025-06-02', '2025-06-30', 5)",
       "INSERT INTO assignments (task_id, employee_id) VALUES (102, 10)"});
  expect_refusal(srv_.put("/api/tasks/102/assignee-pd", {{"actual", {{{"employee_id", 10}, {"actual_pd", 2}}}}}), 422,
                 "issue_not_started", "The issue has not started yet — actuals can only be booked up to today");
}

// Ada's March is full with Build (21 of 21 PD); a second task puts her over. The answer lists
// both tasks, the others with room, and a reassignment from it is one undo step.
TEST_F(UtilizationRoutes, OverallocationFixListsTasksAndRefusesBadQueries) {
  // Review has 10 PD on the 10 workdays from 3 to 14 March, which doubles Ada's load on those
  // days.
  sql({"INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES "
       "(101, 5, 'Review', '2025-03-03', '2025-03-14', 10)",
       "INSERT INTO assignments (id, task_id, employee_id) VALUES (2, 101, 10)"});
  recompute(5);
  auto r = srv_.get("/api/utilization/overallocation?employee_id=10&year=2025&month=3");
  ASSERT_EQ(r.status, 200) << r.body;
  auto fix = r.json();
  // Capacity is one PD for each of the 21 workdays in March. The plan is Build's 21 plus Review's
  // 10.
  EXPECT_EQ(fix["capacity_pd"], 21.0);
  EXPECT_NEAR(fix["plan_pd"].get<double>(), 31.0, 1e-9);
  ASSERT_EQ(fix["tasks"].size(), 2u);
  EXPECT_EQ(fix["tasks"][0]["task_id"], 100);
  const auto& review = fix["tasks"][1];
  EXPECT_EQ(review["assignment_id"], 2);
  EXPECT_EQ(review["candidates"].size(), 2u);  // Bob and Cy; Zed is in another scenario
  // Build keeps Ada full to the end of May: Review fits from the first workday of June.
  EXPECT_EQ(review["earliest_start"], "2025-06-02");

  ASSERT_EQ(srv_.put("/api/assignments/2", {{"employee_id", 11}}).status, 200);
  // Only Build remains for Ada. The route still answers although she is back at exactly 21 of 21.
  EXPECT_EQ(srv_.get("/api/utilization/overallocation?employee_id=10&year=2025&month=3").json()["tasks"].size(), 1u);
  ASSERT_EQ(undo().status, 200);
  EXPECT_EQ(srv_.get("/api/utilization/overallocation?employee_id=10&year=2025&month=3").json()["tasks"].size(), 2u);

  // An unknown employee is a 404, while a month outside the calendar, a missing year and a
  // non-numeric id are refused as malformed with 422.
  for (const auto& [query, status] : std::vector<std::pair<std::string, int>>{
           {"employee_id=999&year=2025&month=3", 404},
           {"employee_id=10&year=2025&month=13", 422},
           {"employee_id=10&month=3", 422},
           {"employee_id=x&year=2025&month=3", 422}}) {
    // The loop shares one expectation, so the trace tells which query failed.
    SCOPED_TRACE(query);
    EXPECT_EQ(srv_.get("/api/utilization/overallocation?" + query).status, status);
  }
}

// Ada (label Core) plans one PD a workday with Build; by week and by label the answer carries her
// figures under her group, the rest under "No label"; bad queries are refused.
TEST_F(UtilizationRoutes, LoadByGroupAndWeek) {
  // Label 8 belongs to the other scenario and exists only for the refusal further down. Labels do
  // not feed the plan, so no recompute is needed.
  sql({"INSERT INTO labels (id, name, scenario_id) VALUES (7, 'Core', 1), (8, 'Far', 2)",
       "INSERT INTO employee_labels (employee_id, label_id) VALUES (10, 7)"});
  auto r = srv_.get("/api/utilization/load?scenario_id=1&start=2025-03-01&end=2025-03-31&zoom=week&group_by=label");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto a = r.json();
  EXPECT_EQ(a["zoom"], "week");
  ASSERT_EQ(a["periods"].size(), 6u);  // weeks 9 to 14, the first and last cut to March
  EXPECT_EQ(a["periods"][0]["key"], "2025-W09");
  EXPECT_EQ(a["periods"][0]["start"], "2025-03-01");
  ASSERT_EQ(a["groups"].size(), 2u);
  EXPECT_EQ(a["groups"][0]["name"], "Core");
  EXPECT_EQ(a["groups"][0]["people"], Json::array({10}));
  EXPECT_EQ(a["groups"][1]["name"], "No label");
  // People without a label are gathered in one group. Zed is left out because the query asks for
  // scenario 1.
  EXPECT_EQ(a["groups"][1]["people"], Json::array({11, 12}));
  double plan = 0.0;
  // The weekly cells must add up to March's 21 workdays, so cutting the first and last week loses
  // and doubles nothing.
  for (const auto& c : a["groups"][0]["totals"]) plan += c["plan_pd"].get<double>();
  EXPECT_NEAR(plan, 21.0, 1e-9);
  // Index 1 is the first full week. Index 0 covers only Saturday and Sunday, 1 and 2 March.
  EXPECT_NEAR(a["groups"][0]["totals"][1]["plan_pd"].get<double>(), 5.0, 1e-9);  // 3 – 7 March

  // 400 marks readable values that do not fit together, such as a reversed range or a label of
  // another scenario. 422 marks values that cannot be accepted as such: an unknown zoom or
  // grouping, a missing end, a label id that is no number.
  for (const auto& [query, status] : std::vector<std::pair<std::string, int>>{
           {"scenario_id=99&start=2025-03-01&end=2025-03-31", 404},
           {"scenario_id=1&start=2025-03-31&end=2025-03-01", 400},
           {"scenario_id=1&start=2025-03-01&end=2025-03-31&group_by=label&label_id=8", 400},
           {"scenario_id=1&start=2025-03-01&end=2025-03-31&zoom=day", 422},
           {"scenario_id=1&start=2025-03-01&end=2025-03-31&group_by=team", 422},
           {"scenario_id=1&start=2025-03-01", 422},
           {"scenario_id=1&start=2025-03-01&end=2025-03-31&group_by=label&label_id=x", 422}}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(srv_.get("/api/utilization/load?" + query).status, status);
  }
}

}  // namespace
