// The confirmation previews against a small plan: what a delete takes along, references that do
// not resolve, the caps and plural rules of bulk previews, and failures that become previews.
#include "tools/confirm_previews.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/migrations.h"
#include "model/notes.h"
#include "model/tables.h"
#include "support/temp_db.h"
#include "tools/envelope.h"

namespace {

// Gives every test the same small plan, whose rows are chosen so that the counts in the expected
// texts differ by target. Previews are asked for scenario 1; the rows of scenario 2 are there to
// be missed.
class ToolConfirmPreviews : public ::testing::Test {
 protected:
  void SetUp() override {
    model::register_core_tables();
    model::register_note_tables();
    db::run_migrations(tdb.pool());
    db::Session s(tdb.pool(), db::Access::Write);
    db::UntrackedScope raw(s);
    s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Main'), (2, 'Other')");
    s.exec("INSERT INTO projects (id, name, scenario_id, status) VALUES (1, 'Apollo', 1, 'on_track'), (2, 'Quiet', 1, NULL)");
    // Belongs to scenario 2, so a preview for scenario 1 must treat id 9 as not found although the
    // row exists.
    s.exec("INSERT INTO projects (id, name, scenario_id) VALUES (9, 'Elsewhere', 2)");
    // The same name in two projects: "Launch" needs a project to be unique, and a partial name
    // without one is ambiguous.
    s.exec("INSERT INTO epics (id, project_id, name) VALUES (1, 1, 'Launch'), (2, 2, 'Launch')");
    s.exec("INSERT INTO tasks (id, project_id, epic_id, name, start_date, end_date) VALUES "
           "(1, 1, 1, 'Build', '2026-01-05', '2026-01-09'), (2, 1, 1, 'Test', '2026-01-12', '2026-01-16')");
    s.exec("INSERT INTO employees (id, name, email, scenario_id) VALUES (7, 'Ann Lee', 'a@x', 1), (8, 'Bo Berg', 'b@x', 1)");
    // Both assignments are Ann's, so deleting project 1 and deleting employee 7 each report 2.
    s.exec("INSERT INTO assignments (task_id, employee_id) VALUES (1, 7), (2, 7)");
    s.exec("INSERT INTO labels (id, name, scenario_id) VALUES (3, 'Frontend', 1), (4, 'Unused', 1)");
    s.exec("INSERT INTO project_labels (project_id, label_id) VALUES (1, 3)");
    s.exec("INSERT INTO employee_labels (employee_id, label_id) VALUES (7, 3), (8, 3)");
    // Note 6 hangs on project 9 and is therefore out of reach from scenario 1.
    s.exec("INSERT INTO project_notes (id, project_id, category, title, note_date, created_at) VALUES "
           "(5, 1, 'risk', 'Vendor late', '2026-01-05', '2026-01-05 10:00:00'), "
           "(6, 9, 'general', 'Theirs', '2026-01-05', '2026-01-05 10:00:00')");
    s.commit();
  }

  // Uses a read session, as a preview looks up what would happen and changes nothing.
  Json destructive(const std::string& tool, const Json& args) {
    db::Session s(tdb.pool(), db::Access::Read);
    return tools::preview_destructive_call(s, tool, args, 1);
  }
  Json mutation(const std::string& tool, const Json& args) {
    db::Session s(tdb.pool(), db::Access::Read);
    return tools::preview_bulk_mutation_call(s, tool, args, 1);
  }

