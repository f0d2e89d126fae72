// The booking, label and note tools through execute_tool on a small plan: the booking modes and
// their refusals, the allocation grid, labels and tagging (all or nothing), the note list's
// checks and the note writes with mentions and fixed links.
#include "tools/allocation_tools.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "history/history_fixture.h"
#include "support/test_clock.h"
#include "tools/dispatcher.h"

namespace {

// Adds two employees and a project to the base plan, all in scenario 1. The tests use Apollo (3)
// and Borealis (5) as projects, and Ada (10), Cem (11, 80 % capacity) and Dora (12, 120 %) as
// employees. Today is Monday 2026-01-05 throughout.
class AllocationTools : public qvtest::HistoryTest {
 protected:
  AllocationTools() {
    core::set_clock(&clock);
    tools::register_allocation_tools(registry);
    // The January row carries week 2, which makes it a weekly row; the grid test relies on its 1.5
    // PD staying out of the monthly figures.
    sql({"INSERT INTO employees (id, name, email, scenario_id, capacity) VALUES (11, 'Cem', 'cem@x', 1, 80),"
         " (12, 'Dora', 'dora@x', 1, 120)",
         "INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES (5, 'Borealis', 1, '2026-02-02',"
         " '2026-06-26')",
         "INSERT INTO project_allocations (project_id, employee_id, year, month, week, actual_pd) VALUES"
         " (3, 10, 2026, 1, 2, 1.5)"});
  }
  // The clock is a member and dies right after this body, so the process clock must let go of it
  // here.
  ~AllocationTools() override { core::set_clock(nullptr); }

  // Commits whether the tool succeeded or not. Anything a refused call had left in the session
  // would thus be stored, and the row counts after refusals would show it.
  Json call(const std::string& name, const Json& args) {
    auto s = tdb.session();
    s.begin_write();
    Json out = tools::execute_tool(registry, name, args, s, 1);
    s.commit();
    return out;
  }
  // Gives "<success>" when there is no error field, so an unexpected success shows up as a
  // readable mismatch, and a test can also ask merely that some error came back.
  static std::string error(const Json& out) { return out.value("error", std::string("<success>")); }
  std::int64_t count(const std::string& q) { return value(q).get<std::int64_t>(); }

