// Projects, epics and tasks against a real database: the hierarchy and dependency rules with
// their exact sentences, milestone dates, sort orders, dependency clean-up before deletes, and the
// order in which a task update writes its own row and the rows its cascade moves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calendar/workweek.h"
#include "core/error.h"
#include "db/migrations.h"
#include "model/rows.h"
#include "model/tables.h"
#include "planning/epics.h"
#include "planning/issue_rules.h"
#include "planning/projects.h"
#include "planning/tasks.h"
#include "support/temp_db.h"

namespace {

using core::Date;

// Exercises the planning rules for projects, epics, tasks and labels on a migrated temporary
// database. The fixture's row helpers insert straight through the mappings and so bypass those
// rules, which lets a test build a state first and then call the planning function on the same
// session. Rows are read back with get() or a mapping, and refusal() turns a thrown core::Error
// into its message so that accepted and refused calls compare as plain strings. The cascade dates
// depend on weekends being left out, which SetUp switches on for every test. d() dereferences the
// parse result unchecked, so it takes valid ISO dates only.
Date d(const char* iso) { return *Date::parse(iso); }

class IssuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::register_core_tables();
    db::run_migrations(tdb.pool());
    // This setting lives outside the fixture and its database, so it is set again before each
    // test. The cascade test relies on it for the step from Friday to Monday.
    calendar::workweek::set_include_weekends(false);
  }

  std::int64_t scenario(const std::string& name) {
    model::Scenario r;
    r.name = name;
    return model::Scenario::mapping().insert(s, r);
  }
  std::int64_t project(std::int64_t scenario_id, const std::string& name = "P") {
    model::Project r;
    r.name = name;
    r.scenario_id = scenario_id;
    return model::Project::mapping().insert(s, r);
  }
  std::int64_t epic(std::int64_t project_id, const std::string& name = "E", std::string deps = "") {
    model::Epic r;
    r.project_id = project_id;
    r.name = name;
    r.dependencies = deps;
    return model::Epic::mapping().insert(s, r);
  }
  // Stores the dependency text exactly as given, with no normalising or checking, so tests can
  // plant spaces and junk in it. The default dates run from a Monday to a Wednesday.
  std::int64_t task(std::int64_t project_id, const std::string& name, std::string deps = "",
                    const char* type = "task", std::optional<std::int64_t> parent = std::nullopt,
                    std::optional<std::int64_t> epic_id = std::nullopt, const char* start = "2025-03-03",
                    const char* end = "2025-03-05") {
    model::Task r;
    r.project_id = project_id;
    r.name = name;
    r.dependencies = deps;
    r.task_type = type;
    r.parent_id = parent;
    r.epic_id = epic_id;
    r.start_date = d(start);
    r.end_date = d(end);
    return model::Task::mapping().insert(s, r);
  }
  // Dereferences the result of find, so it may be used only for rows that still exist.
  model::Task get(std::int64_t id) { return *model::Task::mapping().find(s, id); }

  // Returns the message of the core::Error that fn throws and checks its kind on the way. A call
  // that does not throw gives "<accepted>", so a missing refusal shows up as a text mismatch.
  // Other exception types pass through and fail the test.
  template <class Fn>
  std::string refusal(Fn&& fn, core::ErrorKind kind = core::ErrorKind::BadRequest) {
    try {
      fn();
    } catch (const core::Error& e) {
      EXPECT_EQ(e.kind(), kind) << e.message();
      return e.message();
    }
    return "<accepted>";
  }

  qvtest::TempDb tdb;
  // Must stay below tdb: members are initialised in order of declaration and destroyed in reverse,
  // so the session is opened from a living database and closed before it goes away.
  db::Session s = tdb.session();
};

