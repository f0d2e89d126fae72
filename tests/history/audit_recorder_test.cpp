// The audit recorder over real writes: one row per entity with its summary, changes and
// snapshot; redaction; actors; coarse rows; retention.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "history/audit.h"
#include "history_fixture.h"
#include "support/test_clock.h"

namespace {

// Makes changes through write and reads back what was recorded for them through rows, one entity
// type at a time. The tests compare those rows with the change that caused them.
class AuditRecorderTest : public qvtest::HistoryTest {
 protected:
  // The ids are held as JSON so that a NULL column can be compared with nullptr as easily as a
  // number with an integer.
  struct Row {
    std::string action;
    std::string summary;
    Json changes;
    Json snapshot;
    Json scenario_id;
    Json entity_id;
    std::string actor_kind;
    Json request_id;
  };
  // Rows come in id order, so front is the first one recorded for the type and back the latest.
  std::vector<Row> rows(const std::string& type) {
    auto s = tdb.session();
    std::vector<Row> out;
    for (const auto& r : s.query(
             "SELECT action, summary, changes_json, entity_snapshot_json, scenario_id, entity_id, actor_kind, "
             "request_id FROM audit_log WHERE entity_type = ? ORDER BY id",
             type)) {
      // A NULL column becomes JSON null; there is no text to parse in that case.
      auto parse = [](const db::Value& v) { return v.is_null() ? Json() : Json::parse(v.as_text()); };
      // The positions follow the select list above, so a column added or moved there must be moved
      // here too.
      out.push_back({r.get<std::string>(0), r.get<std::string>(1), parse(r[2]), parse(r[3]), db::to_json(r[4]),
                     db::to_json(r[5]), r.get<std::string>(6), db::to_json(r[7])});
    }
    return out;
  }
  // The statements share one op call and so one session. That matters where several belong to one
  // change, such as a project inserted together with its labels.
  void write(const std::vector<std::string>& statements) {
    op([&](db::Session& s) {
      for (const auto& q : statements) s.exec(q);
    });
  }
};

TEST_F(AuditRecorderTest, SummariesNameTheChangeInTheWordsOfItsType) {
  // The update cases below need an old value to report, so the settings and the actual are put in
  // place first.
  sql({"INSERT INTO settings (key, value) VALUES ('currency', 'EUR'), ('anthropic_api_key', 'sk-old-secret')",
       "INSERT INTO task_actuals (id, task_id, employee_id, year, month, pd) VALUES (700, 100, 10, 2026, 1, 1.0)"});
  struct Case {
    std::vector<std::string> sql;
    const char* type;
    const char* summary;
  };
  // The cases run in order on one database, so each starts from what the earlier ones left. The
  // third changes seven fields of a task: six are spelled out and priority, the seventh, is
  // counted as "(+1 more)". A renamed entity is called by its new name, with the old one shown in
  // the change.
  const Case cases[] = {
      {{"INSERT INTO tasks (id, project_id, name, task_type, start_date, end_date) VALUES (200, 3, 'Launch', "
        "'Milestone', '2026-02-02', '2026-02-02')"},
       "Task", "Created milestone \"Launch\"."},
      {{"UPDATE tasks SET start_date = '2026-01-08', end_date = '2026-01-12' WHERE id = 100"}, "Task",
       "Updated task \"Design\": start_date \"2026-01-05\" → \"2026-01-08\", end_date \"2026-01-09\" → \"2026-01-12\""},
      {{"UPDATE tasks SET name = 'D', task_type = 'bug', progress = 10, estimated_pd = 2, dependencies = '101', "
        "status = 'done', priority = 'high' WHERE id = 100"},
       "Task",
       "Updated task \"D\": name \"Design\" → \"D\", task_type \"task\" → \"bug\", progress 0.0 → 10.0, estimated_pd ∅ "
       "→ 2.0, dependencies \"\" → \"101\", status \"new\" → \"done\" (+1 more)"},
      {{"DELETE FROM tasks WHERE id = 101"}, "Task", "Deleted task \"Build\" (#101)."},
      {{"INSERT INTO project_labels (project_id, label_id) VALUES (3, 7)"}, "Project",
       "Updated project \"Apollo\": labels +\"Backend\" (#7)"},
      {{"UPDATE projects SET ignored = 1 WHERE id = 3"}, "Project", "Updated project \"Apollo\": ignored False → True"},
      {{"UPDATE epics SET spent_pd = 2.5 WHERE id = 30"}, "Epic", "Updated epic \"Phase 1\": spent_pd ∅ → 2.5"},
      {{"INSERT INTO assignments (id, task_id, employee_id) VALUES (501, 100, 20)"}, "Assignment",
       "Assigned employee #20 to task #100."},
      {{"UPDATE project_allocations SET planned_pd = 4 WHERE id = 600"}, "ProjectAllocation",
       "Updated allocation (emp #10, project #3, 2026-01): (no scalar changes)"},
      {{"INSERT INTO project_allocations (id, project_id, employee_id, year, month, week) VALUES (601, 3, 10, 2026, 2, "
        "6)"},
       "ProjectAllocation", "Set allocation for emp #10 on project #3 (2026-02 W6)."},
      {{"INSERT INTO task_plan_overrides (id, task_id, employee_id, year, month, pd) VALUES (800, 100, 10, 2026, 1, "
        "2.5)"},
       "TaskPlanOverride", "Pinned plan for emp #10 on task #100 (2026-01) at 2.5 PD."},
      {{"UPDATE task_actuals SET pd = 3 WHERE id = 700"}, "TaskActual",
       "Changed actual for emp #10 on task #100 (2026-01) to 3.0 PD."},
      {{"UPDATE settings SET value = 'USD' WHERE key = 'currency'"}, "Setting",
       "Updated setting \"currency\": \"EUR\" → \"USD\"."},
      {{"UPDATE settings SET value = 'sk-new-secret' WHERE key = 'anthropic_api_key'"}, "Setting",
       "Updated setting \"anthropic_api_key\" (value redacted)."},
      {{"UPDATE employees SET name = 'Ada L.' WHERE id = 10"}, "Employee",
       "Updated employee Ada L.: name \"Ada\" → \"Ada L.\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    // The log is emptied before the case's own statements, so the first row read below belongs to
    // this case.
    sql({"DELETE FROM audit_log"});
    write(c.sql);
    // Only the type under test is read; a row recorded for another type by the same statements
    // would not disturb the check.
    auto rs = rows(c.type);
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs.front().summary, c.summary);
  }
  // Allocation Plan lanes stay out of the changes; the secret never appears in clear.
  sql({"DELETE FROM audit_log"});
  // planned_pd goes from 4, left by a case above, to 6, and assignment_pd from 5 to 6. Only the
  // second is expected among the changes, which is also why the earlier update of planned_pd alone
  // read "(no scalar changes)".
  write({"UPDATE project_allocations SET planned_pd = 6, assignment_pd = 6 WHERE id = 600"});
  EXPECT_EQ(rows("ProjectAllocation")[0].changes, (Json{{"assignment_pd", {5.0, 6.0}}}));
  auto s = tdb.session();
  EXPECT_FALSE(s.query_one("SELECT 1 FROM audit_log WHERE changes_json LIKE '%secret%' OR summary LIKE '%secret%' OR "
                           "entity_snapshot_json LIKE '%secret%'"));
}

TEST_F(AuditRecorderTest, RowsCarryIdsSnapshotsActorsAndTheirScenario) {
  core::ActorContext outer;
  outer.actor_kind = "user";
  outer.request_id = "req-1";
  // This scope lasts to the end of the test, while the tool's scope below ends with its block, so
  // the project written later is again under the user's context.
  history::ActorScope request(outer);
  {
    core::ActorContext tool;
    tool.actor_kind = "llm";
    tool.tool_name = "create_task";
    // The inner context names its own actor but sets no request id. The recorded row is expected
    // to show "llm" together with "req-1", so the missing field is filled from the enclosing
    // scope.
    history::ActorScope call(tool);
    write({"INSERT INTO tasks (project_id, name, start_date, end_date) VALUES (3, 'Made', '2026-02-02', '2026-02-03')"});
  }
  auto r = rows("Task").at(0);
  EXPECT_EQ(r.action, "create");
  // The insert leaves the id to the database, so the recorded one is compared with the id looked
  // up afterwards.
  EXPECT_EQ(r.entity_id, value("SELECT id FROM tasks WHERE name = 'Made'"));
  EXPECT_EQ(r.snapshot["name"], "Made");
  EXPECT_EQ(r.snapshot["project_id"], 3);
  EXPECT_EQ(r.actor_kind, "llm");
  EXPECT_EQ(r.request_id, "req-1");
  EXPECT_EQ(r.scenario_id, 1);  // a task has no scenario column: found through its project

  // A project created with labels lists them on its create row.
  write({"INSERT INTO projects (id, name, scenario_id) VALUES (9, 'Hermes', 1)",
         "INSERT INTO project_labels (project_id, label_id) VALUES (9, 7)"});
  auto p = rows("Project").back();
  // This is the last Project row, so the label insert added no separate update row after the
  // create; it is reported inside the create row instead.
  EXPECT_EQ(p.action, "create");
  EXPECT_EQ(p.changes["_associations"],
            (Json{{"labels", {{"added", Json::array({{{"type", "Label"}, {"id", 7}, {"name", "Backend"}}})}}}}));
}

// A cascade writes many rows in one flush: every one is recorded, in change order, each with its
// own id and summary, and all resolve their scenario through the one parent project (rows are
// written many per statement, so the sizes around that batch matter).
TEST_F(AuditRecorderTest, ManyRowsInOneFlushAreEachRecordedInOrder) {
  // 31, 32 and 33 step across one boundary and 70 goes past twice that size, so a row lost,
  // repeated or misplaced at the edge of a batch shows in the count or the order.
  for (int n : {31, 32, 33, 70}) {
    SCOPED_TRACE(n);
    // The tasks of the previous round go as well, because each round inserts again from id 1000.
    sql({"DELETE FROM audit_log", "DELETE FROM tasks WHERE id >= 1000"});
    op([&](db::Session& s) {
      for (int i = 0; i < n; ++i)
        s.exec("INSERT INTO tasks (id, project_id, name, start_date, end_date) VALUES (?, 3, ?, '2026-02-02', "
               "'2026-02-03')",
               1000 + i, "Step " + std::to_string(i));
    });
    auto got = rows("Task");
    // The loop below indexes up to n, so a short result must stop the test here instead of being
    // read past its end.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(got[i].entity_id, 1000 + i);
      EXPECT_EQ(got[i].summary, "Created task \"Step " + std::to_string(i) + "\".");
      EXPECT_EQ(got[i].scenario_id, 1);
    }
  }
}