  qvtest::TestClock clock{qvtest::utc(2026, 1, 5, 9)};
  tools::Registry registry;
};

TEST_F(AllocationTools, PercentBooksAShareOfTheEmployeesCapacity) {
  // 40 workdays × 80 % × 50 % = 16.0 PD.
  Json out = call("set_project_allocation", {{"project_name", "Apollo"}, {"employee_id", 11}, {"percent", 50},
                                              {"start_date", "2026-01-05"}, {"end_date", "2026-02-27"}});
  ASSERT_TRUE(out["success"]) << out;
  const Json& d = out["data"];
  EXPECT_EQ(d["mode"], "percent");
  EXPECT_EQ(d["percent"], 50);
  EXPECT_EQ(d["window"], (Json{{"start", "2026-01-05"}, {"end", "2026-02-27"}}));
  EXPECT_EQ(d["created"], true);
  // The booking is a task of its own, recognised by allocation_for_employee_id; its estimate
  // carries the total.
  EXPECT_EQ(value("SELECT estimated_pd FROM tasks WHERE allocation_for_employee_id = 11"), 16.0);
  // The total is spread over January and February, and the monthly shares must add up to it again
  // with nothing lost to rounding.
  double sum = 0;
  for (const auto& w : d["written"]) sum += w["plan_pd"].get<double>();
  EXPECT_DOUBLE_EQ(sum, 16.0);
  EXPECT_EQ(d["summary"], "Booked 16.0 PD for Cem on Apollo, 2026-01–2026-02, as task 'Allocation — Cem' (#" +
                              std::to_string(d["task_id"].get<std::int64_t>()) +
                              "); it counts as Plan in Utilisation and the Gantt.");
  EXPECT_TRUE(d["warnings"].empty()) << d;

  // The default window runs from the later of project start and today to the project's end.
  Json defaulted = call("set_project_allocation", {{"project_id", 5}, {"employee_name", "Cem"}, {"percent", 25}});
  // Today, 2026-01-05, lies before Borealis starts on 2026-02-02, so the later date is the
  // project's start.
  ASSERT_TRUE(defaulted["success"]) << defaulted;
  EXPECT_EQ(defaulted["data"]["window"], (Json{{"start", "2026-02-02"}, {"end", "2026-06-26"}}));
}

TEST_F(AllocationTools, CellsPinMonthsUnderTheWorkdayCeiling) {
  // March 2026 has 22 workdays: 25 PD is over the ceiling at 100 %, under it at 120 % (26.4).
  Json over = call("set_project_allocation",
                   {{"project_id", 5}, {"employee_id", 10}, {"cells", {{{"year", 2026}, {"month", 3}, {"planned_pd", 25}}}}});
  EXPECT_EQ(error(over),
            "planned_pd 25 exceeds the 22 PD ceiling of 2026-03 (22 workdays × 100 % capacity) — planned_pd is "
            "person-days, not a percentage; for a share of capacity pass percent instead of cells. Nothing was booked.");
  // The refusal must leave no booking task behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE allocation_for_employee_id IS NOT NULL"), 0);

  // March appears twice, with 2 and then 25 PD, and the later entry wins. Dora's 120 % lifts the
  // ceiling to 26.4, so the 25 PD refused above pass here. The actual of -3 in April is expected
  // to be stored as 0.
  Json ok = call("set_project_allocation",
                 {{"project_id", 5},
                  {"employee_id", 12},
                  {"cells",
                   {{{"year", 2026}, {"month", 3}, {"planned_pd", 2}},
                    {{"year", 2026}, {"month", 4}, {"planned_pd", 10}, {"actual_pd", -3}},
                    {{"year", 2026}, {"month", 3}, {"planned_pd", 25}}}}});
  ASSERT_TRUE(ok["success"]) << ok;
  EXPECT_EQ(ok["data"]["mode"], "cells");
  EXPECT_FALSE(ok["data"].contains("percent"));
  // In cells mode the window comes from the months themselves: the first day of the earliest to
  // the last day of the latest.
  EXPECT_EQ(ok["data"]["window"], (Json{{"start", "2026-03-01"}, {"end", "2026-04-30"}}));
  // One entry per month, not per cell passed. actual_pd appears for April alone, the month whose
  // cell gave one.
  EXPECT_EQ(ok["data"]["written"],
            (Json{{{"year", 2026}, {"month", 3}, {"plan_pd", 25.0}},
                  {{"year", 2026}, {"month", 4}, {"plan_pd", 10.0}, {"actual_pd", 0.0}}}));
  // The actual lands in the month's row with week 0, apart from weekly rows.
  EXPECT_EQ(value("SELECT actual_pd FROM project_allocations WHERE project_id = 5 AND employee_id = 12 AND month = 4"
                  " AND week = 0"),
            0.0);

  // All-zero cells remove the booking; for a pair without one they say nothing was booked.
  const auto task_id = ok["data"]["task_id"].get<std::int64_t>();
  // Only March is passed, yet the whole task is expected to go, and April's 10 PD with it.
  Json removed = call("set_project_allocation",
                      {{"project_id", 5}, {"employee_id", 12}, {"cells", {{{"year", 2026}, {"month", 3}, {"planned_pd", 0}}}}});
  ASSERT_TRUE(removed["success"]) << removed;
  EXPECT_EQ(removed["data"]["summary"], "Removed the booking of Dora on Borealis: task 'Allocation — Dora' (#" +
                                            std::to_string(task_id) + ") was deleted, so its Plan is gone.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id = " + std::to_string(task_id)), 0);
  // Cem has no booking on Borealis, so the same zero cell has nothing to remove; the call still
  // answers with a summary instead of an error.
  Json nothing = call("set_project_allocation",
                      {{"project_id", 5}, {"employee_id", 11}, {"cells", {{{"year", 2026}, {"month", 3}, {"planned_pd", 0}}}}});
  EXPECT_EQ(nothing["data"]["summary"], "Nothing was booked for Cem on Borealis: every month is 0 and there was no booking.");
}

