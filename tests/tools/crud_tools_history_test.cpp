// The entity tools with both history recorders at work: a tool delete is taken back by the
// scenario's undo, and a tool assignment leaves the rows, undo entry and audit rows that the
// same edit through the planning service leaves (actor aside).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "history/history_fixture.h"
#include "history/undo_apply.h"
#include "planning/assignments.h"
#include "planning/tasks.h"
#include "tools/crud_tools.h"
#include "tools/dispatcher.h"

namespace {

// Runs the entity tools on a planning database whose history is recorded, and judges them by
// comparing text dumps of whole tables. run() hands the dispatcher the pool instead of a session,
// so the dumps, which open sessions of their own, see only what the tool run committed. Two tests
// make the same edit twice, first by tool and then by the planning service; between the passes the
// rows and the id counters must return to their starting state, or the dumps differ for reasons
// unrelated to the edit.
class CrudToolsHistory : public qvtest::HistoryTest {
 protected:
  CrudToolsHistory() { tools::register_crud_tools(registry); }

  std::string dump(const std::vector<std::string>& queries) {
    auto s = tdb.session();
    std::string out;
    for (const auto& q : queries) {
      for (const auto& r : s.query(q)) {
        for (const auto& v : r.values()) out += db::to_json(v).dump() + "|";
        out += "\n";
      }
      out += "--\n";
    }
    return out;
  }
  // Ids are part of the dump, so an undone delete has to bring a row back under its old id.
  std::string plan() {
    return dump({"SELECT * FROM tasks ORDER BY id", "SELECT * FROM assignments ORDER BY id",
                 "SELECT * FROM epics ORDER BY id", "SELECT * FROM project_allocations ORDER BY id"});
  }
  Json run(const std::string& tool, const Json& args) {
    return tools::execute_tool_with_timeout(registry, tdb.pool(), tool, args, 1);
  }
  tools::Registry registry;
};

TEST_F(CrudToolsHistory, AToolDeleteIsUndoneByTheScenariosUndo) {
  const std::string before = plan();
  for (const auto& [tool, args] : std::vector<std::pair<std::string, Json>>{
           {"delete_task", {{"task_name", "Design"}}}, {"delete_epic", {{"epic_name", "Phase 1"}}}}) {
    Json out = run(tool, args);
    ASSERT_EQ(out["success"], true) << out;
  }
  // Without this check the final comparison would also pass if neither delete had changed
  // anything.
  ASSERT_NE(plan(), before);
  ASSERT_EQ(entries().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    auto s = tdb.session();
    s.begin_write();
    history::apply_undo(s, 1);
    s.commit();
  }
  EXPECT_EQ(plan(), before);
}

TEST_F(CrudToolsHistory, AToolAssignmentMatchesTheSameServiceEdit) {
  const std::vector<std::string> history = {
      "SELECT scenario_id, summary, ops_json, undoable, state FROM undo_entries ORDER BY id",
      "SELECT entity_type, entity_id, action, summary, changes_json, scenario_id FROM audit_log ORDER BY id"};
  Json out = run("assign_to_task", {{"task_id", 101}, {"employees", {{{"employee_name", "Ada"}}}}, {"allocation", 60}});
  ASSERT_EQ(out["success"], true) << out;
  const std::string by_tool = plan() + dump(history);
  EXPECT_EQ(value("SELECT actor_kind FROM audit_log ORDER BY id DESC LIMIT 1"), "llm");

  {
    auto s = tdb.session();
    // The cleanup must not leave history rows of its own, because the second dump reads both
    // history tables whole.
    db::UntrackedScope u(s);
    s.exec("DELETE FROM undo_entries");
    s.exec("DELETE FROM audit_log");
    s.exec("DELETE FROM assignments WHERE task_id = 101");
    // SQLite keeps counting AUTOINCREMENT ids after a delete; dropping the counters lets the
    // service's assignment get the id the tool's had.
    s.exec("DELETE FROM sqlite_sequence WHERE name IN ('assignments', 'undo_entries', 'audit_log')");
    s.commit();
  }
  op([](db::Session& s) {
    s.begin_write();
    planning::create_assignment(s, 101, 10, 60);
  });
  EXPECT_EQ(plan() + dump(history), by_tool);
}

TEST_F(CrudToolsHistory, AToolTaskEditMatchesTheSameServiceEdit) {
  const std::vector<std::string> history = {
      "SELECT scenario_id, summary, ops_json, undoable, state FROM undo_entries ORDER BY id",
      "SELECT entity_type, entity_id, action, summary, changes_json, scenario_id FROM audit_log ORDER BY id"};
  // Makes Build (101) depend on Design (100), so a later end of Design has a successor to push.
  sql({"UPDATE tasks SET dependencies = '100' WHERE id = 101"});
  const std::string start = plan();
  Json out = run("update_task", {{"task_name", "Design"}, {"end_date", "2026-01-14"}, {"status", "in_progress"}});
  ASSERT_EQ(out["success"], true) << out;
  ASSERT_FALSE(out["dependency_shifts"].empty()) << out;  // Build follows Design
  const std::string by_tool = plan() + dump(history);

  {
    auto s = tdb.session();
    s.begin_write();
    history::apply_undo(s, 1);
    s.commit();
  }
  // The service edit below is comparable only if it starts from the rows the tool started from.
  ASSERT_EQ(plan(), start);
  sql({"DELETE FROM undo_entries", "DELETE FROM audit_log",
       "DELETE FROM sqlite_sequence WHERE name IN ('undo_entries', 'audit_log')"});
  op([](db::Session& s) {
    s.begin_write();
    planning::TaskChanges ch;
    ch.end_date = std::optional<core::Date>(*core::Date::parse("2026-01-14"));
    ch.status = std::optional<std::string>("in_progress");
    planning::update_task(s, 100, ch);
  });
  EXPECT_EQ(plan() + dump(history), by_tool);
}

}  // namespace