// Both validators follow the same rules and differ only in the words task and epic. The rows form
// one chain per kind inside scenario A, Beta on Alpha and Build on Design, plus one row of each
// kind in scenario B for the scenario check.
TEST_F(IssuesTest, DependencyValidatorsAnswerEveryCaseWithItsSentence) {
  auto sa = scenario("A"), sb = scenario("B");
  auto p = project(sa), q = project(sb);
  auto t1 = task(p, "Alpha");
  auto t2 = task(p, "Beta", std::to_string(t1));
  auto t3 = task(q, "Gamma");
  auto e1 = epic(p, "Design");
  auto e2 = epic(p, "Build", std::to_string(e1));
  auto e3 = epic(q, "Other");
  const auto id = [](std::int64_t v) { return std::to_string(v); };

  struct Case {
    bool epics;
    // Without a value the row does not exist yet, so it can neither depend on itself nor close a
    // cycle.
    std::optional<std::int64_t> own;
    // An absent text and one of only commas and spaces both normalise to an empty list.
    std::optional<std::string> text;
    std::string expected;  // the normalised list, or the refusal
  };
  // Normalising trims the items and drops blank ones but keeps order and duplicates, so Alpha,
  // Beta, Alpha stays three items. The message about unknown ids names each once, in order of
  // first appearance: 999,998,999 is reported as 999, 998. For the cycle, Beta already depends on
  // Alpha, so Alpha may not depend on Beta.
  const std::vector<Case> cases = {
      {false, std::nullopt, std::nullopt, ""},
      {false, std::nullopt, " , ", ""},
      {false, std::nullopt, " " + id(t1) + " , ," + id(t2) + "," + id(t1), id(t1) + "," + id(t2) + "," + id(t1)},
      {false, std::nullopt, id(t1) + ",x 1", "Task dependencies must be a CSV of integer task IDs, got 'x 1'."},
      {false, t2, id(t1) + "," + id(t2), "Task " + id(t2) + " cannot depend on itself."},
      {false, std::nullopt, "999,998,999", "Unknown predecessor task ID(s): 999, 998."},
      {false, std::nullopt, id(t3), "Predecessor task ID(s) " + id(t3) + " belong to a different scenario."},
      {false, t1, id(t2),
       "Cycle detected: task " + id(t1) + " cannot depend on task " + id(t2) + " ('Beta') because " + id(t2) +
           " already depends on " + id(t1) + "."},
      {true, std::nullopt, id(e1) + ", " + id(e2), id(e1) + "," + id(e2)},
      {true, std::nullopt, "a", "Epic dependencies must be a CSV of integer epic IDs, got 'a'."},
      {true, e1, id(e1), "Epic " + id(e1) + " cannot depend on itself."},
      {true, std::nullopt, "777", "Unknown predecessor epic ID(s): 777."},
      {true, std::nullopt, id(e3), "Predecessor epic ID(s) " + id(e3) + " belong to a different scenario."},
      {true, e1, id(e2),
       "Cycle detected: epic " + id(e1) + " cannot depend on epic " + id(e2) + " ('Build') because " + id(e2) +
           " already depends on " + id(e1) + "."},
      // Task ids and epic ids are separate spaces: an epic id is no task.
      {false, std::nullopt, id(e3 + 1000), "Unknown predecessor task ID(s): " + id(e3 + 1000) + "."},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = c.epics ? planning::validate_dependencies(s, c.own, c.text, sa)
                    : planning::validate_task_dependencies(s, c.own, c.text, sa);
    } catch (const core::Error& e) {
      EXPECT_EQ(e.kind(), core::ErrorKind::BadRequest);
      got = e.message();
    }
    // Accepted lists and refusals are compared through the same string, so a case that should be
    // refused but passes shows the list it returned.
    EXPECT_EQ(got, c.expected) << (c.text ? *c.text : "<none>");
  }
}