TEST_F(AllocationTools, BookingRefusalsWriteNothing) {
  // Project 6 has no dates to take a default window from, and project 7 ended before the test's
  // today; percent mode must then ask for dates.
  sql({"INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES (6, 'Undated', 1, NULL, NULL),"
       " (7, 'Done', 1, '2025-01-06', '2025-03-28')"});
  // An array holding one valid cell, reused where the refusal must come from another argument.
  // march[0] is the cell itself.
  const Json march = {{{"year", 2026}, {"month", 3}, {"planned_pd", 2}}};
  // The texts are compared in full. 0 and 150 lie on either side of the allowed percent range, and
  // January 2027 falls after Borealis ends. In the month 13 case a valid cell comes first: the
  // message counts from 0 and names cells[1], and the good cell must not be booked either.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"project_id", 5}, {"employee_id", 10}, {"cells", march}, {"percent", 10}}, "Pass either cells or percent, not both."},
      {{{"project_id", 5}, {"employee_id", 10}},
       "Pass 'cells' (at least one {year, month, planned_pd} entry) or 'percent' (share of capacity)."},
      {{{"project_id", 5}, {"employee_id", 10}, {"percent", 0}}, "percent must be a number > 0 and <= 100, got 0."},
      {{{"project_id", 5}, {"employee_id", 10}, {"percent", 150}}, "percent must be a number > 0 and <= 100, got 150."},
      {{{"project_id", 5}, {"employee_id", 10}, {"percent", 10}, {"start_date", "someday"}},
       "Invalid start_date 'someday': use YYYY-MM-DD, DD.MM.YYYY or a phrase like 'June 2026'."},
      {{{"project_id", 6}, {"employee_id", 10}, {"percent", 10}}, "Project has no start/end date — pass start_date and end_date."},
      {{{"project_id", 7}, {"employee_id", 10}, {"percent", 10}}, "Project 'Done' has ended (2025-03-28) — pass start_date/end_date."},
      {{{"project_id", 5}, {"employee_id", 10}, {"cells", march}, {"end_date", "2026-05-01"}},
       "start_date / end_date apply to percent mode only; cells carry their own months."},
      {{{"project_id", 5}, {"employee_id", 10}, {"cells", {{{"year", 2027}, {"month", 1}, {"planned_pd", 2}}}}},
       "The cells' months lie outside project 'Borealis' (2026-02-02–2026-06-26)."},
      {{{"project_id", 5}, {"employee_id", 10}, {"cells", {{{"year", 2026}, {"month", 3}}}}},
       "cells[0] needs numeric year, month and planned_pd (missing planned_pd)."},
      {{{"project_id", 5}, {"employee_id", 10}, {"cells", {march[0], {{"year", 2026}, {"month", 13}, {"planned_pd", 1}}}}},
       "cells[1]: month must be 1–12, got 13."},
      {{{"project_id", 5}, {"employee_id", 10}, {"cells", {{{"year", 2026}, {"month", 3}, {"planned_pd", -1}}}}},
       "cells[0]: planned_pd must be >= 0, got -1."},
      {{{"project_id", 4}, {"employee_id", 10}, {"percent", 10}}, "Project not found: id=4, name=null"},
      {{{"project_id", 5}, {"employee_name", "Bo"}, {"percent", 10}}, "Employee not found: id=null, name=Bo"},
  };
  for (const auto& c : cases) {
    Json out = call("set_project_allocation", c.args);
    EXPECT_EQ(error(out), c.error) << c.args.dump();
  }
  // Checked once after all the cases, so a booking left by any one of them fails the test.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE allocation_for_employee_id IS NOT NULL"), 0);
}

TEST_F(AllocationTools, OverCapacityMonthsAreWarned) {
  // The existing task lies entirely within March, so its whole 20 PD count for that month.
  sql({"INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES (102, 5, 'Sketch',"
       " '2026-03-02', '2026-03-31', 20)",
       "INSERT INTO assignments (task_id, employee_id) VALUES (102, 11)"});
  // With the 10 PD booked here Cem's Plan reaches 30. His capacity is 22 workdays × 80 % = 17.6,
  // which leaves 12.4 over. Being over capacity is a warning and not a refusal: 10 PD alone stay
  // under the ceiling.
  Json out = call("set_project_allocation",
                  {{"project_id", 5}, {"employee_id", 11}, {"cells", {{{"year", 2026}, {"month", 3}, {"planned_pd", 10}}}}});
  ASSERT_TRUE(out["success"]) << out;
  ASSERT_EQ(out["data"]["warnings"].size(), 1u) << out;
  EXPECT_EQ(out["data"]["warnings"][0], "Cem: 2026-03 over capacity by 12.4 PD (capacity 17.6, Plan 30.0)");
  EXPECT_NE(out["data"]["summary"].get<std::string>().find(" 1 month(s) are over capacity (see warnings)."), std::string::npos);
}

