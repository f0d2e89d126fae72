// Envelopes, the epic finish-to-start rule, the settle step and container moves.
#include "scheduling/envelopes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "scheduling/scheduling_fixture.h"

namespace {

using qvtest::Range;
namespace sch = scheduling;

// September 2025: Monday the 1st, Wednesday the 10th, Friday the 12th, Monday the 15th.
class EnvelopeTest : public qvtest::SchedulingTest {};

// Covers the three kinds of epic: with no dates it is left alone whatever its tasks do, with one
// date it gets the other from its tasks, and with two it can widen but not shrink.
TEST_F(EnvelopeTest, EpicsGrowOnlyAndTransparentEpicsStayTransparent) {
  auto transparent = add_epic("Loose", std::nullopt, std::nullopt);
  auto half = add_epic("Half", std::nullopt, "2025-09-05");
  auto wide = add_epic("Wide", "2025-08-01", "2025-10-31");
  auto narrow = add_epic("Narrow", "2025-09-03", "2025-09-04");
  add_task("t1", "2025-09-02", "2025-09-03", "", transparent);
  add_task("t2", "2025-09-02", "2025-09-03", "", half);
  add_task("t3", "2025-09-08", "2025-09-09", "", half);
  add_task("t4", "2025-09-02", "2025-09-03", "", wide);
  add_task("t5", "2025-09-01", "2025-09-10", "", narrow);

  EXPECT_TRUE(sch::apply_envelope_for_epic(s, transparent).empty());
  EXPECT_EQ(epic(transparent), Range("-", "-"));
  EXPECT_TRUE(sch::apply_envelope_for_epic(s, wide).empty());
  EXPECT_EQ(epic(wide), Range("2025-08-01", "2025-10-31"));

  // One set date is enough to take part. The start comes from the earliest task, the 2nd, and the
  // end grows from the 5th to the 9th because of t3.
  auto h = sch::apply_envelope_for_epic(s, half);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].field, "start_date,end_date");
  EXPECT_EQ(h[0].message, "Auto-extended Epic 'Half': start_date unset → 2025-09-02, end_date 2025-09-05 → 2025-09-09");
  EXPECT_EQ(epic(half), Range("2025-09-02", "2025-09-09"));

  auto n = sch::apply_envelope_for_epic(s, narrow);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].entity_type, "epic");
  EXPECT_EQ(n[0].old_start, qvtest::D("2025-09-03"));
  EXPECT_EQ(n[0].new_start, qvtest::D("2025-09-01"));
  EXPECT_EQ(n[0].new_end, qvtest::D("2025-09-10"));
  // The epic now spans its tasks, so a second call has nothing to report.
  EXPECT_TRUE(sch::apply_envelope_for_epic(s, narrow).empty());
}

TEST_F(EnvelopeTest, ProjectTakesRangeOfTasksAndEpicDates) {
  add_epic("Early end only", std::nullopt, "2025-12-01");
  add_epic("Start only", "2025-08-15", std::nullopt);
  add_task("t", "2025-09-02", "2025-09-03");
  // A project without dates does get filled in, unlike an epic. Start and end are looked for
  // separately: the start comes from one epic, the end from the other, and the task lies in
  // between.
  auto c = sch::apply_envelope_for_project(s, project);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].message, "Auto-extended Project 'Apollo': start_date unset → 2025-08-15, end_date unset → 2025-12-01");
  EXPECT_EQ(project_dates(project), Range("2025-08-15", "2025-12-01"));

  s.exec("UPDATE projects SET end_date = '2025-11-01' WHERE id = ?", project);
  auto e = sch::apply_envelope_for_project(s, project);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].field, "end_date");
  // A side that did not change is left empty in the record, so readers must check before using it.
  EXPECT_FALSE(e[0].new_start.has_value());
  EXPECT_EQ(e[0].message, "Auto-extended Project 'Apollo': end_date 2025-11-01 → 2025-12-01");

  // An unknown project gives an empty result, not an error.
  EXPECT_TRUE(sch::apply_envelope_for_project(s, 4242).empty());
}

