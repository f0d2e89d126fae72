/*
 * Pins the calendar rules of core::Date and core::Month: strict parsing, day and month arithmetic,
 * weekdays and ISO weeks. The cases sit at the edges where such code tends to go wrong, such as
 * leap days, month ends, changes of year and dates before 1970.
 */
#include "core/date.h"

#include <gtest/gtest.h>

namespace {

using core::Date;

TEST(DateTest, ParsesOnlyStrictIsoDates) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"2024-02-29", true},  {"0001-01-01", true},  {"9999-12-31", true},
      {"2023-02-29", false}, {"2024-13-01", false}, {"2024-00-10", false}, {"2024-04-31", false},
      {"2024-4-01", false},  {"24-04-01", false},   {"2024/04/01", false}, {" 2024-04-01", false},
      {"2024-04-01T00:00", false}, {"", false},     {"0000-01-01", false}, {"2024-0a-01", false},
  };
  for (const auto& c : cases) {
    auto d = Date::parse(c.text);
    EXPECT_EQ(d.has_value(), c.ok) << c.text;
    // Accepted text must come back unchanged, so parse and iso are exact inverses for these cases.
    if (d) EXPECT_EQ(d->iso(), c.text);
  }
}

TEST(DateTest, WeekdayAndDayArithmetic) {
  Date d(2026, 3, 6);  // a Friday
  // Weekdays count from Monday = 0, so Friday is 4 and Sunday would be 6.
  EXPECT_EQ(d.weekday(), 4);
  EXPECT_EQ(Date(2026, 3, 9).weekday(), 0);
  // A C++ remainder keeps the sign of its dividend, so negative day numbers need care to land in 0
  // to 6.
  EXPECT_EQ(Date(1969, 12, 31).weekday(), 2);  // before the day-number origin
  EXPECT_EQ((d + 3).iso(), "2026-03-09");
  EXPECT_EQ((Date(2024, 3, 1) - 1).iso(), "2024-02-29");
  EXPECT_EQ(Date(2025, 1, 1) - Date(2024, 1, 1), 366);
  EXPECT_LT(Date(2024, 12, 31), Date(2025, 1, 1));
  EXPECT_THROW(Date(2023, 2, 29), std::invalid_argument);
}

TEST(DateTest, MonthArithmeticClampsToMonthEnd) {
  EXPECT_EQ(Date(2024, 1, 31).add_months(1).iso(), "2024-02-29");
  EXPECT_EQ(Date(2023, 1, 31).add_months(1).iso(), "2023-02-28");
  EXPECT_EQ(Date(2024, 11, 15).add_months(3).iso(), "2025-02-15");
  EXPECT_EQ(Date(2024, 1, 15).add_months(-1).iso(), "2023-12-15");
  core::Month m{2024, 12};
  EXPECT_EQ(m.next(), (core::Month{2025, 1}));
  // December is the edge for month arithmetic: 24 months back must stay in month 12 and not become
  // month 0 of the next year.
  EXPECT_EQ(m.add(-24), (core::Month{2022, 12}));
  EXPECT_EQ(m.last_day().iso(), "2024-12-31");
  EXPECT_EQ((core::Month{2024, 2}).days(), 29u);
}

TEST(DateTest, IsoWeekAtYearBoundaries) {
  struct Case {
    Date d;
    int year;
    unsigned week;
  };
  // An ISO week belongs to the year that holds its Thursday. Monday 2024-12-30 is followed by
  // Thursday 2025-01-02, so it falls in week 1 of 2025, while Sunday 2021-01-03 still belongs to
  // week 53 of 2020.
  const Case cases[] = {
      {Date(2021, 1, 3), 2020, 53}, {Date(2021, 1, 4), 2021, 1},  {Date(2024, 12, 30), 2025, 1},
      {Date(2026, 3, 6), 2026, 10}, {Date(2020, 12, 31), 2020, 53}, {Date(2019, 12, 30), 2020, 1},
  };
  for (const auto& c : cases) {
    auto w = c.d.iso_week();
    EXPECT_EQ(w.year, c.year) << c.d.iso();
    EXPECT_EQ(w.week, c.week) << c.d.iso();
  }
}

}  // namespace
