// The task finish-to-start rule: the shift on the workday grid, the depth-first cascade, the
// whole-scenario pass (checked against a brute-force fixed point) and its cycle report.
#include "scheduling/dependencies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "calendar/workweek.h"
#include "core/log.h"
#include "scheduling/scheduling_fixture.h"

namespace {

using qvtest::D;
using qvtest::Range;
namespace ww = calendar::workweek;

// September 2025: Monday the 1st, Wednesday the 10th, Friday the 12th, Monday the 15th.

TEST(ShiftRule, KeepsWorkdaysOrCalendarSpan) {
  struct Case {
    const char* what;
    bool weekends;
    const char* start;
    const char* end;
    const char* to;
    const char* new_start;
    const char* new_end;
  };
  // Monday the 1st to Wednesday the 3rd is three workdays, so from Thursday the 4th the task
  // covers Thursday, Friday and Monday the 8th. A weekend-only task has no workdays to count, so
  // its calendar distance of one day is kept instead: the 8th to the 9th. With weekends counted
  // the same task has two workdays and lands on the same dates by the other route.
  const Case cases[] = {
      {"3 workdays from Thursday end on Monday", false, "2025-09-01", "2025-09-03", "2025-09-04", "2025-09-04",
       "2025-09-08"},
      {"weekend-only task keeps its one-day span", false, "2025-09-06", "2025-09-07", "2025-09-08", "2025-09-08",
       "2025-09-09"},
      {"milestone stays a milestone", false, "2025-09-03", "2025-09-03", "2025-09-05", "2025-09-05", "2025-09-05"},
      {"a Saturday start rolls to Monday", false, "2025-09-01", "2025-09-02", "2025-09-06", "2025-09-08",
       "2025-09-09"},
      {"weekends counted: 3 days from Thursday end on Saturday", true, "2025-09-01", "2025-09-03", "2025-09-04",
       "2025-09-04", "2025-09-06"},
      {"weekends counted: the weekend task has 2 workdays", true, "2025-09-06", "2025-09-07", "2025-09-08",
       "2025-09-08", "2025-09-09"},
  };
  for (const auto& c : cases) {
    ww::set_include_weekends(c.weekends);
    auto r = scheduling::shifted_range(D(c.start), D(c.end), D(c.to));
    EXPECT_EQ(r.start.iso(), c.new_start) << c.what;
    EXPECT_EQ(r.end.iso(), c.new_end) << c.what;
  }
  ww::set_include_weekends(false);
}

TEST(ShiftRule, ParsesListsAndWritesMessages) {
  // Blanks around a number are trimmed, while "x", empty entries and "1.5" are dropped whole.
  // Order, duplicates and negative numbers survive, so callers have to cope with repeated ids.
  EXPECT_EQ(scheduling::parse_dependency_ids(" 3, x,,7 ,3,1.5, -2"), (std::vector<std::int64_t>{3, 7, 3, -2}));
  EXPECT_TRUE(scheduling::parse_dependency_ids("").empty());

  // The arguments go in pairs, old and new start first, then old and new end; swapping the middle
  // two would compile, as all four are dates.
  EXPECT_EQ(scheduling::task_shift_message("Build", D("2025-09-01"), D("2025-09-04"), D("2025-09-03"),
                                           D("2025-09-08"), scheduling::fs_cascade_suffix(std::string("Design"))),
            "Task 'Build' shifted: start_date 2025-09-01 → 2025-09-04, end_date 2025-09-03 → 2025-09-08 "
            "(FS cascade from 'Design')");
  // A date that did not change is left out of the message, and a missing predecessor name falls
  // back to the general wording.
  EXPECT_EQ(scheduling::task_shift_message("Build", D("2025-09-01"), D("2025-09-04"), D("2025-09-08"),
                                           D("2025-09-08"), scheduling::fs_cascade_suffix(std::nullopt)),
            "Task 'Build' shifted: start_date 2025-09-01 → 2025-09-04 (FS cascade from predecessor)");
  EXPECT_EQ(scheduling::task_shift_message("Build", D("2025-09-01"), D("2025-09-01"), D("2025-09-03"),
                                           D("2025-09-05"), ""),
            "Task 'Build' shifted: end_date 2025-09-03 → 2025-09-05");
}

// Adds nothing to the shared fixture, whose session, scenario and project the tests below use; it
// gives them their own suite name.
class CascadeTest : public qvtest::SchedulingTest {};

TEST_F(CascadeTest, FridayPredecessorPushesToNextWorkdayInBothModes) {
  // Both rounds write to the same scenario, but each adds its own pair linked by id, so the first
  // pair does not affect the second cascade.
  for (bool weekends : {false, true}) {
    ww::set_include_weekends(weekends);
    auto a = add_task("Design", "2025-09-08", "2025-09-12");  // ends Friday
    auto b = add_task("Build", "2025-09-10", "2025-09-11", std::to_string(a));
    auto shifts = scheduling::apply_for_task(s, a);
    ASSERT_EQ(shifts.size(), 1u);
    const auto& r = shifts[0];
    EXPECT_EQ(r.task_id, b);
    EXPECT_EQ(r.predecessor_id, a);
    EXPECT_EQ(r.predecessor_name, "Design");
    // The predecessor lists run in parallel: entry i of the ids, end dates and blocker flags
    // describes the same predecessor.
    EXPECT_EQ(r.predecessor_ids, std::vector<std::int64_t>{a});
    EXPECT_EQ(r.predecessor_is_blocker, std::vector<bool>{true});
    if (weekends) {
      // Friday the 12th is followed by Saturday the 13th when weekends count, otherwise by Monday
      // the 15th. Build lasts two days in both modes.
      EXPECT_EQ(task(b), Range("2025-09-13", "2025-09-14"));
    } else {
      EXPECT_EQ(task(b), Range("2025-09-15", "2025-09-16"));
      EXPECT_EQ(r.message,
                "Task 'Build' shifted: start_date 2025-09-10 → 2025-09-15, end_date 2025-09-11 → 2025-09-16 "
                "(FS cascade from 'Design')");
    }
  }
}

TEST_F(CascadeTest, TriggerIsLatestEndAndOnlySameScenarioPredecessorsCount) {
  auto other = add_project("Elsewhere", add_scenario("Other plan"));
  // Ends on the 30th, later than the others, so it would become the trigger if predecessors from
  // another scenario were counted.
  auto foreign = add_task("Foreign", "2025-09-01", "2025-09-30", "", std::nullopt, other);
  auto a = add_task("A", "2025-09-01", "2025-09-03");
  auto b = add_task("B", "2025-09-01", "2025-09-04");
  auto c = add_task("C", "2025-09-01", "2025-09-04");  // ties with B; B is read first
  // The list names C before B and mixes in "x", the unknown id 999 and the foreign task. The
  // record must still come out as A, B, C, so its order does not follow the text of the list.
  auto t = add_task("T", "2025-09-04", "2025-09-04",
                    std::to_string(c) + ",x," + std::to_string(foreign) + ",999," + std::to_string(a) + "," +
                        std::to_string(b));
  // The cascade is started on T itself, which shows that the task passed in is checked against its
  // own predecessors, not just used as a source for its successors.
  auto shifts = scheduling::apply_for_task(s, t);
  ASSERT_EQ(shifts.size(), 1u);
  EXPECT_EQ(shifts[0].predecessor_id, b);
  EXPECT_EQ(shifts[0].predecessor_ids, (std::vector<std::int64_t>{a, b, c}));
  EXPECT_EQ(shifts[0].predecessor_end_dates, (std::vector<core::Date>{D("2025-09-03"), D("2025-09-04"), D("2025-09-04")}));
  // A's next workday (Thursday) is not after T's old start (Thursday): not a blocker.
  EXPECT_EQ(shifts[0].predecessor_is_blocker, (std::vector<bool>{false, true, true}));
  // The latest end is Thursday the 4th, so the first allowed day is Friday the 5th.
  EXPECT_EQ(task(t), Range("2025-09-05", "2025-09-05"));
}

TEST_F(CascadeTest, VisitsEveryTaskOnceAndNeverMovesEarlier) {
  // A → B, A → C → B: B is reached from A first and is not revisited after C moves.
  auto a = add_task("A", "2025-09-01", "2025-09-05");
  auto b = add_task("B", "2025-09-03", "2025-09-03", "");
  auto c = add_task("C", "2025-09-01", "2025-09-02", std::to_string(a));
  // C's id does not exist yet when B is created, so the list naming both is written afterwards.
  s.exec("UPDATE tasks SET dependencies = ? WHERE id = ?", std::to_string(a) + "," + std::to_string(c), b);
  auto late = add_task("Late", "2025-10-01", "2025-10-02", std::to_string(c));
  auto after_late = add_task("After late", "2025-10-01", "2025-10-01", std::to_string(late));
  auto fine = add_task("Fine", "2025-10-06", "2025-10-06", std::to_string(late));

  // A ends on Friday the 5th, so B and C both go to Monday the 8th; C keeps its two workdays and
  // ends on the 9th. Late already starts in October and stays, but it ends on Thursday the 2nd,
  // which pushes After late from the 1st to Friday the 3rd.
  auto shifts = scheduling::apply_for_task(s, a);
  std::vector<std::int64_t> order;
  for (const auto& r : shifts) order.push_back(r.task_id);
  // Late does not move, yet its successors are still checked.
  EXPECT_EQ(order, (std::vector<std::int64_t>{b, c, after_late}));
  EXPECT_EQ(task(b), Range("2025-09-08", "2025-09-08"));  // from A alone; C now ends on the 9th
  EXPECT_EQ(task(c), Range("2025-09-08", "2025-09-09"));
  EXPECT_EQ(task(late), Range("2025-10-01", "2025-10-02"));
  EXPECT_EQ(task(after_late), Range("2025-10-03", "2025-10-03"));
  EXPECT_EQ(task(fine), Range("2025-10-06", "2025-10-06"));

  // Pulling the head earlier pulls nobody back; the next cascade only catches B up with C.
  set_task(a, "2025-08-01", "2025-08-01");
  // C still ends on the 9th although its reason for being there is gone. B starts on the 8th, too
  // early for C, and moves to the 10th with C as its trigger.
  auto again = scheduling::apply_for_task(s, a);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].task_id, b);
  EXPECT_EQ(again[0].predecessor_id, c);
  EXPECT_EQ(task(b), Range("2025-09-10", "2025-09-10"));
  EXPECT_EQ(task(c), Range("2025-09-08", "2025-09-09"));
}