TEST_F(EnvelopeTest, ShrinkCheckNamesAtMostFiveOffenders) {
  s.exec("UPDATE projects SET start_date = '2025-09-01', end_date = '2025-09-30' WHERE id = ?", project);
  add_task("Kickoff", "2025-09-01", "2025-09-02");
  add_task("Wrap-up", "2025-09-25", "2025-09-30");
  add_epic("Phase", "2025-09-03", std::nullopt);
  // A missing bound keeps the project's stored date: the second case passes no start and the
  // message still shows 2025-09-01. A child touching the bound is fine; Wrap-up fails because it
  // ends on the 30th, one day past the new end.
  struct Case {
    std::optional<const char*> start, end;
    const char* error;  // "" when the range is fine
  };
  const Case cases[] = {
      {"2025-09-01", "2025-09-30", ""},
      {std::nullopt, "2025-09-29",
       "Cannot shrink project: the following children fall outside the new range (2025-09-01 – 2025-09-29): "
       "Task 'Wrap-up' (2025-09-25 – 2025-09-30)"},
      {"2025-09-04", std::nullopt,
       "Cannot shrink project: the following children fall outside the new range (2025-09-04 – 2025-09-30): "
       "Task 'Kickoff' (2025-09-01 – 2025-09-02); Epic 'Phase' (2025-09-03 – unset)"},
  };
  for (const auto& c : cases) {
    auto opt = [](std::optional<const char*> v) { return v ? std::optional(qvtest::D(*v)) : std::nullopt; };
    try {
      sch::validate_project_shrink(s, project, opt(c.start), opt(c.end));
      // Reached only when nothing was thrown, so the case must expect no error; a case with a text
      // fails here.
      EXPECT_STREQ(c.error, "");
    } catch (const sch::ShrinkError& e) {
      EXPECT_EQ(e.message(), c.error);
      EXPECT_EQ(e.kind(), core::ErrorKind::Unprocessable);
    }
  }
  // With both bounds missing the stored September range applies, and the six October tasks fall
  // outside it. Late 0 to Late 4 fill the five places, so Late 5 must not be named.
  for (int i = 0; i < 6; ++i) add_task("Late " + std::to_string(i), "2025-10-01", "2025-10-01");
  try {
    sch::validate_project_shrink(s, project, std::nullopt, std::nullopt);
    ADD_FAILURE();
  } catch (const sch::ShrinkError& e) {
    std::string m = e.message();
    EXPECT_NE(m.find("Task 'Late 4' (2025-10-01 – 2025-10-01)"), std::string::npos) << m;
    EXPECT_EQ(m.find("Late 5"), std::string::npos) << m;
  }
}