// Covers the rules on who may have a parent, who may be one, and where the two must live. Only a
// subtask may have a parent, and it must have one.
TEST_F(IssuesTest, HierarchyRulesRefuseInOrder) {
  auto sa = scenario("A"), sb = scenario("B");
  auto p = project(sa), p2 = project(sa, "P2"), q = project(sb);
  auto story = task(p, "Story", "", "story");
  auto ms = task(p, "Gate", "", "milestone", std::nullopt, std::nullopt, "2025-03-03", "2025-03-03");
  // A valid subtask, used below as a parent to show that nesting stops at one level.
  auto sub = task(p, "Sub", "", "subtask", story);
  auto foreign = task(q, "Far", "", "story");
  const auto id = [](std::int64_t v) { return std::to_string(v); };

  struct Case {
    const char* type;
    std::optional<std::int64_t> parent;
    // The case with the foreign parent leaves this empty, so the rule about the same project does
    // not apply and the scenario rule gets to answer.
    std::optional<std::int64_t> project;
    std::optional<std::int64_t> scenario;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"subtask", std::nullopt, p, sa, "subtask requires a parent_id"},
      {"story", story, p, sa, "only subtask may have a parent_id; task_type='story' does not support nesting"},
      {"subtask", 9999, p, sa, "parent task with id=9999 not found"},
      {"subtask", sub, p, sa,
       "parent task 'Sub' has type 'subtask' which cannot be a parent. Only ['bug', 'milestone', 'story', "
       "'task'] are valid parents."},
      {"subtask", story, p2, sa,
       "subtask must be in the same project as its parent (parent project_id=" + id(p) + ", child project_id=" +
           id(p2) + ")."},
      {"subtask", foreign, std::nullopt, sa,
       "subtask's parent task belongs to scenario " + id(sb) + ", but the child belongs to scenario " + id(sa) +
           ". Cross-scenario subtasks are not allowed."},
      {"subtask", ms, p, sa, "<accepted>"},  // a milestone may be a parent
      {"task", std::nullopt, p, sa, "<accepted>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal([&] { planning::validate_parent(s, c.type, c.parent, c.project, c.scenario); }), c.expected)
        << c.type;
}

// A milestone's single day is its start, else its end, else the third argument. Sort orders are
// counted separately for each group of siblings: tasks without an epic, tasks of one epic, and
// subtasks of one parent.
TEST_F(IssuesTest, MilestonesTakeOneDayAndSortOrdersCountPerSiblingGroup) {
  EXPECT_EQ(planning::milestone_dates(d("2025-05-02"), d("2025-05-09"), d("2025-01-01")).second, d("2025-05-02"));
  EXPECT_EQ(planning::milestone_dates(std::nullopt, d("2025-05-09"), d("2025-01-01")).first, d("2025-05-09"));
  EXPECT_EQ(planning::milestone_dates(std::nullopt, std::nullopt, d("2025-01-01")).first, d("2025-01-01"));

  auto p = project(scenario("A"));
  auto e = epic(p);
  // Each type gets the same span of three days, so the milestone's collapsed dates below come from
  // create_task and not from the input.
  auto create = [&](const char* type, std::optional<std::int64_t> parent, std::optional<std::int64_t> epic_id) {
    planning::TaskCreate in;
    in.name = type;
    in.project_id = p;
    in.task_type = type;
    in.parent_id = parent;
    in.epic_id = epic_id;
    in.start_date = d("2025-03-04");
    in.end_date = d("2025-03-06");
    return planning::create_task(s, in);
  };
  auto a = create("story", std::nullopt, std::nullopt);
  auto b = create("task", std::nullopt, std::nullopt);
  auto c = create("task", std::nullopt, e);
  auto m = create("milestone", std::nullopt, e);
  // Neither the subtasks nor their parent have an epic, yet they do not continue the numbering of
  // a and b, because their group is the parent.
  auto sub1 = create("subtask", a.id, std::nullopt);
  auto sub2 = create("subtask", a.id, std::nullopt);
  // The first row of an empty group gets 1. The stories and tasks without an epic share one
  // sequence, so b follows a.
  EXPECT_EQ(a.sort_order, 1);
  EXPECT_EQ(b.sort_order, 2);
  EXPECT_EQ(c.sort_order, 1);
  EXPECT_EQ(m.sort_order, 2);
  EXPECT_EQ(m.start_date, d("2025-03-04"));
  EXPECT_EQ(m.end_date, d("2025-03-04"));
  EXPECT_EQ(sub1.sort_order, 1);
  EXPECT_EQ(sub2.sort_order, 2);

  planning::EpicCreate ec;
  ec.project_id = p;
  ec.name = "Second";
  EXPECT_EQ(planning::create_epic(s, ec).epic.row.sort_order, 1);  // the fixture's epic holds 0
  // The same request once more: a repeated name is accepted and takes the next number.
  EXPECT_EQ(planning::create_epic(s, ec).epic.row.sort_order, 2);
}

// A subtask has no epic of its own choosing. It takes the parent's epic on creation and again when
// it moves to another parent.
TEST_F(IssuesTest, SubtasksCarryTheirParentsEpicAndBecomeTasksWhenOrphaned) {
  auto p = project(scenario("A"));
  auto e1 = epic(p, "One"), e2 = epic(p, "Two");
  auto story1 = task(p, "S1", "", "story", std::nullopt, e1);
  auto story2 = task(p, "S2", "", "story", std::nullopt, e2);

  planning::TaskCreate in;
  in.name = "Sub";
  in.project_id = p;
  in.task_type = "subtask";
  in.parent_id = story1;
  in.epic_id = e2;  // overridden by the parent's epic
  in.start_date = d("2025-03-03");
  in.end_date = d("2025-03-04");
  auto sub = planning::create_task(s, in);
  EXPECT_EQ(sub.epic_id, e1);

  planning::TaskChanges move;
  // Only the parent is set here; the epic changes from One to Two as a consequence.
  move.parent_id = std::optional<std::int64_t>(story2);
  EXPECT_EQ(planning::update_task(s, sub.id, move).task.epic_id, e2);

  // delete_task returns the id and name of each subtask that lost its parent, so the caller can
  // report them.
  auto orphans = planning::delete_task(s, story2);
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0], (std::pair<std::int64_t, std::string>{sub.id, "Sub"}));
  auto after = get(sub.id);
  // A subtask without a parent would break the hierarchy rule, so the type changes together with
  // the cleared parent.
  EXPECT_EQ(after.task_type, "task");
  EXPECT_EQ(after.parent_id, std::nullopt);
  // The epic taken over from the deleted story stays.
  EXPECT_EQ(after.epic_id, e2);
}

