// The entity tools through execute_tool on a small two-scenario plan: lists and their filters,
// deletes, assignments, and the failures that echo the model's arguments.
#include "tools/crud_tools.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/date.h"
#include "db/migrations.h"
#include "db/unit_of_work.h"
#include "model/tables.h"
#include "model/tool_bookkeeping.h"
#include "support/temp_db.h"
#include "support/test_clock.h"
#include "tools/crud_support.h"
#include "tools/dispatcher.h"

namespace {

// Calls the entity tools by name with JSON arguments on a freshly migrated database, then checks
// both the returned envelope and the rows left behind. call() runs a tool for scenario 1 in its
// own write session, and count() reads the outcome through a separate one. Scenario 2 holds
// near-copies of scenario 1's names (Apollo Twin, Mara Holtz, another Launch, another Design), so
// a lookup that ignored the scenario would show up as an extra row, an extra candidate or a wrong
// match. Calls within one test share the database, so later expectations build on earlier edits.
class CrudTools : public ::testing::Test {
 protected:
  // Seeds parents before the rows that point at them, so each reference names a row that already
  // exists. The ids are fixed because the tests quote them in arguments and in expected messages.
  void SetUp() override {
    model::register_core_tables();
    model::register_tool_bookkeeping_tables();
    db::run_migrations(tdb.pool());
    tools::register_crud_tools(registry);
    db::Session s(tdb.pool(), db::Access::Write);
    s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Main'), (2, 'Other')");
    s.exec("INSERT INTO projects (id, name, scenario_id, status) VALUES (1, 'Apollo', 1, 'on_track'),"
           " (2, 'Borealis', 1, 'at_risk'), (3, 'Apollo Twin', 2, 'on_track')");
    s.exec("INSERT INTO employees (id, name, email, scenario_id) VALUES (7, 'Mara Holt', 'm@x', 1),"
           " (8, 'Ivo Lund', 'i@x', 1), (9, 'Mara Holtz', 'z@x', 2)");
    s.exec("INSERT INTO labels (id, name, color, scenario_id) VALUES (3, 'Freelancer', '#123456', 1),"
           " (4, 'Core', '#654321', 1)");
    s.exec("INSERT INTO project_labels (project_id, label_id) VALUES (2, 4)");
    s.exec("INSERT INTO employee_labels (employee_id, label_id) VALUES (8, 3)");
    s.exec("INSERT INTO epics (id, project_id, name) VALUES (1, 1, 'Launch'), (2, 2, 'Launch pad'), (3, 3, 'Launch')");
    // Design (1) lies in 2020 and the other tasks in 2099, which keeps the overdue filter's answer
    // the same whatever day the tests run. Task 4 sits in project 3 and so belongs to scenario 2.
    s.exec("INSERT INTO tasks (id, project_id, epic_id, name, task_type, start_date, end_date) VALUES"
           " (1, 1, 1, 'Design', 'story', '2020-01-06', '2020-01-10'),"
           " (2, 1, NULL, 'Build', 'task', '2099-01-05', '2099-01-09'),"
           " (3, 2, 2, 'Test', 'bug', '2099-02-02', '2099-02-06'),"
           " (4, 3, 3, 'Design', 'task', '2099-01-05', '2099-01-09')");
    // Build gets two subtasks, which the delete test needs to see what becomes of children when
    // their parent goes.
    s.exec("INSERT INTO tasks (id, project_id, parent_id, name, task_type, start_date, end_date) VALUES"
           " (5, 1, 2, 'Build part A', 'subtask', '2099-01-05', '2099-01-06'),"
           " (6, 1, 2, 'Build part B', 'subtask', '2099-01-07', '2099-01-08')");
    s.exec("INSERT INTO assignments (task_id, employee_id, allocation) VALUES (2, 7, 50)");
    s.commit();
  }

  // Commits after an error envelope as well as after a success. A tool that fails halfway
  // therefore has to take back its own partial writes; if it did not, they would be stored here
  // and the row counts after the failure cases would show them.
  Json call(const std::string& name, const Json& args) {
    db::Session s(tdb.pool(), db::Access::Write);
    Json out = tools::execute_tool(registry, name, args, s, 1);
    s.commit();
    return out;
  }

  // Uses at() so that an envelope without data or items throws and fails the test, where a lenient
  // lookup could pass for an empty list. The order of the items is kept, and the tests compare it.
  static std::vector<std::string> names(const Json& envelope) {
    std::vector<std::string> out;
    for (const auto& item : envelope.at("data").at("items")) out.push_back(item.at("name").get<std::string>());
    return out;
  }

  // Takes a query that yields a single integer. The new read session sees committed rows only, so
  // the result is what a tool call really left in the database.
  std::int64_t count(const std::string& sql) {
    db::Session s(tdb.pool(), db::Access::Read);
    return s.query_value(sql)->as_int();
  }