TEST_F(AuditRecorderTest, CoarseRowsStandForSetBasedWrites) {
  std::vector<std::int64_t> ids;
  // 51 ids are one more than the 50 a row is expected to list, the smallest number that shows the
  // cut.
  for (int i = 1; i <= 51; ++i) ids.push_back(i);
  {
    auto s = tdb.session();
    history::record_bulk_write(s, "Task", "update", 51, "Shifted 51 tasks", 1, ids, "bulk");
    // Nothing was matched, so no row is expected for this call; the size check below finds just
    // the first one.
    history::record_bulk_write(s, "Task", "delete", 0, "nothing");
    s.commit();
  }
  auto r = rows("Task");
  ASSERT_EQ(r.size(), 1u);
  // One row stands for many tasks, so there is no single entity id to give.
  EXPECT_EQ(r[0].entity_id, nullptr);
  EXPECT_EQ(r[0].changes["_bulk"]["matched"], 51);
  EXPECT_EQ(r[0].changes["_bulk"]["scope"], "bulk");
  // The list of ids is cut to 50 and marked as truncated, while the matched count above keeps the
  // full 51.
  EXPECT_EQ(r[0].changes["_bulk"]["ids"].size(), 50u);
  EXPECT_EQ(r[0].changes["_bulk"]["ids_truncated"], true);
}

