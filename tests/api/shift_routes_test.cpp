// The epic and project shift routes end to end: statuses, validation, the answer's lists and a
// zero move that leaves no trace.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "support/test_server.h"

namespace {

class ShiftRoutesTest : public ::testing::Test {
 protected:
  ShiftRoutesTest() {
    raw({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan')",
         "INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES (3, 'Apollo', 1, '2025-09-01', "
         "'2025-09-30'), (4, 'Gemini', 1, NULL, NULL)",
         "INSERT INTO epics (id, project_id, name, start_date, end_date) VALUES (7, 3, 'Build', '2025-09-01', "
         "'2025-09-12')",
         "INSERT INTO tasks (id, project_id, epic_id, name, start_date, end_date, dependencies) VALUES "
         "(100, 3, 7, 'Frame', '2025-09-01', '2025-09-03', ''), "
         "(101, 4, NULL, 'Follow-up', '2025-09-08', '2025-09-08', '100')",
         // Pins for someone not assigned are stale: a recompute of each project clears its task's pin.
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (9, 'Pat', 'pat@x', 1)",
         "INSERT INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (100, 9, 2025, 9, 1.0), "
         "(101, 9, 2025, 9, 1.0)"});
  }

  void raw(const std::vector<std::string>& sql) {
    db::Session s(srv_.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : sql) s.exec(q);
    s.commit();
  }
  std::int64_t undo_entries() {
    db::Session s(srv_.app().pool());
    return s.query_value("SELECT COUNT(*) FROM undo_entries")->as_int();
  }

  qvtest::TestServer srv_;
};

TEST_F(ShiftRoutesTest, EpicMoveAnswersMovedTasksAndKnockOnShifts) {
  auto r = srv_.post("/api/epics/7/shift", {{"days", 5}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json body = r.json();
  EXPECT_EQ(body["epic"]["start_date"], "2025-09-06");
  EXPECT_EQ(body["epic"]["end_date"], "2025-09-17");
  EXPECT_EQ(body["epic"]["id"], 7);
  ASSERT_EQ(body["tasks_moved"].size(), 1u);
  EXPECT_EQ(body["tasks_moved"][0]["start_date"], "2025-09-08");  // Saturday rolled to Monday
  EXPECT_EQ(body["tasks_moved"][0]["end_date"], "2025-09-10");
  const Json expected_shift = {
      {"task_id", 101},
      {"task_name", "Follow-up"},
      {"message",
       "Task 'Follow-up' shifted: start_date 2025-09-08 → 2025-09-11, end_date 2025-09-08 → 2025-09-11 "
       "(FS cascade from 'Frame')"},
      {"old_start", "2025-09-08"},
      {"new_start", "2025-09-11"},
      {"old_end", "2025-09-08"},
      {"new_end", "2025-09-11"}};
  EXPECT_EQ(body["dependency_shifts"], Json::array({expected_shift}));
  // Both projects are recomputed: the epic's and the one reached through the dependency.
  EXPECT_EQ(body["plan_overrides_cleared"],
            Json::array({{{"task_id", 100}, {"employee_id", 9}, {"count", 1}, {"reason", "assignee_removed"}},
                         {{"task_id", 101}, {"employee_id", 9}, {"count", 1}, {"reason", "assignee_removed"}}}));
}

TEST_F(ShiftRoutesTest, ProjectMoveAndRefusals) {
  auto r = srv_.post("/api/projects/3/shift", {{"days", -7}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json body = r.json();
  EXPECT_EQ(body["project"]["start_date"], "2025-08-25");
  EXPECT_EQ(body["project"]["end_date"], "2025-09-23");
  EXPECT_TRUE(body["project"]["labels"].is_array());
  EXPECT_EQ(body["tasks_moved"][0]["start_date"], "2025-08-25");
  EXPECT_TRUE(body["dependency_shifts"].empty());

  struct Case {
    const char* path;
    Json body;
    int status;
  };
  const Case cases[] = {
      {"/api/projects/99/shift", {{"days", 1}}, 404},
      {"/api/epics/99/shift", {{"days", 1}}, 404},
      {"/api/projects/3/shift", {{"days", 36501}}, 422},
      {"/api/epics/7/shift", {{"days", -36501}}, 422},
      {"/api/epics/7/shift", Json::object(), 422},
      {"/api/epics/7/shift", {{"days", 1.5}}, 422},
  };
  for (const auto& c : cases) {
    auto res = srv_.post(c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.body.dump() << " " << res.body;
    if (c.status == 404) EXPECT_EQ(res.json()["detail"], "Not found");
  }
}

TEST_F(ShiftRoutesTest, ZeroDaysWritesNothing) {
  auto before = undo_entries();
  for (const char* path : {"/api/epics/7/shift", "/api/projects/3/shift"}) {
    auto r = srv_.post(path, {{"days", 0}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json body = r.json();
    EXPECT_TRUE(body["tasks_moved"].empty());
    EXPECT_TRUE(body["dependency_shifts"].empty());
    EXPECT_TRUE(body["plan_overrides_cleared"].empty());
  }
  EXPECT_EQ(undo_entries(), before);
  auto moved = srv_.post("/api/epics/7/shift", {{"days", 1}});
  ASSERT_EQ(moved.status, 200);
  EXPECT_EQ(undo_entries(), before + 1);
}

}  // namespace
