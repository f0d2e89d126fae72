// The Gantt, utilisation and portfolio routes over HTTP, and the Plan lane kept in step by a task
// write through the installed effort hooks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "scheduling/effort.h"
#include "support/test_server.h"

namespace {

// Seeds one employee at capacity 100 and one task of 10 person days from Monday 28 April to Friday
// 9 May 2025. That is ten weekdays at one day each, 3 in April and 7 in May, which the figures in
// the tests build on.
class PlanViewsRoutes : public ::testing::Test {
 protected:
  PlanViewsRoutes() {
    raw({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan A')",
         "INSERT INTO employees (id, name, email, scenario_id, capacity) VALUES (10, 'Ada', 'ada@x.invalid', 1, 100)",
         "INSERT INTO projects (id, name, scenario_id) VALUES (5, 'P5', 1)",
         "INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES "
         "(100, 5, 'T', '2025-04-28', '2025-05-09', 10)",
         "INSERT INTO assignments (task_id, employee_id) VALUES (100, 10)"});
  }
  // Writes straight to the tables and not through a route, so the tests that need a filled lane
  // insert or compute it themselves.
  void raw(const std::vector<std::string>& sql) {
    db::Session s(srv_.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : sql) s.exec(q);
    s.commit();
  }
  // The monthly cells of employee 10 in project 5, where week 0 marks a whole month. Keys look
  // like "2025-4", without a leading zero, and cells holding 0 are included.
  Json lane() {
    db::Session s(srv_.app().pool());
    Json out = Json::object();
    for (const auto& r : s.query("SELECT year, month, assignment_pd FROM project_allocations WHERE project_id = 5 "
                                 "AND employee_id = 10 AND week = 0 ORDER BY year, month"))
      out[std::to_string(r.get<int>(0)) + "-" + std::to_string(r.get<int>(1))] = r.get<double>(2);
    return out;
  }
  // Every (project, employee, month) cell of the monthly lane.
  Json all_cells() {
    // Cells holding 0 are left out, so a month brought down to 0 compares equal to one with no row
    // at all.
    db::Session s(srv_.app().pool());
    Json out = Json::object();
    for (const auto& r : s.query("SELECT project_id, employee_id, year, month, assignment_pd FROM project_allocations "
                                 "WHERE week = 0 AND assignment_pd != 0 ORDER BY 1, 2, 3, 4"))
      out[std::to_string(r.get<int>(0)) + "/" + std::to_string(r.get<int>(1)) + "/" + std::to_string(r.get<int>(2)) +
          "-" + std::to_string(r.get<int>(3))] = r.get<double>(4);
    return out;
  }
  // Commits at the end, so that the next request works on the new figures.
  void recompute(std::initializer_list<std::int64_t> projects) {
    db::Session s(srv_.app().pool());
    for (auto p : projects) scheduling::effort::recompute_project_assignment_pd(s, p);
    s.commit();
  }
  qvtest::TestServer srv_;
};

TEST_F(PlanViewsRoutes, ReadRoutesAnswerTheirShapes) {
  auto g = srv_.get("/api/gantt/?scenario_id=1");
  ASSERT_EQ(g.status, 200) << g.body;
  // The task id is a string here, while project_id stays a number.
  EXPECT_EQ(g.json()["tasks"][0]["id"], "100");
  EXPECT_EQ(g.json()["tasks"][0]["project_id"], 5);
  EXPECT_TRUE(g.json()["project_meta"].contains("5"));

  auto u = srv_.get("/api/gantt/utilization?scenario_id=1");
  ASSERT_EQ(u.status, 200) << u.body;
  // Ten person days on ten weekdays fill a capacity of 100 exactly.
  EXPECT_EQ(u.json()[0]["utilization_pct"], 100.0);

  auto p = srv_.get("/api/portfolio/");
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(p.json()[0]["project_count"], 1);

  EXPECT_EQ(srv_.get("/api/gantt/?scenario_id=abc").status, 422);
  EXPECT_EQ(srv_.get("/api/gantt/utilization?scenario_id=1.5").status, 422);
}

TEST_F(PlanViewsRoutes, TaskWritesKeepThePlanLaneInStep) {
  // Moving the dates of a plain task applies its delta; the stored lane follows.
  raw({"INSERT INTO project_allocations (project_id, employee_id, year, month, week, assignment_pd) VALUES "
       "(5, 10, 2025, 4, 0, 3.0), (5, 10, 2025, 5, 0, 7.0)"});
  // The new dates lie wholly in May. The task's old share, 3 and 7, is taken out and 10 is added
  // to May: April goes from 3 to 0 and keeps its row, May from 7 to 10. The lane inserted above
  // has to match the old dates for this to come out.
  auto r = srv_.put("/api/tasks/100", Json{{"start_date", "2025-05-05"}, {"end_date", "2025-05-16"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(lane(), Json::parse(R"({"2025-4": 0.0, "2025-5": 10.0})"));
}

// A drag whose cascade moves staffed, unstaffed and weighted successors, in two projects, leaves
// the stored lane exactly where a full recompute puts it.
TEST_F(PlanViewsRoutes, ACascadeLeavesTheLaneWhereARecomputePutsIt) {
  // Task 100 leads to 101, 102 and 103, and 103 leads to 104 in project 6. The weights 3 and 1
  // split the 8 days of task 103 into 6 and 2.
  raw({"INSERT INTO employees (id, name, email, scenario_id, capacity) VALUES (11, 'Bo', 'bo@x.invalid', 1, 100)",
       "INSERT INTO projects (id, name, scenario_id) VALUES (6, 'P6', 1)",
       "INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd, dependencies) VALUES "
       "(101, 5, 'Staffed', '2025-05-12', '2025-05-30', 6, '100'), "
       "(102, 5, 'Nobody', '2025-05-12', '2025-05-16', 2, '100'), "
       "(103, 6, 'Weighted', '2025-05-12', '2025-06-06', 8, '100'), "
       "(104, 6, 'After', '2025-06-09', '2025-06-13', 3, '103')",
       "INSERT INTO assignments (task_id, employee_id) VALUES (101, 11), (104, 10)",
       "INSERT INTO assignments (task_id, employee_id, plan_weight) VALUES (103, 10, 3), (103, 11, 1)"});
  // Gives the lane a correct start for both projects, since the drag only applies changes to what
  // is stored.
  recompute({5, 6});
  auto r = srv_.put("/api/tasks/100", Json{{"start_date", "2025-05-19"}, {"end_date", "2025-05-30"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json after_drag = all_cells();
  // Makes sure the drag really moved something, as the comparison below would also pass if nothing
  // had. Task 104 ended on 13 June before and reaches July only by way of 103, two links from the
  // dragged task.
  EXPECT_TRUE(after_drag.contains("6/10/2025-7")) << after_drag.dump();  // the knock-on reached July
  recompute({5, 6});
  // Compares all cells of both projects exactly, so a cell left over from the old dates fails too.
  EXPECT_EQ(all_cells(), after_drag);
}

}  // namespace
