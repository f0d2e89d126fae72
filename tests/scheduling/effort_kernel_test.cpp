// The pure Plan derivation: plain kernel, pooled pins, weighted split and the largest remainder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calendar/workweek.h"
#include "scheduling/effort.h"

namespace {

using namespace scheduling::effort;

// The result of parse is dereferenced unchecked, so pass only valid ISO dates.
core::Date D(const char* iso) { return *core::Date::parse(iso); }

// The working week is global. Resetting it both before and after each test keeps a case with
// weekends from affecting its neighbours, even when an assertion ends the test early.
class WorkweekGuard : public ::testing::Test {
 protected:
  void SetUp() override { calendar::workweek::set_include_weekends(false); }
  void TearDown() override { calendar::workweek::set_include_weekends(false); }
};

// Expected figures are keyed by employee, year and month. Absences map an employee to date ranges
// with both ends included; ranges may overlap.
struct KernelCase {
  std::string name;
  const char* start;
  const char* end;
  std::optional<double> estimate;
  std::vector<std::int64_t> employees;
  Absences absences;
  bool weekends = false;
  Contribution expected;
};

using Kernel = WorkweekGuard;

// The estimate is split evenly, then spread over workdays: 10 for two people is 5 each over 10
// workdays, so 0.5 a day gives 1.5 for April and 3.5 for May. An absence from 5 to 9 May leaves
// two May days and 1.0; the lost 2.5 is not passed on to anyone. A range without workdays has
// nothing to divide by, so the share goes to the start's month in full.
TEST_F(Kernel, SpreadsByAvailableWorkdaysPerMonth) {
  // 2025-04-28 is a Monday: 3 workdays in April, 7 in May up to Friday 9 May.
  const std::vector<KernelCase> cases = {
      {"two assignees over a month end", "2025-04-28", "2025-05-09", 10.0, {1, 2}, {}, false,
       {{{1, 2025, 4}, 1.5}, {{1, 2025, 5}, 3.5}, {{2, 2025, 4}, 1.5}, {{2, 2025, 5}, 3.5}}},
      {"absence lowers only the absent employee", "2025-04-28", "2025-05-09", 10.0, {1, 2},
       {{1, {{D("2025-05-05"), D("2025-05-09")}}}}, false,
       {{{1, 2025, 4}, 1.5}, {{1, 2025, 5}, 1.0}, {{2, 2025, 4}, 1.5}, {{2, 2025, 5}, 3.5}}},
      {"overlapping absences count each day once", "2025-04-28", "2025-05-09", 10.0, {1},
       {{1, {{D("2025-05-05"), D("2025-05-07")}, {D("2025-05-06"), D("2025-05-08")}}}}, false,
       {{{1, 2025, 4}, 3.0}, {{1, 2025, 5}, 3.0}}},
      {"weekend-only range books the start's month", "2025-05-03", "2025-05-04", 2.0, {1}, {}, false,
       {{{1, 2025, 5}, 2.0}}},
      {"weekend-only range ignores absences", "2025-05-31", "2025-06-01", 2.0, {1, 2},
       {{1, {{D("2025-05-01"), D("2025-06-30")}}}}, false, {{{1, 2025, 5}, 1.0}, {{2, 2025, 5}, 1.0}}},
      {"weekends count when the working week has seven days", "2025-05-03", "2025-05-04", 2.0, {1}, {}, true,
       {{{1, 2025, 5}, 2.0}}},
      {"task inside the only assignee's absence contributes nothing", "2025-05-05", "2025-05-09", 5.0, {1},
       {{1, {{D("2025-05-01"), D("2025-05-31")}}}}, false, {}},
      {"rounding tie goes to even (down)", "2025-05-05", "2025-05-05", 0.125, {1}, {}, false, {{{1, 2025, 5}, 0.12}}},
      {"rounding tie goes to even (up)", "2025-05-05", "2025-05-05", 0.375, {1}, {}, false, {{{1, 2025, 5}, 0.38}}},
      {"no estimate", "2025-05-05", "2025-05-09", std::nullopt, {1}, {}, false, {}},
      {"no assignee", "2025-05-05", "2025-05-09", 5.0, {}, {}, false, {}},
  };
  for (const auto& c : cases) {
    calendar::workweek::set_include_weekends(c.weekends);
    // The figures are compared exactly, which works because results are rounded to two decimals.
    // Ties go to the even digit: 0.125 becomes 0.12 and 0.375 becomes 0.38, both inputs being
    // exact in binary.
    EXPECT_EQ(contribution_for_range(D(c.start), D(c.end), c.estimate, c.employees, c.absences), c.expected)
        << c.name;
    // Without pins and weights the full derivation is the plain kernel.
    EXPECT_EQ(task_contribution(D(c.start), D(c.end), c.estimate, c.employees, c.absences, {}, {}), c.expected)
        << c.name;
  }
  // A task without a start date yields an empty plan, just like one without an estimate or
  // assignee.
  EXPECT_TRUE(contribution_for_range(std::nullopt, D("2025-05-09"), 1.0, {1}, {}).empty());
}

// A month with no workday in the range gets no entry at all, rather than an entry with zero days.
TEST_F(Kernel, InRangeMonthsSkipMonthsWithoutWorkday) {
  // 2025-05-31 is a Saturday: May has no workday inside the range.
  auto months = in_range_months(D("2025-05-31"), D("2025-06-03"));
  ASSERT_EQ(months.size(), 1u);
  EXPECT_EQ(months.begin()->first, (YearMonth{2025, 6}));
  // The start is a calendar day, here a Sunday; only the workday count, Monday and Tuesday, leaves
  // weekends out.
  EXPECT_EQ(months.begin()->second.start, D("2025-06-01"));
  EXPECT_EQ(months.begin()->second.workdays, 2);
}

// The pins field holds what was entered, effective the subset that is honoured, and expected the
// plan that results from it.
struct PinCase {
  std::string name;
  const char* start;
  const char* end;
  std::optional<double> estimate;
  std::vector<std::int64_t> employees;
  PinMap pins;
  Weights weights;
  Absences absences;
  PinMap effective;
  Contribution expected;
};

using Pins = WorkweekGuard;

TEST_F(Pins, PooledAndWeightedDerivation) {
  const Absences may_week_off = {{1, {{D("2025-05-05"), D("2025-05-09")}}}};
  // Without weights, what the honoured pins leave is spread at one rate over all unpinned
  // workdays: 10 less a pin of 1 is 9 over 7 + 3 + 7 days, so 7 days give 3.71 and 3 give 1.59.
  // Each cell is rounded alone, so that plan adds up to 10.01. With weights each person has a
  // separate budget: 3 to 1 splits 8 into 6 and 2, and a pin of 3 for the second exceeds that 2
  // although it is below 8.
  const std::vector<PinCase> cases = {
      {"a pinned month leaves the rest to the other month", "2025-04-28", "2025-05-09", 10.0, {1},
       {{{1, 2025, 4}, 8.0}}, {}, {}, {{{1, 2025, 4}, 8.0}}, {{{1, 2025, 4}, 8.0}, {{1, 2025, 5}, 2.0}}},
      {"a pin above the estimate is not honoured", "2025-04-28", "2025-05-09", 6.0, {1}, {{{1, 2025, 4}, 8.0}}, {},
       {}, {}, {{{1, 2025, 4}, 1.8}, {{1, 2025, 5}, 4.2}}},
      {"a pin within tolerance of the estimate is honoured", "2025-04-28", "2025-05-09", 8.0, {1},
       {{{1, 2025, 4}, 8.004}}, {}, {}, {{{1, 2025, 4}, 8.004}}, {{{1, 2025, 4}, 8.0}, {{1, 2025, 5}, 0.0}}},
      {"estimate left over without unpinned day", "2025-05-05", "2025-05-09", 10.0, {1}, {{{1, 2025, 5}, 5.0}}, {},
       {}, {}, {{{1, 2025, 5}, 10.0}}},
      {"pins of non-assignees and months out of range are no candidates", "2025-05-05", "2025-05-09", 5.0, {1},
       {{{2, 2025, 5}, 1.0}, {{1, 2025, 6}, 1.0}}, {}, {}, {}, {{{1, 2025, 5}, 5.0}}},
      {"pooled rate over every unpinned cell of every assignee", "2025-04-28", "2025-05-09", 10.0, {1, 2},
       {{{1, 2025, 4}, 1.0}}, {}, {}, {{{1, 2025, 4}, 1.0}},
       // rho = 9 / 17 workdays
       {{{1, 2025, 4}, 1.0}, {{1, 2025, 5}, 3.71}, {{2, 2025, 4}, 1.59}, {{2, 2025, 5}, 3.71}}},
      {"a pinned cell ignores absences, an unpinned one loses them", "2025-04-28", "2025-05-09", 10.0, {1},
       {{{1, 2025, 5}, 4.0}}, {}, may_week_off, {{{1, 2025, 5}, 4.0}}, {{{1, 2025, 4}, 6.0}, {{1, 2025, 5}, 4.0}}},
      {"weights 3 and 1 split 8 PD into 6 and 2", "2025-04-28", "2025-05-09", 8.0, {1, 2}, {}, {{1, 3.0}, {2, 1.0}},
       {}, {}, {{{1, 2025, 4}, 1.8}, {{1, 2025, 5}, 4.2}, {{2, 2025, 4}, 0.6}, {{2, 2025, 5}, 1.4}}},
      {"a weighted pin spreads only its own share", "2025-04-28", "2025-05-09", 8.0, {1, 2}, {{{1, 2025, 4}, 3.0}},
       {{1, 3.0}, {2, 1.0}}, {}, {{{1, 2025, 4}, 3.0}},
       {{{1, 2025, 4}, 3.0}, {{1, 2025, 5}, 3.0}, {{2, 2025, 4}, 0.6}, {{2, 2025, 5}, 1.4}}},
      {"a weighted pin above its share is not honoured", "2025-04-28", "2025-05-09", 8.0, {1, 2},
       {{{2, 2025, 4}, 3.0}}, {{1, 3.0}, {2, 1.0}}, {}, {},
       {{{1, 2025, 4}, 1.8}, {{1, 2025, 5}, 4.2}, {{2, 2025, 4}, 0.6}, {{2, 2025, 5}, 1.4}}},
      {"an assignee without weight counts as the mean", "2025-05-05", "2025-05-09", 9.0, {1, 2, 3},
       {}, {{1, 4.0}, {2, 2.0}}, {}, {}, {{{1, 2025, 5}, 4.0}, {{2, 2025, 5}, 2.0}, {{3, 2025, 5}, 3.0}}},
      {"negative and zero weights fall back to the even split", "2025-05-05", "2025-05-09", 4.0, {1, 2}, {},
       {{1, -1.0}, {2, 0.0}}, {}, {}, {{{1, 2025, 5}, 2.0}, {{2, 2025, 5}, 2.0}}},
      {"weighted weekend-only range books each share in the start's month", "2025-05-03", "2025-05-04", 4.0, {1, 2},
       {}, {{1, 3.0}, {2, 1.0}}, {}, {}, {{{1, 2025, 5}, 3.0}, {{2, 2025, 5}, 1.0}}},
      {"no estimate honours no pin", "2025-05-05", "2025-05-09", std::nullopt, {1}, {{{1, 2025, 5}, 1.0}}, {}, {}, {},
       {}},
  };
  for (const auto& c : cases) {
    // Checked apart from the plan, so that a failure shows whether the choice of pins or the
    // spreading went wrong.
    EXPECT_EQ(effective_plan_pins(D(c.start), D(c.end), c.estimate, c.employees, c.pins, c.weights), c.effective)
        << c.name;
    // Receives the pins as entered, not the effective ones, so the derivation has to drop the
    // others itself. Where none is honoured, the plan must equal the one without pins.
    EXPECT_EQ(task_contribution(D(c.start), D(c.end), c.estimate, c.employees, c.absences, c.pins, c.weights),
              c.expected)
        << c.name;
  }
}

TEST_F(Pins, RatesAndShares) {
  auto shares = assignee_shares(8.0, {1, 2}, {{1, 3.0}, {2, 1.0}});
  // The value is dereferenced below, so a missing result must end the test here.
  ASSERT_TRUE(shares);
  EXPECT_EQ(*shares, (std::map<std::int64_t, double>{{1, 6.0}, {2, 2.0}}));
  // If no assignee has a usable weight there are no shares at all, which is distinct from equal
  // shares and leaves the even split to apply.
  EXPECT_FALSE(assignee_shares(8.0, {1, 2}, {{1, std::nullopt}}));
  // The pin takes 8 of 10, and the remaining 2 are spread over the 7 workdays of May.
  EXPECT_DOUBLE_EQ(plan_rate(D("2025-04-28"), D("2025-05-09"), 10.0, {1}, {{{1, 2025, 4}, 8.0}}), 2.0 / 7.0);
  // Each rate uses only that person's share and unpinned days: (6 - 3) over 7 for the first, 2
  // over all 10 for the second.
  auto rates = weighted_plan_rates(D("2025-04-28"), D("2025-05-09"), *shares, {1, 2}, {{{1, 2025, 4}, 3.0}});
  EXPECT_DOUBLE_EQ(rates[1], 3.0 / 7.0);
  EXPECT_DOUBLE_EQ(rates[2], 2.0 / 10.0);
}

TEST_F(Pins, LivePlanAddsTasksPerEmployee) {
  std::vector<TaskInput> tasks = {
      {1, 1, D("2025-04-28"), D("2025-05-09"), 10.0, {1}, {}},
      {2, 1, D("2025-05-05"), D("2025-05-09"), 4.0, {1, 2}, {}},
      {3, 1, D("2025-05-05"), D("2025-05-09"), std::nullopt, {2}, {}},
  };
  // Task 1 gives employee 1 the pinned 8 plus 2 in May, task 2 gives each of its two assignees 2,
  // and task 3 has no estimate and adds nothing. The totals are therefore 12 and 2; the pin only
  // moves work between months.
  auto live = epic_assignment_pd_by_employee(tasks, {}, {{1, {{{1, 2025, 4}, 8.0}}}});
  EXPECT_EQ(live, (std::map<std::int64_t, double>{{1, 12.0}, {2, 2.0}}));
}

TEST(LargestRemainder, SharesSumToTheRoundedTotal) {
  struct Case {
    double total;
    std::vector<double> weights;
    std::vector<double> expected;
  };
  // Shares are cut down to whole hundredths and the missing ones go to the largest remainders: 1.0
  // over three is 0.33 each, and the hundredth left over goes to the first. A negative total fits
  // the same rule with rounding downwards: three times -0.34 is -1.02, so the first two get 0.01
  // back.
  const std::vector<Case> cases = {
      {1.0, {1, 1, 1}, {0.34, 0.33, 0.33}},
      {0.05, {1, 1}, {0.03, 0.02}},            // the earlier index wins the tie
      {10.0, {0, 0}, {5.0, 5.0}},              // all zero: equal weights
      {1.0, {-1, 1}, {0.0, 1.0}},              // negative counts as zero
      {2.0, {1, 3}, {0.5, 1.5}},
      {0.1, {1, 2, 7}, {0.01, 0.02, 0.07}},
      {1.005, {1}, {1.0}},                     // 1.005 is stored just below the tie
      {-1.0, {1, 1, 1}, {-0.33, -0.33, -0.34}},
  };
  for (const auto& c : cases) EXPECT_EQ(largest_remainder(c.total, c.weights), c.expected) << c.total;
  // No weights means no shares, even for a total that is not zero.
  EXPECT_TRUE(largest_remainder(5.0, {}).empty());
}

}  // namespace
