// The undo recorder over real writes: what one operation records, how repeated writes of one row
// merge, barriers, the stack limits and savepoints.
#include <gtest/gtest.h>

#include "core/context.h"
#include "core/text.h"
#include "history/undo.h"
#include "history/values.h"
#include "history_fixture.h"

namespace {

using qvtest::HistoryTest;

class UndoRecorderTest : public HistoryTest {};

TEST_F(UndoRecorderTest, RepeatedWritesOfOneRowMergeIntoOneExactOperation) {
  // Cases run in order on one database, so each works on rows the earlier ones left in place:
  // tasks 200, 201 and 101, then project 3 with whatever remains under it.
  struct Case {
    const char* name;
    std::function<void(db::Session&)> write;
    Json ops;  // null: no entry at all
    const char* summary;
  };
  const Case cases[] = {
      {"create then edit: one delete whose fingerprint holds the final dates",
       [](db::Session& s) {
         s.exec("INSERT INTO tasks (id, project_id, name, start_date, end_date) VALUES (200, 3, 'New', '2026-02-02', "
                "'2026-02-03')");
         s.flush();
         s.exec("UPDATE tasks SET start_date = '2026-02-09', end_date = '2026-02-10' WHERE id = 200");
       },
       Json::array({{{"op", "delete"}, {"t", "Task"}, {"id", 200}}}), "Created task \"New\""},
      {"create then delete: nothing", [](db::Session& s) {
         s.exec("INSERT INTO tasks (id, project_id, name, start_date, end_date) VALUES (201, 3, 'Tmp', '2026-02-02', "
                "'2026-02-03')");
         s.flush();
         s.exec("DELETE FROM tasks WHERE id = 201");
       },
       nullptr, ""},
      {"edit then delete: one insert with the values from before the edit",
       [](db::Session& s) {
         // The name in the summary is the last one, Renamed, while the recorded insert must
         // restore Build and 12 January.
         s.exec("UPDATE tasks SET name = 'Renamed', start_date = '2026-01-06' WHERE id = 101");
         s.flush();
         s.exec("DELETE FROM tasks WHERE id = 101");
       },
       Json::array({{{"op", "insert"}, {"t", "Task"}}}), "Updated task \"Renamed\""},
      {"tag then delete a project: insert plus its original labels",
       [](db::Session& s) {
         s.exec("INSERT INTO project_labels (project_id, label_id) VALUES (3, 7)");
         s.flush();
         s.exec("DELETE FROM projects WHERE id = 3");
       },
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = entries().size();
    op(c.write);
    auto es = entries();
    if (c.summary == nullptr) continue;  // checked below
    if (c.ops.is_null()) {
      EXPECT_EQ(es.size(), before);
      continue;
    }
    ASSERT_EQ(es.size(), before + 1);
    const auto& e = es.back();
    EXPECT_EQ(e.summary, c.summary);
    ASSERT_EQ(e.ops.size(), c.ops.size()) << e.ops.dump();
    for (std::size_t i = 0; i < c.ops.size(); ++i)
      for (const auto& [k, v] : c.ops[i].items()) EXPECT_EQ(e.ops[i][k], v) << e.ops.dump();
  }
  // Create then delete added no entry, so three entries stand for four cases: 0 is create then
  // edit, 1 edit then delete, 2 tag then delete.
  auto es = entries();
  // Create then edit: the fingerprint is the row as it reached the database.
  EXPECT_EQ(es[0].ops[0]["was"]["start_date"], "2026-02-09");
  EXPECT_EQ(es[0].ops[0]["was"]["end_date"], "2026-02-10");
  // Edit then delete: the original values come back.
  EXPECT_EQ(es[1].ops[0]["row"]["name"], "Build");
  EXPECT_EQ(es[1].ops[0]["row"]["start_date"], "2026-01-12");
  // Tag then delete: the project's insert and an assoc from its original labels to none.
  const Json& tagged = es[2].ops;
  // An insert has its id inside row while the others have it at the top level. No match gives a
  // null value, which then fails the comparison.
  auto find = [&](const std::string& op, const std::string& t) {
    for (const auto& o : tagged)
      if (o["op"] == op && o["t"] == t && (o.contains("id") ? o["id"] == 3 : o["row"]["id"] == 3)) return o;
    return Json();
  };
  EXPECT_EQ(find("insert", "Project")["row"]["name"], "Apollo");
  // Read in undo direction: set is what undo writes and was what it expects to find. Label 7 came
  // and went inside the operation, so it shows in neither.
  EXPECT_EQ(find("assoc", "Project"), (Json{{"op", "assoc"}, {"t", "Project"}, {"id", 3}, {"rel", "labels"},
                                            {"set", {8}}, {"was", Json::array()}}));
  EXPECT_EQ(es[2].summary.rfind("Updated project \"Apollo\" (+", 0), 0u) << es[2].summary;
}

TEST_F(UndoRecorderTest, BarriersNameTheirRootCause) {
  struct Case {
    const char* name;
    std::function<void(db::Session&)> write;
    const char* reason;  // null: no entry
  };
  const Case cases[] = {
      {"an employee rename beside a task move",
       [](db::Session& s) {
         s.exec("UPDATE tasks SET start_date = '2026-01-06' WHERE id = 100");
         // The task move alone could be undone. One write of an unsupported type turns the whole
         // operation into a barrier, and the move is not kept in its ops.
         s.exec("UPDATE employees SET name = 'Ada L.' WHERE id = 10");
       },
       "unsupported_entity:Employee"},
      {"a set-based statement marked by its site",
       [](db::Session& s) {
         // The scope below hides the bulk update from the recorder, so the operation would
         // otherwise carry neither a reason nor a plan; the mark gives the first and the pin the
         // second.
         history::mark_group_non_undoable("orm_bypass");
         db::UntrackedScope u(s);
         s.exec("UPDATE tasks SET progress = 50 WHERE project_id = 3");
         history::pin_group_scenario(1);
       },
       "orm_bypass"},
      {"a setting alone belongs to no stack",
       [](db::Session& s) { s.exec("INSERT INTO settings (key, value) VALUES ('currency', 'USD')"); }, nullptr},
      {"an oversized operation",
       [](db::Session& s) {
         // The description alone has kUndoMaxBytes characters, so with the JSON around it the
         // entry is bound to exceed the limit.
         s.exec("UPDATE projects SET description = ? WHERE id = 3", std::string(history::kUndoMaxBytes, 'x'));
       },
       "too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = entries().size();
    op(c.write);
    auto es = entries();
    if (!c.reason) {
      EXPECT_EQ(es.size(), before);
      continue;
    }
    ASSERT_EQ(es.size(), before + 1);
    EXPECT_FALSE(es.back().undoable);
    EXPECT_EQ(es.back().reason, c.reason);
    EXPECT_EQ(es.back().ops, Json::array());
  }
}

TEST_F(UndoRecorderTest, TheStackKeepsFiftyEntriesAndANewChangeDropsTheRedoSide) {
  // One operation more than the limit. Progress starts at 0, so operation n changes it from n - 1
  // to n.
  for (int i = 0; i < history::kUndoMaxEntries + 1; ++i)
    op([&](db::Session& s) { s.exec("UPDATE tasks SET progress = ? WHERE id = 100", static_cast<double>(i + 1)); });
  auto es = entries();
  ASSERT_EQ(es.size(), static_cast<std::size_t>(history::kUndoMaxEntries));
  // The oldest (progress 0 → 1) went; the newest is the 51st.
  EXPECT_EQ(es.front().ops[0]["set"]["progress"], 1.0);
  EXPECT_EQ(es.back().ops[0]["was"]["progress"], 51.0);

  sql({"UPDATE undo_entries SET state = 'undone' WHERE id = " + std::to_string(es.back().id)});
  op([](db::Session& s) { s.exec("UPDATE tasks SET name = 'Design 2' WHERE id = 100"); });
  auto after = entries();
  // The undone entry is dropped and the new one added: 50 - 1 + 1 leaves the size unchanged.
  EXPECT_EQ(after.size(), es.size());
  for (const auto& e : after) EXPECT_EQ(e.state, "done");
}

TEST_F(UndoRecorderTest, ARolledBackPreviewLeavesNoTraceInTheOperation) {
  op([](db::Session& s) {
    s.exec("UPDATE tasks SET name = 'Kept' WHERE id = 100");
    s.flush();
    {
      auto sp = s.savepoint();
      s.exec("UPDATE tasks SET name = 'Preview' WHERE id = 101");
      // Would make the whole operation a barrier if it were kept, so the undoable check below also
      // covers this write.
      s.exec("UPDATE employees SET name = 'Preview' WHERE id = 10");
      // The preview must reach the recorder before the rollback; otherwise there would be nothing
      // for it to forget.
      s.flush();
      sp.rollback();
    }
  });
  auto es = entries();
  ASSERT_EQ(es.size(), 1u);
  EXPECT_TRUE(es[0].undoable) << es[0].reason;
  EXPECT_EQ(es[0].summary, "Updated task \"Kept\"");
  EXPECT_EQ(es[0].ops.size(), 1u) << es[0].ops.dump();
}

TEST_F(UndoRecorderTest, WritesWithoutAScopeAndRolledBackWritesRecordNothing) {
  {
    auto s = tdb.session();
    s.exec("UPDATE tasks SET name = 'Background' WHERE id = 100");
    s.commit();
  }
  {
    // The write is flushed inside an open scope but not committed, so the rollback must also empty
    // the operation.
    history::UndoGroupScope scope;
    auto s = tdb.session();
    s.exec("UPDATE tasks SET name = 'Gone' WHERE id = 100");
    s.flush();
    s.rollback();
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(UndoRecorderTest, ANestedScopeIsItsOwnEntry) {
  op([&](db::Session& s) {
    s.exec("UPDATE tasks SET name = 'Outer' WHERE id = 100");
    s.flush();
    {
      history::UndoScopeOptions o;
      o.actor_kind = "llm";
      o.tool_name = "update_task";
      history::UndoGroupScope inner(o);
      s.exec("UPDATE tasks SET name = 'Inner' WHERE id = 101");
      s.flush();
    }
  });
  auto s = tdb.session();
  auto rows = s.query("SELECT actor_kind, coalesce(tool_name, ''), summary FROM undo_entries ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  // op() sets no actor_kind, so user is the default. The outer entry has the lower id although the
  // inner scope closes first.
  EXPECT_EQ(rows[0].get<std::string>(0), "user");
  EXPECT_EQ(rows[0].get<std::string>(2), "Updated task \"Outer\"");
  EXPECT_EQ(rows[1].get<std::string>(0), "llm");
  EXPECT_EQ(rows[1].get<std::string>(1), "update_task");
  EXPECT_EQ(rows[1].get<std::string>(2), "Updated task \"Inner\"");
}

TEST_F(UndoRecorderTest, BarrierHelpersEndStacks) {
  op([](db::Session& s) { s.exec("UPDATE tasks SET name = 'X' WHERE id = 100"); });
  op([](db::Session& s) {
    s.exec("UPDATE tasks SET name = 'Y' WHERE id = 100");
    s.flush();
    // Plan B gets a barrier; the own stack (Plan A) is left to the ordinary persist.
    history::write_barrier_entry(s, 2, "project_relocation", "Moved project \"Apollo\"");
    history::write_barrier_entry(s, 1, "project_relocation", "ignored");
  });
  auto b = entries(2);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].reason, "project_relocation");
  EXPECT_EQ(b[0].summary, "Moved project \"Apollo\"");
  // The edits X and Y. The barrier written for plan 1 added no third entry, since that operation
  // already records there.
  EXPECT_EQ(entries(1).size(), 2u);

  auto s = tdb.session();
  // Two are converted: both entries of plan 1. The one in plan 2 is already a barrier, so it is
  // not counted and keeps its own reason.
  EXPECT_EQ(history::barrier_all_undo_entries(s), 2);
  s.commit();
  for (const auto& e : entries(1)) {
    EXPECT_FALSE(e.undoable);
    EXPECT_EQ(e.reason, "upgrade_barrier");
    EXPECT_FALSE(e.ops.empty());  // kept for the stack summary
  }
  EXPECT_EQ(entries(2)[0].reason, "project_relocation");
}

TEST(UndoValueForm, TimestampsAreIsoWithTheFractionOnlyWhenItIsNotZero) {
  db::ColumnDef ts;
  ts.declared_type = "DATETIME";
  // The value is stored as text, so it is the declared type that marks it as a timestamp.
  ts.kind = db::ValueKind::Text;
  db::ColumnDef flag;
  flag.declared_type = "BOOLEAN";
  flag.kind = db::ValueKind::Boolean;
  EXPECT_EQ(history::json_form(ts, db::Value("2026-01-05 10:20:30.000000")), "2026-01-05T10:20:30");
  EXPECT_EQ(history::json_form(ts, db::Value("2026-01-05 10:20:30.250000")), "2026-01-05T10:20:30.250000");
  // The way back restores the six fraction digits, so a round trip gives exactly the stored text.
  EXPECT_EQ(history::from_json_form(ts, "2026-01-05T10:20:30"), db::Value("2026-01-05 10:20:30.000000"));
  EXPECT_EQ(history::json_form(flag, db::Value(1)), true);
  EXPECT_EQ(history::from_json_form(flag, false), db::Value(false));
  // The limit counts the ellipsis: three letters and one mark make 4. The cut below counts
  // characters too, keeping two of four although each takes two bytes in UTF-8.
  EXPECT_EQ(core::cut_ellipsis("abcdef", 4), "abc…");
  EXPECT_EQ(core::cut("äöüß", 2), "äö");
}

}  // namespace
