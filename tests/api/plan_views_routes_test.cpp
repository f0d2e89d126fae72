// The Gantt, utilisation and portfolio routes over HTTP, and the Plan lane kept in step by a task
// write through the installed effort hooks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "support/test_server.h"

namespace {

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
  void raw(const std::vector<std::string>& sql) {
    db::Session s(srv_.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : sql) s.exec(q);
    s.commit();
  }
  Json lane() {
    db::Session s(srv_.app().pool());
    Json out = Json::object();
    for (const auto& r : s.query("SELECT year, month, assignment_pd FROM project_allocations WHERE project_id = 5 "
                                 "AND employee_id = 10 AND week = 0 ORDER BY year, month"))
      out[std::to_string(r.get<int>(0)) + "-" + std::to_string(r.get<int>(1))] = r.get<double>(2);
    return out;
  }
  qvtest::TestServer srv_;
};

TEST_F(PlanViewsRoutes, ReadRoutesAnswerTheirShapes) {
  auto g = srv_.get("/api/gantt/?scenario_id=1");
  ASSERT_EQ(g.status, 200) << g.body;
  EXPECT_EQ(g.json()["tasks"][0]["id"], "100");
  EXPECT_EQ(g.json()["tasks"][0]["project_id"], 5);
  EXPECT_TRUE(g.json()["project_meta"].contains("5"));

  auto u = srv_.get("/api/gantt/utilization?scenario_id=1");
  ASSERT_EQ(u.status, 200) << u.body;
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
  auto r = srv_.put("/api/tasks/100", Json{{"start_date", "2025-05-05"}, {"end_date", "2025-05-16"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(lane(), Json::parse(R"({"2025-4": 0.0, "2025-5": 10.0})"));
}

}  // namespace