  qvtest::TempDb tdb;
};

// Names resolve without regard to case and by part: "build" finds Build, "front" finds Frontend.
// Counts of zero are left out of the description, so Quiet lists just its epic. The title counts
// the targets that were found, which is why Apollo plus the unknown Ghost gives "Delete 1
// project".
TEST_F(ToolConfirmPreviews, DeletesSayWhatGoesAlong) {
  struct Case {
    const char* tool;
    Json args;
    const char* title;
    const char* description;
  };
  const Case cases[] = {
      {"delete_task", Json{{"task_name", "build"}}, "Delete task \"Build\"", "Will also affect: 1 assignments."},
      {"delete_epic", Json{{"epic_name", "Launch"}, {"project_name", "Apollo"}}, "Delete epic \"Launch\"",
       "2 task(s) in this epic will be kept but unlinked from the epic."},
      {"delete_epic", Json{{"epic_id", 2}}, "Delete epic \"Launch\"", "This epic has no tasks."},
      {"manage_label", Json{{"action", "delete"}, {"label_name", "front"}}, "Delete label \"Frontend\"",
       "Will also affect: 1 projects untagged, 2 employees untagged."},
      {"manage_label", Json{{"action", "delete"}, {"label_id", 4}}, "Delete label \"Unused\"", "This label is not attached to anything."},
      {"manage_notes", Json{{"action", "delete"}, {"note_id", 5}}, "Delete risk note \"Vendor late\"", "This note has no attachments."},
      {"manage_projects", Json{{"action", "delete"}, {"projects", Json::array({Json{{"project_id", 1}}, Json{{"project_name", "Ghost"}}})}},
       "Delete 1 project",
       "Will also affect: 1 epics, 2 tasks, 2 assignments, 1 label tags. NOT FOUND: 'Ghost' — the tool will fail unless "
       "these are corrected."},
      {"manage_employees", Json{{"action", "delete"}, {"employees", Json::array({Json{{"employee_id", 7}}, Json{{"employee_id", 8}}})}},
       "Delete 2 employees", "Will also affect: 2 assignments, 2 label tags."},
      {"manage_projects", Json{{"action", "delete"}, {"projects", Json::array({Json{{"project_name", "Quiet"}}, Json{{"project_id", 9}}})}},
       "Delete 1 project",
       "Will also affect: 1 epics. NOT FOUND: 'id 9' — the tool will fail unless these are corrected."},  // another scenario's
      {"manage_employees", Json{{"action", "delete"}, {"employees", Json::array()}}, "Delete 0 employees",
       "These employees have no linked data."},
  };
  for (const auto& c : cases) {
    Json p = destructive(c.tool, c.args);
    EXPECT_EQ(p["kind"], "destructive") << c.tool;
    EXPECT_EQ(p["title"], c.title) << c.args.dump();
    EXPECT_EQ(p["description"], c.description) << c.args.dump();
    // Holds for the empty employee list as well: the flag follows the kind of call, not the number
    // of rows hit.
    EXPECT_EQ(p["danger"], true) << c.tool;
  }
  // Picks the Apollo and Ghost case by its position, so a case inserted before it shifts this
  // index.
  Json list = destructive("manage_projects", cases[6].args);
  EXPECT_EQ(list["entities"], Json::array({Json{{"type", "project"}, {"id", 1}, {"name", "Apollo"}}}));
  EXPECT_EQ(list["missing"], Json::array({"Ghost"}));
  // A call for one target answers with "entity", a call for a list with "entities".
  EXPECT_EQ(destructive("delete_task", Json{{"task_id", 1}})["entity"], (Json{{"type", "task"}, {"id", 1}, {"name", "Build"}}));
  // An update through the same tool needs no warning and gives an empty object, as does a tool
  // that deletes nothing.
  EXPECT_EQ(destructive("manage_label", Json{{"action", "update"}, {"label_id", 3}}), Json::object());
  EXPECT_EQ(destructive("list_tasks", Json::object()), Json::object());
}

TEST_F(ToolConfirmPreviews, UnresolvedTargetsAmbiguityAndFailures) {
  // With no target nothing can be deleted, so danger is false here; the error key tells this
  // preview from a real one.
  EXPECT_EQ(destructive("delete_task", Json{{"task_name", "Nope"}}),
            (Json{{"kind", "destructive"}, {"title", "Delete task"},
                  {"description", "Task 'Nope' not found — the tool will return an error."}, {"danger", false},
                  {"error", "not_found"}}));
  EXPECT_EQ(destructive("manage_notes", Json{{"action", "delete"}, {"note_id", 6}})["description"],
            "Note '6' not found — the tool will return an error.");  // another scenario's note
  // The project is looked up before the epic, so an unknown project is what the preview reports,
  // title included.
  EXPECT_EQ(destructive("delete_epic", Json{{"epic_name", "Launch"}, {"project_name", "Mars"}})["title"], "Delete project");
  EXPECT_EQ(destructive("delete_task", Json::object())["description"], "Task '(unknown)' not found — the tool will return an error.");
  // Two epics match "laun" without a project, neither exactly: the picker comes first.
  EXPECT_THROW(destructive("delete_epic", Json{{"epic_name", "laun"}}), tools::MultipleMatchError);
  // "me" needs a default resource, which this plan does not have. That failure is turned into a
  // preview, while the ambiguous name above has to escape as an exception so that the user can
  // choose.
  Json failed = destructive("manage_employees", Json{{"action", "delete"}, {"employees", Json::array({Json{{"employee_id", "me"}}})}});
  EXPECT_EQ(failed["title"], "Run manage_employees");
  // Compares just the start, so the advice that follows in the message may change.
  EXPECT_TRUE(failed["description"].get<std::string>().starts_with("Could not preview: No default resource is set")) << failed;
  // An action that could not be previewed keeps its warning, unlike a target known to be missing.
  EXPECT_EQ(failed["danger"], true);
}

TEST_F(ToolConfirmPreviews, BulkMutationsListTheirRows) {
  // The allocation of 50 is the default for the call: Ann's own 12.5 wins over it and Bo falls
  // back to 50%. Unlike the delete titles, this one counts all three requested people, Zed
  // included, and Zed's row has no id.
  Json assign = mutation("assign_to_task", Json{{"task_name", "Build"},
                                                {"allocation", 50},
                                                {"employees", Json::array({Json{{"employee_id", 7}, {"allocation", 12.5}},
                                                                           Json{{"employee_name", "bo"}},
                                                                           Json{{"employee_name", "Zed"}}})}});
  EXPECT_EQ(assign["title"], "Assign 3 employees to \"Build\"");
  EXPECT_EQ(assign["items"], Json::array({Json{{"label", "Ann Lee"}, {"id", 7}, {"meta", "employee • 12.5%"}},
                                          Json{{"label", "Bo Berg"}, {"id", 8}, {"meta", "employee • 50%"}},
                                          Json{{"label", "Zed"}, {"meta", "employee • NOT FOUND"}}}));
  EXPECT_EQ(assign["description"],
            "These employees will be assigned. Reject to cancel. NOT FOUND: 'Zed' — the tool will fail unless these are corrected.");
  // The unknown task is named by its number in the title. The entry in "missing" puts the type
  // before that label, which is where "task task #99" comes from.
  Json unassign = mutation("unassign_from_task", Json{{"task_id", 99}, {"employees", Json::array({Json{{"employee_id", 8}}})}});
  EXPECT_EQ(unassign["title"], "Unassign 1 employee from \"task #99\"");
  EXPECT_EQ(unassign["items"][0]["meta"], "employee");
  EXPECT_EQ(unassign["missing"], Json::array({"task task #99"}));

  // The type is lowered from "Project" to "project". Each entity found lists all labels of the
  // call and marks the unknown one, while an entity not found shows just that. No action is given,
  // and the call is previewed as adding tags.
  Json tag = mutation("tag_entities", Json{{"entities", Json::array({Json{{"type", "Project"}, {"name", "apollo"}},
                                                                     Json{{"type", "employee"}, {"id", 77}}})},
                                           {"labels", Json::array({Json{{"id", 3}}, Json{{"name", "Backend"}}})}});
  EXPECT_EQ(tag["title"], "Tag 2 entities with 2 labels");
  EXPECT_EQ(tag["items"], Json::array({Json{{"label", "Apollo"}, {"id", 1}, {"meta", "project • Frontend, Backend (NOT FOUND)"}},
                                       Json{{"label", "id 77"}, {"meta", "employee • NOT FOUND"}}}));
  // Labels come before entities, each with its type in front, so an id or a name can be traced to
  // its list.
  EXPECT_EQ(tag["missing"], Json::array({"label Backend", "employee id 77"}));
  Json untag = mutation("tag_entities", Json{{"action", "remove"},
                                             {"entities", Json::array({Json{{"type", "employee"}, {"id", 7}}})},
                                             {"labels", Json::array({Json{{"id", 3}}})}});
  EXPECT_EQ(untag["title"], "Remove 1 label from 1 entity");
  EXPECT_EQ(untag["description"], "These label associations will be removed. Reject to cancel.");
}

TEST_F(ToolConfirmPreviews, BulkCreatesCapTheirItemsAndNeverFailOnADate) {
  // The reader is passed in by the caller. When it can't read a text such as "soon", the item
  // shows "(bad date)" and the preview goes on.
  const tools::DateReader iso = [](const std::string& t) { return core::Date::parse(t); };
  Json tasks = Json::array();
  // Thirty tasks exceed the limit of 25 items; the title still gives the true number. The padded
  // names check trimming, as "  T3 " becomes "T3".
  for (int i = 0; i < 30; ++i) tasks.push_back(Json{{"name", "  T" + std::to_string(i) + " "}});
  tasks[0] = Json{{"name", "A"}, {"start_date", "2026-01-05"}, {"end_date", "soon"}};
  // The blank date counts as not given, so the milestone falls back to its end date. The missing
  // name becomes "(unnamed)".
  tasks[1] = Json{{"task_type", "milestone"}, {"date", " "}, {"end_date", "2026-02-02"}};
  // With an end but no start there is no range to show, hence "ends 2026-02-02".
  tasks[2] = Json{{"name", "B"}, {"task_type", "bug"}, {"end_date", "2026-02-02"}};
  db::Session s(tdb.pool(), db::Access::Read);
  Json p = tools::preview_bulk_call(s, "create_tasks_bulk", Json{{"project_id", 1}, {"tasks", tasks}}, 1, iso);
  EXPECT_EQ(p["title"], "Create 30 tasks in Apollo");
  // Must hold before the items are indexed below.
  ASSERT_EQ(p["items"].size(), 25u);
  EXPECT_EQ(p["items"][0], (Json{{"label", "A"}, {"meta", "task • 2026-01-05 → (bad date)"}}));
  EXPECT_EQ(p["items"][1], (Json{{"label", "(unnamed)"}, {"meta", "milestone • 2026-02-02"}}));
  EXPECT_EQ(p["items"][2]["meta"], "bug • ends 2026-02-02");
  EXPECT_EQ(p["items"][3], (Json{{"label", "T3"}, {"meta", "task"}}));

  // Project 9 lies outside scenario 1 and can't be resolved, so the name given in the call is
  // shown instead. The blank epic name gets a placeholder, and one story is written in the
  // singular.
  Json epic = tools::preview_bulk_call(s, "create_epic_with_stories",
                                       Json{{"project_id", 9}, {"project_name", "As given"}, {"epic_name", " "},
                                            {"stories", Json::array({Json{{"name", "S"}}})}},
                                       1, iso);
  EXPECT_EQ(epic["title"], "Create epic \"(unnamed epic)\" with 1 story in As given");
  EXPECT_EQ(epic["items"][0], (Json{{"label", "(unnamed epic)"}, {"meta", "epic"}}));
  EXPECT_EQ(epic["project_name"], "As given");
  // A tool that creates a single row has no bulk preview and gives an empty object.
  EXPECT_EQ(tools::preview_bulk_call(s, "create_task", Json::object(), 1, iso), Json::object());
}

}  // namespace
