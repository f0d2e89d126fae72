#pragma once
// Calendar dates without time. ISO "YYYY-MM-DD" on the wire; ranges are inclusive.
// Stored as a day number so arithmetic and comparison are integer operations (the workday
// arithmetic runs inside per-day loops of the scheduler).
#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace core {

struct Month;
struct IsoWeek;

class Date {
 public:
  // 1970-01-01.
  constexpr Date() = default;
  // Throws std::invalid_argument for a day that does not exist (2025-02-30).
  Date(int year, unsigned month, unsigned day);
  explicit Date(std::chrono::year_month_day ymd);
  static constexpr Date from_days(long long days_since_epoch) {
    Date d;
    d.days_ = days_since_epoch;
    return d;
  }

  // Strict ISO "YYYY-MM-DD" (four-digit year 0001-9999, two-digit month and day, a real day).
  static std::optional<Date> parse(std::string_view text);
  // Today in the local time zone, from the process clock.
  static Date today();

  std::string iso() const;  // "YYYY-MM-DD"
  std::chrono::year_month_day ymd() const;
  int year() const;
  unsigned month() const;
  unsigned day() const;
  // Monday 0 .. Sunday 6.
  int weekday() const;
  constexpr long long days() const { return days_; }

  constexpr Date add_days(long long n) const { return from_days(days_ + n); }
  // Same day n months later; the day is clamped to the end of a shorter month (Jan 31 + 1 = Feb 28/29).
  Date add_months(int n) const;
  Month month_of() const;
  IsoWeek iso_week() const;

  friend constexpr auto operator<=>(Date a, Date b) = default;
  friend constexpr Date operator+(Date d, long long n) { return d.add_days(n); }
  friend constexpr Date operator-(Date d, long long n) { return d.add_days(-n); }
  // Days from b to a.
  friend constexpr long long operator-(Date a, Date b) { return a.days_ - b.days_; }

 private:
  long long days_ = 0;
};

// A calendar month as a (year, month) pair.
struct Month {
  int year = 1970;
  unsigned month = 1;  // 1..12

  Date first_day() const;
  Date last_day() const;
  unsigned days() const;
  Month add(int n) const;  // n months later (negative: earlier)
  Month next() const { return add(1); }
  Month prev() const { return add(-1); }
  friend constexpr auto operator<=>(const Month&, const Month&) = default;
};

// ISO 8601 week: the week-numbering year and week 1..53.
struct IsoWeek {
  int year = 1970;
  unsigned week = 1;
  friend constexpr auto operator<=>(const IsoWeek&, const IsoWeek&) = default;
};

}  // namespace core
