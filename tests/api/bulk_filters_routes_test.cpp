// The Gantt's bulk mode and saved filters over HTTP: a bulk delete expands the selection on the
// server, strips dependency links, recomputes the projects left behind and undoes in one step;
// limits and scenario checks refuse before anything changes; filters keep validated tags.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "scheduling/effort.h"
#include "support/test_server.h"

namespace {

// A test gets its own server with the same plan, so ids can be written out literally. The tree is
// three levels deep and only task 100 names the epic, so a delete must follow parent links as well
// as epic links to find 101 and 102.
class BulkRoutes : public ::testing::Test {
 protected:
  // Project 5 holds epic 50 with task 100 and its subtask 101 (and 102 under 101), plus task 103
  // outside the epic; task 600 in project 6 depends on 100, epic 60 on epic 50. Project 7 sits in
  // another scenario.
  BulkRoutes() {
    sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan A'), (2, 'Plan B')",
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (10, 'Ada', 'ada@x.invalid', 1)",
         "INSERT INTO projects (id, name, scenario_id) VALUES (5, 'P5', 1), (6, 'P6', 1), (7, 'P7', 2)",
         "INSERT INTO epics (id, project_id, name) VALUES (50, 5, 'E50'), (51, 5, 'E51')",
         "INSERT INTO epics (id, project_id, name, dependencies) VALUES (60, 6, 'E60', '50')",
         "INSERT INTO tasks (id, project_id, epic_id, parent_id, name, task_type, start_date, end_date, estimated_pd) "
         "VALUES (100, 5, 50, NULL, 'T100', 'task', '2025-03-03', '2025-03-14', 10), "
         "(101, 5, NULL, 100, 'T101', 'subtask', '2025-03-03', '2025-03-07', 5), "
         "(103, 5, NULL, NULL, 'T103', 'task', '2025-03-03', '2025-03-07', 5), "
         "(700, 7, NULL, NULL, 'T700', 'task', '2025-03-03', '2025-03-07', 5)",
         "INSERT INTO tasks (id, project_id, parent_id, name, task_type, start_date, end_date) VALUES "
         "(102, 5, 101, 'T102', 'subtask', '2025-03-03', '2025-03-04')",
         "INSERT INTO tasks (id, project_id, name, start_date, end_date, dependencies) VALUES "
         "(600, 6, 'T600', '2025-03-17', '2025-03-21', '100,103')",
         "INSERT INTO assignments (task_id, employee_id) VALUES (100, 10), (103, 10)"});
    // The planned figures are derived from the tasks and assignments just inserted; without this
    // step plan(3) would start at 0 and the first test would stop at its guard.
    db::Session s(srv_.app().pool());
    scheduling::effort::recompute_project_assignment_pd(s, 5);
    s.commit();
  }
  void sql(const std::vector<std::string>& statements) {
    db::Session s(srv_.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  // The table name is pasted into the SQL, so pass a fixed name; the sorted ids can be compared
  // directly with a literal list.
  std::vector<std::int64_t> ids(const std::string& table) {
    db::Session s(srv_.app().pool());
    std::vector<std::int64_t> out;
    for (const auto& r : s.query("SELECT id FROM " + table + " ORDER BY id")) out.push_back(r.get<std::int64_t>(0));
    return out;
  }
  // A missing row and a NULL both come back as <null>, which keeps them apart from an empty
  // string: a cleared dependency list is expected as "".
  std::string text(const std::string& q) {
    db::Session s(srv_.app().pool());
    auto r = s.query_one(q);
    return r && !r->is_null(0) ? r->get<std::string>(0) : std::string("<null>");
  }
  // SUM over no rows gives NULL, which counts as 0 here.
  double plan(int month) {
    db::Session s(srv_.app().pool());
    auto r = s.query_one("SELECT SUM(assignment_pd) FROM project_allocations WHERE project_id = 5 AND month = ?", month);
    return r && !r->is_null(0) ? r->get<double>(0) : 0.0;
  }

  qvtest::TestServer srv_;
};

TEST_F(BulkRoutes, DeletingAnEpicTakesItsTasksAndSubtasksAndUndoesInOneStep) {
  const auto tasks_before = ids("tasks");
  const auto epics_before = ids("epics");
  const double plan_before = plan(3);
  // Without a plan to lose, the checks on what remains and what comes back would prove nothing.
  ASSERT_GT(plan_before, 0.0);

  // Task 101 is selected too, and an id that does not exist: each is counted once.
  auto r = srv_.post("/api/bulk/delete", {{"epic_ids", {50}}, {"task_ids", {101, 9999}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Deleted counts 100, 101 and 102, while requested counts the selected ids that exist: 101 falls
  // under the epic as well but is not counted twice, and 9999 goes to not_found.
  EXPECT_EQ(r.json(), Json::parse(R"({"ok": true, "deleted": {"projects": 0, "epics": 1, "tasks": 3},
                                      "requested": {"projects": 0, "epics": 1, "tasks": 1},
                                      "not_found": {"projects": 0, "epics": 0, "tasks": 1}})"));
  EXPECT_EQ(ids("tasks"), (std::vector<std::int64_t>{103, 600, 700}));
  EXPECT_EQ(ids("epics"), (std::vector<std::int64_t>{51, 60}));
  // Task 600 loses the link to the deleted 100 and keeps 103; epic 60 loses its one link and is
  // left with an empty string, not NULL.
  EXPECT_EQ(text("SELECT dependencies FROM tasks WHERE id = 600"), "103");
  EXPECT_EQ(text("SELECT dependencies FROM epics WHERE id = 60"), "");
  EXPECT_NEAR(plan(3), 5.0, 0.005);  // only task 103 is left in the lane

  // One undo must bring back the rows under their old ids and parents, the dependency texts that
  // pointed at them, and the recomputed plan.
  auto u = srv_.post("/api/scenarios/1/undo", Json::object());
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(ids("tasks"), tasks_before);
  EXPECT_EQ(ids("epics"), epics_before);
  EXPECT_EQ(text("SELECT dependencies FROM tasks WHERE id = 600"), "100,103");
  EXPECT_EQ(text("SELECT dependencies FROM epics WHERE id = 60"), "50");
  EXPECT_EQ(text("SELECT CAST(parent_id AS TEXT) FROM tasks WHERE id = 102"), "101");
  EXPECT_NEAR(plan(3), plan_before, 0.005);
}

TEST_F(BulkRoutes, RemovingImportedIssueLinksMakesTheDeleteFinal) {
  // The integration's link table, as an import leaves it: its rows go with set-based statements.
  sql({"INSERT INTO jira_issue_map (project_id, jira_key, entity_kind, entity_id) SELECT project_id, 'APO-1', 'task', id "
       "FROM tasks WHERE id = 103"});
  auto r = srv_.post("/api/bulk/delete", {{"task_ids", {103}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM jira_issue_map"), "0");
  // The answer is not checked; what matters is that the task stays gone, because a delete that
  // also removed link rows cannot be taken back.
  srv_.post("/api/scenarios/1/undo", Json::object());
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM tasks WHERE id = 103"), "0");
}

TEST_F(BulkRoutes, AProjectTakesItsSelectedRowsOnce) {
  auto r = srv_.post("/api/bulk/delete", {{"project_ids", {5}}, {"task_ids", {100, 102}}, {"epic_ids", {51}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The project brings epics 50 and 51 and tasks 100 to 103, so the rows selected on their own add
  // nothing to deleted; requested still counts them.
  EXPECT_EQ(r.json()["deleted"], Json::parse(R"({"projects": 1, "epics": 2, "tasks": 4})"));
  EXPECT_EQ(r.json()["requested"], Json::parse(R"({"projects": 1, "epics": 1, "tasks": 2})"));
  EXPECT_EQ(ids("tasks"), (std::vector<std::int64_t>{600, 700}));
  EXPECT_EQ(text("SELECT dependencies FROM tasks WHERE id = 600"), "");

  // An empty selection is a valid request that does nothing.
  auto empty = srv_.post("/api/bulk/delete", Json::object());
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.json()["deleted"], Json::parse(R"({"projects": 0, "epics": 0, "tasks": 0})"));
}

TEST_F(BulkRoutes, LimitAndScenarioRefuseBeforeAnyWrite) {
  const auto before = ids("tasks");
  Json tasks = Json::array(), epics = Json::array();
  // Ids that do not exist still count towards the limit. The 601 tasks and 401 epics are each
  // below 1000, so it is their sum of 1002 that is refused.
  for (int i = 0; i < 600; ++i) tasks.push_back(100000 + i);
  for (int i = 0; i < 401; ++i) epics.push_back(200000 + i);
  tasks.push_back(100);
  auto many = srv_.post("/api/bulk/delete", {{"task_ids", tasks}, {"epic_ids", epics}});
  ASSERT_EQ(many.status, 400);
  EXPECT_EQ(many.json()["detail"],
            "Too many rows in one bulk operation (1002 > 1000). Narrow the filter or work through the selection in "
            "smaller batches.");
  // The same 601 tasks pass on their own: the status change goes through although 600 of the ids
  // are unknown.
  EXPECT_EQ(srv_.post("/api/bulk/status", {{"task_ids", tasks}, {"status", "done"}}).status, 200);

  // Task 103 belongs to scenario 1 through project 5 and task 700 to scenario 2 through project 7;
  // the whole request is refused, not just the foreign row.
  auto mixed = srv_.post("/api/bulk/delete", {{"task_ids", {103, 700}}});
  ASSERT_EQ(mixed.status, 400);
  EXPECT_EQ(mixed.json()["detail"], "Bulk operations must stay within one scenario.");
  EXPECT_EQ(srv_.post("/api/bulk/status", {{"task_ids", {103, 700}}, {"status", "done"}}).json()["detail"],
            "Bulk operations must stay within one scenario.");
  EXPECT_EQ(ids("tasks"), before);
}

TEST_F(BulkRoutes, StatusSetsEpicsAndTasks) {
  auto r = srv_.post("/api/bulk/status", {{"epic_ids", {50, 77}}, {"task_ids", {100, 103}}, {"status", "blocked"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Epic 77 does not exist; it is reported while the rows that do exist are still changed.
  EXPECT_EQ(r.json(), Json::parse(R"({"ok": true, "updated": {"epics": 1, "tasks": 2},
                                      "not_found": {"epics": 1, "tasks": 0}})"));
  EXPECT_EQ(text("SELECT status FROM tasks WHERE id = 103"), "blocked");
  EXPECT_EQ(text("SELECT status FROM epics WHERE id = 50"), "blocked");
  // A status outside the known set is refused as bad input, with 422 rather than the 400 used for
  // limits and scenario checks.
  EXPECT_EQ(srv_.post("/api/bulk/status", {{"task_ids", {100}}, {"status", "finished"}}).status, 422);
}

TEST_F(BulkRoutes, SavedFiltersKeepValidatedTagsAndUniqueNames) {
  const std::string base = "/api/scenarios/1/gantt-filters";
  // The name is trimmed, unknown tag keys are dropped, a tag id may be text or a whole number, and
  // a color may be null.
  auto created = srv_.post(base, {{"name", " Sprint "},
                                  {"tags", {{{"id", "l7"}, {"name", "Backend"}, {"type", "label"}, {"color", "#fff"},
                                             {"extra", "dropped"}},
                                            {{"id", 4}, {"name", "Ada"}, {"type", "employee"}, {"color", nullptr}}}},
                                  {"text", "api"}});
  ASSERT_EQ(created.status, 201) << created.body;
  const auto f = created.json();
  EXPECT_EQ(f["name"], "Sprint");
  EXPECT_EQ(f["view"], "gantt");
  EXPECT_EQ(f["tags"], Json::parse(R"([{"id": "l7", "name": "Backend", "type": "label", "color": "#fff"},
                                       {"id": 4, "name": "Ada", "type": "employee", "color": null}])"));
  // The column holds the cleaned tags as compact JSON, with the keys in the order id, name, type,
  // color.
  EXPECT_EQ(text("SELECT tags_json FROM gantt_saved_filters"),
            R"([{"id":"l7","name":"Backend","type":"label","color":"#fff"},{"id":4,"name":"Ada","type":"employee","color":null}])");

  // Names are compared without regard to case and within one scenario, so the same name is
  // accepted in scenario 2 just below.
  auto dup = srv_.post(base, {{"name", "sprint"}});
  ASSERT_EQ(dup.status, 400);
  EXPECT_EQ(dup.json()["detail"], "A filter named 'sprint' already exists.");
  EXPECT_EQ(srv_.post("/api/scenarios/2/gantt-filters", {{"name", "sprint"}}).status, 201);
  EXPECT_EQ(srv_.post(base, {{"name", "  "}}).json()["detail"], "Name is required.");
  // A fractional id here, and tags given as text instead of a list on the next line, both fail
  // validation.
  EXPECT_EQ(srv_.post(base, {{"name", "x"}, {"tags", {{{"id", 1.5}, {"name", "a"}, {"type", "b"}}}}}).status, 422);
  EXPECT_EQ(srv_.post(base, {{"name", "x"}, {"tags", "[]"}}).status, 422);
  EXPECT_EQ(srv_.post("/api/scenarios/99/gantt-filters", {{"name", "x"}}).json()["detail"], "Scenario not found");

  auto util = srv_.post(base, {{"name", "Team"}, {"view", "utilization"}});
  ASSERT_EQ(util.status, 201);
  auto listed = srv_.get(base + "?view=utilization").json();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Team");
  // Without a view parameter the list covers both views.
  EXPECT_EQ(srv_.get(base).json().size(), 2u);

  const std::string one = base + "/" + std::to_string(f["id"].get<int>());
  // The clash is with a filter of the other view, so names are unique per scenario and not per
  // view.
  EXPECT_EQ(srv_.patch(one, {{"name", "TEAM"}}).json()["detail"], "A filter named 'TEAM' already exists.");
  // Changing the case of its own name is not a clash. An empty list clears the tags, while the
  // text, which the patch does not mention, stays.
  auto renamed = srv_.patch(one, {{"name", "SPRINT"}, {"tags", Json::array()}});
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.json()["name"], "SPRINT");
  EXPECT_EQ(renamed.json()["tags"], Json::array());
  EXPECT_EQ(renamed.json()["text"], "api");
  // The filter exists, but under scenario 1; asking through another scenario answers as if it did
  // not.
  EXPECT_EQ(srv_.patch("/api/scenarios/2/gantt-filters/" + std::to_string(f["id"].get<int>()), {{"text", "x"}})
                .json()["detail"],
            "Filter not found");
  EXPECT_EQ(srv_.del(one).json(), Json::parse(R"({"ok": true})"));
  EXPECT_EQ(srv_.del(one).status, 404);
}

}  // namespace