TEST_F(CascadeTest, CycleEndsInCascadeAndIsReportedByWholePass) {
  auto a = add_task("A", "2025-09-01", "2025-09-01");
  auto b = add_task("B", "2025-09-01", "2025-09-01", std::to_string(a));
  auto c = add_task("C", "2025-09-01", "2025-09-01", std::to_string(b));
  // Closes the loop A, B, C. The cascade from A first moves A past C to the 2nd, then B to the 3rd
  // and C to the 4th; it stops there because A has already been visited.
  s.exec("UPDATE tasks SET dependencies = ? WHERE id = ?", std::to_string(c), a);
  auto shifts = scheduling::apply_for_task(s, a);
  std::vector<std::int64_t> moved;
  for (const auto& r : shifts) moved.push_back(r.task_id);
  EXPECT_EQ(moved, (std::vector<std::int64_t>{a, b, c}));

  std::vector<std::string> warnings;
  // The callback holds a reference to the local warnings vector, so the capture has to be removed
  // before the vector goes out of scope.
  int cap = core::log::add_capture([&](core::log::Level level, std::string_view, std::string_view, std::string_view m) {
    if (level == core::log::Level::Warning) warnings.emplace_back(m);
  });
  // These four hang behind the cycle and bring the skipped count to 3 + 4 = 7, two more than the
  // message names. The expected text uses c + 1 and c + 2 as their ids, so no other task may be
  // inserted between C and this loop.
  for (int i = 0; i < 4; ++i) add_task("Behind " + std::to_string(i), "2025-09-01", "2025-09-01", std::to_string(c));
  auto free = add_task("Free", "2025-09-01", "2025-09-01");
  // The Behind tasks start on the 1st, before C's end on the 4th, yet nothing is moved: a task
  // that cannot be put in topological order is reported and left as it is.
  EXPECT_EQ(scheduling::apply_for_all_tasks(s, scenario), 0);
  core::log::remove_capture(cap);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "apply_for_all_tasks: 7 task(s) could not be processed in topological order (possible "
                         "cycle). Skipped: " +
                             std::to_string(a) + " ('A'), " + std::to_string(b) + " ('B'), " + std::to_string(c) +
                             " ('C'), " + std::to_string(c + 1) + " ('Behind 0'), " + std::to_string(c + 2) +
                             " ('Behind 1') …");
  EXPECT_EQ(task(free), Range("2025-09-01", "2025-09-01"));
}

