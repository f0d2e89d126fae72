// Moving and copying a project into another scenario and the two issue conversions, on a real
// server over one rich project: what arrives, what is cut, what the source keeps, the undo
// stacks, the refusal bodies, and conversions raced against edits of the same rows.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "support/test_server.h"

namespace {

using qvtest::HttpResult;
using qvtest::TestServer;

// Scenario 1 "Plan": project 3 "Apollo" (manager Ada, label Core) with epics 30, 31 and tasks
// 100 to 104 (102 and 103 are subtasks of 101; 104 is Cy's allocation task), and a sibling project
// 4 "Zeus" linked to it both ways. Scenario 2 "Other" already holds an Ada with the same address
// in other letters, an employee without address and a label "Ops".
class RelocationRoutesTest : public ::testing::Test {
 protected:
  // The body runs after srv has been constructed, although srv is declared last in the class, so
  // the server and its pool are ready for these inserts. Rows are inserted parents first:
  // scenarios, employees, labels, projects, epics, tasks, then what refers to them. Only the
  // dependency texts name rows that come later or do not exist, such as 200 and 999.
  RelocationRoutesTest() {
    // Several rows are there to tell near misses apart. Di works only on Zeus and must not travel
    // with Apollo. Bo's null role, capacity and rate show whether nulls survive a copy. Both
    // scenarios have an "Ops" label in different colours, so reuse can be told from creation.
    // Ada's 2.5 actual days in March hold 1.5 booked on an issue, which leaves 1.0 booked directly
    // on the project.
    sql({
        "INSERT INTO scenarios (id, name, color) VALUES (1, 'Plan', '#123456'), (2, 'Other', '#654321')",
        "INSERT INTO employees (id, name, email, role, capacity, daily_rate, scenario_id) VALUES "
        "(10, 'Ada', 'ada@x', 'Lead', 80, 500, 1), (11, 'Bo', 'bo@x', NULL, NULL, NULL, 1), "
        "(12, 'Cy', '', NULL, 100, 0, 1), (13, 'Di', 'di@x', NULL, 100, 0, 1), "
        "(20, 'Ada Other', ' ADA@X ', NULL, 100, 0, 2), (21, 'Nobody', '', NULL, 100, 0, 2)",
        "UPDATE employees SET resource_manager_id = 10 WHERE id = 11",
        "INSERT INTO labels (id, name, color, scenario_id) VALUES (50, 'Core', '#111111', 1), "
        "(51, 'Ops', '#222222', 1), (60, 'Ops', '#999999', 2)",
        "INSERT INTO employee_labels (employee_id, label_id) VALUES (10, 50), (11, 51)",
        "INSERT INTO projects (id, name, color, scenario_id, manager_id, start_date, end_date, budget) VALUES "
        "(3, 'Apollo', '#0f0f0f', 1, 10, '2026-02-23', '2026-04-30', 1000), "
        "(4, 'Zeus', NULL, 1, NULL, '2026-03-02', '2026-04-30', NULL)",
        "INSERT INTO project_labels (project_id, label_id) VALUES (3, 50)",
        "INSERT INTO epics (id, project_id, name, color, start_date, end_date, dependencies) VALUES "
        "(30, 3, 'Design', '#abcdef', '2026-02-23', '2026-03-20', ''), "
        "(31, 3, 'Build', NULL, '2026-03-23', '2026-04-30', '30'), "
        "(40, 4, 'Zeus work', NULL, '2026-03-02', '2026-04-30', '30')",
        "INSERT INTO tasks (id, project_id, epic_id, parent_id, name, task_type, start_date, end_date, "
        "estimated_pd, dependencies, sort_order, allocation_for_employee_id, status, priority) VALUES "
        "(100, 3, 30, NULL, 'Sketch', 'task', '2026-02-23', '2026-03-06', 5, '', 1, NULL, 'new', 'medium'), "
        "(101, 3, 30, NULL, 'Draw', 'story', '2026-03-09', '2026-03-20', 8, '100,200', 2, NULL, 'in_progress', "
        "'high'), "
        "(102, 3, 30, 101, 'Left', 'subtask', '2026-03-09', '2026-03-13', 2, '103', 2, NULL, 'new', 'medium'), "
        "(103, 3, 30, 101, 'Right', 'subtask', '2026-03-09', '2026-03-13', 2, '', 1, NULL, 'new', 'medium'), "
        "(104, 3, NULL, NULL, 'Cy booking', 'task', '2026-03-02', '2026-04-30', NULL, '999', 9, 12, 'new', "
        "'medium'), "
        "(200, 4, 40, NULL, 'Zeus A', 'task', '2026-03-23', '2026-03-27', 3, '100', 1, NULL, 'new', 'medium'), "
        "(201, 4, 40, NULL, 'Zeus B', 'task', '2026-03-23', '2026-03-27', 3, '101', 2, NULL, 'new', 'medium')",
        "INSERT INTO assignments (task_id, employee_id, allocation, plan_weight) VALUES (100, 10, 100, NULL), "
        "(101, 11, 50, 2), (102, 12, 100, NULL), (200, 13, 100, NULL)",
        "INSERT INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (100, 10, 2026, 3, 3)",
        "INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (100, 10, 2026, 3, 1.5)",
        "INSERT INTO project_allocations (project_id, employee_id, year, month, week, planned_pd, actual_pd, "
        "preliminary_pd, assignment_pd, issue_actual_pd) VALUES (3, 10, 2026, 3, 0, 0, 2.5, NULL, 0, 1.5), "
        "(3, 11, 2026, 4, 0, 0, 0, 4, 0, 0)",
        "INSERT INTO note_attachment_blobs (sha256, byte_size, data) VALUES ('" + std::string(64, 'a') +
            "', 3, X'010203')",
        "INSERT INTO project_notes (id, project_id, task_id, category, title, note_date, body_markdown, "
        "mentions_json) VALUES (500, 3, 101, 'general', 'Kickoff', '2026-03-02', 'Ask @Ada about @Ops and @Draw "
        "in @Apollo', '[{\"type\": \"employee\", \"id\": 10, \"text\": \"Ada\"}, {\"type\": \"label\", \"id\": "
        "51, \"text\": \"Ops\"}, {\"type\": \"task\", \"id\": 101, \"text\": \"Draw\"}, {\"type\": \"project\", "
        "\"id\": 3, \"text\": \"Apollo\"}]')",
        "INSERT INTO project_notes (id, project_id, epic_id, category, title, note_date, risk_state) VALUES "
        "(501, 3, 30, 'risk', 'Late parts', '2026-03-03', NULL)",
        "INSERT INTO note_attachments (note_id, filename, content_type, byte_size, sha256, created_at) VALUES "
        "(500, 'plan.pdf', 'application/pdf', 3, '" + std::string(64, 'a') + "', '2026-03-02 10:00:00.000000')",
    });
  }
  // Runs all statements in one session and commits once at the end. The commit has to happen
  // before the next request, because requests do not share this session. The untracked scope is
  // still open during the commit, as it ends with the function.
  void sql(const std::vector<std::string>& statements) {
    db::Session s(srv.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  // Turns a result into an array with one entry per row. A row of several columns becomes an inner
  // array, while a row of one column is reduced to its bare value: "SELECT id" gives [100, 101],
  // and "SELECT id, dependencies" gives [[100, ""], [101, "100"]]. Expected values in the tests
  // must follow the same shapes.
  Json rows(const std::string& q) {
    db::Session s(srv.app().pool());
    Json out = Json::array();
    for (const auto& r : s.query(q)) {
      Json row = Json::array();
      for (const auto& v : r.values()) {
        // Null is tested first, and integers and doubles keep their own kind, so that a null never
        // turns into text and numbers can be compared as numbers.
        if (v.is_null())
          row.push_back(nullptr);
        else if (v.if_int())
          row.push_back(*v.if_int());
        else if (v.if_double())
          row.push_back(*v.if_double());
        else
          row.push_back(v.as_text());
      }
      out.push_back(row.size() == 1 ? row[0] : row);
    }
    return out;
  }
  // Gives the first row in the shape that rows() produces, or a null Json when nothing matched, so
  // a missing row fails a comparison instead of indexing an empty array.
  Json one(const std::string& q) {
    auto r = rows(q);
    return r.empty() ? Json() : r[0];
  }
  // Reads any single integer and not just counts; the tests also use it to look up ids. When no
  // row matches, one() gives null and the conversion throws, which fails the test at once.
  std::int64_t count(const std::string& q) { return one(q).get<std::int64_t>(); }
  // The newest undo entry of a scenario: (undoable, reason, summary).
  Json last_undo_entry(std::int64_t sid) {
    // The highest id is the newest entry. The three columns come back as an array, so callers use
    // index 0 for undoable, 1 for the reason and 2 for the summary.
    return one("SELECT undoable, reason, summary FROM undo_entries WHERE scenario_id = " + std::to_string(sid) +
               " ORDER BY id DESC LIMIT 1");
  }
  std::int64_t scenario_named(const std::string& name) {
    // The match is exact, so finding "Moon" after posting "  Moon " also proves that the stored
    // name was trimmed.
    return count("SELECT id FROM scenarios WHERE name = '" + name + "'");
  }
  TestServer srv;
};

TEST_F(RelocationRoutesTest, PreviewCountsWhatTravelsAndWhatIsCut) {
  auto r = srv.get("/api/projects/3/relocation-preview");
  ASSERT_EQ(r.status, 200) << r.body;
  // Issues are the three tasks that are not subtasks: 100, 101 and 104. The resources are Ada, Bo
  // and Cy, since Di is assigned only to Zeus. Of the four assignments, the one on task 200
  // belongs to Zeus and is not counted. Without a target in the request, the three target fields
  // must be present and null.
  EXPECT_EQ(r.json(), (Json{{"project", {{"id", 3}, {"name", "Apollo"}, {"scenario_id", 1}}},
                            {"counts",
                             {{"epics", 2},
                              {"issues", 3},
                              {"subtasks", 2},
                              {"resources", 3},
                              {"labels", 2},
                              {"assignments", 3},
                              {"allocations", 2}}},
                            // Out: 101 → 200 and 104 → 999 (names nothing). In: 200 → 100, 201 → 101, epic 40 → 30.
                            {"cross_project_dependency_links", {{"outbound", 2}, {"inbound", 3}}},
                            {"has_jira_config", false},
                            {"suggested_scenario_name", "Apollo"},
                            {"target_scenario", nullptr},
                            {"resource_matches", nullptr},
                            {"resource_creates", nullptr}}));

  auto with_target = srv.get("/api/projects/3/relocation-preview?target_scenario_id=2").json();
  EXPECT_EQ(with_target["target_scenario"], (Json{{"id", 2}, {"name", "Other"}}));
  EXPECT_EQ(with_target["resource_matches"], 1);  // Ada by address; Cy has none
  // These are Bo and Cy. Nobody in scenario 2 has Bo's address, and Cy's empty address must not
  // match the empty one of "Nobody", or two unrelated people would be merged.
  EXPECT_EQ(with_target["resource_creates"], 2);

  sql({"INSERT INTO scenarios (id, name) VALUES (5, 'Apollo')"});
  // The suggestion is the project's name while that is free, then the name with the first free
  // number from 2 on. With "Apollo" and "Apollo 2" both taken it becomes "Apollo 3".
  EXPECT_EQ(srv.get("/api/projects/3/relocation-preview").json()["suggested_scenario_name"], "Apollo 2");
  sql({"INSERT INTO scenarios (id, name) VALUES (6, 'Apollo 2')"});
  EXPECT_EQ(srv.get("/api/projects/3/relocation-preview").json()["suggested_scenario_name"], "Apollo 3");
}

TEST_F(RelocationRoutesTest, RefusalsAnswerTheirBodiesAndWriteNothing) {
  const Json source_refusal{{"detail", {{"error", "target_is_source"}, {"detail", "The project is already in this scenario"}}}};
  const Json name_refusal{
      {"detail", {{"error", "scenario_name_taken"}, {"detail", "A scenario with this name already exists"}}}};
  struct Case {
    std::string method, path;
    Json body;
    int status;
    Json expected;  // null: only the status is checked
  };
  // The rows separate the kinds of refusal: 400 when source and target are the same, 404 for an
  // unknown project, scenario, epic or task, 409 for a conflict with stored data, and 422 for a
  // body that breaks its own rules. " Other " must collide with "Other", so names are trimmed
  // before the comparison. Task 100 is refused because the fixture books 1.5 days of actuals on
  // it.
  const std::vector<Case> cases = {
      {"GET", "/api/projects/3/relocation-preview?target_scenario_id=1", nullptr, 400, source_refusal},
      {"GET", "/api/projects/3/relocation-preview?target_scenario_id=99", nullptr, 404, {{"detail", "Not found"}}},
      {"GET", "/api/projects/99/relocation-preview", nullptr, 404, {{"detail", "Not found"}}},
      {"POST", "/api/projects/3/move-to-scenario", {{"target_scenario_id", 1}}, 400, source_refusal},
      {"POST", "/api/projects/3/copy-to-scenario", {{"target_scenario_id", 1}}, 400, source_refusal},
      {"POST", "/api/projects/3/move-to-scenario", {{"scenario_name", "Other"}}, 409, name_refusal},
      {"POST", "/api/projects/3/copy-to-scenario", {{"scenario_name", " Other "}}, 409, name_refusal},
      {"POST", "/api/projects/3/move-to-scenario", {{"target_scenario_id", 99}}, 404, {{"detail", "Not found"}}},
      {"POST", "/api/projects/99/copy-to-scenario", {{"scenario_name", "New"}}, 404, {{"detail", "Not found"}}},
      {"POST", "/api/projects/3/move-to-scenario", Json::object(), 422, nullptr},
      {"POST", "/api/projects/3/move-to-scenario", {{"scenario_name", "X"}, {"target_scenario_id", 2}}, 422, nullptr},
      {"POST", "/api/projects/3/copy-to-scenario", {{"scenario_name", "   "}}, 422, nullptr},
      {"POST", "/api/projects/3/copy-to-scenario", {{"scenario_name", std::string(101, 'n')}}, 422, nullptr},
      {"POST", "/api/epics/99/convert-to-project", nullptr, 404, {{"detail", "Not found"}}},
      {"POST", "/api/tasks/99/convert-to-epic", nullptr, 404, {{"detail", "Not found"}}},
      {"POST", "/api/tasks/100/convert-to-epic", nullptr, 409,
       {{"error", "task_has_actuals"},
        {"code", "task_has_actuals"},
        {"detail", "Clear the booked actuals on this issue before converting it to an epic."}}},
      {"POST", "/api/epics/30/convert-to-project", {{"move_linked_notes", "no"}}, 422, nullptr},
  };
  // Folds the row counts and the dependency text of all tasks into one string. A refusal that had
  // already created a scenario, a snapshot or an employee, or had cut a link, before it gave up
  // would change the string.
  const std::string census =
      "SELECT (SELECT COUNT(*) FROM scenarios) || '/' || (SELECT COUNT(*) FROM scenario_snapshots) || '/' || "
      "(SELECT COUNT(*) FROM projects) || '/' || (SELECT COUNT(*) FROM employees) || '/' || (SELECT COUNT(*) FROM "
      "epics) || '/' || (SELECT group_concat(dependencies, ';') FROM tasks)";
  const Json before = one(census);
  for (const auto& c : cases) {
    // A null body is sent as an empty string and not as the text "null". The conversions of row 99
    // therefore arrive without a body and still answer 404.
    auto r = srv.request(c.method, c.path, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r.body;
    if (!c.expected.is_null()) EXPECT_EQ(r.json(), c.expected) << c.path;
    // A 422 carries a list of problems under "detail", whereas the other refusals in the table
    // carry a text or an object there.
    if (c.status == 422) EXPECT_TRUE(r.json()["detail"].is_array()) << r.body;
  }
  // The table checks only the status of these requests, so they are sent again to pin the
  // messages. A blank name counts as given, and it is refused for being empty rather than for
  // being missing.
  auto both = srv.post("/api/projects/3/move-to-scenario", {{"scenario_name", "X"}, {"target_scenario_id", 2}});
  EXPECT_EQ(both.json()["detail"][0]["msg"], "Value error, exactly one of scenario_name / target_scenario_id must be set");
  auto blank = srv.post("/api/projects/3/move-to-scenario", {{"scenario_name", " "}});
  EXPECT_EQ(blank.json()["detail"][0]["msg"], "Value error, scenario_name must not be empty");
  EXPECT_EQ(one(census), before);

  // Issues that came from the issue tracker stay where they are.
  sql({"CREATE TABLE IF NOT EXISTS jira_issue_map (id INTEGER PRIMARY KEY, project_id INTEGER NOT NULL, jira_key "
       "TEXT NOT NULL, entity_kind TEXT NOT NULL, entity_id INTEGER NOT NULL)",
       "INSERT INTO jira_issue_map (project_id, jira_key, entity_kind, entity_id) VALUES (3, 'AP-2', 'task', 103)"});
  // The mapped row is task 103, neither the epic nor the task that is converted. It lies in epic
  // 30 and is a subtask of 101, so one mapping must block both conversions, which shows that the
  // check looks at the issues below as well.
  auto epic = srv.post("/api/epics/30/convert-to-project", Json::object());
  EXPECT_EQ(epic.status, 409);
  EXPECT_EQ(epic.json(), (Json{{"error", "jira_mapped"},
                               {"detail", "This epic is linked to a Jira import and cannot be converted."}}));
  auto task = srv.post("/api/tasks/101/convert-to-epic", Json::object());
  EXPECT_EQ(task.status, 409);
  EXPECT_EQ(task.json(), (Json{{"error", "jira_mapped"},
                               {"detail", "This issue is linked to a Jira import and cannot be converted."}}));
  // The census does not count the mapping table, so the value taken before the first request still
  // applies here.
  EXPECT_EQ(one(census), before);
}

TEST_F(RelocationRoutesTest, MoveIntoANewScenarioKeepsIdsAndCutsCrossLinks) {
  // The blanks around the name are deliberate: the lookup by "Moon" below succeeds only if they
  // were removed.
  auto r = srv.post("/api/projects/3/move-to-scenario", {{"scenario_name", "  Moon "}});
  ASSERT_EQ(r.status, 201) << r.body;
  const Json out = r.json();
  const std::int64_t moon = scenario_named("Moon");
  EXPECT_EQ(out["mode"], "move");
  EXPECT_EQ(out["scenario"]["id"], moon);
  // The request gives no colour, and the new scenario takes the one of the project.
  EXPECT_EQ(out["scenario"]["color"], "#0f0f0f");
  EXPECT_EQ(out["scenario"]["description"], "");
  EXPECT_EQ(out["project_id"], 3);
  // Two outbound links (101 to 200, 104 to 999) and three inbound ones (200 to 100, 201 to 101,
  // epic 40 to 30) make 5. A move cuts both directions because the two ends would otherwise lie in
  // different scenarios.
  EXPECT_EQ(out["dropped_dependency_links"], 5);
  EXPECT_EQ(out["counts"]["resources"], 3);
  ASSERT_TRUE(out["snapshot_id"].is_number());
  // The snapshot belongs to scenario 1, the source, because that is the scenario that loses the
  // project.
  EXPECT_EQ(one("SELECT scenario_id || ' ' || name || ' ' || kind FROM scenario_snapshots WHERE id = " +
                out["snapshot_id"].dump()),
            "1 Before moving \"Apollo\" auto");

  const std::string in_moon = " AND scenario_id = " + std::to_string(moon);
  // Looks an employee up by name within the new scenario. The scenario filter is needed because
  // the move leaves the originals in scenario 1 under the same names.
  auto emp = [&](const std::string& name) { return count("SELECT id FROM employees WHERE name = '" + name + "'" + in_moon); };
  const auto ada = emp("Ada"), bo = emp("Bo"), cy = emp("Cy");
  // Copies with their fields (a null stays null), labels by name and the manager in a second pass.
  EXPECT_EQ(rows("SELECT name, email, role, capacity, daily_rate FROM employees WHERE scenario_id = " +
                 std::to_string(moon) + " ORDER BY id"),
            (Json{{"Ada", "ada@x", "Lead", 80.0, 500.0}, {"Bo", "bo@x", nullptr, nullptr, nullptr}, {"Cy", "", nullptr, 100.0, 0.0}}));
  // Bo's manager was row 10 in the source. Had the number been copied as it stood, Bo would report
  // to somebody in another scenario.
  EXPECT_EQ(count("SELECT resource_manager_id FROM employees WHERE id = " + std::to_string(bo)), ada);
  // The expected value uses Json::array on purpose. In a plain brace list, nlohmann::json reads
  // pairs that start with a string as the members of an object, so {{"Core", "#111111"}, ...}
  // would not be an array of rows.
  EXPECT_EQ(rows("SELECT name, color FROM labels WHERE scenario_id = " + std::to_string(moon) + " ORDER BY id"),
            Json::array({Json::array({"Core", "#111111"}), Json::array({"Ops", "#222222"})}));
  EXPECT_EQ(rows("SELECT l.name FROM employee_labels el JOIN labels l ON l.id = el.label_id WHERE el.employee_id = " +
                 std::to_string(bo)),
            (Json{"Ops"}));

  // The project and everything in it keep their ids; employee references follow the map.
  EXPECT_EQ(one("SELECT scenario_id || ' ' || manager_id FROM projects WHERE id = 3"),
            std::to_string(moon) + " " + std::to_string(ada));
  EXPECT_EQ(rows("SELECT l.name, l.scenario_id FROM project_labels pl JOIN labels l ON l.id = pl.label_id WHERE "
                 "pl.project_id = 3"),
            Json::array({Json::array({"Core", moon})}));
  EXPECT_EQ(rows("SELECT id FROM tasks WHERE project_id = 3 ORDER BY id"), (Json{100, 101, 102, 103, 104}));
  // The filter on 200 leaves out the Zeus assignment. Apollo's three rows stay on their old task
  // ids and change only the employee, and Bo's plan weight of 2 must survive.
  EXPECT_EQ(rows("SELECT task_id, employee_id, plan_weight FROM assignments WHERE task_id < 200 ORDER BY task_id"),
            (Json{{100, ada, nullptr}, {101, bo, 2.0}, {102, cy, nullptr}}));
  EXPECT_EQ(count("SELECT allocation_for_employee_id FROM tasks WHERE id = 104"), cy);
  // The filter picks the two rows the fixture inserted, by their actual or preliminary days. Rows
  // that hold nothing but days computed from assignments would otherwise add to the list.
  EXPECT_EQ(rows("SELECT employee_id, preliminary_pd FROM project_allocations WHERE project_id = 3 AND "
                 "(actual_pd > 0 OR preliminary_pd IS NOT NULL) ORDER BY id"),
            (Json{{ada, nullptr}, {bo, 4.0}}));
  EXPECT_EQ(one("SELECT employee_id FROM task_plan_overrides WHERE task_id = 100"), ada);
  EXPECT_EQ(one("SELECT employee_id || ' ' || pd FROM task_actuals WHERE task_id = 100"), std::to_string(ada) + " 1.5");
  // The Plan lane now lands on the target's employees only.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_allocations WHERE project_id = 3 AND employee_id IN (10, 11, 12)"), 0);
  // The fixture stores 0 in assignment_pd for both of its rows, so a value above 0 shows that the
  // plan was computed again after the employees had changed.
  EXPECT_GT(count("SELECT COUNT(*) FROM project_allocations WHERE project_id = 3 AND assignment_pd > 0"), 0);

  // Mentions: employees and labels remapped, the task and the project keep theirs.
  Json mentions = Json::parse(one("SELECT mentions_json FROM project_notes WHERE id = 500").get<std::string>());
  // The positions follow the order in the fixture's JSON: employee, label, task, project. Only the
  // first two kinds get new ids on a move, as the project and its tasks keep theirs.
  EXPECT_EQ(mentions[0]["id"], ada);
  EXPECT_EQ(mentions[1]["id"], count("SELECT id FROM labels WHERE name = 'Ops'" + in_moon));
  EXPECT_EQ(mentions[2]["id"], 101);
  EXPECT_EQ(mentions[3]["id"], 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_attachments WHERE note_id = 500"), 1);

  // Links inside the project stay; both directions across projects go.
  EXPECT_EQ(rows("SELECT id, dependencies FROM tasks ORDER BY id"),
            (Json{{100, ""}, {101, "100"}, {102, "103"}, {103, ""}, {104, ""}, {200, ""}, {201, ""}}));
  // Epic 31 keeps its link to 30 because both moved together. Epic 40 stayed with Zeus and loses
  // its link to the same epic.
  EXPECT_EQ(rows("SELECT id, dependencies FROM epics ORDER BY id"), (Json{{30, ""}, {31, "30"}, {40, ""}}));

  // The source keeps its employees and labels; its undo stack ends in a barrier.
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees WHERE scenario_id = 1"), 4);
  // A move copies employees and labels into the target and deletes none, since other projects of
  // the source may still use them. Zeus, for one, still has Di.
  EXPECT_EQ(count("SELECT COUNT(*) FROM labels WHERE scenario_id = 1"), 2);
  auto entry = last_undo_entry(1);
  // Zero means the entry cannot be undone. It is the newest one, so the undo request below must
  // fail, and the project must still be in the new scenario afterwards.
  EXPECT_EQ(entry[0], 0);
  EXPECT_EQ(entry[1], "project_relocation");
  EXPECT_NE(srv.post("/api/scenarios/1/undo", Json::object()).status, 200);
  EXPECT_EQ(count("SELECT scenario_id FROM projects WHERE id = 3"), moon);
}

TEST_F(RelocationRoutesTest, MoveIntoAnExistingScenarioReusesMatchingRows) {
  auto r = srv.post("/api/projects/3/move-to-scenario", {{"target_scenario_id", 2}});
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json()["scenario"]["id"], 2);
  // Ada matched by address and left exactly as she was; Bo and Cy (no address) created.
  EXPECT_EQ(rows("SELECT id, name, email, resource_manager_id FROM employees WHERE scenario_id = 2 ORDER BY id"),
            (Json{{20, "Ada Other", " ADA@X ", nullptr},
                  {21, "Nobody", "", nullptr},
                  {count("SELECT id FROM employees WHERE name = 'Bo' AND scenario_id = 2"), "Bo", "bo@x", 20},
                  {count("SELECT id FROM employees WHERE name = 'Cy' AND scenario_id = 2"), "Cy", "", nullptr}}));
  // Ada carries the label Core in the source. The matched employee must not gain it, because a
  // match lends its row to the project and takes nothing over from the source.
  EXPECT_EQ(count("SELECT COUNT(*) FROM employee_labels WHERE employee_id = 20"), 0);
  // References to Ada resolve to the matched row 20, here and in Bo's manager above, just as they
  // would to a freshly created one.
  EXPECT_EQ(one("SELECT manager_id FROM projects WHERE id = 3"), 20);
  // "Ops" is the target's own (its colour kept), "Core" new.
  EXPECT_EQ(rows("SELECT id, name, color FROM labels WHERE scenario_id = 2 ORDER BY id").size(), 2u);
  // The source's "Ops" is #222222. The target's colour stays, so labels are matched by name alone
  // and the existing row wins.
  EXPECT_EQ(one("SELECT color FROM labels WHERE id = 60"), "#999999");
  Json mentions = Json::parse(one("SELECT mentions_json FROM project_notes WHERE id = 500").get<std::string>());
  EXPECT_EQ(mentions[0]["id"], 20);
  // The mention pointed at label 51 in the source and must now point at the target's own "Ops",
  // row 60.
  EXPECT_EQ(mentions[1]["id"], 60);
  // Both stacks end in a barrier; the target's names the project.
  EXPECT_EQ(last_undo_entry(2), (Json{0, "project_relocation", "Moved project \"Apollo\" in from another scenario"}));
  EXPECT_EQ(last_undo_entry(1)[0], 0);

  // Moving back finds the first scenario's employees by address again.
  auto back = srv.post("/api/projects/3/move-to-scenario", {{"target_scenario_id", 1}});
  // The way back depends on the first move having left Ada and Bo in scenario 1. Their addresses
  // match again, so the assignments return to the original ids 10 and 11 rather than to new
  // copies.
  ASSERT_EQ(back.status, 201) << back.body;
  EXPECT_EQ(rows("SELECT employee_id FROM assignments WHERE task_id IN (100, 101) ORDER BY task_id"), (Json{10, 11}));
}

// Two resources with one address (imports do not check) would collide on the target's one row:
// the first reuses it, the second becomes an employee of its own, and both keep their rows.
TEST_F(RelocationRoutesTest, TwoResourcesWithOneAddressNeverLandOnOneTargetRow) {
  // Bo gets Ada's address and joins her on task 100 and in March 2026 of the project's
  // allocations. If both were mapped to employee 20, that task and that month would each hold two
  // rows for one person.
  sql({"UPDATE employees SET email = 'ada@x' WHERE id = 11",
       "INSERT INTO assignments (task_id, employee_id, allocation) VALUES (100, 11, 100)",
       "INSERT INTO project_allocations (project_id, employee_id, year, month, week, planned_pd, actual_pd, "
       "assignment_pd, issue_actual_pd) VALUES (3, 11, 2026, 3, 0, 0, 1, 0, 0)"});
  // Only one of the two may claim the target's row, so the preview must say 1 although both
  // addresses match it.
  EXPECT_EQ(srv.get("/api/projects/3/relocation-preview?target_scenario_id=2").json()["resource_matches"], 1);
  // The copy has to run first, because it leaves project 3 in scenario 1. After the move the
  // project would already be in scenario 2, and a copy into it would be refused with
  // target_is_source.
  for (const char* route : {"copy-to-scenario", "move-to-scenario"}) {
    auto r = srv.post(std::string("/api/projects/3/") + route, {{"target_scenario_id", 2}});
    ASSERT_EQ(r.status, 201) << route << " " << r.body;
    // The copy answers with a new project id and the move with 3, so the query takes the id from
    // the answer and serves both routes.
    const std::string pid = r.json()["project_id"].dump();
    EXPECT_EQ(rows("SELECT e.name FROM assignments a JOIN tasks t ON t.id = a.task_id JOIN employees e ON e.id = "
                   "a.employee_id WHERE t.project_id = " + pid + " AND t.name = 'Sketch' ORDER BY e.id"),
              (Json{"Ada Other", "Bo"}))
        << route;
  }
}

TEST_F(RelocationRoutesTest, CopyReproducesTheProjectUnderNewIds) {
  auto r = srv.post("/api/projects/3/copy-to-scenario", {{"scenario_name", "Copy"}});
  ASSERT_EQ(r.status, 201) << r.body;
  const Json out = r.json();
  const auto sid = scenario_named("Copy");
  const auto pid = out["project_id"].get<std::int64_t>();
  EXPECT_EQ(out["mode"], "copy");
  EXPECT_NE(pid, 3);
  // A copy takes nothing from the source, so there is no state to save and the field is null,
  // unlike after a move.
  EXPECT_EQ(out["snapshot_id"], nullptr);
  // Only the outbound links 101 to 200 and 104 to 999 are lost in the copy. The three inbound ones
  // still point at the original project and stay, so the count is 2 where a move reports 5.
  EXPECT_EQ(out["dropped_dependency_links"], 2);
  EXPECT_EQ(one("SELECT name || ' ' || color || ' ' || budget || ' ' || start_date || ' ' || end_date || ' ' || "
                "scenario_id FROM projects WHERE id = " +
                std::to_string(pid)),
            "Apollo #0f0f0f 1000.0 2026-02-23 2026-04-30 " + std::to_string(sid));

  const std::string p = std::to_string(pid);
  // Copied rows have ids that cannot be known in advance, so they are found by name within the new
  // project. An absent name makes count() throw.
  auto task_id = [&](const std::string& name) {
    return count("SELECT id FROM tasks WHERE project_id = " + p + " AND name = '" + name + "'");
  };
  auto epic_id = [&](const std::string& name) {
    return count("SELECT id FROM epics WHERE project_id = " + p + " AND name = '" + name + "'");
  };
  // "Left" depends on "Right", which has the higher id and is listed after it in the copy too. Its
  // dependency can therefore be translated only once the new id of "Right" is known, and a single
  // pass in id order would lose the link.
  const auto sketch = task_id("Sketch"), draw = task_id("Draw"), right = task_id("Right");
  // Hierarchy and the dependencies among copied rows, under the new ids; nothing across projects.
  EXPECT_EQ(rows("SELECT name, epic_id, parent_id, dependencies, task_type, start_date FROM tasks WHERE project_id = " +
                 p + " ORDER BY id"),
            (Json{{"Sketch", epic_id("Design"), nullptr, "", "task", "2026-02-23"},
                  {"Draw", epic_id("Design"), nullptr, std::to_string(sketch), "story", "2026-03-09"},
                  {"Left", epic_id("Design"), draw, std::to_string(right), "subtask", "2026-03-09"},
                  {"Right", epic_id("Design"), draw, "", "subtask", "2026-03-09"},
                  {"Cy booking", nullptr, nullptr, "", "task", "2026-03-02"}}));
  // Epic 31 depended on 30, and the copy must name the new "Design" epic. The old number would
  // point into another project.
  EXPECT_EQ(one("SELECT dependencies FROM epics WHERE id = " + std::to_string(epic_id("Build"))),
            std::to_string(epic_id("Design")));
  const auto ada = count("SELECT id FROM employees WHERE name = 'Ada' AND scenario_id = " + std::to_string(sid));
  EXPECT_EQ(rows("SELECT employee_id, allocation, plan_weight FROM assignments WHERE task_id = " + std::to_string(draw)),
            (Json{{count("SELECT id FROM employees WHERE name = 'Bo' AND scenario_id = " + std::to_string(sid)), 50.0, 2.0}}));
  EXPECT_EQ(one("SELECT employee_id || ' ' || pd FROM task_plan_overrides WHERE task_id = " + std::to_string(sketch)),
            std::to_string(ada) + " 3.0");
  EXPECT_EQ(one("SELECT employee_id || ' ' || pd FROM task_actuals WHERE task_id = " + std::to_string(sketch)),
            std::to_string(ada) + " 1.5");
  // Both parts of the month are copied: 2.5 days in total, of which 1.5 come from the issue. The
  // actuals of the task are copied too, so they must not be added a second time, which would give
  // 4.0.
  EXPECT_EQ(one("SELECT actual_pd || ' ' || issue_actual_pd FROM project_allocations WHERE project_id = " + p +
                " AND employee_id = " + std::to_string(ada) + " AND month = 3"),
            "2.5 1.5");
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_allocations WHERE project_id = " + p + " AND preliminary_pd = 4"), 1);

  // Notes with their links, mentions and files over the same stored bytes.
  const auto note = count("SELECT id FROM project_notes WHERE project_id = " + p + " AND title = 'Kickoff'");
  // The note was linked to task 101, and its copy must hang on the copied "Draw" task.
  EXPECT_EQ(one("SELECT task_id FROM project_notes WHERE id = " + std::to_string(note)), draw);
  Json mentions = Json::parse(one("SELECT mentions_json FROM project_notes WHERE id = " + std::to_string(note)).get<std::string>());
  EXPECT_EQ(mentions[0]["id"], ada);
  // In a copy, unlike in a move, the mentions of the task and the project need new ids too, or the
  // text would lead back to the original.
  EXPECT_EQ(mentions[2]["id"], draw);
  EXPECT_EQ(mentions[3]["id"], pid);
  // The fixture stores this risk note with a null state, and its copy comes out as "active".
  EXPECT_EQ(one("SELECT risk_state FROM project_notes WHERE project_id = " + p + " AND title = 'Late parts'"), "active");
  EXPECT_EQ(rows("SELECT filename, sha256 FROM note_attachments WHERE note_id = " + std::to_string(note)),
            Json::array({Json::array({"plan.pdf", std::string(64, 'a')})}));
  // The original and the copied attachment share one blob through the same sha256, so the file's
  // bytes are not stored twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_attachment_blobs"), 1);

  // The source is untouched; the target's stack starts with a barrier and the audit log has the copy.
  EXPECT_EQ(rows("SELECT dependencies FROM tasks WHERE id IN (101, 200, 201) ORDER BY id"), (Json{"100,200", "100", "101"}));
  EXPECT_EQ(one("SELECT scenario_id FROM projects WHERE id = 3"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scenario_snapshots"), 0);
  EXPECT_EQ(last_undo_entry(sid)[1], "project_relocation");
  // Five tasks were copied, but the log holds a single Task entry for the new scenario.
  EXPECT_EQ(one("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'Task' AND scenario_id = " + std::to_string(sid)), 1);

  // Into an existing scenario the matched employee carries the copy.
  auto again = srv.post("/api/projects/3/copy-to-scenario", {{"target_scenario_id", 2}});
  ASSERT_EQ(again.status, 201) << again.body;
  // Ada's one assignment, on "Sketch", is the only one in the project that belongs to her, so
  // exactly one row must name the matched employee 20.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assignments a JOIN tasks t ON t.id = a.task_id WHERE t.project_id = " +
                  again.json()["project_id"].dump() + " AND a.employee_id = 20"),
            1);
}

TEST_F(RelocationRoutesTest, EpicBecomesAProjectAndUndoTakesItBack) {
  auto r = srv.post("/api/epics/30/convert-to-project", Json::object());
  ASSERT_EQ(r.status, 201) << r.body;
  const Json p = r.json();
  const auto pid = p["id"].get<std::int64_t>();
  EXPECT_EQ(p["name"], "Design");
  // Name, colour and dates come from the epic, while the manager and the label "Core" come from
  // the project it leaves. Project 3 has the colour #0f0f0f, so the two sources can be told apart.
  EXPECT_EQ(p["color"], "#abcdef");
  EXPECT_EQ(p["status"], "on_track");
  EXPECT_EQ(p["scenario_id"], 1);
  EXPECT_EQ(p["manager_id"], 10);
  EXPECT_EQ(p["start_date"], "2026-02-23");
  EXPECT_EQ(p["end_date"], "2026-03-20");
  ASSERT_EQ(p["labels"].size(), 1u);
  EXPECT_EQ(p["labels"][0]["name"], "Core");
  // The epic and its issues (subtasks included) move with every other field as it was.
  EXPECT_EQ(rows("SELECT id, project_id, epic_id, parent_id, dependencies FROM tasks WHERE id < 200 ORDER BY id"),
            (Json{{100, pid, 30, nullptr, ""},
                  {101, pid, 30, nullptr, "100,200"},
                  {102, pid, 30, 101, "103"},
                  {103, pid, 30, 101, ""},
                  {104, 3, nullptr, nullptr, "999"}}));
  // The epic is not replaced by the project. Row 30 goes on existing inside it, which is why the
  // tasks above keep their epic_id.
  EXPECT_EQ(one("SELECT project_id FROM epics WHERE id = 30"), pid);
  // Note 500 is linked to a task of the epic and note 501 to the epic itself, so both ways of
  // being linked must take a note along.
  EXPECT_EQ(rows("SELECT id, project_id FROM project_notes ORDER BY id"), (Json{{500, pid}, {501, pid}}));
  // Issue actuals follow their task through the roll-up; the direct part stays.
  EXPECT_EQ(one("SELECT issue_actual_pd FROM project_allocations WHERE project_id = " + std::to_string(pid) +
                " AND employee_id = 10 AND month = 3"),
            1.5);
  // Ada had 2.5 days in March, 1.5 of them from task 100. That task now counts for the new
  // project, so 2.5 - 1.5 = 1.0 remains here as the direct booking.
  EXPECT_EQ(one("SELECT actual_pd || ' ' || issue_actual_pd FROM project_allocations WHERE project_id = 3 AND "
                "employee_id = 10 AND month = 3"),
            "1.0 0.0");

  auto undo = srv.post("/api/scenarios/1/undo", Json::object());
  ASSERT_EQ(undo.status, 200) << undo.body;
  // One undo must reverse the whole conversion: the new project goes, and the tasks, the epic and
  // both notes return to project 3. DISTINCT gives a single value only if no task was left behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE id = " + std::to_string(pid)), 0);
  EXPECT_EQ(rows("SELECT DISTINCT project_id FROM tasks WHERE id < 200"), (Json{3}));
  EXPECT_EQ(one("SELECT project_id FROM epics WHERE id = 30"), 3);
  EXPECT_EQ(rows("SELECT project_id FROM project_notes ORDER BY id"), (Json{3, 3}));

  // Without moving the notes they stay behind, unlinked.
  auto kept = srv.post("/api/epics/30/convert-to-project", {{"move_linked_notes", false}});
  // The second conversion starts from the rows that the undo restored, so it also shows that they
  // are fit for use again.
  ASSERT_EQ(kept.status, 201) << kept.body;
  EXPECT_EQ(rows("SELECT project_id, epic_id, task_id FROM project_notes ORDER BY id"),
            (Json{{3, nullptr, nullptr}, {3, nullptr, nullptr}}));
}

TEST_F(RelocationRoutesTest, TaskBecomesAnEpicOverItsSubtasks) {
  // An empty body is valid and means the defaults, under which the assignees are handed on to the
  // subtasks.
  auto r = srv.request("POST", "/api/tasks/101/convert-to-epic", "");
  ASSERT_EQ(r.status, 201) << r.body;
  const Json e = r.json();
  const auto eid = e["id"].get<std::int64_t>();
  EXPECT_EQ(e["name"], "Draw");
  EXPECT_EQ(e["project_id"], 3);
  EXPECT_EQ(e["description"], nullptr);
  EXPECT_EQ(e["status"], "in_progress");
  EXPECT_EQ(e["priority"], "high");
  EXPECT_EQ(e["sort_order"], 1);
  // Task 101 depended on 100 and 200. Those are task ids, which would mean other rows in an epic's
  // list, so the new epic starts with none.
  EXPECT_EQ(e["dependencies"], "");
  EXPECT_EQ(e["start_date"], "2026-03-09");
  // The estimate is the task's own 8, not the sum of its subtasks, which would be 2 + 2 = 4.
  EXPECT_EQ(one("SELECT estimated_pd FROM epics WHERE id = " + std::to_string(eid)), 8.0);
  // Former subtasks are tasks of the epic, and the task's assignee is on both.
  EXPECT_EQ(rows("SELECT id, task_type, epic_id, parent_id FROM tasks WHERE id IN (102, 103) ORDER BY id"),
            (Json{{102, "task", eid, nullptr}, {103, "task", eid, nullptr}}));
  // Bo's 50 percent on the converted task is given to both children. Cy's own assignment on 102
  // stays beside it, and 103, which had nobody, now has Bo alone.
  EXPECT_EQ(rows("SELECT task_id, employee_id, allocation FROM assignments WHERE task_id IN (102, 103) ORDER BY "
                 "task_id, employee_id"),
            (Json{{102, 11, 50.0}, {102, 12, 100.0}, {103, 11, 50.0}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id = 101"), 0);
  // Task 201 depended on 101, which no longer exists, so the link is removed rather than left
  // pointing at nothing.
  EXPECT_EQ(one("SELECT dependencies FROM tasks WHERE id = 201"), "");
  // COALESCE is needed because joining a null with || makes the whole text null. The "-" shows
  // that the note has let go of the task and hangs on the epic.
  EXPECT_EQ(one("SELECT epic_id || ' ' || COALESCE(task_id, '-') FROM project_notes WHERE id = 500"),
            std::to_string(eid) + " -");

  auto undo = srv.post("/api/scenarios/1/undo", Json::object());
  ASSERT_EQ(undo.status, 200) << undo.body;
  // The task returns under its old id and type, with its subtasks below it. The checks that follow
  // cover the link from 201, the assignment handed to 103 and the new epic.
  EXPECT_EQ(rows("SELECT id, task_type, parent_id FROM tasks WHERE id IN (101, 102, 103) ORDER BY id"),
            (Json{{101, "story", nullptr}, {102, "subtask", 101}, {103, "subtask", 101}}));
  EXPECT_EQ(one("SELECT dependencies FROM tasks WHERE id = 201"), "101");
  EXPECT_EQ(count("SELECT COUNT(*) FROM assignments WHERE task_id = 103"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM epics WHERE id = " + std::to_string(eid)), 0);

  // Without carrying the assignees they go with the task.
  ASSERT_EQ(srv.post("/api/tasks/101/convert-to-epic", {{"move_assignees_to_children", false}}).status, 201);
  // Bo's only assignment was on task 101. With the hand-over turned off it disappears with the
  // task, so none may be left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assignments WHERE employee_id = 11"), 0);
}

// Conversions raced against edits of the rows they change, and against each other: every answer
// is a success (or a 404 for a row the other request removed), and the rows end as one of the two
// orders would leave them, each issue in the project of its epic.
TEST_F(RelocationRoutesTest, ConversionsRacingEditsOfTheSameRowsStayConsistent) {
  // Runs two requests at nearly the same time. Each thread waits at the latch until the other has
  // arrived, so neither gets a head start from thread creation. The order in which the server
  // handles them stays open, so the checks must hold for both orders.
  auto race = [](const std::function<HttpResult()>& a, const std::function<HttpResult()>& b) {
    std::latch go(2);
    HttpResult ra, rb;
    std::thread ta([&] {
      go.arrive_and_wait();
      ra = a();
    });
    std::thread tb([&] {
      go.arrive_and_wait();
      rb = b();
    });
    // Each thread writes only its own result, and both are joined before the results are read, so
    // no lock is needed.
    ta.join();
    tb.join();
    return std::pair{ra, rb};
  };
  auto [epic, edit] = race([&] { return srv.post("/api/epics/30/convert-to-project", Json::object()); },
                           [&] { return srv.put("/api/tasks/100", {{"name", "Sketch 2"}}); });
  ASSERT_EQ(epic.status, 201) << epic.body;
  ASSERT_EQ(edit.status, 200) << edit.body;
  // Both changes must be present in the row. If either request wrote back a whole row it had read
  // earlier, the old name or project 3 would return.
  EXPECT_EQ(one("SELECT name || ' ' || project_id FROM tasks WHERE id = 100"),
            "Sketch 2 " + epic.json()["id"].dump());

  auto [task, sub] = race([&] { return srv.post("/api/tasks/101/convert-to-epic", Json::object()); },
                          [&] { return srv.put("/api/tasks/102", {{"name", "Left 2"}}); });
  ASSERT_EQ(task.status, 201) << task.body;
  ASSERT_EQ(sub.status, 200) << sub.body;
  // The rename touches a subtask that the conversion is changing in the same moment. The new name
  // must stand together with the new type and epic, whichever request came first.
  EXPECT_EQ(one("SELECT name || ' ' || task_type || ' ' || epic_id FROM tasks WHERE id = 102"),
            "Left 2 task " + task.json()["id"].dump());

  auto [move, rename] = race([&] { return srv.post("/api/projects/3/move-to-scenario", {{"target_scenario_id", 2}}); },
                             [&] { return srv.put("/api/projects/3", {{"name", "Apollo 2"}}); });
  ASSERT_EQ(move.status, 201) << move.body;
  ASSERT_EQ(rename.status, 200) << rename.body;
  // The text reads as the name "Apollo 2" followed by scenario 2.
  EXPECT_EQ(one("SELECT name || ' ' || scenario_id FROM projects WHERE id = 3"), "Apollo 2 2");

  // Two conversions of one hierarchy at once.
  sql({"INSERT INTO epics (id, project_id, name) VALUES (70, 4, 'Race')",
       "INSERT INTO tasks (id, project_id, epic_id, parent_id, name, task_type, start_date, end_date) VALUES "
       "(700, 4, 70, NULL, 'Top', 'task', '2026-03-02', '2026-03-06'), "
       "(701, 4, 70, 700, 'Under', 'subtask', '2026-03-02', '2026-03-06')"});
  // Both orders are valid. If the epic goes first, tasks 700 and 701 move to the new project and
  // 700 becomes an epic there. If the task goes first, 701 joins a new epic in project 4, and epic
  // 70 is converted without issues.
  auto [a, b] = race([&] { return srv.post("/api/epics/70/convert-to-project", Json::object()); },
                     [&] { return srv.post("/api/tasks/700/convert-to-epic", Json::object()); });
  ASSERT_EQ(a.status, 201) << a.body;
  ASSERT_EQ(b.status, 201) << b.body;
  // The join covers all tasks that have an epic, not just the raced ones, so a mismatch left by
  // one of the earlier races would also show here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks t JOIN epics e ON e.id = t.epic_id WHERE t.project_id != e.project_id"),
            0);
  // Task 701 ends the same way in both orders: a plain task without a parent, since its former
  // parent has become an epic.
  EXPECT_EQ(one("SELECT task_type || ' ' || COALESCE(parent_id, '-') FROM tasks WHERE id = 701"), "task -");
  // A last request shows that the server still answers after all four races.
  EXPECT_EQ(srv.get("/health").status, 200);
}

}  // namespace
