/*
 * Converts between calendar fields, ISO text and a signed count of days from 1970-01-01, the one
 * value a Date stores. Construction and parsing check the fields before producing the count, and
 * the accessors rebuild the fields from it on each call. Month steps go through Month, which
 * carries over year ends, while weekdays and ISO weeks are worked out from the count.
 */
#include "core/date.h"

#include <ctime>
#include <stdexcept>

#include "core/clock.h"

namespace core {

namespace chr = std::chrono;

Date::Date(int year, unsigned month, unsigned day) {
  chr::year_month_day ymd{chr::year{year}, chr::month{month}, chr::day{day}};
  if (!ymd.ok()) throw std::invalid_argument("invalid calendar date");
  days_ = chr::sys_days{ymd}.time_since_epoch().count();
}

Date::Date(chr::year_month_day ymd) {
  if (!ymd.ok()) throw std::invalid_argument("invalid calendar date");
  days_ = chr::sys_days{ymd}.time_since_epoch().count();
}

namespace {
// Gives -1 at the first non-digit, so signs and spaces are refused. The caller must already know
// that from + n lies within s.
int digits(std::string_view s, std::size_t from, std::size_t n) {
  int v = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}
}  // namespace

std::optional<Date> Date::parse(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
  // Catches both a failed read (-1) and a zero field, before the casts to unsigned below.
  if (y < 1 || m < 1 || d < 1) return std::nullopt;
  chr::year_month_day ymd{chr::year{y}, chr::month{static_cast<unsigned>(m)}, chr::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return Date(ymd);
}

Date Date::today() {
  std::time_t t = chr::system_clock::to_time_t(clock().now());
  std::tm tm{};
  localtime_r(&t, &tm);
  return Date(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
}

chr::year_month_day Date::ymd() const { return chr::year_month_day{chr::sys_days{chr::days{days_}}}; }
int Date::year() const { return static_cast<int>(ymd().year()); }
unsigned Date::month() const { return static_cast<unsigned>(ymd().month()); }
unsigned Date::day() const { return static_cast<unsigned>(ymd().day()); }

int Date::weekday() const {
  // 1970-01-01 was a Thursday (3 with Monday = 0).
  long long w = (days_ + 3) % 7;
  // The remainder takes the sign of the dividend: 1969-12-28 is day -4, which gives -1 and then 6,
  // a Sunday.
  return static_cast<int>(w < 0 ? w + 7 : w);
}

std::string Date::iso() const {
  auto v = ymd();
  int y = static_cast<int>(v.year());
  unsigned m = static_cast<unsigned>(v.month()), d = static_cast<unsigned>(v.day());
  char buf[16];
  buf[0] = static_cast<char>('0' + (y / 1000) % 10);
  buf[1] = static_cast<char>('0' + (y / 100) % 10);
  buf[2] = static_cast<char>('0' + (y / 10) % 10);
  buf[3] = static_cast<char>('0' + y % 10);
  buf[4] = '-';
  buf[5] = static_cast<char>('0' + m / 10);
  buf[6] = static_cast<char>('0' + m % 10);
  buf[7] = '-';
  buf[8] = static_cast<char>('0' + d / 10);
  buf[9] = static_cast<char>('0' + d % 10);
  return std::string(buf, 10);
}

Date Date::add_months(int n) const {
  Month m = month_of().add(n);
  unsigned d = day();
  unsigned last = m.days();
  // For 2025-01-31 plus one month, last is 28 and the day becomes 28; passing 31 on would make the
  // constructor throw.
  return Date(m.year, m.month, d < last ? d : last);
}

Month Date::month_of() const {
  auto v = ymd();
  return Month{static_cast<int>(v.year()), static_cast<unsigned>(v.month())};
}

IsoWeek Date::iso_week() const {
  // The ISO week belongs to the year of its Thursday.
  Date thursday = add_days(3 - weekday());
  // That Thursday may fall in the neighbouring year: for 2027-01-01, a Friday, it is 2026-12-31,
  // and 364 / 7 + 1 gives week 53 of 2026.
  int y = thursday.year();
  Date jan1(y, 1, 1);
  return IsoWeek{y, static_cast<unsigned>((thursday - jan1) / 7 + 1)};
}

Date Month::first_day() const { return Date(year, month, 1); }
Date Month::last_day() const { return Date(year, month, days()); }

unsigned Month::days() const {
  chr::year_month_day_last l{chr::year{year}, chr::month_day_last{chr::month{month}}};
  return static_cast<unsigned>(l.day());
}

Month Month::add(int n) const {
  // Counts months from year 0 so one addition carries over years: 2025-11 plus 3 is 24313, which
  // splits into year 2026 and month 2.
  long long idx = static_cast<long long>(year) * 12 + (month - 1) + n;
  // Rounds down for negative counts too: -1 gives year -1 and month 12, where plain division would
  // give year 0 and month 0.
  long long y = idx >= 0 ? idx / 12 : -((-idx + 11) / 12);
  return Month{static_cast<int>(y), static_cast<unsigned>(idx - y * 12 + 1)};
}

}  // namespace core