TEST_F(CascadeTest, LongChainNeedsNoDeepStack) {
  // Long enough that one level of recursion per task would risk running out of stack.
  constexpr int kLength = 100000;
  // One prepared statement is reset and bound again for each row, which saves parsing the SQL
  // 100000 times.
  auto st = s.prepare("INSERT INTO tasks (project_id, name, start_date, end_date, dependencies) VALUES (?, ?, ?, ?, ?)");
  std::int64_t prev = 0, head = 0;
  for (int i = 0; i < kLength; ++i) {
    // Each task already starts after its predecessor, except the last one.
    core::Date day = D("2025-01-06") + i;
    // The start is 6 January plus 3 * i days, rolled to a workday: the 6th, the 9th, Sunday the
    // 12th rolled to the 13th, then the 15th. Three days of spacing keep the rule satisfied even
    // after rolling. The last task goes back to the 6th and is the one violation.
    std::string iso = i + 1 == kLength ? "2025-01-06" : ww::roll_to_workday(day + 2 * i).iso();
    st.reset();
    st.bind(1, project).bind(2, "T" + std::to_string(i)).bind(3, iso).bind(4, iso);
    // The first task has no predecessor, as prev is still 0, and gets an empty list.
    st.bind(5, prev ? std::to_string(prev) : std::string());
    st.run();
    prev = s.last_insert_id();
    if (!head) head = prev;
  }
  auto shifts = scheduling::apply_for_task(s, head);
  // A single shift, on the last task, proves that the walk went through the whole chain of tasks
  // that did not move.
  ASSERT_EQ(shifts.size(), 1u);
  EXPECT_EQ(shifts[0].task_id, prev);
  EXPECT_EQ(scheduling::apply_for_all_tasks(s, scenario), 0);
}

