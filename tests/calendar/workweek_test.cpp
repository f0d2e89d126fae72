/*
 * Checks workday counting, stepping, setting values and absence totals with weekends off and on.
 * The mode is a process-wide switch, so the fixture saves and restores it around the tests that
 * set it. The long test compares the library with slow oracles that walk day by day and take the
 * mode as an argument instead of reading the switch. The remaining tests pin dates worked out by
 * hand, mostly around Monday 2026-03-02.
 */
#include "calendar/workweek.h"

#include <gtest/gtest.h>

#include <chrono>

#include "calendar/absences.h"

namespace {

namespace ww = calendar::workweek;
using core::Date;

// Restores the process-wide mode after each test.
class WorkweekTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ww::include_weekends(); }
  // gtest runs TearDown even after a failed ASSERT returns early from the test body, so the mode
  // does not leak into later tests.
  void TearDown() override { ww::set_include_weekends(saved_); }
  bool saved_ = false;
};

// The oracle asks the standard library for the weekday, not core::Date.
bool oracle_workday(Date d, bool weekends) {
  if (weekends) return true;
  std::chrono::weekday wd{std::chrono::sys_days{d.ymd()}};
  return wd != std::chrono::Saturday && wd != std::chrono::Sunday;
}

// Both ends count, so s == e gives 0 or 1, and an end before the start gives 0.
long long oracle_count(Date s, Date e, bool weekends) {
  long long n = 0;
  for (Date d = s; d <= e; d = d + 1) n += oracle_workday(d, weekends);
  return n;
}

// The start day itself is day one if it is a workday: Friday with n = 3 and weekends off counts
// Fri, Mon, Tue and returns Tuesday. With n = 0 the first check already holds, so s comes back
// even on a weekend.
Date oracle_advance(Date s, long long n, bool weekends) {
  long long counted = 0;
  for (Date d = s;; d = d + 1) {
    if (oracle_workday(d, weekends)) ++counted;
    if (counted >= n) return d;
  }
}

TEST_F(WorkweekTest, ArithmeticMatchesDayByDayWalkOverSeveralYears) {
  // The range holds the leap day of 2024 and three changes of year, and starts from each weekday
  // many times.
  const Date first(2023, 12, 25), last(2026, 3, 1);
  for (bool weekends : {false, true}) {
    ww::set_include_weekends(weekends);
    for (Date s = first; s <= last; s = s + 1) {
      SCOPED_TRACE(s.iso() + (weekends ? " weekends on" : " weekends off"));
      ASSERT_EQ(ww::is_workday(s), oracle_workday(s, weekends));
      // Strictly after s, while roll_to_workday below keeps s when it is already a workday.
      Date next = s + 1;
      while (!oracle_workday(next, weekends)) next = next + 1;
      ASSERT_EQ(ww::next_workday(s), next);
      ASSERT_EQ(ww::roll_to_workday(s), oracle_workday(s, weekends) ? s : next);
      // An end before the start must count 0, not a negative number. The spans around 5 to 8 and
      // 12 to 13 cross the week boundary at different points, and 400 covers many full weeks plus
      // a remainder.
      for (long long span : {-3LL, -1LL, 0LL, 1LL, 2LL, 4LL, 5LL, 6LL, 7LL, 8LL, 12LL, 13LL, 20LL, 31LL, 400LL})
        ASSERT_EQ(ww::workday_count(s, s + span), span < 0 ? 0 : oracle_count(s, s + span, weekends)) << span;
      for (long long n : {0LL, 1LL, 2LL, 3LL, 4LL, 5LL, 6LL, 7LL, 11LL, 23LL, 250LL})
        ASSERT_EQ(ww::advance_workdays(s, n), oracle_advance(s, n, weekends)) << n;
    }
  }
}