// Dependencies are stored as text with no foreign key behind it, so a delete has to edit the lists
// that name the deleted row. The task names 3, 7 and 12 are only labels; the lists use the ids
// that the inserts returned.
TEST_F(IssuesTest, DeletesStripTheirIdsFromOtherDependencyListsEverywhere) {
  auto pa = project(scenario("A")), pb = project(scenario("B"));
  auto t3 = task(pa, "3"), t7 = task(pa, "7"), t12 = task(pa, "12");
  auto ids = std::to_string(t3) + ", x," + std::to_string(t7) + "," + std::to_string(t12);
  auto succ = task(pa, "succ", ids);
  auto untouched = task(pb, "other", std::to_string(t3) + ",junk");  // names no deleted id: left as it is
  auto e1 = epic(pa, "E1"), e2 = epic(pa, "E2", std::to_string(e1));

  planning::delete_task(s, t7);
  // A list that has to be changed is rewritten in normal form, so the junk item and the spaces
  // disappear along with the deleted id.
  EXPECT_EQ(get(succ).dependencies, std::to_string(t3) + "," + std::to_string(t12));
  EXPECT_EQ(get(untouched).dependencies, std::to_string(t3) + ",junk");

  planning::delete_epic(s, e1);
  // Removing the only entry leaves an empty text.
  EXPECT_EQ(model::Epic::mapping().find(s, e2)->dependencies, "");

  // A project delete strips its tasks from the lists of other projects' tasks.
  auto far = task(pb, "far", std::to_string(t3) + "," + std::to_string(t12));
  planning::delete_project(s, pa);
  // Both predecessors belonged to the deleted project, although the list itself is in another
  // scenario.
  EXPECT_EQ(get(far).dependencies, "");
  EXPECT_FALSE(model::Task::mapping().find(s, t3));
}