// A cascade finds what follows a task from an index kept between writes: it must see every change
// of the dependency lists, including one a rollback brings back and one another session commits.
TEST_F(CascadeTest, FollowsTheDependencyListsAsTheyStandNow) {
  auto a = add_task("Design", "2025-09-08", "2025-09-12");
  auto b = add_task("Build", "2025-09-01", "2025-09-02");
  // Runs the cascade, then puts Build back to the 1st and 2nd, so that the next call meets the
  // same violation again. An empty result therefore means that no link was found, not that the
  // dates were already fine.
  auto moved_by_a = [&] {
    auto shifts = scheduling::apply_for_task(s, a);
    std::vector<std::int64_t> ids;
    for (const auto& sh : shifts) ids.push_back(sh.task_id);
    set_task(b, "2025-09-01", "2025-09-02");
    return ids;
  };
  EXPECT_TRUE(moved_by_a().empty()) << "no link yet";

  s.exec("UPDATE tasks SET dependencies = ? WHERE id = ?", std::to_string(a), b);
  EXPECT_EQ(moved_by_a(), std::vector<std::int64_t>{b}) << "a link added";

  {
    auto sp = s.savepoint();
    // Removed by plain SQL inside a savepoint; the cascade run here may refresh the index, which
    // then has to be right again after the rollback.
    s.exec("UPDATE tasks SET dependencies = '' WHERE id = ?", b);
    EXPECT_TRUE(moved_by_a().empty()) << "the link removed";
    sp.rollback();
  }
  EXPECT_EQ(moved_by_a(), std::vector<std::int64_t>{b}) << "the link back after the rollback";

  s.exec("UPDATE tasks SET dependencies = '' WHERE id = ?", b);
  // The commits here and after the next check end this session's write transaction. SQLite allows
  // one writer at a time, so the other session could not write while it was open.
  s.commit();
  // Running a cascade at this point lets the index settle on a state without the link, so that the
  // other session's commit is a change it has to notice.
  EXPECT_TRUE(moved_by_a().empty());
  s.commit();
  {
    db::Session other(tdb.pool());
    other.exec("UPDATE tasks SET dependencies = ? WHERE id = ?", std::to_string(a), b);
    other.commit();
  }
  EXPECT_EQ(moved_by_a(), std::vector<std::int64_t>{b}) << "a link another session committed";
  auto c = add_task("Test", "2025-09-01", "2025-09-02", std::to_string(a));
  auto with_new = moved_by_a();
  EXPECT_EQ(with_new, (std::vector<std::int64_t>{b, c})) << "a new task naming the predecessor";
}