  qvtest::TempDb tdb;
  tools::Registry registry;
};

using Names = std::vector<std::string>;

TEST_F(CrudTools, ListsFilterWithinTheScenario) {
  // Expected names are compared in order. The label filter ignores case ("core" finds Core), and
  // task_type "epic" makes list_tasks return epics in place of tasks. Scenario 2's Launch stays
  // out of that list, which is why it holds two names and not three.
  struct Case {
    const char* tool;
    Json args;
    Names expected;
  } cases[] = {
      {"list_projects", Json::object(), {"Apollo", "Borealis"}},
      {"list_projects", {{"status", "at_risk"}}, {"Borealis"}},
      {"list_projects", {{"label_name", "core"}}, {"Borealis"}},
      {"list_employees", Json::object(), {"Mara Holt", "Ivo Lund"}},
      {"list_employees", {{"label_id", 3}}, {"Ivo Lund"}},
      {"list_tasks", {{"project_name", "Apollo"}}, {"Design", "Build", "Build part A", "Build part B"}},
      {"list_tasks", {{"project_id", 1}, {"task_type", "subtask"}}, {"Build part A", "Build part B"}},
      {"list_tasks", {{"epic_name", "Launch pad"}}, {"Test"}},
      {"list_tasks", {{"epic_id", 1}}, {"Design"}},
      {"list_tasks", {{"overdue", true}}, {"Design"}},
      {"list_tasks", {{"task_type", "epic"}}, {"Launch", "Launch pad"}},
      {"list_tasks", {{"task_type", "epic"}, {"project_id", 2}}, {"Launch pad"}},
  };
  for (const auto& c : cases) {
    Json out = call(c.tool, c.args);
    ASSERT_TRUE(out.value("success", false)) << c.tool << " " << c.args.dump() << " " << out.dump();
    EXPECT_EQ(names(out), c.expected) << c.tool << " " << c.args.dump();
  }
  // Project 2 carries label 4 and no other, so the verbose item lists exactly one label.
  Json verbose = call("list_projects", {{"verbose", true}, {"label_id", 4}});
  EXPECT_EQ(verbose["data"]["items"][0]["labels"].size(), 1u) << verbose.dump();
  // The total counts the matches before paging: tasks 1, 2, 3, 5 and 6 make 5, with task 4 left
  // out as scenario 2's. Offset 1 skips Design and limit 1 keeps Build.
  Json paged = call("list_tasks", {{"limit", 1}, {"offset", 1}});
  EXPECT_EQ(paged["data"]["total"], 5);
  EXPECT_EQ(names(paged), Names{"Build"});
}

TEST_F(CrudTools, FailuresEchoTheArgumentsAndNeverReachAnotherScenario) {
  // An id from scenario 2 gets the same answer as a name that exists nowhere, so the message does
  // not reveal that the row exists. The echo prints null for whichever of id and name was not
  // given. Epic 2 is in scenario 1 but under Borealis, so asking for it within Apollo also counts
  // as not found, and an unknown project is reported before the epic is looked at.
  struct Case {
    const char* tool;
    Json args;
    const char* error;
  } cases[] = {
      {"list_tasks", {{"project_id", 3}}, "Project not found: id=3, name=null"},
      {"list_tasks", {{"project_name", "Zephyr"}}, "Project not found: id=null, name=Zephyr"},
      {"list_tasks", {{"project_id", 2}, {"epic_name", "Nope"}}, "Epic not found: id=null, name=Nope"},
      {"list_projects", {{"label_name", "Nope"}}, "Label not found: id=null, name=Nope"},
      {"delete_task", {{"task_id", 4}}, "Task not found: id=4, name=null"},
      {"delete_epic", {{"epic_id", 2}, {"project_name", "Apollo"}}, "Epic not found: id=2, name=null"},
      {"delete_epic", {{"epic_name", "Launch"}, {"project_name", "Zephyr"}}, "Project not found: id=null, name=Zephyr"},
      {"assign_to_task", {{"task_id", 1}, {"employees", {{{"employee_id", 8}}, {{"employee_id", 9}}}}},
       "Employee not found: id=9, name=null"},
      {"unassign_from_task", {{"task_name", "Build"}, {"employees", {{{"employee_name", "Nobody"}}}}},
       "Employee not found: id=null, name=Nobody"},
  };
  for (const auto& c : cases) {
    Json out = call(c.tool, c.args);
    EXPECT_EQ(out.value("error", ""), c.error) << c.tool << " " << out.dump();
    EXPECT_EQ(out.value("error_code", ""), "not_found") << c.tool;
  }
  // The failed list assign rolled back its first item too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assignments WHERE task_id = 1"), 0);

  // "Laun" fits Launch and Launch pad in scenario 1. An ambiguous name deletes nothing and returns
  // the candidates; scenario 2's Launch would have made them three.
  Json ambiguous = call("delete_epic", {{"epic_name", "Laun"}});
  EXPECT_EQ(ambiguous.value("argument", ""), "epic_name") << ambiguous.dump();
  EXPECT_EQ(ambiguous["candidates"].size(), 2u) << ambiguous.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM epics"), 3);

  // Employee 8 exists, so the refusal comes from the negative allocation and carries the
  // validation code, not not_found.
  Json bad = call("assign_to_task", {{"task_id", 1}, {"employees", {{{"employee_id", 8}, {"allocation", -5}}}}});
  EXPECT_EQ(bad.value("error_code", ""), "validation") << bad.dump();
}

TEST_F(CrudTools, AvailabilityWordsAreNotLabels) {
  // The word is trimmed and lower-cased before it is echoed, so " Free " comes back as 'free'. The
  // hint names the tool that does answer availability questions.
  Json out = call("list_employees", {{"label_name", " Free "}});
  EXPECT_EQ(out.value("error", ""), "'free' is not a label.");
  EXPECT_EQ(out.value("error_code", ""), "invalid_argument");
  EXPECT_NE(out.value("error_hint", "").find("get_employee_utilization"), std::string::npos);
  {
    // A real label of that name takes precedence over the special wording: once FREE exists in the
    // scenario, "free" is an ordinary label filter again, matched without regard to case. The call
    // succeeds even though no employee carries the label.
    db::Session s(tdb.pool(), db::Access::Write);
    s.exec("INSERT INTO labels (id, name, color, scenario_id) VALUES (5, 'FREE', '#000000', 1)");
    s.commit();
  }
  EXPECT_TRUE(call("list_employees", {{"label_name", "free"}}).value("success", false));
}

TEST_F(CrudTools, DeletesRemoveTheRowAndKeepWhatHangsOffIt) {
  {
    db::Session s(tdb.pool(), db::Access::Write);
    // Test now depends on Build from another project, so the delete has to clear a reference
    // outside the deleted task's own project.
    s.exec("UPDATE tasks SET dependencies = '2' WHERE id = 3");
    s.commit();
  }
  Json task = call("delete_task", {{"task_name", "Build"}, {"task_id", 2}});
  ASSERT_TRUE(task.value("success", false)) << task.dump();
  EXPECT_EQ(task["data"]["deleted"], "Build");
  // Both subtasks outlive their parent. A subtask cannot stay one without a parent, so they become
  // plain tasks, and the envelope lists them so the caller can tell the user.
  EXPECT_EQ(task["data"]["orphans_retyped"],
            (Json::array({{{"id", 5}, {"name", "Build part A"}}, {{"id", 6}, {"name", "Build part B"}}})));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id IN (5, 6) AND task_type = 'task' AND parent_id IS NULL"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assignments WHERE task_id = 2"), 0);
  // The coalesce accepts either NULL or an empty string as "no dependencies", so the test does not
  // tie the delete to one of the two.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id = 3 AND coalesce(dependencies, '') = ''"), 1);

  // The project narrows the name to epic 1. Its task Design stays and only loses the link, and
  // epic 3, which has the same name in scenario 2, must survive. Comparing the whole data object
  // also shows that an epic delete reports nothing beyond the name.
  Json epic = call("delete_epic", {{"epic_name", "Launch"}, {"project_name", "Apollo"}});
  ASSERT_TRUE(epic.value("success", false)) << epic.dump();
  EXPECT_EQ(epic["data"], (Json{{"deleted", "Launch"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id = 1 AND epic_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM epics WHERE id = 3"), 1);
}

TEST_F(CrudTools, AssignAndUnassignReportEachPerson) {
  // The three items are handled in order. Employee 7, given as a string id, already holds the
  // seeded assignment and is skipped. "Ivo" resolves to employee 8, who gets the shared allocation
  // of 40. The last item names 8 again, by now assigned, so it is skipped and its own 20 does not
  // replace the 40.
  Json out = call("assign_to_task",
                  {{"task_id", 2},
                   {"allocation", 40},
                   {"employees", {{{"employee_id", "7"}}, {{"employee_name", "Ivo"}}, {{"employee_id", 8}, {"allocation", 20}}}}});
  ASSERT_TRUE(out.value("success", false)) << out.dump();
  EXPECT_EQ(out["data"]["task_name"], "Build");
  EXPECT_EQ(out["data"]["assigned"], (Json::array({{{"employee_id", 8}, {"name", "Ivo Lund"}, {"allocation", 40.0}}})));
  EXPECT_EQ(out["data"]["skipped"],
            (Json::array({{{"employee_id", 7}, {"name", "Mara Holt"}, {"reason", "already assigned"}},
                          {{"employee_id", 8}, {"name", "Ivo Lund"}, {"reason", "already assigned"}}})));
  // The cast yields an integer for count(), since the allocation is reported as a floating-point
  // 40.0.
  EXPECT_EQ(count("SELECT CAST(allocation AS INTEGER) FROM assignments WHERE task_id = 2 AND employee_id = 8"), 40);

  // The same person twice in one list is not an error: the first item removes the assignment, the
  // second finds none and lands in not_assigned. Ivo's assignment from the call above is the one
  // row left.
  Json off = call("unassign_from_task", {{"task_id", 2}, {"employees", {{{"employee_id", 7}}, {{"employee_id", 7}}}}});
  ASSERT_TRUE(off.value("success", false)) << off.dump();
  EXPECT_EQ(off["data"]["removed"], (Json::array({{{"employee_id", 7}, {"name", "Mara Holt"}}})));
  EXPECT_EQ(off["data"]["not_assigned"], (Json::array({{{"employee_id", 7}, {"name", "Mara Holt"}}})));
  EXPECT_EQ(count("SELECT COUNT(*) FROM assignments WHERE task_id = 2"), 1);
}

TEST_F(CrudTools, ManageEmployeesCreatesUpdatesAndDeletes) {
  // Employee 7 is already called Mara Holt, and the create still goes through, so names need not
  // be unique within a scenario.
  Json made = call("manage_employees", {{"action", "create"}, {"name", "Mara Holt"}, {"role", "Dev"}, {"capacity", 80}});
  ASSERT_TRUE(made.value("success", false)) << made.dump();
  // No e-mail given: the REST route's placeholder (the shared slug of the name).
  EXPECT_EQ(made["data"]["email"].get<std::string>().rfind("mara.holt@", 0), 0u) << made.dump();
  EXPECT_EQ(made["data"]["role"], "Dev");
  EXPECT_EQ(made["data"]["capacity"], 80.0);
  // Kept for the delete at the end, where the name alone would fit two people.
  const auto new_id = made["data"]["id"].get<std::int64_t>();

  // The diff lists the fields that changed, with old and new values. Role had never been set, so
  // its before is null; capacity was not seeded either, and its 100.0 is the default.
  Json upd = call("manage_employees", {{"action", "update"}, {"employee_id", "8"}, {"role", "Lead"}, {"capacity", 50}});
  ASSERT_TRUE(upd.value("success", false)) << upd.dump();
  EXPECT_EQ(upd["diff"]["entity_name"], "Ivo Lund");
  EXPECT_EQ(upd["diff"]["changes"],
            (Json::array({{{"field", "role"}, {"before", nullptr}, {"after", "Lead"}},
                          {{"field", "capacity"}, {"before", 100.0}, {"after", 50.0}}})));

  // These run against one database, so a failed call must leave nothing that alters the next. The
  // address m@x is taken by Mara Holt, and employee 9 is out of reach in scenario 2. The list
  // delete meets its unknown name only after the valid employee 8, and the count that follows
  // shows that 8 was kept.
  struct Case {
    Json args;
    const char* error;
  } failures[] = {
      {{{"action", "create"}}, "Missing required argument: 'name' is required for action='create'."},
      {{{"action", "update"}, {"role", "x"}},
       "Missing required argument: provide 'employee_id' or 'employee_name' for action='update'."},
      {{{"action", "update"}, {"employee_id", "9"}}, "Employee not found: id=9, name=null"},
      {{{"action", "update"}, {"employee_name", "Ivo"}, {"email", "m@x"}}, "Email already in use"},
      {{{"action", "delete"}, {"employees", {{{"employee_id", 8}}, {{"employee_name", "Nobody"}}}}},
       "Employee not found: id=null, name=Nobody"},
      {{{"action", "rename"}}, "Invalid action 'rename' for manage_employees. Use 'create', 'update', or 'delete'."},
  };
  for (const auto& c : failures) EXPECT_EQ(call("manage_employees", c.args).value("error", ""), c.error) << c.args.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees WHERE id = 8"), 1);

  // Ivo is listed by id and again by name. Both items resolve and both are reported, giving three
  // entries for two deleted rows. Scenario 1 had employees 7, 8 and the new one, so one remains.
  Json gone = call("manage_employees",
                   {{"action", "delete"}, {"employees", {{{"employee_id", 8}}, {{"employee_name", "Ivo Lund"}}, {{"employee_id", new_id}}}}});
  ASSERT_TRUE(gone.value("success", false)) << gone.dump();
  EXPECT_EQ(gone["data"]["deleted"].size(), 3u);
  EXPECT_EQ(gone["data"]["deleted"][1], (Json{{"employee_id", 8}, {"name", "Ivo Lund"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees WHERE scenario_id = 1"), 1);
}

TEST_F(CrudTools, ManageProjectsCreatesUpdatesAndDeletes) {
  // A partial manager name is enough: "Ivo" resolves to Ivo Lund, and the answer gives the full
  // stored name.
  Json made = call("manage_projects", {{"action", "create"}, {"name", "Cygnus"}, {"manager_name", "Ivo"},
                                       {"start_date", "2099-01-05"}, {"budget", 1000}});
  ASSERT_TRUE(made.value("success", false)) << made.dump();
  EXPECT_EQ(made["data"]["manager_name"], "Ivo Lund") << made.dump();
  EXPECT_EQ(made["data"]["color"], "#0891b2");  // the column default
  EXPECT_EQ(made["data"]["start_date"], "2099-01-05");

  // Sending the name unchanged adds no entry to the diff. The manager appears there by name on
  // both sides, although the argument was an id, given as a string.
  Json upd = call("manage_projects", {{"action", "update"}, {"project_name", "Cygnus"}, {"status", "at_risk"},
                                      {"manager_id", "7"}, {"name", "Cygnus"}});
  ASSERT_TRUE(upd.value("success", false)) << upd.dump();
  EXPECT_EQ(upd["diff"]["changes"],
            (Json::array({{{"field", "status"}, {"before", "on_track"}, {"after", "at_risk"}},
                          {{"field", "manager"}, {"before", "Ivo Lund"}, {"after", "Mara Holt"}}})));

  // The creates named X must fail before a row is stored, and the list delete must keep project 1
  // although its unknown name comes second. The count of 4 afterwards is the three seeded projects
  // plus Cygnus.
  struct Case {
    Json args;
    const char* error;
  } failures[] = {
      {{{"action", "create"}}, "Missing required argument: 'name' is required for action='create'."},
      {{{"action", "create"}, {"name", "X"}, {"manager_name", "Nobody"}}, "Manager not found: id=null, name=Nobody"},
      {{{"action", "create"}, {"name", "X"}, {"start_date", "someday"}},
       "Could not parse start_date='someday'. Use YYYY-MM-DD (e.g. 2026-04-19), 'in 3 days', 'today + 14 days', "
       "'Q2 2026', or '30.06.2026'"},
      {{{"action", "create"}, {"name", "X"}, {"start_date", "2099-02-01"}, {"end_date", "2099-01-01"}},
       "end_date (2099-01-01) is before start_date (2099-02-01). The system does not allow this. Either swap the "
       "dates, pick different ones, or ask the user which date should change."},
      {{{"action", "update"}}, "Missing required argument: provide 'project_id' or 'project_name' for action='update'."},
      {{{"action", "update"}, {"project_id", 3}, {"name", "Y"}}, "Project not found: id=3, name=null"},
      {{{"action", "delete"}, {"projects", {{{"project_id", 1}}, {{"project_name", "Zephyr"}}, {{"project_id", 2}}}}},
       "Project not found: id=null, name=Zephyr"},
      {{{"action", "archive"}}, "Invalid action 'archive' for manage_projects. Use 'create', 'update', or 'delete'."},
  };
  for (const auto& c : failures) EXPECT_EQ(call("manage_projects", c.args).value("error", ""), c.error) << c.args.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 4);

  // Shrinking Apollo past its tasks is refused.
  Json shrink = call("manage_projects", {{"action", "update"}, {"project_id", 1}, {"start_date", "2099-01-06"}});
  EXPECT_NE(shrink.value("error", "").find("Cannot shrink project"), std::string::npos) << shrink.dump();

  // Unlike an epic delete, which keeps the tasks, a project delete takes its tasks with it.
  // Project 3 in scenario 2 stays.
  Json gone = call("manage_projects", {{"action", "delete"}, {"projects", {{{"project_id", 1}}, {{"project_name", "Borealis"}}}}});
  ASSERT_TRUE(gone.value("success", false)) << gone.dump();
  EXPECT_EQ(gone["data"]["deleted"], (Json::array({{{"project_id", 1}, {"name", "Apollo"}}, {{"project_id", 2}, {"name", "Borealis"}}})));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE project_id IN (1, 2)"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE id = 3"), 1);
}

TEST_F(CrudTools, CreateTaskFillsDatesAndEpicsLikeTheBuilderSays) {
  const std::string today = core::Date::today().iso();
  // A task given only an end starts today, and a milestone takes one day for both ends: its start
  // if given, otherwise today. An epic name that matches nothing does not fail a create; the task
  // is made without an epic. epic_id is held as Json so that a case can expect null.
  struct Case {
    Json args;
    std::string type, start, end;
    Json epic_id;
  } cases[] = {
      {{{"name", "Late"}, {"project_id", 1}, {"end_date", "2099-03-06"}}, "task", today, "2099-03-06", nullptr},
      {{{"name", "Gate"}, {"project_id", 1}, {"task_type", "milestone"}, {"start_date", "2099-03-04"}}, "milestone",
       "2099-03-04", "2099-03-04", nullptr},
      {{{"name", "Now"}, {"project_id", 1}, {"task_type", "milestone"}}, "milestone", today, today, nullptr},
      {{{"name", "Loose"}, {"project_name", "Apollo"}, {"epic_name", "No such epic"}, {"start_date", "2099-03-02"},
        {"end_date", "2099-03-03"}},
       "task", "2099-03-02", "2099-03-03", nullptr},
      {{{"name", "Linked"}, {"project_id", 1}, {"epic_name", "Launch"}, {"start_date", "2099-03-02"},
        {"end_date", "2099-03-03"}, {"status", "in_progress"}},
       "task", "2099-03-02", "2099-03-03", 1},
  };
  for (const auto& c : cases) {
    Json out = call("create_task", c.args);
    ASSERT_TRUE(out.value("success", false)) << c.args.dump() << " " << out.dump();
    const Json& t = out["data"];
    EXPECT_EQ(t["task_type"], c.type) << c.args.dump();
    EXPECT_EQ(t["start_date"], c.start) << c.args.dump();
    EXPECT_EQ(t["end_date"], c.end) << c.args.dump();
    EXPECT_EQ(t["epic_id"], c.epic_id) << c.args.dump();
    EXPECT_EQ(out["dependency_shifts"], Json::array());
  }
  // Only the error code is compared here. Leaving out the project altogether is answered with
  // not_found, like a project from scenario 2. The shared name X lets the counts below prove that
  // no failed create left a task or an epic.
  struct Failure {
    const char* tool;
    Json args;
    std::string code;
  } failures[] = {
      {"create_task", {{"name", "X"}, {"project_id", 3}}, "not_found"},
      {"create_task", {{"name", "X"}}, "not_found"},
      {"create_task", {{"name", "X"}, {"project_id", 1}, {"status", "finished"}}, "validation"},
      {"create_task", {{"name", "X"}, {"project_id", 1}, {"start_date", "soon"}}, "invalid_date"},
      {"create_task", {{"name", "X"}, {"project_id", 1}, {"start_date", "2099-03-05"}, {"end_date", "2099-03-02"}},
       "validation"},
      {"create_epic", {{"name", "X"}, {"project_id", 3}}, "not_found"},
      {"create_epic", {{"name", "X"}, {"project_id", 1}, {"color", "blue"}}, "validation"},
  };
  for (const auto& f : failures) {
    Json out = call(f.tool, f.args);
    EXPECT_EQ(out.value("error_code", ""), f.code) << f.tool << " " << f.args.dump() << " " << out.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE name = 'X'") + count("SELECT COUNT(*) FROM epics WHERE name = 'X'"), 0);

  // A predecessor that ends later moves the new task after it, and the move is reported.
  Json after = call("create_task", {{"name", "After"}, {"project_id", 1}, {"dependencies", "2"},
                                    {"start_date", "2099-01-05"}, {"end_date", "2099-01-06"}});
  ASSERT_TRUE(after.value("success", false)) << after.dump();
  EXPECT_EQ(after["data"]["start_date"], "2099-01-12");
  ASSERT_EQ(after["dependency_shifts"].size(), 1u) << after.dump();
  EXPECT_EQ(after["dependency_shifts"][0]["predecessor_id"], 2);

  // An epic created without dates keeps them empty, whereas a task without a start gets today.
  Json epic = call("create_epic", {{"name", "Phase 2"}, {"project_name", "Borealis"}, {"priority", "high"}});
  ASSERT_TRUE(epic.value("success", false)) << epic.dump();
  EXPECT_EQ(epic["data"]["project_id"], 2);
  EXPECT_EQ(epic["data"]["start_date"], nullptr);
  EXPECT_EQ(epic["data"]["priority"], "high");
}

// Every date argument reads the user's phrasing, counted from the process clock's day.
TEST_F(CrudTools, DateArgumentsReadTheUsersPhrasing) {
  // Fixes the day at Sunday 2026-03-15 for the rest of the test. The clock must be set before the
  // calls, since relative phrases and dates without a year are counted from it.
  qvtest::ScopedTestClock clock(qvtest::TestClock(qvtest::utc(2026, 3, 15, 12)));
  // Each case checks one field, found by its JSON pointer. "in 2 weeks" gives 15 + 14 = 29 March,
  // "31.3." takes the clock's year, and "next month" keeps the day, giving 15 April. A quarter or
  // month resolves to its last day, so Q2 2026 is 30 June. "5/6/2026" is read day first, as 5
  // June.
  struct Case {
    const char* tool;
    Json args;
    const char* pointer;  // into the envelope
    const char* day;
  } cases[] = {
      {"create_task", {{"name", "P1"}, {"project_id", 1}, {"start_date", "next monday"}, {"end_date", "in 2 weeks"}},
       "/data/end_date", "2026-03-29"},
      {"create_task", {{"name", "P2"}, {"project_id", 1}, {"task_type", "milestone"}, {"date", "Q2 2026"}},
       "/data/start_date", "2026-06-30"},
      {"create_tasks_bulk", {{"project_id", 1}, {"tasks", {{{"name", "P3"}, {"start_date", "tomorrow"}, {"end_date", "31.3."}}}}},
       "/data/created/0/end_date", "2026-03-31"},
      {"create_epic", {{"name", "P4"}, {"project_id", 1}, {"start_date", "1.4."}, {"end_date", "June 2026"}},
       "/data/end_date", "2026-06-30"},
      {"create_epic_with_stories",
       {{"project_id", 1}, {"epic_name", "P5"}, {"start_date", "today"}, {"end_date", "2026"},
        {"stories", {{{"name", "S"}, {"start_date", "Apr 6, 2026"}, {"end_date", "next month"}}}}},
       "/data/stories/created/0/end_date", "2026-04-15"},
      {"manage_projects", {{"action", "create"}, {"name", "P6"}, {"start_date", "5/6/2026"}, {"end_date", "sept 2026"}},
       "/data/start_date", "2026-06-05"},
      {"update_task", {{"task_id", 2}, {"start_date", "today + 1 week"}, {"end_date", "30.06.2026"}}, "/data/start_date",
       "2026-03-22"},
  };
  for (const auto& c : cases) {
    Json out = call(c.tool, c.args);
    ASSERT_TRUE(out.value("success", false)) << c.tool << " " << out.dump();
    EXPECT_EQ(out.at(Json::json_pointer(c.pointer)), c.day) << c.tool << " " << out.dump();
  }
}

TEST_F(CrudTools, BulkCreateKeepsTheGoodItemsAndReportsTheBadOnes) {
  // Items 0 and 2 are good. Item 1 has an unreadable date, item 3 a name that is blank once
  // trimmed, and item 4 a parent in Apollo while the call targets Borealis. Unlike assign_to_task,
  // a bad item does not roll back the others.
  Json out = call("create_tasks_bulk",
                  {{"project_name", "Borealis"},
                   {"tasks",
                    {{{"name", " One "}, {"start_date", "2099-03-02"}, {"end_date", "2099-03-03"}},
                     {{"name", "Two"}, {"start_date", "whenever"}},
                     {{"name", "Three"}, {"start_date", "2099-03-04"}, {"end_date", "2099-03-05"}, {"epic_name", "Launch pad"}},
                     {{"name", "  "}},
                     {{"name", "Five"}, {"task_type", "subtask"}, {"parent_id", 2}, {"start_date", "2099-03-02"},
                      {"end_date", "2099-03-03"}}}}});
  ASSERT_TRUE(out.value("success", false)) << out.dump();
  const Json& d = out["data"];
  EXPECT_EQ(d["project_id"], 2);
  EXPECT_EQ(d["project_name"], "Borealis");
  ASSERT_EQ(d["created"].size(), 2u) << d.dump();
  EXPECT_EQ(d["created"][0]["name"], "One");
  EXPECT_EQ(d["created"][1]["epic_id"], 2);
  ASSERT_EQ(d["failed"].size(), 3u) << d.dump();
  // The index is the item's zero-based position in the request, not its place among the failures,
  // so the caller can match it to what it sent.
  EXPECT_EQ(d["failed"][0]["index"], 1);
  EXPECT_EQ(d["failed"][0]["name"], "Two");
  EXPECT_EQ(d["failed"][0]["error_hint"].get<std::string>().rfind("Use YYYY-MM-DD", 0), 0u);
  EXPECT_EQ(d["failed"][1], (Json{{"index", 3}, {"name", ""}, {"error", "Task 'name' is required"},
                                  {"error_hint", "Check required fields (name) and that the referenced epic exists."}}));
  EXPECT_EQ(d["failed"][2]["index"], 4);  // the parent belongs to another project
  // Test from the seed plus One and Three make 3, so the failed items stored nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE project_id = 2"), 3);

  // The project applies to the whole call, so an unknown one is a plain error with no per-item
  // report.
  Json none = call("create_tasks_bulk", {{"project_name", "Zephyr"}, {"tasks", {{{"name", "A"}}}}});
  EXPECT_EQ(none.value("error", ""), "Project not found: id=null, name=Zephyr");
}

TEST_F(CrudTools, EpicWithStoriesSpansTheStoriesWhenGivenNoDates) {
  // With no epic dates given, the epic runs from the earliest story start, 2099-04-06, to the
  // latest story end, 2099-04-17. The third story has an unreadable end and is only reported as
  // failed; the epic and the other two stories are still created.
  Json out = call("create_epic_with_stories",
                  {{"project_id", 2},
                   {"epic_name", " Rollout "},
                   {"stories",
                    {{{"name", "Pilot"}, {"start_date", "2099-04-06"}, {"end_date", "2099-04-08"}},
                     {{"name", "Wide"}, {"start_date", "2099-04-13"}, {"end_date", "2099-04-17"}},
                     {{"name", "Broken"}, {"end_date", "later"}}}}});
  ASSERT_TRUE(out.value("success", false)) << out.dump();
  const Json& d = out["data"];
  EXPECT_EQ(d["epic"]["name"], "Rollout");
  EXPECT_EQ(d["epic"]["start_date"], "2099-04-06");
  EXPECT_EQ(d["epic"]["end_date"], "2099-04-17");
  ASSERT_EQ(d["stories"]["created"].size(), 2u);
  EXPECT_EQ(d["stories"]["created"][1]["epic_id"], d["epic"]["id"]);
  ASSERT_EQ(d["stories"]["failed"].size(), 1u);
  EXPECT_EQ(d["stories"]["failed"][0]["index"], 2);

  // A name of blanks counts as missing. The count below stays at 2, Launch pad and Rollout, so the
  // refused call created no epic.
  EXPECT_EQ(call("create_epic_with_stories", {{"project_id", 2}, {"epic_name", " "}, {"stories", Json::array()}})
                .value("error", ""),
            "epic_name is required");
  EXPECT_EQ(count("SELECT COUNT(*) FROM epics WHERE project_id = 2"), 2);
}

TEST_F(CrudTools, UpdateTaskChangesTasksAndEpics) {
  {
    db::Session s(tdb.pool(), db::Access::Write);
    // Gives task 3 a status and an estimate, and epic 2 a start date, so that the nulls sent later
    // have something to clear.
    s.exec("UPDATE tasks SET status = 'blocked', estimated_pd = 3 WHERE id = 3");
    s.exec("UPDATE epics SET start_date = '2099-01-05', end_date = '2099-03-27' WHERE id = 2");
    s.commit();
  }
  // An epic_id of 0 means "no epic"; it is not looked up as an id. The diff shows the epic by
  // name.
  Json unlink = call("update_task", {{"task_id", 1}, {"epic_id", 0}});
  ASSERT_TRUE(unlink.value("success", false)) << unlink.dump();
  EXPECT_EQ(unlink["data"]["epic_id"], nullptr);
  EXPECT_EQ(unlink["diff"]["changes"], (Json::array({{{"field", "epic"}, {"before", "Launch"}, {"after", nullptr}}})));

  // "Build" also begins the names of both its subtasks, yet the exact name wins without an
  // ambiguity error. A single date sets start and end together, for an ordinary task too.
  Json dated = call("update_task", {{"task_name", "Build"}, {"date", "2099-01-12"}});
  ASSERT_TRUE(dated.value("success", false)) << dated.dump();
  EXPECT_EQ(dated["data"]["start_date"], "2099-01-12");
  EXPECT_EQ(dated["data"]["end_date"], "2099-01-12");

  // An explicit null is a request to clear, unlike an argument left out. Status falls back to
  // "new" because a task needs one, while the estimate becomes empty.
  Json reset = call("update_task", {{"task_id", 3}, {"status", nullptr}, {"estimated_pd", nullptr}});
  ASSERT_TRUE(reset.value("success", false)) << reset.dump();
  EXPECT_EQ(reset["data"]["status"], "new");
  EXPECT_EQ(reset["data"]["estimated_pd"], nullptr);

  // For a task, project_name is the move's target. Epic 2 stays in Borealis, so the task loses its
  // epic link, and the diff reports that side effect as a second change.
  Json moved = call("update_task", {{"task_id", 3}, {"project_name", "Apollo"}});
  ASSERT_TRUE(moved.value("success", false)) << moved.dump();
  EXPECT_EQ(moved["data"]["project_id"], 1);
  EXPECT_EQ(moved["data"]["epic_id"], nullptr);
  EXPECT_EQ(moved["diff"]["changes"],
            (Json::array({{{"field", "project"}, {"before", "Borealis"}, {"after", "Apollo"}},
                          {{"field", "epic"}, {"before", "Launch pad"}, {"after", nullptr}}})));

  // In epic mode the same tool renames the epic and clears its start. The new name Pad turns up in
  // one of the error texts below.
  Json epic = call("update_task", {{"entity_type", "epic"}, {"epic_id", 2}, {"start_date", nullptr}, {"name", "Pad"}});
  ASSERT_TRUE(epic.value("success", false)) << epic.dump();
  EXPECT_EQ(epic["data"]["start_date"], nullptr);
  EXPECT_EQ(epic["data"]["name"], "Pad");

  // These cases rely on the edits above: Build is in Apollo and epic 2 is now Pad. Epic 2 is
  // visible but in the wrong project, which gets its own message, while epic 3 belongs to scenario
  // 2 and is simply not found. The closing count shows Build still on 2099-01-12, so the rejected
  // dates were not stored.
  struct Case {
    Json args;
    const char* error;
  } failures[] = {
      {{{"task_id", 4}, {"name", "x"}}, "Task not found: id=4, name=null"},
      {{{"task_id", 2}, {"project_id", 3}}, "Target project not found: id=3, name=null"},
      {{{"task_id", 2}, {"epic_name", "Nope"}}, "Target epic not found: id=null, name=Nope"},
      {{{"task_id", 2}, {"epic_id", 2}}, "Epic 'Pad' belongs to a different project than the target project 'Apollo'."},
      {{{"task_id", 2}, {"epic_id", 3}}, "Target epic not found: id=3, name=null"},
      {{{"task_id", 2}, {"start_date", "2099-02-01"}, {"end_date", "2099-01-01"}},
       "end_date (2099-01-01) is before start_date (2099-02-01). The system does not allow this. Either swap the "
       "dates, pick different ones, or ask the user which date should change."},
      {{{"entity_type", "epic"}, {"epic_id", 1}, {"estimated_pd", 4}},
       "An epic's estimated_pd is derived from its tasks; set it on the tasks."},
      {{{"entity_type", "epic"}, {"epic_id", 3}}, "Epic not found: id=3, name=null"},
  };
  for (const auto& c : failures) EXPECT_EQ(call("update_task", c.args).value("error", ""), c.error) << c.args.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id = 2 AND start_date = '2099-01-12'"), 1);
}

TEST_F(CrudTools, PinNoticeHasOneSentencePerClearedEntry) {
  db::Session s(tdb.pool(), db::Access::Read);
  // Each entry holds a task id, an employee id, a number of months and a reason. Task 999 does not
  // exist and is called "this task"; an unknown reason gets the bare sentence. A count of 1
  // changes the wording to "month" and "was". The ids at the end are sorted and listed once each,
  // so 2, 1, 2, 999, 1, 2 becomes 1, 2, 999.
  const std::vector<scheduling::PlanPinCleared> cleared = {
      {2, 7, 1, "outside_task_dates"}, {1, 8, 3, "assignee_removed"}, {2, 99, 2, "estimate_cleared"},
      {999, 7, 1, "estimate_below_pinned"}, {1, 7, 2, "no_unpinned_days"}, {2, 7, 4, "something_else"}};
  EXPECT_EQ(tools::crud::plan_overrides_notice(s, cleared),
            "1 typed month on \"Build\" was removed because the task's dates no longer cover it. "
            "3 typed months on \"Design\" were removed because Ivo Lund is no longer assigned to it. "
            "2 typed months on \"Build\" were removed because its estimate was cleared. "
            "1 typed month on this task was removed because the estimate is now below their total; it is spread "
            "evenly again. "
            "2 typed months on \"Design\" were removed because no untyped working days are left to hold the rest of "
            "the estimate; it is spread evenly again. "
            "4 typed months on \"Build\" were removed. Affected task id(s): 1, 2, 999. Tell the user.");
  Json data = Json::object();
  // With nothing cleared the data stays untouched, without even an empty notice key.
  tools::crud::add_pin_notice(s, data, {});
  EXPECT_EQ(data, Json::object());
}

TEST_F(CrudTools, EpicEditReportsTheEpicsAndTasksItsCascadeMoved) {
  {
    db::Session s(tdb.pool(), db::Access::Write);
    // Design dates from 2020 and would lie far outside the range given to epic 1 next, so it is
    // unlinked first.
    s.exec("UPDATE tasks SET epic_id = NULL WHERE id = 1");
    s.exec("UPDATE epics SET start_date = '2099-01-05', end_date = '2099-01-30' WHERE id = 1");
    // Epic 2 follows epic 1 and starts on Monday 2099-02-02, right after epic 1's Friday end on 30
    // January. Moving that end to 10 February therefore has to push epic 2, and with it task 3,
    // which runs from 2 to 6 February.
    s.exec("UPDATE epics SET start_date = '2099-02-02', end_date = '2099-02-27', dependencies = '1' WHERE id = 2");
    s.commit();
  }
  Json out = call("update_task", {{"entity_type", "epic"}, {"epic_id", 1}, {"end_date", "2099-02-10"}});
  ASSERT_TRUE(out.value("success", false)) << out.dump();
  const Json& shifts = out["dependency_shifts"];
  ASSERT_FALSE(shifts.empty()) << out.dump();
  EXPECT_EQ(shifts[0]["kind"], "epic");
  EXPECT_EQ(shifts[0]["id"], 2);
  bool task_moved = false;
  // Epic and task shifts share one array but use different keys. The null default lets entries
  // without a task_id pass without throwing, and the task may stand anywhere after the epic.
  for (const auto& sh : shifts) task_moved = task_moved || sh.value("task_id", Json()) == Json(3);
  EXPECT_TRUE(task_moved) << shifts.dump();
}

TEST_F(CrudTools, EpicMoveTakesItsTasksAlong) {
  // Moving an epic keeps its tasks linked, whereas a task moved alone loses its epic. Test goes to
  // Apollo with epic 2, and child_tasks_moved gives the number of tasks that came along, here 1.
  // The target is named by new_project_name.
  Json out = call("update_task", {{"entity_type", "epic"}, {"epic_name", "Launch pad"}, {"new_project_name", "Apollo"}});
  ASSERT_TRUE(out.value("success", false)) << out.dump();
  EXPECT_EQ(out["data"]["project_id"], 1);
  EXPECT_EQ(out["diff"]["changes"],
            (Json::array({{{"field", "project"}, {"before", "Borealis"}, {"after", "Apollo"}},
                          {{"field", "child_tasks_moved"}, {"before", 0}, {"after", 1}}})));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id = 3 AND project_id = 1 AND epic_id = 2"), 1);

  Json other = call("update_task", {{"entity_type", "epic"}, {"epic_id", 1}, {"new_project_id", 3}});
  EXPECT_EQ(other.value("error", ""), "Target project not found: id=3, name=null");
}

}  // namespace