TEST_F(AuditRecorderTest, PurgeByAgeAndByCount) {
  // The fixed date keeps the ages constant. With a limit of 365 days the cutoff falls in June
  // 2025, between the rows of May 2024 and those of May 2026.
  qvtest::ScopedTestClock clock(qvtest::TestClock(qvtest::utc(2026, 6, 1)));
  // Refills the log for each case. The old rows go in first, so "row 30" is the first recent one
  // and must be the oldest left once the 30 old rows are gone.
  auto seed = [&] {
    sql({"DELETE FROM audit_log"});
    auto s = tdb.session();
    for (int i = 0; i < 130; ++i) {
      // 30 rows two years old, 100 from last week.
      std::string at = i < 30 ? "2024-05-01 10:00:00.000000" : "2026-05-25 10:00:00.000000";
      s.exec("INSERT INTO audit_log (created_at, entity_type, action, summary, actor_kind) VALUES (?, 'Task', "
             "'update', ?, 'user')",
             at, "row " + std::to_string(i));
    }
    s.commit();
  };
  // Both settings are removed before they are inserted, since the case before has left its own
  // values under the same keys.
  auto setting = [&](const std::string& days, const std::string& max) {
    sql({"DELETE FROM settings WHERE key LIKE 'audit_log_retention_%'",
         "INSERT INTO settings (key, value) VALUES ('audit_log_retention_days', '" + days +
             "'), ('audit_log_retention_max_rows', '" + max + "')"});
  };
  struct Case {
    std::string days, max;
    std::int64_t by_age, by_cap;
    const char* oldest_left;
  };
  // Zero switches a limit off. In the first case age removes the 30 old rows; in the second the
  // cap removes 130 - 100 = 30, taking the oldest first, so both end at "row 30". With both at
  // zero nothing goes.
  const Case cases[] = {{"365", "0", 30, 0, "row 30"},
                        {"0", "100", 0, 30, "row 30"},
                        {"0", "0", 0, 0, "row 0"},
                        {"-3", "x", 30, 0, "row 30"}};  // unreadable values read as the defaults
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days + "/" + c.max);
    seed();
    setting(c.days, c.max);
    auto s = tdb.session();
    auto r = history::purge_expired_audit_rows(s);
    s.commit();
    EXPECT_EQ(r.deleted_by_age, c.by_age);
    EXPECT_EQ(r.deleted_by_cap, c.by_cap);
    // Many rows share one created_at, so the id settles which of them counts as the oldest.
    EXPECT_EQ(value("SELECT summary FROM audit_log ORDER BY created_at, id LIMIT 1"), c.oldest_left);
  }
}

}  // namespace