TEST_F(IssuesTest, BulkDeleteRefusesMoreThanAThousandIdsBeforeDeletingAny) {
  auto p = project(scenario("A"));
  // The limit counts the entries of the request and not different projects, so 1001 copies of one
  // id are already too many.
  std::vector<std::int64_t> ids(1001, p);
  EXPECT_EQ(refusal([&] { planning::bulk_delete_projects(s, ids); }),
            "Too many projects in one request (1001 > 1000). Delete in smaller batches.");
  // The size check comes before the first delete, so the project is still there.
  EXPECT_TRUE(model::Project::mapping().find(s, p));
  ids.resize(1000);
  // Exactly 1000 entries are allowed. The result counts deleted projects, so the repeated id
  // counts once.
  EXPECT_EQ(planning::bulk_delete_projects(s, ids), 1);
  EXPECT_EQ(planning::bulk_delete_projects(s, {}), 0);
}

// The recorder collects the written rows in order, which lets the test see that the updated task
// comes before its successor.
TEST_F(IssuesTest, TaskUpdateWritesItsOwnRowBeforeTheRowsItsCascadeMoves) {
  auto p = project(scenario("A"));
  auto a = task(p, "A", "", "task", std::nullopt, std::nullopt, "2025-03-03", "2025-03-05");
  // B starts on the Thursday right after A ends, so a later end of A has to push it.
  auto b = task(p, "B", std::to_string(a), "task", std::nullopt, std::nullopt, "2025-03-06", "2025-03-07");
  // Committed before the recorder is installed, so the setup rows stay out of what it collects.
  s.commit();

  auto recorder = std::make_shared<qvtest::CollectingRecorder>();
  qvtest::ScopedRecorder scoped(recorder);
  planning::TaskChanges c;
  c.end_date = std::optional<Date>(d("2025-03-07"));  // Friday: B moves to Monday
  auto w = planning::update_task(s, a, c);
  s.commit();

  std::vector<std::int64_t> written;
  // Other tables may be written in the same update, so only task rows are kept for the comparison.
  for (const auto& row : recorder->all_rows())
    if (row.table_name() == "tasks") written.push_back(row.pk.as_int());
  // More task rows may follow; the test fixes only the first two, and this check keeps the
  // indexing below in range.
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written[0], a);
  EXPECT_EQ(written[1], b);
  EXPECT_EQ(get(b).start_date, d("2025-03-10"));
  // B keeps its length of two working days: Thursday and Friday become Monday and Tuesday.
  EXPECT_EQ(get(b).end_date, d("2025-03-11"));
  EXPECT_EQ(w.task.end_date, d("2025-03-07"));
}

TEST_F(IssuesTest, MovingATaskToAnotherProjectClearsItsEpicAndRecomputesBothProjects) {
  auto sa = scenario("A");
  auto p = project(sa, "P"), q = project(sa, "Q"), far = project(scenario("B"), "Far");
  auto e = epic(p);
  auto t = task(p, "T", "", "task", std::nullopt, e);
  // This task does not move, so its cleared pin can only come from the recompute of the old
  // project.
  auto stays = task(p, "Stays");
  // A pin for someone not assigned is stale: a recompute of its task's project clears it, so each
  // project's recompute shows in the answer.
  s.exec("INSERT INTO employees (id, name, email, scenario_id) VALUES (5, 'Pat', 'pat@x', ?)", sa);
  for (auto pinned : {stays, t})
    s.exec("INSERT INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (?, 5, 2025, 3, 1.0)",
           pinned);

  planning::TaskChanges to_far;
  to_far.project_id = std::optional<std::int64_t>(far);
  // A move between projects is allowed only within one scenario.
  EXPECT_EQ(refusal([&] { planning::update_task(s, t, to_far); }), "Target project is in another scenario");
  to_far.project_id = std::optional<std::int64_t>(9999);
  EXPECT_EQ(refusal([&] { planning::update_task(s, t, to_far); }, core::ErrorKind::NotFound), "Project not found");

  planning::TaskChanges to_q;
  to_q.project_id = std::optional<std::int64_t>(q);
  auto w = planning::update_task(s, t, to_q);
  EXPECT_EQ(w.task.project_id, q);
  // The epic belongs to the old project, so it cannot go along.
  EXPECT_EQ(w.task.epic_id, std::nullopt);
  // The old project first, then the new one.
  ASSERT_EQ(w.plan_overrides_cleared.size(), 2u);
  EXPECT_EQ(w.plan_overrides_cleared[0].task_id, stays);
  EXPECT_EQ(w.plan_overrides_cleared[1].task_id, t);
  EXPECT_EQ(w.plan_overrides_cleared[1].reason, "assignee_removed");
  // The pins are deleted from the table, not only listed in the answer.
  EXPECT_FALSE(s.query_one("SELECT 1 FROM task_plan_overrides"));
}

