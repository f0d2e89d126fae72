/*
 * Answers which days employees are absent and passes the absence row operations on to the model
 * layer. A caller loads the ranges once with absence_intervals and then asks the arithmetic
 * functions about that map, so counting and day lookups touch no database. The counting functions
 * all end in the interval overload of absent_weekdays, which leaves the working-week rules to
 * workweek::workday_count. The row functions at the end work in the caller's session and commit
 * nothing themselves.
 */
#include "calendar/absences.h"

#include <algorithm>

#include "calendar/workweek.h"
#include "core/error.h"
#include "db/session.h"
#include "model/employee_absences.h"

namespace calendar {

namespace ea = model::employee_absences;

IntervalMap absence_intervals(db::Session& session, const std::optional<std::vector<std::int64_t>>& employee_ids,
                              std::optional<std::int64_t> scenario_id) {
  IntervalMap out;
  if (employee_ids && employee_ids->empty()) return out;
  for (const auto& r : ea::ranges(session, employee_ids, scenario_id))
    out[r.employee_id].push_back(Interval{r.start, r.end});
  return out;
}

long long absent_weekdays(const std::vector<Interval>& intervals, std::optional<core::Date> start,
                          std::optional<core::Date> end) {
  if (intervals.empty() || !start || !end || *start > *end) return 0;
  // Clip to the window, merge overlaps, then count workdays of the merged runs in closed form:
  // the union of covered days without ever expanding a range into single days.
  std::vector<Interval> clipped;
  for (const auto& iv : intervals) {
    // A range reaching over the window's edge counts only its inner part: 1 to 10 May in a window
    // from 5 to 20 May becomes 5 to 10 May. A range wholly outside ends up with s after e and is
    // dropped.
    core::Date s = std::max(iv.start, *start), e = std::min(iv.end, *end);
    if (s <= e) clipped.push_back({s, e});
  }
  std::sort(clipped.begin(), clipped.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
  long long total = 0;
  std::size_t i = 0;
  while (i < clipped.size()) {
    core::Date s = clipped[i].start, e = clipped[i].end;
    // Sorting by start lets one pass find every overlap. Ranges 1-3, 2-5 and 6-8 become one run
    // 1-8, because 6 is within e + 1. The max keeps the run's end when a later range lies inside
    // it.
    for (++i; i < clipped.size() && clipped[i].start <= e + 1; ++i) e = std::max(e, clipped[i].end);
    total += workweek::workday_count(s, e);
  }
  return total;
}

long long absent_weekdays(const IntervalMap& map, std::int64_t employee_id, core::Date start, core::Date end) {
  auto it = map.find(employee_id);
  return it == map.end() ? 0 : absent_weekdays(it->second, start, end);
}

long long available_workdays(const IntervalMap& map, std::int64_t employee_id, core::Date start, core::Date end) {
  return workweek::workday_count(start, end) - absent_weekdays(map, employee_id, start, end);
}

bool is_absent(const IntervalMap& map, std::int64_t employee_id, core::Date day) {
  auto it = map.find(employee_id);
  if (it == map.end()) return false;
  // The stored ranges may overlap, so the first hit settles it.
  for (const auto& iv : it->second)
    if (iv.start <= day && day <= iv.end) return true;
  return false;
}

std::vector<Absence> list_absences(db::Session& session, const AbsenceFilter& f) {
  if (f.start && f.end && *f.end < *f.start)
    throw core::Error(core::ErrorKind::BadRequest, "'end' must not be earlier than 'start'.");
  return ea::list(session, f);
}

std::optional<Absence> get_absence(db::Session& session, std::int64_t id) { return ea::find(session, id); }

std::int64_t insert_absence(db::Session& session, const NewAbsence& in) { return ea::insert(session, in); }

void write_absence(db::Session& session, std::int64_t id, std::int64_t employee_id, core::Date start, core::Date end,
                   const AbsenceChanges& c) {
  ea::write(session, id, employee_id, start, end, c);
}

void remove_absence(db::Session& session, std::int64_t id) { ea::remove(session, id); }

}  // namespace calendar