TEST_F(AllocationTools, TheAllocationGridListsMonthlyRowsOnly) {
  // These rows name no week and are expected in the grid as monthly rows. Ada's December row has a
  // NULL actual, which must count as 0 in the totals.
  sql({"INSERT INTO project_allocations (project_id, employee_id, year, month, assignment_pd, actual_pd) VALUES"
       " (3, 11, 2026, 2, 4.25, 1.0), (3, 10, 2025, 12, 1.0, NULL)"});
  // Ada's January row from the base plan brings 5 PD. All rows give 5 + 1 + 4.25 = 10.25, Ada
  // alone 6, and 2026 alone 9.25. The actual of 1.0 is Cem's; the weekly 1.5 is in none of the
  // totals.
  struct Case {
    Json args;
    std::vector<std::tuple<std::int64_t, int, int>> cells;
    Json totals;
  } cases[] = {
      {{{"project_id", 3}}, {{10, 2025, 12}, {10, 2026, 1}, {11, 2026, 2}}, {{"plan_pd", 10.25}, {"actual_pd", 1.0}}},
      {{{"project_name", "Apollo"}, {"employee_name", "Ada"}}, {{10, 2025, 12}, {10, 2026, 1}}, {{"plan_pd", 6.0}, {"actual_pd", 0.0}}},
      {{{"project_id", 3}, {"year", 2026}}, {{10, 2026, 1}, {11, 2026, 2}}, {{"plan_pd", 9.25}, {"actual_pd", 1.0}}},
  };
  for (const auto& c : cases) {
    Json out = call("get_project_allocations", c.args);
    ASSERT_TRUE(out["success"]) << out;
    std::vector<std::tuple<std::int64_t, int, int>> got;
    for (const auto& cell : out["data"]["cells"])
      got.emplace_back(cell["employee_id"].get<std::int64_t>(), cell["year"].get<int>(), cell["month"].get<int>());
    // Compares the order as well as the content of the cells.
    EXPECT_EQ(got, c.cells) << c.args.dump();
    EXPECT_EQ(out["data"]["totals"], c.totals) << c.args.dump();
  }
  Json one = call("get_project_allocations", {{"project_id", 3}, {"employee_id", 11}});
  // Filtering by an employee also returns that employee once beside the cells.
  EXPECT_EQ(one["data"]["employee"], (Json{{"id", 11}, {"name", "Cem"}}));
  EXPECT_EQ(one["data"]["cells"][0]["employee_name"], "Cem");
  EXPECT_EQ(error(call("get_project_allocations", {{"project_id", 4}})), "Project not found: id=4, name=null");
}

TEST_F(AllocationTools, LabelsAreListedEditedAndDeleted) {
  // Two employees join the one project that already carries Frontend, which makes the three
  // members expected below.
  sql({"INSERT INTO employee_labels (employee_id, label_id) VALUES (10, 8), (11, 8)"});
  Json verbose = call("list_labels", {{"verbose", true}});
  ASSERT_TRUE(verbose["success"]) << verbose;
  const Json& frontend = verbose["data"]["items"][1];
  EXPECT_EQ(frontend["name"], "Frontend");
  EXPECT_EQ(frontend["project_count"], 1);
  EXPECT_EQ(frontend["employee_count"], 2);
  EXPECT_EQ(frontend["member_count"], 3);
  EXPECT_EQ(frontend["top_employees"], (Json{{{"id", 10}, {"name", "Ada"}}, {{"id", 11}, {"name", "Cem"}}}));
  // Without verbose an item has id and name and no counts; the comparison of whole objects would
  // catch an extra field.
  EXPECT_EQ(call("list_labels", Json::object())["data"]["items"][0], (Json{{"id", 7}, {"name", "Backend"}}));

  Json created = call("manage_label", {{"action", "create"}, {"name", "Ops"}, {"color", "#112233"}});
  ASSERT_TRUE(created["success"]) << created;
  EXPECT_EQ(created["data"]["name"], "Ops");
  // The label is found by its name here and by its id in the delete below; both ways must work.
  Json updated = call("manage_label", {{"action", "update"}, {"label_name", "Ops"}, {"color", "#445566"}});
  ASSERT_TRUE(updated["success"]) << updated;
  EXPECT_EQ(updated["diff"]["entity_type"], "label");
  // The diff lists changed fields only, so the name, which was not passed, is absent.
  EXPECT_EQ(updated["diff"]["changes"],
            (Json{{{"field", "color"}, {"before", "#112233"}, {"after", "#445566"}}}));
  Json deleted = call("manage_label", {{"action", "delete"}, {"label_id", 8}});
  EXPECT_EQ(deleted["data"], (Json{{"deleted", "Frontend"}})) << deleted;
  // Deleting a label must also remove its links to employees, or they would point at a missing
  // label.
  EXPECT_EQ(count("SELECT COUNT(*) FROM employee_labels WHERE label_id = 8"), 0);

  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"action", "create"}}, "Missing required argument: 'name' is required for action='create'."},
      {{{"action", "update"}}, "Missing required argument: provide 'label_id' or 'label_name' for action='update'."},
      {{{"action", "delete"}}, "Missing required argument: provide 'label_id' or 'label_name' for action='delete'."},
      {{{"action", "delete"}, {"label_id", 99}}, "Label not found: id=99, name=null"},
      {{{"action", "rename"}}, "Invalid action 'rename' for manage_label. Use 'create', 'update', or 'delete'."},
  };
  for (const auto& c : cases) EXPECT_EQ(error(call("manage_label", c.args)), c.error) << c.args.dump();
  // Checks only that a colour which is not a hex value is refused, not the wording.
  EXPECT_NE(error(call("manage_label", {{"action", "create"}, {"name", "Bad"}, {"color", "red"}})), "<success>");
}

