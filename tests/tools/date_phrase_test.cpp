/*
 * Checks how tools::parse_date turns a typed phrase into a date, driven by one table. A row holds
 * the phrase, the day that counts as today and the expected ISO date, with an empty string where
 * the phrase must give no date. The single test parses the row's today, passes both to parse_date
 * and compares the answer as ISO text. Since today comes from the row and not from a clock, the
 * results are the same on whatever day the test runs.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/date.h"
#include "tools/date_phrase.h"

namespace {

struct Case {
  const char* text;
  const char* today;     // ISO
  const char* expected;  // ISO, or "" for no date
};

// 2026-03-15 is a Sunday.
constexpr const char* kSun = "2026-03-15";

// Month shifts stop at the last day of a shorter month: one month after 2026-01-31 is 2026-02-28.
// A day and month without a year mean the next such day, today included, so on 2026-03-15 "15.3."
// stays in 2026 while "31.01." moves to 2027. Slashed dates put the day first, and a bare month,
// quarter or year gives its last day.
const Case kCases[] = {
    // words and shifts
    {"today", kSun, "2026-03-15"},
    {"  Tomorrow ", kSun, "2026-03-16"},
    {"YESTERDAY", kSun, "2026-03-14"},
    {"in 3 days", kSun, "2026-03-18"},
    {"in 1 day", kSun, "2026-03-16"},
    {"in 2 weeks", kSun, "2026-03-29"},
    {"in 1 month", "2026-01-31", "2026-02-28"},
    {"in 1 month", "2028-01-31", "2028-02-29"},
    {"in 11 months", "2026-03-31", "2027-02-28"},
    {"in 3 fortnights", kSun, ""},
    {"today + 14 days", kSun, "2026-03-29"},
    {"today+1 week", kSun, "2026-03-22"},
    {"tomorrow - 2 days", kSun, "2026-03-14"},
    {"yesterday - 1 month", "2026-01-01", "2025-11-30"},
    {"today - 3 months", "2026-05-31", "2026-02-28"},
    {"today + 99999999 days", kSun, ""},
    {"in 9999999 months", kSun, ""},
    {"next week", kSun, "2026-03-22"},
    {"next month", "2026-01-31", "2026-02-28"},
    {"next month", "2026-12-10", "2027-01-10"},
    // next weekday: strictly after today
    {"next monday", kSun, "2026-03-16"},
    {"next sunday", kSun, "2026-03-22"},
    {"next Fri", kSun, "2026-03-20"},
    {"next tues", kSun, "2026-03-17"},
    {"next thurs", kSun, "2026-03-19"},
    {"next thur", kSun, "2026-03-19"},
    {"next someday", kSun, ""},
    // quarters, ISO, dotted, slashed
    {"Q4 2026", kSun, "2026-12-31"},
    {"q1 2027", kSun, "2027-03-31"},
    {"Q 2 2026", kSun, "2026-06-30"},
    {"Q5 2026", kSun, ""},
    {"2026-04-19", kSun, "2026-04-19"},
    {"2026-4-9", kSun, "2026-04-09"},
    {"2026-02-30", kSun, ""},
    {"2026-13-01", kSun, ""},
    {"30.06.2026", kSun, "2026-06-30"},
    {"1.2.27", kSun, "2027-02-01"},
    {"31.04.2026", kSun, ""},
    {"31.01.", kSun, "2027-01-31"},
    {"15.3.", kSun, "2026-03-15"},
    {"20.3", kSun, "2026-03-20"},
    {"29.02.", "2026-03-01", ""},
    {"29.02.", "2028-01-10", "2028-02-29"},
    {"5/6/2026", kSun, "2026-06-05"},
    {"31/12/26", kSun, "2026-12-31"},
    {"13/13/2026", kSun, ""},
    // month names
    {"June 5, 2026", kSun, "2026-06-05"},
    {"Sept. 5 2026", kSun, "2026-09-05"},
    {"sep 30, 2026", kSun, "2026-09-30"},
    {"Feb 30 2026", kSun, ""},
    {"5 June 2026", kSun, "2026-06-05"},
    {"5. Jan. 2027", kSun, "2027-01-05"},
    {"June 2026", kSun, "2026-06-30"},
    {"feb 2028", kSun, "2028-02-29"},
    {"Sept 2026", kSun, "2026-09-30"},
    {"2026", kSun, "2026-12-31"},
    // nothing
    {"", kSun, ""},
    {"   ", kSun, ""},
    {"soon", kSun, ""},
    {"June", kSun, ""},
    {"2026-04-19 10:00", kSun, ""},
    {"0000", kSun, ""},
    {"Junee 2026", kSun, ""},
};

}  // namespace

TEST(ParseDate, ReadsEveryPhrasingOfTheTable) {
  for (const auto& c : kCases) {
    // A row whose today does not parse ends the whole test here, so the rows after it are not
    // tried.
    const auto today = core::Date::parse(c.today);
    ASSERT_TRUE(today) << c.today;
    const auto got = tools::parse_date(c.text, *today);
    // A missing date becomes the empty string, so one comparison covers both dated and dateless
    // rows.
    EXPECT_EQ(got ? got->iso() : std::string(), std::string(c.expected)) << "'" << c.text << "' on " << c.today;
  }
}