// Epics follow a looser rule than tasks: B may start on the very day A ends, the 10th here, while
// a task has to wait for the next workday.
TEST_F(EnvelopeTest, EpicCascadeAllowsSameDayAndDragsTasksByCalendarDays) {
  auto a = add_epic("A", "2025-09-01", "2025-09-10");
  auto b = add_epic("B", "2025-09-10", "2025-09-19", "");
  s.exec("UPDATE epics SET dependencies = ? WHERE id = ?", std::to_string(a), b);
  auto thu = add_task("Thursday job", "2025-09-11", "2025-09-12", "", b);
  auto head = add_task("Head", "2025-09-15", "2025-09-15", "", b);
  auto after = add_task("After", "2025-09-15", "2025-09-16", std::to_string(head), b);

  // After already starts on the same day as Head, which breaks the task rule, yet nothing is
  // reported: as long as no epic moves, the tasks are not settled.
  auto none = sch::apply_for_epic(s, a);
  EXPECT_TRUE(none.epic_shifts.empty());
  EXPECT_TRUE(none.task_shifts.empty());

  s.exec("UPDATE epics SET end_date = '2025-09-12' WHERE id = ?", a);
  // A now ends on the 12th and B started on the 10th, so B and its tasks move by two days. Head
  // goes from the 15th to the 17th, which in turn forces After from the 17th to the 18th.
  auto r = sch::apply_for_epic(s, a);
  ASSERT_EQ(r.epic_shifts.size(), 1u);
  EXPECT_EQ(r.epic_shifts[0].message,
            "Epic 'B' shifted: start_date 2025-09-10 → 2025-09-12, end_date 2025-09-19 → 2025-09-21 "
            "(epic FS cascade from predecessor)");
  EXPECT_EQ(epic(b), Range("2025-09-12", "2025-09-21"));
  // Dragged by two calendar days, weekend or not; only the finish-to-start violation is settled.
  EXPECT_EQ(task(thu), Range("2025-09-13", "2025-09-14"));
  EXPECT_EQ(task(head), Range("2025-09-17", "2025-09-17"));
  EXPECT_EQ(task(after), Range("2025-09-18", "2025-09-19"));
  ASSERT_EQ(r.task_shifts.size(), 3u);
  EXPECT_EQ(r.task_shifts[0].message,
            "Task 'Thursday job' shifted: start_date 2025-09-11 → 2025-09-13, end_date 2025-09-12 → 2025-09-14 "
            "(epic FS cascade)");
  // After was dragged to the 17th–18th, then pushed by Head: one record, first old and last new dates.
  EXPECT_EQ(r.task_shifts[2].task_id, after);
  EXPECT_EQ(r.task_shifts[2].message,
            "Task 'After' shifted: start_date 2025-09-15 → 2025-09-18, end_date 2025-09-16 → 2025-09-19 "
            "(epic FS cascade)");
}

TEST_F(EnvelopeTest, SettleFoldsRepeatedPushesIntoOneRecord) {
  auto x = add_task("X", "2025-09-02", "2025-09-03");
  auto w = add_task("W", "2025-09-04", "2025-09-05");
  auto y = add_task("Y", "2025-09-01", "2025-09-03", std::to_string(w));
  auto z = add_task("Z", "2025-09-03", "2025-09-03", std::to_string(x) + "," + std::to_string(y));
  // X sorts first and pushes Z; W then pushes Y, which pushes Z a second time.
  auto folded = sch::settle_moved_tasks(s, {w, x}, {}, {}, nullptr);
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_EQ(folded[0].task_id, z);
  EXPECT_EQ(folded[0].old_start, qvtest::D("2025-09-03"));
  EXPECT_EQ(folded[0].new_start, qvtest::D("2025-09-11"));
  EXPECT_EQ(folded[0].predecessor_id, y);
  EXPECT_EQ(folded[0].message,
            "Task 'Z' shifted: start_date 2025-09-03 → 2025-09-11, end_date 2025-09-03 → 2025-09-11 "
            "(FS cascade from 'Y')");
  // Records stand in the order of the first push, so Z comes before Y although Y caused its final
  // position.
  EXPECT_EQ(folded[1].task_id, y);
  EXPECT_EQ(task(y), Range("2025-09-08", "2025-09-10"));
}