TEST_F(AllocationTools, TaggingSkipsWhatIsAlreadyDoneAndRollsBackOnAnyFailure) {
  // Two entities and two labels make four pairs. Apollo already has one of the labels, so three
  // are tagged and one is skipped without failing the call. The type "Project" is accepted in
  // spite of its capital letter.
  Json out = call("tag_entities", {{"action", "add"},
                                   {"entities", {{{"type", "Project"}, {"name", "Apollo"}}, {{"type", "employee"}, {"id", 10}}}},
                                   {"labels", {{{"name", "Frontend"}}, {{"id", 7}}}}});
  ASSERT_EQ(out["success"], true) << out;
  EXPECT_EQ(out["data"]["tagged"].size(), 3u);
  ASSERT_EQ(out["data"]["skipped"].size(), 1u);
  EXPECT_EQ(out["data"]["skipped"][0]["reason"], "already tagged");
  EXPECT_EQ(out["data"]["skipped"][0]["entity"], (Json{{"id", 3}, {"name", "Apollo"}}));

  // Cem does not carry label 7. Removing it is reported as skipped, not as an error.
  Json removed = call("tag_entities", {{"action", "remove"}, {"entities", {{{"type", "employee"}, {"id", 11}}}},
                                       {"labels", {{{"id", 7}}}}});
  EXPECT_EQ(removed["data"]["skipped"][0]["reason"], "not tagged") << removed;

  // Counted after the successful calls above, so the comparison at the end covers the failing
  // cases alone.
  const auto before = count("SELECT COUNT(*) FROM project_labels") + count("SELECT COUNT(*) FROM employee_labels");
  // The first three cases put a valid pair, Borealis with label 7, ahead of the bad entry. A tool
  // that wrote as it went along would have tagged Borealis before failing, and the final count
  // would show it.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"action", "add"}, {"entities", {{{"type", "project"}, {"id", 5}}}}, {"labels", {{{"id", 7}}, {{"name", "Nope"}}}}},
       "Label not found: id=null, name=Nope"},
      {{{"action", "add"}, {"entities", {{{"type", "project"}, {"id", 5}}, {{"type", "team"}, {"id", 1}}}}, {"labels", {{{"id", 7}}}}},
       "Unknown entity type 'team'. Use 'project' or 'employee'."},
      {{{"action", "add"}, {"entities", {{{"type", "project"}, {"id", 5}}, {{"type", "employee"}, {"id", 20}}}}, {"labels", {{{"id", 7}}}}},
       "Employee not found: id=20, name=null"},
      {{{"action", "toggle"}, {"entities", Json::array()}, {"labels", Json::array()}}, "Invalid action 'toggle'. Use 'add' or 'remove'."},
  };
  for (const auto& c : cases) EXPECT_EQ(error(call("tag_entities", c.args)), c.error) << c.args.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_labels") + count("SELECT COUNT(*) FROM employee_labels"), before);
}