// Each update is refused for one field, and the stored row must come out as it was before the
// call.
TEST_F(IssuesTest, RefusedUpdatesChangeNothing) {
  auto sa = scenario("A"), sb = scenario("B");
  auto p = project(sa), q = project(sb);
  auto t = task(p, "T");
  auto other = task(q, "Other");
  // Ends the setup's transaction, so the check further down can tell whether a refused update left
  // one open.
  s.commit();
  const auto before = get(t);

  planning::TaskChanges deps;
  deps.dependencies = std::optional<std::string>(std::to_string(other));
  // A valid change sent along with the bad dependency: it must not be saved on its own.
  deps.name = std::optional<std::string>("renamed");
  EXPECT_EQ(refusal([&] { planning::update_task(s, t, deps); }),
            "Predecessor task ID(s) " + std::to_string(other) + " belong to a different scenario.");
  planning::TaskChanges dates;
  // Only the end is sent, so it is checked against the stored start of 2025-03-03.
  dates.end_date = std::optional<Date>(d("2025-03-01"));
  EXPECT_EQ(refusal([&] { planning::update_task(s, t, dates); }, core::ErrorKind::Unprocessable),
            "end_date (2025-03-01) is before start_date (2025-03-03). The system does not allow this. Either swap the "
            "dates, pick different ones, or ask the user which date should change.");
  // A refusal must not leave a transaction open, or a later commit on this session could save part
  // of the refused update.
  EXPECT_FALSE(s.in_transaction());
  EXPECT_EQ(get(t).name, before.name);
  EXPECT_EQ(get(t).end_date, before.end_date);
}

}  // namespace

namespace {

// A label and a project may be linked only when both have the same scenario, in the single call as
// well as in the bulk one.
TEST_F(IssuesTest, LabelLinksStayInsideOneScenario) {
  auto sa = scenario("A"), sb = scenario("B");
  auto p = project(sa), q = project(sa, "Q"), far = project(sb, "Far");
  auto label = [&](std::int64_t sid, const char* name) {
    model::Label l;
    l.name = name;
    l.scenario_id = sid;
    return model::Label::mapping().insert(s, l);
  };
  auto la = label(sa, "red"), lb = label(sb, "blue");
  EXPECT_EQ(refusal([&] { planning::add_project_label(s, p, lb); }), "Label is in another scenario than the project");
  EXPECT_EQ(refusal([&] { planning::add_project_label(s, p, 999); }, core::ErrorKind::NotFound), "Label not found");
  planning::add_project_label(s, p, la);
  planning::add_project_label(s, p, la);  // already there: nothing more
  EXPECT_EQ(planning::project_view(s, *model::Project::mapping().find(s, p)).labels.size(), 1u);

  // The label fits p but not far, and one mismatch refuses the whole request.
  EXPECT_EQ(refusal([&] { planning::bulk_add_labels(s, {p, far}, {la}); }),
            "Projects and labels must belong to the same scenario");
  // The unknown project id is skipped without an error. p already has the label and still counts,
  // so the result is the number of projects found and not of links added.
  EXPECT_EQ(planning::bulk_add_labels(s, {p, q, 12345}, {la}), 2);
  EXPECT_EQ(planning::bulk_add_labels(s, {}, {la}), 0);
  auto listed = planning::list_projects(s, sa);
  // far belongs to scenario B and is therefore not listed; the check also keeps the index below in
  // range.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].labels.at(0).name, "red");

  planning::remove_project_label(s, p, la);
  EXPECT_TRUE(planning::project_view(s, *model::Project::mapping().find(s, p)).labels.empty());
}

}  // namespace
