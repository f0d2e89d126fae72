// The legacy Plan dialog: the pending decision (convert or discard) and the review offer found
// through crafted audit rows of an earlier silent conversion.
#include <gtest/gtest.h>

#include "../history/history_fixture.h"
#include "imports/legacy_plan.h"

namespace qvtest {
namespace {

namespace lg = imports::legacy;

// Runs the status, convert, discard, keep, remove and review functions of the legacy plan code
// against a test database and checks the rows they leave behind. One fixture seeds allocation rows
// with a pending marker, the other seeds allocation tasks with a conversion timestamp and
// hand-written audit rows. Two settings rows carry the state from one call to the next:
// planned_pd_conversion_v1 and legacy_plan_review_v1. Each test changes data through act(), which
// commits only an applied action, then reads back counters, tables, markers and a fresh status.
class LegacyPlanTest : public HistoryTest {
 protected:
  // An ordinary user operation around fn; commits only when the action applied.
  lg::ActionResult act(lg::ActionResult (*fn)(db::Session&)) {
    // Declared before the session, so it is destroyed after it and covers the whole operation,
    // commit included.
    history::UndoGroupScope scope;
    auto s = tdb.session();
    s.begin_write();
    auto r = fn(s);
    if (r.applied) s.commit();
    return r;
  }
  // Opens its own session on each call, so the result reflects what act() committed and not the
  // state of a session still open.
  lg::Status status() {
    auto s = tdb.session();
    return lg::status(s);
  }
  // The key becomes the group_key by which a test finds this entry again. It starts with undoable
  // = 1, so a later 0 shows that an action barred it.
  void undoable_entry(const std::string& key) {
    sql({"INSERT INTO undo_entries (scenario_id, created_at, group_key, actor_kind, summary, ops_json, undoable, state) "
         "VALUES (1, '2026-01-01 00:00:00', '" + key + "', 'user', 'Edit', '[]', 1, 'done')"});
  }
  std::string marker(const std::string& key) {
    auto v = value("SELECT value FROM settings WHERE key = '" + key + "'");
    return v.is_null() ? "<none>" : v.get<std::string>();
  }
};

class PendingLegacyPlan : public LegacyPlanTest {
 protected:
  // Rows 601 to 603 have an employee and planned days; 602 and 603 share project 4 and employee
  // 20, which makes three rows but two pairs. Row 604 has no employee and must stay out of every
  // count. The upsert works whether or not the marker row already exists.
  PendingLegacyPlan() {
    sql({"INSERT INTO project_allocations (id, project_id, employee_id, year, month, week, planned_pd, actual_pd) VALUES "
         "(601, 3, 10, 2026, 2, 0, 3.0, 1.0), (602, 4, 20, 2026, 1, 0, 2.25, 0.5), (603, 4, 20, 2026, 1, 2, 1.0, 0)",
         "INSERT INTO project_allocations (id, project_id, employee_id, year, month, week, planned_pd) VALUES "
         "(604, 3, NULL, 2026, 2, 0, 9.0)",
         "INSERT INTO settings (key, value) VALUES ('planned_pd_conversion_v1', 'pending') "
         "ON CONFLICT(key) DO UPDATE SET value = excluded.value"});
    undoable_entry("before");
  }
};

TEST_F(PendingLegacyPlan, StatusCountsLegacyRowsAcrossScenarios) {
  auto st = status();
  EXPECT_EQ(st.state, "pending");
  // The pairs are project 3 with employee 10 and project 4 with employee 20. The total is 3.0 +
  // 2.25 + 1.0 = 6.25; the 9.0 of row 604 would show here at once.
  EXPECT_EQ(st.pairs, 2);
  EXPECT_EQ(st.resources, 2);
  EXPECT_EQ(st.projects, 2);
  EXPECT_EQ(st.scenarios, 2);
  EXPECT_DOUBLE_EQ(st.total_pd, 6.2);  // 6.25, ties to even
  // Review actions do not apply while the decision is pending.
  EXPECT_FALSE(act(lg::keep).applied);
  EXPECT_FALSE(act(lg::remove_converted).applied);
}

TEST_F(PendingLegacyPlan, DiscardZeroesLegacyRowsOnlyAndBarriersUndo) {
  auto r = act(lg::discard);
  EXPECT_TRUE(r.applied);
  EXPECT_EQ(r.rows_zeroed, 3);
  EXPECT_GE(r.undo_barriered, 1);
  EXPECT_EQ(value("SELECT group_concat(planned_pd || '/' || actual_pd, ' ') FROM project_allocations WHERE id IN "
                  "(601, 602, 603) ORDER BY id"),
            "0.0/1.0 0.0/0.5 0.0/0.0");
  EXPECT_EQ(value("SELECT planned_pd FROM project_allocations WHERE id = 604"), 9.0);  // no employee: not legacy
  // The flag and the reason are joined into one string: 0 for no longer undoable, followed by
  // upgrade_barrier.
  EXPECT_EQ(value("SELECT undoable || reason FROM undo_entries WHERE group_key = 'before'"), "0upgrade_barrier");
  // rfind with position 0 looks only at the start, so a result of 0 means the marker begins with
  // this prefix.
  EXPECT_EQ(marker("planned_pd_conversion_v1").rfind("discarded:", 0), 0u);
  EXPECT_EQ(status().state, "none");
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks WHERE allocation_for_employee_id IS NOT NULL"), 0);
  EXPECT_FALSE(act(lg::discard).applied);
  EXPECT_FALSE(act(lg::convert).applied);
}

TEST_F(PendingLegacyPlan, ConvertBooksAllocationTasksOnceAndSetsBothMarkers) {
  auto r = act(lg::convert);
  EXPECT_TRUE(r.applied);
  EXPECT_EQ(r.allocation_tasks, 2);
  EXPECT_EQ(r.skipped, 0);
  EXPECT_EQ(r.rows_zeroed, 3);
  EXPECT_GE(r.undo_barriered, 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks WHERE allocation_for_employee_id IS NOT NULL"), 2);
  EXPECT_EQ(value("SELECT undoable FROM undo_entries WHERE group_key = 'before'"), 0);
  const std::string when = marker("planned_pd_conversion_v1");
  // A timestamp such as 2026-02-01T10:00:00 has 19 characters with the T at index 10; this tells
  // it apart from "pending" and "discarded:...".
  EXPECT_EQ(when.size() >= 19 && when[10] == 'T', true) << when;
  // The review marker is written along with the conversion, so a conversion the user chose is not
  // offered for review afterwards.
  EXPECT_EQ(marker("legacy_plan_review_v1"), "converted:" + when);
  EXPECT_EQ(status().state, "none");

  const auto tasks_before = value("SELECT group_concat(id) FROM tasks");
  auto again = act(lg::convert);
  EXPECT_FALSE(again.applied);
  EXPECT_EQ(value("SELECT group_concat(id) FROM tasks"), tasks_before);
}

// Seeds eight allocation tasks, each but 200 with one reason not to be removed. Tasks 201, 203 and
// 204 fail the match with their creation row and are no candidates at all; 202, 205, 206 and 207
// are candidates but count as edited.
class ReviewOffer : public LegacyPlanTest {
 protected:
  ReviewOffer() {
    sql({"INSERT INTO employees (id, name, email, scenario_id) VALUES (1, 'One', 'one@x', 1), (11, 'Cy', 'cy@x', 1)",
         "INSERT INTO settings (key, value) VALUES ('planned_pd_conversion_v1', '2026-02-01T10:00:00') "
         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
         "DELETE FROM settings WHERE key = 'legacy_plan_review_v1'"});
    // Allocation tasks as a start-up conversion left them, and what happened to them since.
    task(200, 10);             // removable
    task(201, 1);              // its snapshot says true, not an employee id
    task(202, 11, "30");       // moved into an epic
    task(203, 11);             // the snapshot names another project
    task(204, 11);             // created outside the hour before the marker
    task(205, 10);             // re-assigned to someone else as well
    task(206, 10);             // edited by the user at the marker's instant
    task(207, 10);             // became the predecessor of another task
    // The extra assignment gives task 205 two people. Task 207 is named in a list with a space
    // after the comma, so the search for successors has to cope with that.
    sql({"INSERT INTO assignments (task_id, employee_id) VALUES (205, 11)",
         "UPDATE tasks SET dependencies = '100, 207' WHERE id = 101"});
    creation(200, "2026-02-01 09:30:00.000000", R"({"project_id": 3, "allocation_for_employee_id": 10})");
    creation(201, "2026-02-01 09:30:00.000000", R"({"project_id": 3, "allocation_for_employee_id": true})");
    // The window runs from 09:00:00 to the marker at 10:00:00, both ends included: 202 sits on the
    // lower end, 205 on the upper, and 204 misses by a microsecond.
    creation(202, "2026-02-01 09:00:00.000000", R"({"project_id": 3, "allocation_for_employee_id": 11})");
    creation(203, "2026-02-01 09:30:00.000000", R"({"project_id": 4, "allocation_for_employee_id": 11})");
    creation(204, "2026-02-01 08:59:59.999999", R"({"project_id": 3, "allocation_for_employee_id": 11})");
    creation(205, "2026-02-01 10:00:00.000000", R"({"project_id": 3, "allocation_for_employee_id": 10})");
    creation(206, "2026-02-01 09:45:00", R"({"project_id": 3, "allocation_for_employee_id": 10})");
    creation(207, "2026-02-01 09:45:00.000000", R"({"project_id": 3, "allocation_for_employee_id": 10})");
    audit("2026-02-01 10:00:00.000000", "Task", "206", "update", "user", "NULL");
    // Edits before the marker or by the system do not count.
    audit("2026-02-01 09:59:59.000000", "Task", "200", "update", "user", "NULL");
    audit("2026-02-02 09:00:00.000000", "Task", "200", "update", "system", "NULL");
    // The snapshot ties this user edit to task 101, so it touches none of the candidates.
    audit("2026-02-02 09:00:00.000000", "Assignment", "900", "create", "user", R"('{"task_id": 101, "employee_id": 10}')");
    undoable_entry("before");
  }
  void task(std::int64_t id, std::int64_t employee, const std::string& epic = "NULL") {
    sql({"INSERT INTO tasks (id, project_id, epic_id, name, start_date, end_date, estimated_pd, "
         "allocation_for_employee_id) VALUES (" + std::to_string(id) + ", 3, " + epic + ", 'Allocation', '2026-01-05', "
         "'2026-01-30', 4.0, " + std::to_string(employee) + ")",
         "INSERT INTO assignments (task_id, employee_id) VALUES (" + std::to_string(id) + ", " + std::to_string(employee) +
             ")"});
  }
  // The id and snapshot_sql go into the statement unquoted: the id has to be a number, and the
  // snapshot either NULL or a complete SQL literal with its own quotes.
  void audit(const std::string& at, const std::string& type, const std::string& id, const std::string& action,
             const std::string& actor, const std::string& snapshot_sql) {
    sql({"INSERT INTO audit_log (created_at, entity_type, entity_id, action, summary, actor_kind, entity_snapshot_json) "
         "VALUES ('" + at + "', '" + type + "', " + id + ", '" + action + "', 'x', '" + actor + "', " + snapshot_sql + ")"});
  }
  void creation(std::int64_t id, const std::string& at, const std::string& snapshot) {
    audit(at, "Task", std::to_string(id), "create", "system", "'" + snapshot + "'");
  }
};

TEST_F(ReviewOffer, CandidatesAndTouchedTasksDecideWhatIsRemovable) {
  auto s = tdb.session();
  auto f = lg::review_findings(s);
  EXPECT_TRUE(f.applies);
  EXPECT_EQ(f.removable, std::vector<std::int64_t>{200});
  EXPECT_EQ(f.edited, 4);  // 202, 205, 206, 207
  auto st = lg::status(s);
  EXPECT_EQ(st.state, "converted_review");
  EXPECT_EQ(st.pairs, 1);
  EXPECT_EQ(st.allocation_tasks, 1);
  EXPECT_EQ(st.resources, 1);
  EXPECT_EQ(st.projects, 1);
  EXPECT_EQ(st.scenarios, 1);
  // Only task 200 counts, with its estimated_pd of 4.0; the edited tasks add nothing to the total.
  EXPECT_DOUBLE_EQ(st.total_pd, 4.0);
  EXPECT_EQ(st.edited_tasks, 4);
}

TEST_F(ReviewOffer, RemoveConvertedDeletesOnlyUntouchedTasksAndBarriersUndo) {
  auto r = act(lg::remove_converted);
  EXPECT_TRUE(r.applied);
  EXPECT_EQ(r.allocation_tasks, 1);
  // Skipped covers the four edited candidates. Tasks 201, 203 and 204 also survive but are not
  // reported, as they never matched a creation row.
  EXPECT_EQ(r.skipped, 4);
  EXPECT_DOUBLE_EQ(r.booked_pd, 4.0);
  EXPECT_GE(r.undo_barriered, 1);
  EXPECT_EQ(value("SELECT group_concat(id) FROM (SELECT id FROM tasks WHERE id >= 200 ORDER BY id)"),
            "201,202,203,204,205,206,207");
  EXPECT_EQ(value("SELECT COUNT(*) FROM assignments WHERE task_id = 200"), 0);
  EXPECT_EQ(value("SELECT undoable || reason FROM undo_entries WHERE group_key = 'before'"), "0upgrade_barrier");
  EXPECT_EQ(marker("legacy_plan_review_v1").rfind("removed:", 0), 0u);
  EXPECT_EQ(status().state, "none");
  EXPECT_FALSE(act(lg::remove_converted).applied);
  EXPECT_FALSE(act(lg::keep).applied);
}

TEST_F(ReviewOffer, KeepRecordsTheAnswerAndChangesNothingElse) {
  auto r = act(lg::keep);
  EXPECT_TRUE(r.applied);
  // Keeping changes no plan data, so the earlier undo entry stays usable, unlike after a removal.
  EXPECT_EQ(r.undo_barriered, 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks WHERE id = 200"), 1);
  EXPECT_EQ(value("SELECT undoable FROM undo_entries WHERE group_key = 'before'"), 1);
  EXPECT_EQ(marker("legacy_plan_review_v1").rfind("kept:", 0), 0u);
  EXPECT_EQ(status().state, "none");
}

TEST_F(ReviewOffer, AnEditWhoseTaskCannotBeDeterminedTouchesEveryCandidate) {
  audit("2026-02-03 09:00:00.000000", "Assignment", "987654", "update", "user", "NULL");
  auto s = tdb.session();
  auto f = lg::review_findings(s);
  EXPECT_TRUE(f.removable.empty());
  // Task 200 joins the four edited ones. With nothing left to remove, the status makes no offer
  // although candidates exist.
  EXPECT_EQ(f.edited, 5);
  EXPECT_EQ(lg::status(s).state, "none");
}

TEST_F(ReviewOffer, ZonedMarkerIsReadInUtcAndOtherMarkersNeverOffer) {
  // 11:00 at +01:00 is the same instant as 10:00 UTC.
  sql({"UPDATE settings SET value = '2026-02-01T11:00:00+01:00' WHERE key = 'planned_pd_conversion_v1'"});
  EXPECT_EQ(status().state, "converted_review");
  // None of these values is a plain conversion time, so there is no hour to search for creation
  // rows and no review to offer.
  for (const char* v : {"discarded:2026-02-01T10:00:00", "pending", "garbage"}) {
    sql({std::string("UPDATE settings SET value = '") + v + "' WHERE key = 'planned_pd_conversion_v1'"});
    EXPECT_EQ(status().state, "none") << v;
  }
}

}  // namespace
}  // namespace qvtest
