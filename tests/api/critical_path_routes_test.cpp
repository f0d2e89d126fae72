// The critical path route over HTTP: the scenario's tasks only, the project filter keeping the
// other projects' tasks on its chain, and refused queries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "support/test_server.h"

namespace {

// Seeds two scenarios straight into the server's database and checks the critical path answers
// over HTTP. srv_ is a member, so the server and its pool exist before the constructor body opens
// a session. The test asks first for scenario 1 as a whole and then for project 6 alone, which
// separates a task on that project's chain from one that merely shares the scenario.
class CriticalPathRoutes : public ::testing::Test {
 protected:
  CriticalPathRoutes() {
    db::Session s(srv_.app().pool());
    db::UntrackedScope u(s);
    for (const char* q :
         {"INSERT INTO scenarios (id, name) VALUES (1, 'Plan A'), (2, 'Plan B')",
          "INSERT INTO projects (id, name, scenario_id) VALUES (5, 'Feeder', 1), (6, 'Launch', 1), (7, 'Other', 2)",
          // Feeder ends on Friday; its first task is also the start of Launch's chain.
          "INSERT INTO tasks (id, project_id, name, start_date, end_date, dependencies) VALUES "
          "(100, 5, 'Sketch', '2027-01-04', '2027-01-05', NULL), (101, 5, 'Long', '2027-01-04', '2027-01-08', NULL), "
          "(102, 6, 'Build', '2027-01-06', '2027-01-08', '100'), (103, 6, 'Docs', '2027-01-04', '2027-01-04', NULL), "
          "(104, 6, 'Unreadable', 'soon', 'later', NULL), (200, 7, 'Elsewhere', '2027-01-04', '2027-01-04', NULL)"})
      s.exec(q);
    s.commit();
  }
  qvtest::TestServer srv_;
};

TEST_F(CriticalPathRoutes, AnswersSlackAndChainsOfTheScenario) {
  auto r = srv_.get("/api/gantt/critical-path?scenario_id=1");
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  Json slack = Json::object();
  // Keying by task id takes the order of the answer out of the comparison, while a surplus task
  // still fails it: 104 has unreadable dates and 200 sits in scenario 2.
  for (const auto& t : j["tasks"])
    slack[std::to_string(t["task_id"].get<int>())] = {t["free_slack"], t["total_slack"], t["critical"]};
  // Docs ends on the 4th and the plan on the 8th, hence 4 days of slack. Sketch ends the day
  // before Build starts, so neither can slip.
  EXPECT_EQ(slack, Json::parse(R"({"100": [0, 0, true], "101": [0, 0, true], "102": [0, 0, true],
                                   "103": [4, 4, false]})"));
  EXPECT_EQ(j["projects"], Json::parse(R"([{"project_id": 5, "end": "2027-01-08", "chain": [101]},
                                           {"project_id": 6, "end": "2027-01-08", "chain": [100, 102]}])"));
  EXPECT_EQ(j["scenario_end"], "2027-01-08");
  EXPECT_EQ(j["scenario_chain"], Json::parse("[100, 101, 102]"));

  auto one = srv_.get("/api/gantt/critical-path?scenario_id=1&project_id=6");
  ASSERT_EQ(one.status, 200) << one.body;
  Json oj = one.json();
  std::vector<int> ids;
  for (const auto& t : oj["tasks"]) ids.push_back(t["task_id"].get<int>());
  // 100 belongs to project 5 but stays because Build depends on it; 101, critical for the
  // scenario, is on no chain of project 6 and drops out.
  EXPECT_EQ(ids, (std::vector<int>{100, 102, 103}));
  EXPECT_EQ(oj["projects"].size(), 1u);

  for (const char* bad : {"/api/gantt/critical-path?scenario_id=abc", "/api/gantt/critical-path?project_id=1.5"})
    EXPECT_EQ(srv_.get(bad).status, 422) << bad;
}

}  // namespace