// Adds an epic on Borealis and 18 notes to the plan: three on Apollo, of which one is an active
// and one an inactive risk, and fifteen on Borealis.
class NoteTools : public AllocationTools {
 protected:
  NoteTools() {
    sql({"INSERT INTO epics (id, project_id, name) VALUES (31, 5, 'Rollout')",
         "INSERT INTO project_notes (id, project_id, epic_id, category, title, note_date, body_markdown, created_at,"
         " risk_state, estimated_cost) VALUES"
         " (1, 3, 30, 'meeting', 'Kick-off', '2026-01-02', 'We met **Ada**.', '2026-01-02 10:00:00', NULL, NULL),"
         " (2, 3, NULL, 'risk', 'Vendor late', '2026-01-03', NULL, '2026-01-03 10:00:00', 'active', 5000),"
         " (3, 3, NULL, 'risk', 'Old risk', '2025-12-01', NULL, '2025-12-01 10:00:00', 'inactive', NULL),"
         " (4, 5, NULL, 'decision', 'Go', '2026-01-04', NULL, '2026-01-04 10:00:00', NULL, NULL)"});
    // Fills Borealis with notes dated 2025-11-01 to 2025-11-14, older than the four above. Days
    // below 10 get a leading zero to keep the dates in ISO form: i = 8 gives 09, i = 9 gives 10.
    for (int i = 0; i < 14; ++i)
      sql({"INSERT INTO project_notes (project_id, category, title, note_date, created_at) VALUES (5, 'general', 'N" +
           std::to_string(i) + "', '2025-11-" + (i < 9 ? "0" : "") + std::to_string(i + 1) + "', '2025-11-01 10:00:00')"});
  }
  // Keeps the order of the answer, so comparisons with it check the sorting too.
  std::vector<std::string> titles(const Json& out) {
    std::vector<std::string> t;
    for (const auto& i : out["data"]["items"]) t.push_back(i["title"].get<std::string>());
    return t;
  }
};

TEST_F(NoteTools, ListingChecksEveryFilterBeforeQuerying) {
  // Each case holds one bad filter. The code separates a malformed value (invalid_argument) from a
  // well-formed reference to something that does not exist in the scenario (not_found).
  struct Case {
    Json args;
    std::string error;
    std::string code;
  } cases[] = {
      {{{"category", "idea"}}, "Invalid category: 'idea'", "invalid_argument"},
      {{{"risk_state", "open"}}, "Invalid risk_state: 'open'", "invalid_argument"},
      {{{"since", "last week"}}, "Invalid since: 'last week' is not an ISO date (YYYY-MM-DD)", "invalid_argument"},
      {{{"since", "2026-02-01"}, {"until", "2026-01-01"}}, "Invalid date window: since 2026-02-01 is after until 2026-01-01",
       "invalid_argument"},
      {{{"project_id", 4}}, "Project not found: id=4", "not_found"},
      {{{"project_name", "Zeus"}}, "Project not found: name='Zeus'", "not_found"},
      {{{"epic_id", 99}}, "Epic not found: id=99", "not_found"},
      {{{"task_id", 99}}, "Task not found: id=99", "not_found"},
  };
  for (const auto& c : cases) {
    Json out = call("list_notes", c.args);
    EXPECT_EQ(error(out), c.error) << c.args.dump();
    EXPECT_EQ(out.value("error_code", ""), c.code) << c.args.dump();
  }
  // list_notes takes ISO dates only; the hint tells the caller how to recover.
  EXPECT_EQ(call("list_notes", {{"since", "last week"}})["error_hint"],
            "Compute the date yourself and pass it as YYYY-MM-DD; phrases like 'last week' are not accepted.");
}

TEST_F(NoteTools, ListingFiltersAndPagesWithTheNoteBounds) {
  using T = std::vector<std::string>;
  // Newest note date first: 3 January before 2 January. The inactive risk is left out unless
  // risk_state asks for it, as the next call does with "all".
  EXPECT_EQ(titles(call("list_notes", {{"project_id", 3}})), (T{"Vendor late", "Kick-off"}));
  EXPECT_EQ(titles(call("list_notes", {{"project_name", "Apollo"}, {"risk_state", "all"}})),
            (T{"Vendor late", "Kick-off", "Old risk"}));
  EXPECT_EQ(titles(call("list_notes", {{"epic_id", 30}})), (T{"Kick-off"}));
  // The search text is trimmed and matched without regard to case: "  ada " finds "**Ada**" in the
  // body of the first note.
  EXPECT_EQ(titles(call("list_notes", {{"query", "  ada "}})), (T{"Kick-off"}));
  EXPECT_EQ(titles(call("list_notes", {{"category", "decision"}, {"since", "2026-01-01"}})), (T{"Go"}));

  // Of the 18 notes the inactive risk stays hidden, which leaves 17; they fit within the default
  // limit of 20.
  Json page = call("list_notes", Json::object());
  EXPECT_EQ(page["data"]["limit"], 20);
  EXPECT_EQ(page["data"]["total"], 17);
  EXPECT_EQ(page["data"]["returned"], 17);
  // verbose lowers the highest limit, so 50 becomes 10, and with 17 matches there are more to
  // fetch.
  Json verbose = call("list_notes", {{"verbose", true}, {"limit", 50}});
  EXPECT_EQ(verbose["data"]["limit"], 10);
  EXPECT_EQ(verbose["data"]["returned"], 10);
  EXPECT_EQ(verbose["data"]["has_more"], true);

  // Copies the item, because the answer is a temporary and a reference into it would dangle after
  // this statement.
  const Json risk = call("list_notes", {{"project_id", 3}})["data"]["items"][0];
  EXPECT_EQ(risk["risk"], (Json{{"state", "active"}, {"impact_date", nullptr}, {"estimated_cost", 5000.0}}));
  // The note has no body, so its excerpt is null rather than an empty string.
  EXPECT_EQ(risk["excerpt"], nullptr);
  EXPECT_EQ(risk["project_name"], "Apollo");
  const Json kickoff = call("list_notes", {{"epic_id", 30}, {"verbose", true}})["data"]["items"][0];
  // The risk block is null for a note of another category.
  EXPECT_EQ(kickoff["risk"], nullptr);
  EXPECT_EQ(kickoff["linked_issue_name"], "Phase 1");
  EXPECT_TRUE(kickoff.contains("attachment_names"));
  EXPECT_TRUE(kickoff["body"].is_string());
}

