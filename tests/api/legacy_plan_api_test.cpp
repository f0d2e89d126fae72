// The legacy Plan routes on a real server: a fresh database never sees the dialog; a pending
// decision is answered once, and a repeated click changes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "support/test_server.h"

namespace qvtest {
namespace {

class LegacyPlanApiTest : public ::testing::Test {
 protected:
  // Commits before returning, because the requests that follow read through other sessions and
  // would not see uncommitted rows.
  void sql(const std::vector<std::string>& statements) {
    db::Session s(srv.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  TestServer srv;
};

TEST_F(LegacyPlanApiTest, FreshDatabaseShowsNothingAndActionsDoNotApply) {
  auto r = srv.get("/api/legacy-plan");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (Json{{"state", "none"}, {"pairs", 0}, {"resources", 0}, {"projects", 0}, {"scenarios", 0},
                            {"total_pd", 0.0}, {"allocation_tasks", 0}, {"edited_tasks", 0}}));
  for (const char* action : {"convert", "discard", "remove-converted", "keep"}) {
    // The unknown key in the body is accepted and has no effect.
    r = srv.post(std::string("/api/legacy-plan/") + action, Json{{"ignored", true}});
    ASSERT_EQ(r.status, 200) << action << r.body;
    EXPECT_EQ(r.json()["action"], action);
    EXPECT_FALSE(r.json()["applied"].get<bool>());
    EXPECT_EQ(r.json()["status"]["state"], "none");
  }
}

TEST_F(LegacyPlanApiTest, DiscardAnswersOnceAndReportsTheNewStatus) {
  // One allocation with 4.0 planned and 1.5 actual days, then the switch to pending. That last
  // statement is an UPDATE, so it relies on the settings row already being there in a fresh
  // database.
  sql({"INSERT INTO scenarios (id, name) VALUES (1, 'A')",
       "INSERT INTO employees (id, name, email, scenario_id) VALUES (10, 'Ada', 'ada@x', 1)",
       "INSERT INTO projects (id, name, scenario_id) VALUES (3, 'Apollo', 1)",
       "INSERT INTO project_allocations (project_id, employee_id, year, month, planned_pd, actual_pd) VALUES "
       "(3, 10, 2026, 1, 4.0, 1.5)",
       "UPDATE settings SET value = 'pending' WHERE key = 'planned_pd_conversion_v1'"});
  EXPECT_EQ(srv.get("/api/legacy-plan").json()["state"], "pending");
  auto r = srv.post("/api/legacy-plan/discard", Json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.json()["applied"].get<bool>());
  EXPECT_EQ(r.json()["rows_zeroed"], 1);
  EXPECT_EQ(r.json()["status"]["state"], "none");
  // The first discard moved the state from pending to none, so the repeated one finds nothing to
  // answer and reports applied false.
  EXPECT_FALSE(srv.post("/api/legacy-plan/discard", Json::object()).json()["applied"].get<bool>());
  db::Session s(srv.app().pool());
  // Discard clears the planned days and keeps the actual ones: 4.0 and 1.5 become 0.0 and 1.5.
  // Joining both in SQL checks them in one comparison.
  EXPECT_EQ(s.query_value("SELECT planned_pd || '/' || actual_pd FROM project_allocations")->as_text(), "0.0/1.5");
}

}  // namespace
}  // namespace qvtest
