// Each booking, label and note tool leaves the rows, undo entry and audit rows that the same edit
// through the service the REST routes call leaves (actor aside), and a tool edit is taken back by
// the scenario's undo.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "history/history_fixture.h"
#include "history/undo_apply.h"
#include "support/test_clock.h"
#include "notes/notes.h"
#include "planning/booking.h"
#include "planning/labels.h"
#include "planning/projects.h"
#include "planning/utilization_edit.h"
#include "tools/allocation_tools.h"
#include "tools/dispatcher.h"

namespace {

// A HistoryTest that can be created as a plain object, so that one test can hold two independent
// databases. gtest's TestBody is pure virtual and needs the empty override; the using lines make
// the fixture's members public. gtest does not call SetUp on such an object, only the constructor
// and destructor run.
struct Plan : qvtest::HistoryTest {
  void TestBody() override {}
  using HistoryTest::entries;
  using HistoryTest::op;
  using HistoryTest::sql;
  using HistoryTest::tdb;
  using HistoryTest::value;

  // Turns the tables an edit can touch into one text, so that two databases can be compared with a
  // single string comparison. Each query has a fixed order to make the text repeatable. The audit
  // query names its columns and leaves the actor out, since that differs between a tool and a
  // service edit.
  std::string dump(bool with_history = true) {
    static const char* const queries[] = {
        "SELECT * FROM tasks ORDER BY id",
        "SELECT * FROM assignments ORDER BY id",
        "SELECT * FROM project_allocations ORDER BY id",
        "SELECT * FROM task_plan_overrides ORDER BY id",
        "SELECT * FROM labels ORDER BY id",
        "SELECT * FROM project_labels ORDER BY project_id, label_id",
        "SELECT * FROM employee_labels ORDER BY employee_id, label_id",
        "SELECT id, project_id, epic_id, task_id, category, title, note_date, body_markdown, mentions_json, risk_state,"
        " impact_date, estimated_cost FROM project_notes ORDER BY id",
        "SELECT scenario_id, summary, ops_json, undoable, state FROM undo_entries ORDER BY id",
        "SELECT entity_type, entity_id, action, summary, changes_json, scenario_id FROM audit_log ORDER BY id"};
    auto s = tdb.session();
    std::string out;
    for (const char* q : queries) {
      // Stops the loop rather than skipping one query, so the audit log, which stands after
      // undo_entries, is left out too. New plan tables therefore belong before undo_entries in the
      // list.
      if (!with_history && std::string_view(q).find("undo_entries") != std::string_view::npos) break;
      for (const auto& r : s.query(q)) {
        for (const auto& v : r.values()) out += db::to_json(v).dump() + "|";
        out += "\n";
      }
      out += "--\n";
    }
    return out;
  }
};

// A tool call paired with the service calls that must have the same effect.
struct Case {
  const char* tool;
  Json args;
  std::function<void(db::Session&)> service;
  bool undo = true;  // label rows are outside the scenario's undo
};

TEST(AllocationToolsHistory, EachToolMatchesItsServiceEdit) {
  qvtest::TestClock clock{qvtest::utc(2026, 1, 5, 9)};
  core::set_clock(&clock);
  // Resets the clock even when an ASSERT leaves the test early. It is declared after clock and so
  // destroyed before it, which means the process clock never points at a dead object.
  struct Restore {
    ~Restore() { core::set_clock(nullptr); }
  } restore;
  const Case cases[] = {
      {"set_project_allocation",
       {{"project_id", 3}, {"employee_id", 10}, {"cells", {{{"year", 2026}, {"month", 2}, {"planned_pd", 4}, {"actual_pd", 1}}}}},
       [](db::Session& s) {
         // One cell with both a plan and an actual corresponds to two service calls: 4 PD booked
         // over the whole of February, then 1 PD set as that month's actual. Both run in one op,
         // to match the single undo entry expected of the tool.
         planning::book_allocation(s, 3, 10, core::Date(2026, 2, 1), core::Date(2026, 2, 28),
                                   std::map<planning::YearMonth, double>{{{2026, 2u}, 4.0}}, 4.0);
         planning::UtilizationEdit e;
         e.project_id = 3;
         e.employee_id = 10;
         e.months = {{2026, 2}};
         e.target_pd = 1.0;
         planning::edit_actual(s, e);
       }},
      {"manage_label", {{"action", "create"}, {"name", "Ops"}, {"color", "#112233"}},
       [](db::Session& s) {
         planning::LabelCreate in;
         in.name = "Ops";
         in.color = "#112233";
         in.scenario_id = 1;
         planning::create_label(s, in);
       },
       false},
      {"manage_label", {{"action", "delete"}, {"label_name", "Frontend"}}, [](db::Session& s) { planning::delete_label(s, 8); },
       false},
      {"tag_entities", {{"action", "add"}, {"entities", {{{"type", "project"}, {"id", 3}}}}, {"labels", {{{"id", 7}}}}},
       [](db::Session& s) { planning::add_project_label(s, 3, 7); }},
      {"manage_notes",
       {{"action", "create"}, {"project_id", 3}, {"title", "Scope"}, {"note_date", "2026-01-07"},
        {"body_markdown", "Ask @Ada"}, {"mentions", {{{"type", "employee"}, {"id", 10}, {"text", "Ada"}}}}},
       [](db::Session& s) {
         notes::NoteCreate in;
         in.title = "Scope";
         in.note_date = core::Date(2026, 1, 7);
         in.body_markdown = "Ask @Ada";
         in.mentions = std::vector<notes::Mention>{{"employee", 10, "Ada"}};
         notes::create_note(s, 3, in);
       }},
  };
  for (const auto& c : cases) {
    // Each case gets fresh databases, so ids and history rows start equal on both sides and no
    // case sees the edits of another.
    Plan by_tool;
    tools::Registry registry;
    tools::register_allocation_tools(registry);
    // Taken without undo and audit rows, because the comparison after the undo concerns the plan
    // data alone.
    const std::string start = by_tool.dump(false);
    Json out = tools::execute_tool_with_timeout(registry, by_tool.tdb.pool(), c.tool, c.args, 1);
    ASSERT_EQ(out["success"], true) << c.tool << " " << out;
    // dump() leaves the actor out, so it is checked here on the newest audit row.
    EXPECT_EQ(by_tool.value("SELECT actor_kind FROM audit_log ORDER BY id DESC LIMIT 1"), "llm") << c.tool;

    Plan by_service;
    by_service.op([&](db::Session& s) {
      s.begin_write();
      c.service(s);
    });
    // Compares with history included: the undo operations and the audit changes must match as well
    // as the rows.
    EXPECT_EQ(by_tool.dump(), by_service.dump()) << c.tool << " " << c.args.dump();

    if (!c.undo) continue;
    // The tool's edit is one undo step of the scenario.
    ASSERT_EQ(by_tool.entries().size(), 1u) << c.tool;
    {
      // The undo runs in a session of its own and is committed before dump() opens another one to
      // read the result.
      auto s = by_tool.tdb.session();
      s.begin_write();
      history::apply_undo(s, 1);
      s.commit();
    }
    EXPECT_EQ(by_tool.dump(false), start) << c.tool;
  }
}

}  // namespace