// The whole pass must reach the fixed point that repeating the rule until nothing changes reaches.
TEST_F(CascadeTest, WholePassMatchesBruteForceFixedPoint) {
  // The fixed seed gives the same rounds on each run, so a failing round number can be looked at
  // again.
  std::mt19937 rng(20250901);
  for (int round = 0; round < 60; ++round) {
    ww::set_include_weekends(round % 3 == 0);
    // A scenario of its own per round keeps the tasks of earlier rounds out of the whole pass and
    // its count.
    auto scen = add_scenario("Random " + std::to_string(round));
    auto proj = add_project("P", scen);
    // Between 2 and 10 tasks.
    int n = 2 + static_cast<int>(rng() % 9);
    // A random topological order; each task may name earlier tasks of that order (plus noise).
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::int64_t> ids(n);
    std::vector<std::vector<int>> preds(n);
    std::vector<core::Date> start(n), end(n);
    for (int i = 0; i < n; ++i) {
      start[i] = ww::roll_to_workday(D("2025-09-01") + static_cast<long long>(rng() % 20));
      // The end is up to five calendar days after the start and is not rolled, so ranges ending on
      // a weekend are covered too.
      end[i] = start[i] + static_cast<long long>(rng() % 6);
      ids[i] = add_task("T" + std::to_string(i), start[i].iso(), end[i].iso(), "", std::nullopt, proj);
    }
    // The task at position k names tasks at positions below k, so no cycle can arise. The
    // positions are shuffled against the ids, so a pass that simply followed id order would fail.
    for (int k = 0; k < n; ++k) {
      // The junk entry and the trailing comma go into the stored text but not into preds; the
      // parser has to ignore both for the results to agree.
      std::string deps = rng() % 4 == 0 ? "junk," : "";
      for (int j = 0; j < k; ++j)
        if (rng() % 3 == 0) {
          preds[order[k]].push_back(order[j]);
          deps += std::to_string(ids[order[j]]) + ",";
        }
      s.exec("UPDATE tasks SET dependencies = ? WHERE id = ?", deps, ids[order[k]]);
    }
    // Brute force: sweep until nothing moves.
    std::vector<bool> moved(n, false);
    // Ends because the graph has no cycle and a start moves only forward: once the predecessors of
    // a task are at rest, it moves at most once more.
    for (bool changed = true; changed;) {
      changed = false;
      for (int i = 0; i < n; ++i) {
        if (preds[i].empty()) continue;
        core::Date latest = end[preds[i][0]];
        for (int p : preds[i]) latest = std::max(latest, end[p]);
        core::Date earliest = ww::next_workday(latest);
        if (start[i] < earliest) {
          auto r = scheduling::shifted_range(start[i], end[i], earliest);
          start[i] = r.start;
          end[i] = r.end;
          // A flag rather than a counter: a task pushed in several sweeps still counts once, as
          // the whole pass is expected to report tasks, not pushes.
          moved[i] = changed = true;
        }
      }
    }
    auto count = scheduling::apply_for_all_tasks(s, scen);
    EXPECT_EQ(count, std::count(moved.begin(), moved.end(), true)) << "round " << round;
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(task(ids[i]), Range(start[i].iso(), end[i].iso())) << "round " << round << " task " << i;
    // A second pass finds nothing to do.
    EXPECT_EQ(scheduling::apply_for_all_tasks(s, scen), 0);
  }
  ww::set_include_weekends(false);
}

}  // namespace
