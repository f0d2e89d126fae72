/*
 * Decides which dates count as workdays and does the arithmetic that counts or steps over them.
 * refresh turns the stored setting into the process-wide flag, and the date functions read that
 * flag on each call, so a switch affects the next calculation. Without weekends they work from the
 * weekday number, Monday 0 to Sunday 6.
 */
#include "calendar/workweek.h"

#include <algorithm>
#include <atomic>

#include "core/text.h"
#include "db/migrations.h"
#include "db/session.h"
#include "model/settings.h"

namespace calendar::workweek {

namespace {
// Read inside per-day loops of the scheduler: a relaxed flag test, nothing more.
std::atomic<bool> g_include_weekends{false};

}  // namespace

bool mode_from_value(const std::optional<std::string>& stored) { return stored && core::trim(*stored) == "1"; }

bool refresh(db::Session& session) {
  std::optional<std::string> stored;
  if (model::settings::table_present(session)) {
    if (auto v = model::settings::value(session, kSettingKey); v && !v->is_null())
      stored = v->if_text() ? *v->if_text() : std::string();
  }
  bool on = mode_from_value(stored);
  set_include_weekends(on);
  return on;
}

void set_include_weekends(bool on) { g_include_weekends.store(on, std::memory_order_relaxed); }
bool include_weekends() { return g_include_weekends.load(std::memory_order_relaxed); }

bool is_workday(core::Date d) { return include_weekends() || d.weekday() < 5; }

core::Date next_workday(core::Date d) { return roll_to_workday(d + 1); }

core::Date roll_to_workday(core::Date d) {
  if (include_weekends()) return d;
  int wd = d.weekday();
  return wd < 5 ? d : d + (7 - wd);
}

long long workday_count(core::Date start, core::Date end) {
  if (start > end) return 0;
  long long days = (end - start) + 1;
  if (include_weekends()) return days;
  // Whole weeks give 5 each; the first max counts leftover days before the weekend, the second
  // those after it. Ten days from a Friday: w 1, r 3, wd 4, so 5 + 1 + 0 = 6.
  long long w = days / 7, r = days % 7;
  long long wd = start.weekday();
  return 5 * w + std::max(0LL, std::min(wd + r, 5LL) - wd) + std::max(0LL, std::min(wd + r - 7, 5LL));
}

core::Date advance_workdays(core::Date start, long long n) {
  if (n <= 1) {
    // n of 1 is the first workday from start; 0 or less is start itself.
    return n <= 0 ? start : roll_to_workday(start);
  }
  if (include_weekends()) return start + (n - 1);
  core::Date first = roll_to_workday(start);
  long long k = n - 1;  // workdays still to count after the first
  long long weeks = k / 5, rem = k % 5;
  int wd = first.weekday();
  // Crossing a weekend adds 2 days: from Thursday (3) with n 4, rem is 3, 3 + 3 passes 4, and the
  // result is Tuesday.
  return first + weeks * 7 + rem + (wd + rem >= 5 ? 2 : 0);
}

}  // namespace calendar::workweek
