// /api/projects, /api/epics and /api/tasks end to end on a real server: statuses, exact
// sentences, partial updates and refusals that store nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_server.h"

namespace {

using qvtest::HttpResult;
using qvtest::TestServer;

const std::string kDateRule =
    "end_date (2025-03-01) is before start_date (2025-03-03). The system does not allow this. Either swap the dates, "
    "pick different ones, or ask the user which date should change.";

class IssueRoutesTest : public ::testing::Test {
 protected:
  std::int64_t id_of(const HttpResult& r) {
    EXPECT_TRUE(r.status == 200 || r.status == 201) << r.status << " " << r.body;
    return r.json()["id"].get<std::int64_t>();
  }
  std::string str(std::int64_t v) { return std::to_string(v); }
  void expect(const HttpResult& r, int status, const Json& detail) {
    EXPECT_EQ(r.status, status) << r.body;
    if (!detail.is_null()) EXPECT_EQ(r.json()["detail"], detail) << r.body;
  }

  TestServer server;
};

TEST_F(IssueRoutesTest, ProjectsListCreateUpdateLabelAndDelete) {
  auto sc = id_of(server.post("/api/scenarios/", Json{{"name", "A"}}));
  auto other = id_of(server.post("/api/scenarios/", Json{{"name", "B"}}));
  auto created = server.post("/api/projects/", Json{{"name", "Apollo"}, {"scenario_id", sc}, {"budget", 10}});
  ASSERT_EQ(created.status, 201) << created.body;
  auto p = created.json();
  EXPECT_EQ(p, (Json{{"id", p["id"]},
                     {"name", "Apollo"},
                     {"description", nullptr},
                     {"color", "#0891b2"},
                     {"scenario_id", sc},
                     {"status", "on_track"},
                     {"start_date", nullptr},
                     {"end_date", nullptr},
                     {"manager_id", nullptr},
                     {"ignored", false},
                     {"budget", 10.0},
                     {"labels", Json::array()}}));
  const std::string path = "/api/projects/" + str(p["id"].get<std::int64_t>());

  expect(server.post("/api/projects/", Json{{"name", "X"}, {"scenario_id", 999}}), 404, "Scenario not found");
  expect(server.post("/api/projects/", Json{{"name", "X"}, {"scenario_id", sc}, {"manager_id", 999}}), 404,
         "Manager not found");
  expect(server.post("/api/projects/", Json{{"name", "X"}, {"budget", -1}}), 422, nullptr);
  expect(server.post("/api/projects/", Json{{"name", "X"}, {"start_date", "2025-03-03"}, {"end_date", "2025-03-01"}}),
         422, nullptr);

  auto updated = server.put(path, Json{{"start_date", "2025-03-03"}, {"status", "anything"}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.json()["status"], "anything");
  EXPECT_EQ(updated.json()["name"], "Apollo");
  expect(server.put(path, Json{{"end_date", "2025-03-01"}}), 422, kDateRule);
  expect(server.put(path, Json{{"name", "  "}}), 422, "name must not be blank");
  expect(server.put(path, Json{{"name", nullptr}}), 422, "name must not be blank");
  expect(server.put(path, Json{{"manager_id", 999}}), 404, "Manager not found");
  expect(server.put("/api/projects/999", Json{{"name", "x"}}), 404, "Not found");

  expect(server.post(path + "/labels/999", Json::object()), 404, "Label not found");
  expect(server.post("/api/projects/999/labels/1", Json::object()), 404, "Project not found");
  expect(server.del("/api/projects/999/labels/1"), 404, "Project not found");

  auto list = server.get("/api/projects/?scenario_id=" + str(sc)).json();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(server.get("/api/projects/?scenario_id=" + str(other)).json(), Json::array());
  expect(server.get("/api/projects/?scenario_id=abc"), 422, nullptr);

  auto ignore = server.put("/api/projects/bulk-ignore", Json{{"project_ids", {p["id"], 12345}}, {"ignored", true}});
  EXPECT_EQ(ignore.json(), (Json{{"ok", true}, {"updated", 1}}));
  EXPECT_EQ(server.get(path + "/detail?scenario_id=" + str(other)).status, 404);
  auto detail = server.get(path + "/detail").json();
  EXPECT_EQ(detail["project"]["name"], "Apollo");
  EXPECT_EQ(detail["task_count"], 0);
  EXPECT_EQ(server.get("/api/projects/allocation-totals").json(), Json::array());

  std::vector<std::int64_t> many(1001, 1);
  expect(server.request("DELETE", "/api/projects/bulk-delete", Json{{"project_ids", many}}.dump()), 400,
         "Too many projects in one request (1001 > 1000). Delete in smaller batches.");
  auto deleted = server.request("DELETE", "/api/projects/bulk-delete", Json{{"project_ids", {p["id"], 77}}}.dump());
  EXPECT_EQ(deleted.json(), (Json{{"ok", true}, {"deleted", 1}}));
  expect(server.del(path), 404, "Not found");
}

TEST_F(IssueRoutesTest, EpicsCarryTheirDerivedPlanAndRefuseBadInput) {
  auto sc = id_of(server.post("/api/scenarios/", Json{{"name", "A"}}));
  auto pid = id_of(server.post("/api/projects/", Json{{"name", "P"}, {"scenario_id", sc}}));
  expect(server.post("/api/epics/", Json{{"name", "E"}, {"project_id", 999}}), 404, "Project not found");
  expect(server.post("/api/epics/", Json{{"name", "E"}, {"project_id", pid}, {"dependencies", "x"}}), 400,
         "Epic dependencies must be a CSV of integer epic IDs, got 'x'.");
  expect(server.post("/api/epics/", Json{{"name", "E"}, {"project_id", pid}, {"status", "weird"}}), 422, nullptr);

  auto created = server.post("/api/epics/", Json{{"name", "E"},
                                                 {"project_id", pid},
                                                 {"start_date", "2025-03-03"},
                                                 {"end_date", "2025-03-10"},
                                                 {"estimated_pd", 99}});
  ASSERT_EQ(created.status, 201) << created.body;
  auto e = created.json();
  EXPECT_EQ(e["estimated_pd"], 0.0);  // derived from its tasks, never the value sent
  EXPECT_EQ(e["sort_order"], 1);
  EXPECT_EQ(e["status"], "new");
  const std::string path = "/api/epics/" + str(e["id"].get<std::int64_t>());

  id_of(server.post("/api/tasks/", Json{{"name", "T"},
                                        {"project_id", pid},
                                        {"epic_id", e["id"]},
                                        {"start_date", "2025-03-03"},
                                        {"end_date", "2025-03-04"},
                                        {"estimated_pd", 2.25}}));
  auto upd = server.put(path, Json{{"priority", nullptr}, {"status", "done"}});
  ASSERT_EQ(upd.status, 200) << upd.body;
  EXPECT_EQ(upd.json()["estimated_pd"], 2.2);
  EXPECT_EQ(upd.json()["priority"], "medium");
  EXPECT_EQ(upd.json()["plan_overrides_cleared"], Json::array());
  expect(server.put(path, Json{{"end_date", "2025-03-01"}}), 422, kDateRule);
  expect(server.put(path, Json{{"dependencies", e["id"].dump()}}), 400,
         "Epic " + e["id"].dump() + " cannot depend on itself.");
  expect(server.put("/api/epics/999", Json::object()), 404, "Not found");

  expect(server.post("/api/epics/bulk-reorder", Json{{"items", {{{"id", e["id"]}, {"sort_order", 5}}, {{"id", 999}, {"sort_order", 1}}}}}),
         404, "Epic 999 not found");
  EXPECT_EQ(server.get("/api/epics/?project_id=" + str(pid)).json()[0]["sort_order"], 1);
  EXPECT_EQ(server.post("/api/epics/bulk-reorder", Json{{"items", {{{"id", e["id"]}, {"sort_order", 5}}}}}).status, 200);
  EXPECT_EQ(server.get("/api/epics/?scenario_id=" + str(sc)).json()[0]["sort_order"], 5);

  auto detail = server.get(path + "/detail");
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_EQ(detail.json()["total_planned_pd"], 2.2);
  EXPECT_EQ(detail.json()["task_count"], 1);
  expect(server.get("/api/epics/999/detail"), 404, "Epic not found");

  EXPECT_EQ(server.del(path).json(), (Json{{"ok", true}}));
  auto tasks = server.get("/api/tasks/?project_id=" + str(pid)).json();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["epic_id"], nullptr);
  expect(server.del(path), 404, "Not found");
}

TEST_F(IssueRoutesTest, TasksValidateCascadeAndReorder) {
  auto sc = id_of(server.post("/api/scenarios/", Json{{"name", "A"}}));
  auto pid = id_of(server.post("/api/projects/", Json{{"name", "P"}, {"scenario_id", sc}}));
  auto base = Json{{"name", "A"}, {"project_id", pid}, {"start_date", "2025-03-03"}, {"end_date", "2025-03-05"}};
  auto a = id_of(server.post("/api/tasks/", base));

  struct Case {
    Json body;
    int status;
    Json detail;
  };
  auto with = [&](Json extra) {
    Json b = base;
    for (auto it = extra.begin(); it != extra.end(); ++it) b[it.key()] = it.value();
    return b;
  };
  const std::vector<Case> cases = {
      {with({{"project_id", 999}}), 404, "Project not found"},
      {with({{"task_type", "subtask"}}), 400, "subtask requires a parent_id"},
      {with({{"dependencies", "999"}}), 400, "Unknown predecessor task ID(s): 999."},
      {with({{"task_type", "epic"}}), 422, nullptr},
      {with({{"progress", 101}}), 422, nullptr},
      {Json{{"name", "n"}, {"project_id", pid}, {"start_date", "2025-03-03"}}, 422,
       Json::array({{{"type", "value_error"},
                     {"loc", {"body", "end_date"}},
                     {"msg", "Value error, end_date is required for non-milestone tasks."}}})},
      {with({{"end_date", "2025-03-01"}}), 422, nullptr},
      {Json{{"name", "n"}}, 422, nullptr},
  };
  for (const auto& c : cases) {
    auto r = server.post("/api/tasks/", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
    if (!c.detail.is_null()) {
      if (c.detail.is_array()) {
        ASSERT_TRUE(r.json()["detail"].is_array());
        EXPECT_EQ(r.json()["detail"][0]["msg"], c.detail[0]["msg"]);
      } else {
        EXPECT_EQ(r.json()["detail"], c.detail);
      }
    }
  }
  EXPECT_EQ(server.get("/api/tasks/?scenario_id=" + str(sc)).json().size(), 1u);  // nothing stored

  auto milestone = server.post("/api/tasks/", Json{{"name", "M"}, {"project_id", pid}, {"task_type", "milestone"},
                                                   {"end_date", "2025-03-07"}});
  ASSERT_EQ(milestone.status, 201) << milestone.body;
  EXPECT_EQ(milestone.json()["start_date"], "2025-03-07");

  // B after A starts too early: the create pushes it to the next workday after A's end.
  auto b = server.post("/api/tasks/", with({{"name", "B"}, {"dependencies", " " + str(a) + " "}}));
  ASSERT_EQ(b.status, 201) << b.body;
  EXPECT_EQ(b.json()["dependencies"], str(a));
  EXPECT_EQ(b.json()["start_date"], "2025-03-06");
  EXPECT_EQ(b.json()["end_date"], "2025-03-10");
  const auto bid = b.json()["id"].get<std::int64_t>();

  auto moved = server.put("/api/tasks/" + str(a), Json{{"end_date", "2025-03-07"}, {"status", nullptr}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.json()["status"], "new");
  EXPECT_EQ(moved.json()["plan_overrides_cleared"], Json::array());
  EXPECT_EQ(server.get("/api/tasks/?project_id=" + str(pid)).json()[2]["start_date"], "2025-03-10");
  // The answer lists the successor the cascade pushed, so a client can redraw from it alone.
  const Json moved_body = moved.json();
  ASSERT_EQ(moved_body["dependency_shifts"].size(), 1u) << moved.body;
  const Json& shift = moved_body["dependency_shifts"][0];
  EXPECT_EQ(shift["task_id"], bid);
  EXPECT_EQ(shift["old_start"], "2025-03-06");
  EXPECT_EQ(shift["new_start"], "2025-03-10");
  EXPECT_EQ(shift["new_end"], server.get("/api/tasks/?project_id=" + str(pid)).json()[2]["end_date"]);
  EXPECT_TRUE(moved_body["envelope_changes"].is_array());

  expect(server.put("/api/tasks/" + str(a), Json{{"dependencies", str(bid)}}), 400,
         "Cycle detected: task " + str(a) + " cannot depend on task " + str(bid) + " ('B') because " + str(bid) +
             " already depends on " + str(a) + ".");
  expect(server.put("/api/tasks/" + str(a), Json{{"end_date", "2025-03-01"}}), 422, kDateRule);
  expect(server.put("/api/tasks/999", Json::object()), 404, "Not found");
  expect(server.put("/api/tasks/" + str(a), Json{{"project_id", 999}}), 404, "Project not found");

  expect(server.post("/api/tasks/bulk-reorder", Json{{"items", {{{"id", 999}, {"sort_order", 1}}}}}), 404,
         "Task 999 not found");
  expect(server.post("/api/tasks/bulk-reorder", Json{{"items", {{{"id", bid}, {"sort_order", 1}, {"parent_id", a}}}}}),
         400, "only subtask may have a parent_id; task_type='task' does not support nesting");
  expect(server.post("/api/tasks/bulk-reorder", Json{{"items", {{{"id", bid}, {"sort_order", 1}, {"epic_id", 999}}}}}),
         400, "Epic 999 not found");
  EXPECT_EQ(server.post("/api/tasks/bulk-reorder", Json{{"items", {{{"id", bid}, {"sort_order", 9}}}}}).status, 200);

  auto del = server.del("/api/tasks/" + str(a));
  EXPECT_EQ(del.json(), (Json{{"ok", true}, {"orphans_retyped", Json::array()}}));
  auto after = server.get("/api/tasks/?project_id=" + str(pid)).json();
  for (const auto& t : after)
    if (t["id"] == bid) {
      EXPECT_EQ(t["dependencies"], "");
      EXPECT_EQ(t["sort_order"], 9);
    }
  expect(server.del("/api/tasks/" + str(a)), 404, "Not found");
}

// Sub-tasks sit one level below a task: a task is never its own parent, nor does a task with
// sub-tasks become one (its sub-tasks would sit under a sub-task, which no view or export shows).
TEST_F(IssueRoutesTest, ATaskNeverSitsUnderItselfOrTwoLevelsDeep) {
  auto sc = id_of(server.post("/api/scenarios/", Json{{"name", "A"}}));
  auto pid = id_of(server.post("/api/projects/", Json{{"name", "P"}, {"scenario_id", sc}}));
  auto task = [&](Json extra) {
    Json b = {{"name", "T"}, {"project_id", pid}, {"start_date", "2025-03-03"}, {"end_date", "2025-03-05"}};
    b.update(extra);
    return id_of(server.post("/api/tasks/", b));
  };
  const auto a = task({{"name", "A"}});
  const auto b = task({{"name", "B"}});
  const auto sub = task({{"name", "S"}, {"task_type", "subtask"}, {"parent_id", b}});

  struct Case {
    std::int64_t id;
    Json body;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {a, {{"parent_id", a}, {"task_type", "subtask"}}, "Task " + str(a) + " cannot be its own parent."},
      {sub, {{"parent_id", sub}}, "Task " + str(sub) + " cannot be its own parent."},
      {b, {{"parent_id", a}, {"task_type", "subtask"}}, "Task " + str(b) + " has sub-tasks, so it cannot become a sub-task itself."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    expect(server.put("/api/tasks/" + str(c.id), c.body), 400, c.detail);
  }
  for (const auto& t : server.get("/api/tasks/?project_id=" + str(pid)).json()) {
    SCOPED_TRACE(t.dump());
    EXPECT_EQ(t["parent_id"], t["id"] == sub ? Json(b) : Json(nullptr));
    EXPECT_EQ(t["task_type"], t["id"] == sub ? "subtask" : "task");
  }
  // A task without sub-tasks still becomes one under another task.
  EXPECT_EQ(server.put("/api/tasks/" + str(a), Json{{"parent_id", b}, {"task_type", "subtask"}}).status, 200);
}

}  // namespace
