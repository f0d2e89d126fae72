// Bookings as allocation tasks: refusals with their exact sentences, monthly and flat bookings,
// removal, adding to a booking, the legacy Plan conversion and the start-up effort repair.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/migrations.h"
#include "planning/booking.h"
#include "planning/effort_wiring.h"
#include "scheduling/effort.h"
#include "scheduling/scheduling_fixture.h"

namespace {

using namespace planning;
using qvtest::D;
using Monthly = std::map<YearMonth, double>;

// Fixture for bookings on one project with a fixed window and one employee. The tests share the
// session s: they book through the planning functions, then read the derived monthly figures back
// with plan() or compare an error sentence obtained through refusal().
class Booking : public qvtest::SchedulingTest {
 protected:
  void SetUp() override {
    SchedulingTest::SetUp();
    // The window gives the refusal cases their bounds: 2025-03-31 falls one day before it and
    // 2025-10-01 one day after it.
    s.exec("UPDATE projects SET start_date = '2025-04-01', end_date = '2025-09-30' WHERE id = ?", project);
    s.exec("INSERT INTO employees (name, email, scenario_id) VALUES ('Ann', 'ann@x.invalid', ?)", scenario);
    ann = s.last_insert_id();
  }
  // Reads the row with week = 0, which holds the whole month. A missing row gives 0.0, so a result
  // of zero does not tell an absent row from a stored zero.
  double plan(int year, int month) {
    auto v = s.query_value("SELECT assignment_pd FROM project_allocations WHERE project_id = ? AND employee_id = ? "
                           "AND year = ? AND month = ? AND week = 0",
                           project, ann, year, month);
    return v ? v->as_double() : 0.0;
  }
  // Turns a refusal into text that can be compared. Another exception type passes through and
  // fails the test, and a call that succeeds gives a sentence that matches none of the expected
  // ones.
  std::string refusal(std::function<void()> f) {
    try {
      f();
    } catch (const BookingError& e) {
      return e.message();
    }
    return "(no refusal)";
  }
  std::int64_t ann = 0;
};

TEST_F(Booking, RefusalsUseTheirSentencesAndWriteNothing) {
  // This unrelated task makes the expected task count 1 further down, so a refused booking that
  // still created its task would show up as 2.
  auto other = add_task("Other", "2025-05-05", "2025-05-09");
  struct Case {
    const char* start;
    const char* end;
    std::optional<Monthly> monthly;
    std::string message;
  };
  // In the last case the months are given as 7, 4, 5, but the map sorts them, so the sentence
  // names 2025-04 before 2025-07. May is left out of it because it does have workdays in the
  // window.
  const std::vector<Case> cases = {
      {"2025-05-09", "2025-05-05", std::nullopt, "end 2025-05-05 is before start 2025-05-09."},
      {"2025-03-31", "2025-05-05", std::nullopt,
       "The window starts 2025-03-31, before project 'Apollo' starts (2025-04-01). Pick dates inside the project."},
      {"2025-05-05", "2025-10-01", std::nullopt,
       "The window ends 2025-10-01, after project 'Apollo' ends (2025-09-30). Pick dates inside the project."},
      {"2025-05-01", "2025-05-31", Monthly{{{2025, 7}, 1.0}, {{2025, 4}, 1.0}, {{2025, 5}, 1.0}},
       "No workday of 2025-04, 2025-07 lies inside 2025-05-01–2025-05-31 (project 'Apollo'); those months cannot be "
       "booked."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal([&] { book_allocation(s, project, ann, D(c.start), D(c.end), c.monthly, 3.0); }), c.message);
  EXPECT_EQ(s.query_value("SELECT COUNT(*) FROM tasks")->as_int(), 1);

  // A booked task with someone else on it, then one with issue actuals.
  auto first = book_allocation(s, project, ann, D("2025-05-01"), D("2025-05-31"), Monthly{{{2025, 5}, 2.0}}, 2.0);
  ASSERT_TRUE(first.task_id);
  s.exec("INSERT INTO employees (name, email, scenario_id) VALUES ('Bob', 'bob@x.invalid', ?)", scenario);
  auto bob = s.last_insert_id();
  s.exec("INSERT INTO assignments (task_id, employee_id) VALUES (?, ?)", *first.task_id, bob);
  EXPECT_EQ(refusal([&] { book_allocation(s, project, ann, D("2025-05-01"), D("2025-05-31"), std::nullopt, 1.0); }),
            "Allocation task #" + std::to_string(*first.task_id) +
                " has other assignees; edit it in the Gantt (a booking never removes them).");
  // Bob has to go first, otherwise the next call would be refused for its other assignee and never
  // show the refusal about actuals.
  s.exec("DELETE FROM assignments WHERE employee_id = ?", bob);
  s.exec("INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (?, ?, 2025, 5, 1.0)",
         *first.task_id, ann);
  // A total of 0 asks for removal, so this refusal protects the recorded 1.0 PD from disappearing
  // with the task.
  EXPECT_EQ(refusal([&] {
              book_allocation(s, project, ann, D("2025-05-01"), D("2025-05-31"), Monthly{{{2025, 5}, 0.0}}, 0.0);
            }),
            "Allocation task #" + std::to_string(*first.task_id) +
                " carries booked Actual PD; clear its actuals in the Gantt before removing the booking.");
  (void)other;
}

TEST_F(Booking, MonthlyBookingReproducesEachMonthAndRebookKeepsTheTask) {
  // The months add up to the total: 1.0 + 0.0 + 4.5 = 5.5. May is booked at an explicit zero, and
  // allocation_monthly must hand that zero back instead of dropping the month.
  auto first = book_allocation(s, project, ann, D("2025-04-28"), D("2025-06-30"),
                               Monthly{{{2025, 4}, 1.0}, {{2025, 5}, 0.0}, {{2025, 6}, 4.5}}, 5.5);
  ASSERT_TRUE(first.task_id);
  EXPECT_TRUE(first.created);
  EXPECT_EQ(*first.task_name, "Allocation — Ann");
  EXPECT_EQ(plan(2025, 4), 1.0);
  EXPECT_EQ(plan(2025, 5), 0.0);
  EXPECT_EQ(plan(2025, 6), 4.5);
  auto task = find_allocation_task(s, project, ann);
  ASSERT_TRUE(task);
  EXPECT_EQ(allocation_monthly(s, *task, ann), (Monthly{{{2025, 4}, 1.0}, {{2025, 5}, 0.0}, {{2025, 6}, 4.5}}));

  // Adding on top keeps the other months; replace sets the month.
  auto added = add_to_allocation(s, project, ann, D("2025-05-01"), D("2025-05-31"), Monthly{{{2025, 5}, 2.0}}, false);
  EXPECT_EQ(added.task_id, first.task_id);
  EXPECT_FALSE(added.created);
  // May goes from 0.0 to 2.0 while June keeps its 4.5, although the window passed in covers May
  // alone.
  EXPECT_EQ(plan(2025, 5), 2.0);
  EXPECT_EQ(plan(2025, 6), 4.5);
  add_to_allocation(s, project, ann, D("2025-06-01"), D("2025-06-30"), Monthly{{{2025, 6}, 1.0}}, true);
  // With the last argument true the month is set, so June becomes 1.0; adding would have made it
  // 5.5.
  EXPECT_EQ(plan(2025, 6), 1.0);
  EXPECT_EQ(plan(2025, 4), 1.0);

  // A flat booking spreads the total by the kernel and drops the pins.
  auto flat = book_allocation(s, project, ann, D("2025-04-28"), D("2025-05-09"), std::nullopt, 10.0);
  EXPECT_EQ(flat.task_id, first.task_id);
  // From 2025-04-28 to 2025-05-09 there are ten workdays, three in April and seven in May, so 10.0
  // PD comes to one a day and splits into 3.0 and 7.0.
  EXPECT_EQ(plan(2025, 4), 3.0);
  EXPECT_EQ(plan(2025, 5), 7.0);
  EXPECT_EQ(plan(2025, 6), 0.0);

  auto removed = book_allocation(s, project, ann, D("2025-04-28"), D("2025-05-09"), Monthly{{{2025, 5}, 0.0}}, 0.0);
  EXPECT_TRUE(removed.deleted);
  EXPECT_FALSE(removed.task_id);
  EXPECT_FALSE(find_allocation_task(s, project, ann));
  EXPECT_EQ(plan(2025, 5), 0.0);
  // Nothing to remove: nothing happens.
  auto none = book_allocation(s, project, ann, D("2025-04-28"), D("2025-05-09"), Monthly{{{2025, 5}, 0.0}}, 0.0);
  EXPECT_FALSE(none.task_id);
  EXPECT_FALSE(none.deleted);
}

TEST_F(Booking, AllocationTaskNameIsCutToOneHundredCodePoints) {
  EXPECT_EQ(allocation_task_name("Ann"), "Allocation — Ann");
  auto name = allocation_task_name(std::string(120, 'x') + "é");
  // The prefix takes 13 code points, which leaves 87 of the 100 for the name. The dash is three
  // bytes in UTF-8, so a cut by bytes would have kept just 85 letters.
  EXPECT_EQ(name, "Allocation — " + std::string(87, 'x'));
  EXPECT_EQ(month_bounds(2024, 2), std::make_pair(D("2024-02-01"), D("2024-02-29")));
}

TEST_F(Booking, LegacyPlanBooksOnlyTheExcessOverTasks) {
  auto task = add_task("Build", "2025-05-05", "2025-05-09");
  s.exec("UPDATE tasks SET estimated_pd = 4 WHERE id = ?", task);
  s.exec("INSERT INTO assignments (task_id, employee_id) VALUES (?, ?)", task, ann);
  // Weekly legacy rows fold into their month.
  s.exec("INSERT INTO project_allocations (project_id, employee_id, year, month, week, planned_pd) VALUES "
         "(?, ?, 2025, 5, 19, 6.0), (?, ?, 2025, 5, 20, 4.0)",
         project, ann, project, ann);
  // The two weekly rows give 6.0 + 4.0 = 10.0 planned for May. The Build task already covers 4.0
  // of that, so 6.0 is booked, and the month's plan ends at 4.0 + 6.0 = 10.0.
  auto result = convert_planned_pd(s, {project});
  ASSERT_EQ(result.pairs.size(), 1u);
  const auto& e = result.pairs[0];
  EXPECT_EQ(e.months, 1);
  EXPECT_EQ(e.planned_pd, 10.0);
  EXPECT_EQ(e.booked_pd, 6.0);
  EXPECT_EQ(e.covered_pd, 4.0);
  EXPECT_FALSE(e.skipped);
  ASSERT_TRUE(e.task_id);
  auto booked = find_allocation_task(s, project, ann);
  ASSERT_TRUE(booked);
  EXPECT_EQ(allocation_monthly(s, *booked, ann), (Monthly{{{2025, 5}, 6.0}}));
  EXPECT_EQ(plan(2025, 5), 10.0);
  // The legacy column is emptied by the conversion, which is what makes a second run find no
  // pairs.
  EXPECT_EQ(s.query_value("SELECT COUNT(*) FROM project_allocations WHERE planned_pd != 0")->as_int(), 0);
  // Converting again finds nothing left to convert.
  EXPECT_TRUE(convert_planned_pd(s, {project}).pairs.empty());
}

TEST_F(Booking, StartUpRepairRecomputesOnce) {
  register_effort_upkeep();
  // The fixture's start-up may already have run it on the empty database.
  s.exec("DELETE FROM settings WHERE key = ?", std::string(kAssignmentPdRepairMarker));
  auto task = add_task("Build", "2025-05-05", "2025-05-09");
  s.exec("UPDATE tasks SET estimated_pd = 4 WHERE id = ?", task);
  s.exec("INSERT INTO assignments (task_id, employee_id) VALUES (?, ?)", task, ann);
  // The migrations work through the pool and not through this session, so the rows must be
  // committed before the repair can see them.
  s.commit();
  db::run_migrations(tdb.pool());
  EXPECT_EQ(plan(2025, 5), 4.0);
  ASSERT_TRUE(db::has_marker(s, kAssignmentPdRepairMarker));

  // A deliberately wrong figure: a repair that ran again would turn it back into 4.0, so a
  // remaining 1.0 proves that the marker stopped it.
  s.exec("UPDATE project_allocations SET assignment_pd = 1.0");
  s.commit();
  db::run_migrations(tdb.pool());
  EXPECT_EQ(plan(2025, 5), 1.0) << "the repair runs once per database";
  // The registration is not tied to this temporary database, so it is taken back here to keep it
  // from running in later tests.
  db::unregister_repair(kAssignmentPdRepairMarker);
}

}  // namespace
