// Undo and redo applied to the database: exact restores including cascades and label links,
// fingerprint conflicts, refusals, and entries that must never reach SQL.
#include "history/undo_apply.h"

#include <gtest/gtest.h>

#include "history_fixture.h"

namespace {

using history::UndoRefusal;

class UndoApplyTest : public qvtest::HistoryTest {
 protected:
  // As the route does: apply, then commit once.
  history::UndoApplied undo() {
    auto s = tdb.session();
    auto out = history::apply_undo(s, 1);
    s.commit();
    return out;
  }
  history::UndoApplied redo() {
    auto s = tdb.session();
    auto out = history::apply_redo(s, 1);
    s.commit();
    return out;
  }
  // Hands the thrown refusal back for inspection. If nothing is thrown it records a test failure
  // and returns a NothingToDo refusal, so the caller's remaining checks still run. A refusal
  // leaves undo() or redo() before its commit.
  UndoRefusal refused(bool is_redo) {
    try {
      is_redo ? redo() : undo();
    } catch (const UndoRefusal& r) {
      return r;
    }
    ADD_FAILURE() << "no refusal";
    return UndoRefusal(UndoRefusal::Kind::NothingToDo, "");
  }
  // Rows of the tables a project deletion reaches, as text, for before/after comparisons.
  std::string plan_dump() {
    // Each query has a fixed ordering and takes every column, so two dumps are equal when the rows
    // match in their printed values, whatever order they were re-inserted in.
    auto s = tdb.session();
    std::string out;
    for (const char* q : {"SELECT * FROM projects ORDER BY id", "SELECT * FROM epics ORDER BY id",
                          "SELECT * FROM tasks ORDER BY id", "SELECT * FROM assignments ORDER BY id",
                          "SELECT * FROM project_allocations ORDER BY id",
                          "SELECT * FROM project_labels ORDER BY project_id, label_id"})
      for (const auto& r : s.query(q)) {
        for (const auto& v : r.values()) out += v.debug_string() + "|";
        out += "\n";
      }
    return out;
  }
};

TEST_F(UndoApplyTest, UndoOfAProjectDeletionRestoresEveryRowAndRedoDeletesItAgain) {
  // A sub-task with a smaller id than its parent must still come back after it.
  sql({"INSERT INTO tasks (id, project_id, name, start_date, end_date) VALUES (90, 3, 'Sub', '2026-01-05', "
       "'2026-01-06')",
       "UPDATE tasks SET task_type = 'subtask', parent_id = 100 WHERE id = 90"});
  const std::string before = plan_dump();
  op([](db::Session& s) {
    // Linking label 7 belongs to the same operation as the deletion. Undo must therefore bring
    // back the link to label 8 alone, as in the dump taken before.
    s.exec("INSERT INTO project_labels (project_id, label_id) VALUES (3, 7)");
    s.flush();
    s.exec("DELETE FROM projects WHERE id = 3");
  });
  // Without this the comparison after undo would also pass if the deletion had done nothing.
  ASSERT_NE(plan_dump(), before);

  auto r = undo();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(plan_dump(), before);
  EXPECT_FALSE(r.state.can_undo);
  EXPECT_TRUE(r.state.can_redo);

  redo();
  EXPECT_EQ(value("SELECT COUNT(*) FROM projects WHERE id = 3"), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks WHERE project_id = 3"), 0);
  EXPECT_EQ(entries()[0].state, "done");

  undo();
  EXPECT_EQ(plan_dump(), before);
}

TEST_F(UndoApplyTest, UndoOfAnEpicThatTookExistingTasksKeepsTheTasks) {
  op([](db::Session& s) {
    s.exec("INSERT INTO epics (id, project_id, name) VALUES (31, 3, 'Phase 2')");
    s.exec("UPDATE tasks SET epic_id = 31 WHERE id IN (100, 101)");
  });
  undo();
  EXPECT_EQ(value("SELECT COUNT(*) FROM epics WHERE id = 31"), 0);
  // Both tasks must exist and point to epic 30 again: group_concat skips NULLs and absent rows, so
  // a lost task or a cleared epic_id would give a shorter string.
  EXPECT_EQ(value("SELECT group_concat(epic_id) FROM tasks WHERE id IN (100, 101)"), "30,30");
}

// Both operations share the group key "op" and the same row, yet stay separate entries. The start
// date goes 5, 6, 7 January, so the first undo must stop at the 6th and the second at the 5th.
TEST_F(UndoApplyTest, TwoEditsOfOneTaskUndoOneAfterTheOther) {
  op([](db::Session& s) { s.exec("UPDATE tasks SET start_date = '2026-01-06', end_date = '2026-01-12' WHERE id = 100"); });
  op([](db::Session& s) { s.exec("UPDATE tasks SET start_date = '2026-01-07', end_date = '2026-01-13' WHERE id = 100"); });
  EXPECT_EQ(undo().summary, "Updated task \"Design\"");
  EXPECT_EQ(value("SELECT start_date || ' ' || end_date FROM tasks WHERE id = 100"), "2026-01-06 2026-01-12");
  undo();
  EXPECT_EQ(value("SELECT start_date || ' ' || end_date FROM tasks WHERE id = 100"), "2026-01-05 2026-01-09");
  EXPECT_EQ(refused(false).kind(), UndoRefusal::Kind::NothingToDo);
  redo();
  redo();
  EXPECT_EQ(value("SELECT start_date || ' ' || end_date FROM tasks WHERE id = 100"), "2026-01-07 2026-01-13");
  EXPECT_EQ(refused(true).kind(), UndoRefusal::Kind::NothingToDo);
}

TEST_F(UndoApplyTest, AnOutsideEditIsAConflictThatBecomesTheBarrier) {
  op([](db::Session& s) { s.exec("UPDATE tasks SET start_date = '2026-01-06' WHERE id = 100"); });
  sql({"UPDATE tasks SET start_date = '2026-01-08' WHERE id = 100"});
  // Undo expects to find the 6th, the value its operation left, but the row now holds the 8th.
  auto c = refused(false);
  EXPECT_EQ(c.kind(), UndoRefusal::Kind::Conflict);
  EXPECT_EQ(c.text(), "Task 'Design' was changed since (start_date differs)");
  EXPECT_EQ(value("SELECT start_date FROM tasks WHERE id = 100"), "2026-01-08");
  // The throw skipped the commit in undo(), yet a new session must find the entry marked. The mark
  // therefore cannot depend on the caller's commit.
  auto e = entries()[0];
  EXPECT_FALSE(e.undoable);
  EXPECT_EQ(e.reason, "conflict");
  auto again = refused(false);
  EXPECT_EQ(again.kind(), UndoRefusal::Kind::NotUndoable);
  EXPECT_EQ(again.text(), "conflict");
}

TEST_F(UndoApplyTest, CraftedEntriesAreConflictsAndNeverReachSql) {
  struct Case {
    Json ops;
    std::string text;
  };
  // The first three name a type, column or relationship that the applier does not accept. The
  // other four are well formed but clash with the seed: task 100 exists, task 999 does not,
  // project 3 carries label 8 and not the 7 in was, and label 99 is absent.
  const Case cases[] = {
      {Json::array({{{"op", "delete"}, {"t", "Setting"}, {"id", 1}, {"was", Json::object()}}}),
       "Unknown entity type 'Setting' in recorded operation"},
      {Json::array({{{"op", "update"},
                     {"t", "Task"},
                     {"id", 100},
                     {"set", {{"name = 'x'; DROP TABLE tasks; --", 1}}},
                     {"was", Json::object()}}}),
       "Unknown column 'name = 'x'; DROP TABLE tasks; --' on Task in recorded operation"},
      {Json::array({{{"op", "assoc"}, {"t", "Project"}, {"id", 3}, {"rel", "owners"}, {"set", Json::array()},
                     {"was", Json::array()}}}),
       "Unknown relationship 'owners' on Project in recorded operation"},
      {Json::array({{{"op", "insert"}, {"t", "Task"}, {"row", {{"id", 100}, {"name", "Dup"}}}}}),
       "Task #100 already exists — it was re-created since"},
      {Json::array({{{"op", "update"}, {"t", "Task"}, {"id", 999}, {"set", {{"name", "x"}}}, {"was", {{"name", "y"}}}}}),
       "Task #999 no longer exists — it was deleted since"},
      {Json::array({{{"op", "assoc"}, {"t", "Project"}, {"id", 3}, {"rel", "labels"}, {"set", {7}}, {"was", {7}}}}),
       "Project 'Apollo' had its labels changed since"},
      {Json::array({{{"op", "assoc"}, {"t", "Project"}, {"id", 3}, {"rel", "labels"}, {"set", {99}}, {"was", {8}}}}),
       "Label #99 no longer exists — it was deleted since"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Clearing the table removes the entry that the case before left marked as a conflict, so each
    // case starts with one head.
    sql({"DELETE FROM undo_entries",
         "INSERT INTO undo_entries (scenario_id, created_at, group_key, actor_kind, summary, ops_json, undoable, state, "
         "bytes_size) VALUES (1, '2026-01-01 00:00:00.000000', 'k', 'user', 'crafted', '" +
             [&] {
               std::string t = c.ops.dump();
               std::string out;
               // Doubles single quotes for the SQL literal. The crafted column name contains 'x',
               // which would otherwise end the literal early; it goes in as ''x'' and is stored as
               // 'x'.
               for (char ch : t) out += ch == '\'' ? std::string("''") : std::string(1, ch);
               return out;
             }() +
             "', 1, 'done', 2)"});
    auto r = refused(false);
    EXPECT_EQ(r.kind(), UndoRefusal::Kind::Conflict);
    EXPECT_EQ(r.text(), c.text);
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), 2);
}

TEST_F(UndoApplyTest, StateShowsBarrierHeadsWithTheirReason) {
  auto s = tdb.session();
  auto empty = history::undo_state(s, 1);
  EXPECT_FALSE(empty.can_undo);
  EXPECT_FALSE(empty.can_redo);
  EXPECT_FALSE(empty.undo.has_value());
  EXPECT_FALSE(empty.redo.has_value());
  // An employee edit is recorded as a barrier. The pin files it under plan 1, the stack read next.
  op([](db::Session& w) { w.exec("UPDATE employees SET name = 'Ada L.' WHERE id = 10"); history::pin_group_scenario(1); });
  auto st = history::undo_state(s, 1);
  // can_undo is false although an undo head exists: the head is still reported so that its summary
  // and reason can be shown.
  EXPECT_FALSE(st.can_undo);
  ASSERT_TRUE(st.undo.has_value());
  EXPECT_EQ(st.undo->reason, "unsupported_entity:Employee");
  EXPECT_EQ(st.undo->summary, "Updated employee \"Ada L.\"");
  auto r = refused(false);
  EXPECT_EQ(r.kind(), UndoRefusal::Kind::NotUndoable);
  EXPECT_EQ(r.text(), "unsupported_entity:Employee");
}

}  // namespace