TEST_F(EnvelopeTest, ProjectMoveShiftsContainersByDaysAndTasksOnTheGrid) {
  s.exec("UPDATE projects SET start_date = '2025-09-01', end_date = '2025-09-30' WHERE id = ?", project);
  auto e = add_epic("E", "2025-09-01", std::nullopt);
  auto loose = add_epic("Loose", std::nullopt, std::nullopt);
  auto t1 = add_task("Mon-Wed", "2025-09-01", "2025-09-03", "", e);
  auto t2 = add_task("Weekend", "2025-09-06", "2025-09-07");
  auto other = add_project("Other");
  auto succ = add_task("Successor elsewhere", "2025-09-09", "2025-09-09", std::to_string(t1), std::nullopt, other);
  // A pin for someone not assigned is stale: each project's Plan recompute clears the pin of its task.
  s.exec("INSERT INTO employees (id, name, email, scenario_id) VALUES (1, 'Pat', 'pat@x', ?)", scenario);
  // The successor's pin is inserted first, so the id order checked at the end cannot come from
  // insertion order.
  for (auto pinned : {succ, t1})
    s.exec("INSERT INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (?, 1, 2025, 9, 1.0)",
           pinned);
  s.commit();

  // Seven days take the project from the 1st to the 8th and from 30 September to 7 October, with
  // no regard to weekends. Tasks have to land on workdays: Weekend goes from Saturday the 6th to
  // Saturday the 13th and is rolled to Monday the 15th.
  auto r = sch::shift_project(s, project, 7);
  EXPECT_EQ(project_dates(project), Range("2025-09-08", "2025-10-07"));
  EXPECT_EQ(epic(e), Range("2025-09-08", "2025-09-10"));  // the open end filled in by the envelope
  EXPECT_EQ(epic(loose), Range("-", "-"));
  EXPECT_EQ(task(t1), Range("2025-09-08", "2025-09-10"));
  EXPECT_EQ(task(t2), Range("2025-09-15", "2025-09-16"));  // rolled to Monday, keeps its one-day span
  // The first task now ends on the 10th, so its successor in the other project moves from the 9th
  // to the 11th. It is listed as a dependency shift, not among the tasks moved.
  EXPECT_EQ(task(succ), Range("2025-09-11", "2025-09-11"));
  ASSERT_EQ(r.tasks_moved.size(), 2u);
  EXPECT_EQ(r.tasks_moved[0].start_date.iso(), "2025-09-08");
  ASSERT_EQ(r.dependency_shifts.size(), 1u);
  EXPECT_EQ(r.dependency_shifts[0].task_id, succ);
  // The other project was reached through the dependency and is recomputed too, in id order.
  ASSERT_EQ(r.plan_overrides_cleared.size(), 2u);
  EXPECT_EQ(r.plan_overrides_cleared[0].task_id, t1);
  EXPECT_EQ(r.plan_overrides_cleared[1].task_id, succ);
}

TEST_F(EnvelopeTest, EpicMoveLeftKeepsMondayTaskAndZeroWritesNothing) {
  auto e = add_epic("E", "2025-09-01", "2025-09-12");
  auto mon = add_task("Monday", "2025-09-08", "2025-09-09", "", e);
  auto pred = add_task("Pred", "2025-09-01", "2025-09-05");
  auto tied = add_task("Tied", "2025-09-08", "2025-09-08", std::to_string(pred), e);
  // Ends the transaction of the setup, so that the in_transaction check below shows whether the
  // zero move opened one.
  s.commit();

  auto zero = sch::shift_epic(s, e, 0);
  EXPECT_TRUE(zero.tasks_moved.empty());
  EXPECT_FALSE(s.in_transaction());

  auto r = sch::shift_epic(s, e, -1);
  EXPECT_EQ(epic(e), Range("2025-08-31", "2025-09-11"));
  EXPECT_EQ(task(mon), Range("2025-09-08", "2025-09-09"));  // the Sunday rolls forward to Monday
  EXPECT_EQ(task(tied), Range("2025-09-08", "2025-09-08"));
  EXPECT_TRUE(r.dependency_shifts.empty());

  // Counted from the current dates: Monday the 8th less three days is Friday the 5th, and two
  // workdays from there end on Monday the 8th.
  auto r2 = sch::shift_epic(s, e, -3);
  EXPECT_EQ(task(mon), Range("2025-09-05", "2025-09-08"));
  // Tied lands on Friday the 5th, its predecessor's last day, and is pushed back to Monday.
  EXPECT_EQ(task(tied), Range("2025-09-08", "2025-09-08"));
  ASSERT_EQ(r2.dependency_shifts.size(), 1u);
  // The old start is the 5th, where the epic move had put the task, not the 8th where it stood
  // before the call.
  EXPECT_EQ(r2.dependency_shifts[0].old_start, qvtest::D("2025-09-05"));

  try {
    sch::shift_epic(s, 999, 1);
    ADD_FAILURE();
  } catch (const core::Error& err) {
    EXPECT_EQ(err.kind(), core::ErrorKind::NotFound);
    EXPECT_EQ(err.message(), "Not found");
  }
}

}  // namespace