TEST_F(NoteTools, CreatingResolvesLinksAndMentions) {
  // The first mention has an unknown id and is resolved by its text, "cem" matching Cem without
  // regard to case. The second is found by id, and the null entry is dropped.
  Json out = call("manage_notes", {{"action", "create"},
                                   {"project_name", "Borealis"},
                                   {"epic_name", "Rollout"},
                                   {"title", "Staffing"},
                                   {"category", "decision"},
                                   {"note_date", "2026-01-07"},
                                   {"body_markdown", "Ask @cem and @Dora"},
                                   {"mentions", {{{"type", "employee"}, {"id", 999}, {"text", "cem"}},
                                                 {{"type", "employee"}, {"id", 12}, {"text", "Dora"}}, nullptr}}});
  ASSERT_TRUE(out["success"]) << out;
  const Json& d = out["data"];
  // Rollout was given by name and resolved within Borealis.
  EXPECT_EQ(d["epic_id"], 31);
  EXPECT_EQ(d["note_date"], "2026-01-07");
  EXPECT_EQ(d["mentions"], (Json{{{"type", "employee"}, {"id", 11}, {"name", "Cem"}},
                                 {{"type", "employee"}, {"id", 12}, {"name", "Dora"}}}));

  // With only a project and a title, the category falls back to general and the date to today on
  // the test clock.
  Json defaults = call("manage_notes", {{"action", "create"}, {"project_id", 5}, {"title", "Plain"}});
  EXPECT_EQ(defaults["data"]["category"], "general");
  EXPECT_EQ(defaults["data"]["note_date"], "2026-01-05");

  const auto before = count("SELECT COUNT(*) FROM project_notes");
  // The epic "Phase 1" does exist, but on Apollo: links are looked up inside the note's own
  // project. A title of blanks counts as missing. When several mentions cannot be resolved, one
  // message lists them all with their positions, counted from 0.
  struct Case {
    Json args;
    std::string error;
    std::string code;
  } cases[] = {
      {{{"project_id", 5}, {"title", "  "}}, "Missing required argument: 'title' is required for action='create'.",
       "invalid_argument"},
      {{{"project_id", 4}, {"title", "X"}}, "Project not found: id=4, name=null", "not_found"},
      {{{"project_id", 5}, {"title", "X"}, {"epic_name", "Phase 1"}},
       "Epic not found in project 'Borealis': id=null, name=Phase 1", "not_found"},
      {{{"project_id", 5}, {"title", "X"}, {"task_id", 100}}, "Task not found in project 'Borealis': id=100, name=null",
       "not_found"},
      {{{"project_id", 5}, {"title", "X"}, {"note_date", "last week"}},
       "Could not parse note_date='last week'. Use YYYY-MM-DD (e.g. 2026-04-19), 'in 3 days', 'today + 14 days', 'Q2 "
       "2026', or '30.06.2026'",
       "invalid_date"},
      {{{"project_id", 5}, {"title", "X"}, {"category", "risk"}, {"estimated_cost", -1}},
       "Invalid note payload: estimated_cost must be a number >= 0", "validation"},
      {{{"project_id", 5}, {"title", "X"}, {"body_markdown", "@Zed @Ada"},
        {"mentions", {{{"type", "employee"}, {"id", 998}, {"text", "Zed"}}, {{"type", "employee"}, {"id", 20}, {"text", "Bo"}}}}},
       "Unknown mention target(s): item 0 (employee id=998 text='Zed'): no such id and no entity with that exact name; "
       "item 1 (employee id=20 text='Bo'): no such id and no entity with that exact name.",
       "invalid_argument"},
  };
  for (const auto& c : cases) {
    // The case is const, so the action is added to a copy; the failure message shows the arguments
    // without it.
    Json args = c.args;
    args["action"] = "create";
    Json r = call("manage_notes", args);
    EXPECT_EQ(error(r), c.error) << c.args.dump();
    EXPECT_EQ(r.value("error_code", ""), c.code) << c.args.dump();
  }
  // None of the refused creations may have stored a note, including those that fail late on the
  // risk fields or the mentions.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_notes"), before);
}