TEST_F(WorkweekTest, KnownCalendarCases) {
  const Date mon(2026, 3, 2), fri(2026, 3, 6), sat(2026, 3, 7);
  ww::set_include_weekends(false);
  // Both ends are included, so mon + 13 covers 14 days, which is two full weeks.
  EXPECT_EQ(ww::workday_count(mon, mon + 13), 10);
  EXPECT_EQ(ww::workday_count(sat, sat + 1), 0);
  EXPECT_EQ(ww::workday_count(fri, fri + 3), 2);
  EXPECT_EQ(ww::advance_workdays(fri, 3).iso(), "2026-03-10");
  EXPECT_EQ(ww::advance_workdays(fri, 1), fri);
  // Saturday is not counted, so the first workday is Monday the 9th.
  EXPECT_EQ(ww::advance_workdays(sat, 1).iso(), "2026-03-09");
  ww::set_include_weekends(true);
  EXPECT_EQ(ww::workday_count(mon, mon + 13), 14);
  EXPECT_EQ(ww::advance_workdays(fri, 3).iso(), "2026-03-08");
}

TEST(WorkweekModeTest, OnlyTrimmedOneMeansWeekendsCount) {
  EXPECT_TRUE(ww::mode_from_value(std::string("1")));
  EXPECT_TRUE(ww::mode_from_value(std::string(" 1\n")));
  for (const char* off : {"", "0", "true", "yes", "11"}) EXPECT_FALSE(ww::mode_from_value(std::string(off))) << off;
  // A setting that was never stored reads as weekends off, like an empty one.
  EXPECT_FALSE(ww::mode_from_value(std::nullopt));
}

TEST_F(WorkweekTest, AbsentWorkdaysCountTheUnionInsideTheWindow) {
  const Date mon(2026, 3, 2);
  using calendar::Interval;
  struct Case {
    const char* what;
    std::vector<Interval> intervals;
    Date start, end;
    long long off, on;  // weekends not counting / counting
  };
  // Days covered twice count once: Mon-Wed and Tue-Thu give 4, not 6. In the nested case the
  // window runs from Tuesday to the Tuesday after, 8 days, of which 6 are workdays.
  const Case cases[] = {
      {"overlapping Mon-Wed and Tue-Thu", {{mon, mon + 2}, {mon + 1, mon + 3}}, mon, mon + 6, 4, 4},
      {"weekend only", {{mon + 5, mon + 6}}, mon, mon + 13, 0, 2},
      {"long absence clipped to the window", {{Date(2020, 1, 1), Date(2030, 12, 31)}}, mon, mon + 13, 10, 14},
      {"touching ranges", {{mon, mon}, {mon + 1, mon + 1}}, mon, mon + 4, 2, 2},
      {"outside the window", {{mon + 20, mon + 30}}, mon, mon + 6, 0, 0},
      {"nested and out of order", {{mon + 7, mon + 11}, {mon, mon + 11}, {mon + 2, mon + 3}}, mon + 1, mon + 8, 6, 8},
      {"window reversed", {{mon, mon + 4}}, mon + 4, mon, 0, 0},
  };
  for (const auto& c : cases) {
    ww::set_include_weekends(false);
    EXPECT_EQ(calendar::absent_weekdays(c.intervals, c.start, c.end), c.off) << c.what;
    ww::set_include_weekends(true);
    EXPECT_EQ(calendar::absent_weekdays(c.intervals, c.start, c.end), c.on) << c.what;
  }
  // Without a start there is no window, so the count is 0 and not open-ended.
  EXPECT_EQ(calendar::absent_weekdays({{mon, mon + 4}}, std::nullopt, mon + 4), 0);
  EXPECT_EQ(calendar::absent_weekdays({}, mon, mon + 4), 0);

  ww::set_include_weekends(false);
  calendar::IntervalMap map{{7, {{mon + 1, mon + 2}}}};
  // Monday to Sunday has 5 workdays, and Tuesday and Wednesday are absent, which leaves 3. Key 8
  // has no entry in the map and keeps all 5.
  EXPECT_EQ(calendar::available_workdays(map, 7, mon, mon + 6), 3);
  EXPECT_EQ(calendar::available_workdays(map, 8, mon, mon + 6), 5);
  // The last day of an interval still counts as absent.
  EXPECT_TRUE(calendar::is_absent(map, 7, mon + 2));
  EXPECT_FALSE(calendar::is_absent(map, 7, mon + 3));
}

}  // namespace