TEST_F(NoteTools, UpdatesKeepTheLinkAndDeletesCountAttachments) {
  // Naming the project and epic the note already has is accepted, since that changes nothing; a
  // different link is refused in the cases below.
  Json same = call("manage_notes", {{"action", "update"}, {"note_id", 1}, {"project_name", "Apollo"}, {"epic_id", 30},
                                    {"title", "Kick-off v2"}, {"body_markdown", std::string(130, 'x')}});
  ASSERT_TRUE(same["success"]) << same;
  EXPECT_EQ(same["diff"]["entity_type"], "note");
  EXPECT_EQ(same["diff"]["entity_name"], "Kick-off v2");
  // Only the title and the body count as changes; the repeated link arguments leave no entry.
  ASSERT_EQ(same["diff"]["changes"].size(), 2u);
  EXPECT_EQ(same["diff"]["changes"][0], (Json{{"field", "title"}, {"before", "Kick-off"}, {"after", "Kick-off v2"}}));
  // Long texts are shortened in the diff: of the 130 characters the first 120 remain, followed by
  // an ellipsis.
  EXPECT_EQ(same["diff"]["changes"][1]["after"], std::string(120, 'x') + "…");

  // The first two cases try to move a note, and the message names every link argument that
  // differs. In the third, null counts as not given, so nothing is left to update; it must not
  // clear the title.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"note_id", 1}, {"project_name", "Borealis"}, {"title", "Y"}},
       "project_name cannot change on update: the note already belongs to project 'Apollo' (epic 'Phase 1') and the "
       "link is fixed at creation. To relink, delete the note and create it again; to keep it where it is, drop the "
       "argument."},
      {{{"note_id", 2}, {"epic_id", 30}, {"task_name", "Design"}},
       "epic_id, task_name cannot change on update: the note already belongs to project 'Apollo' (no epic/task) and "
       "the link is fixed at creation. To relink, delete the note and create it again; to keep it where it is, drop "
       "the argument."},
      {{{"note_id", 2}, {"title", nullptr}, {"mentions", nullptr}},
       "Nothing to update: pass at least one of title, category, note_date, body_markdown, risk_state, impact_date, "
       "estimated_cost or mentions."},
      {{{"title", "Y"}}, "Missing required argument: provide 'note_id' for action='update'."},
      {{{"note_id", 999}, {"title", "Y"}}, "Note not found: id=999"},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["action"] = "update";
    EXPECT_EQ(error(call("manage_notes", args)), c.error) << c.args.dump();
  }
  // Note 2 was the target of two refused updates and must still have its title.
  EXPECT_EQ(value("SELECT title FROM project_notes WHERE id = 2"), "Vendor late");

  // One field is enough for an update, and the answer already shows the new state.
  Json flipped = call("manage_notes", {{"action", "update"}, {"note_id", 2}, {"risk_state", "inactive"}});
  ASSERT_TRUE(flipped["success"]) << flipped;
  EXPECT_EQ(flipped["data"]["risk"]["state"], "inactive");

  // The answer repeats the title and project of the deleted note, which can no longer be looked
  // up, and counts the attachments that went with it, here 0.
  Json gone = call("manage_notes", {{"action", "delete"}, {"note_id", 4}});
  EXPECT_EQ(gone["data"], (Json{{"deleted", "Go"}, {"note_id", 4}, {"project_id", 5}, {"attachments_removed", 0}})) << gone;
  EXPECT_EQ(error(call("manage_notes", {{"action", "delete"}})), "Missing required argument: provide 'note_id' for action='delete'.");
  EXPECT_EQ(error(call("manage_notes", {{"action", "archive"}})),
            "Invalid action 'archive' for manage_notes. Use 'create', 'update', or 'delete'.");
}

}  // namespace
