#pragma once
// Absences of employees: whole-day ranges, overlapping rows counting as the union of their days,
// and the arithmetic effort derivation uses to take absent workdays out of a window.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"
#include "model/employee_absences.h"

namespace db {
class Session;
}

namespace calendar {

struct Interval {
  core::Date start;
  core::Date end;  // inclusive
};

// Employee id → the raw ranges as stored, in start order. A missing entry means no absences.
using IntervalMap = std::map<std::int64_t, std::vector<Interval>>;

// Both filters optional and combined; an explicitly empty id list gives an empty map without a
// query.
IntervalMap absence_intervals(db::Session& session,
                              const std::optional<std::vector<std::int64_t>>& employee_ids = std::nullopt,
                              std::optional<std::int64_t> scenario_id = std::nullopt);

// Workdays in [start, end] covered by at least one interval; 0 when there are none, a bound is
// missing or start is after end. Cost grows with the number of intervals, never with their length.
long long absent_weekdays(const std::vector<Interval>& intervals, std::optional<core::Date> start,
                          std::optional<core::Date> end);
// Convenience over the map: the employee's absent workdays in the window (0 without an entry).
long long absent_weekdays(const IntervalMap& map, std::int64_t employee_id, core::Date start, core::Date end);
// Workdays of the window the employee is present on.
long long available_workdays(const IntervalMap& map, std::int64_t employee_id, core::Date start, core::Date end);
// Whether the employee is absent on that day (any kind, any day of the week).
bool is_absent(const IntervalMap& map, std::int64_t employee_id, core::Date day);

// ---- the absence resource ----

// The rows as model/employee_absences.h stores them.
using Absence = model::employee_absences::Absence;
using AbsenceFilter = model::employee_absences::Filter;
using NewAbsence = model::employee_absences::NewAbsence;
using AbsenceChanges = model::employee_absences::Changes;

// Ordered by start date, then id. BadRequest when end is before start.
std::vector<Absence> list_absences(db::Session& session, const AbsenceFilter& filter);
std::optional<Absence> get_absence(db::Session& session, std::int64_t id);

// The row writes. They check nothing: the absence writes of planning/absences.h check the input
// and re-derive the effort of the employees' projects afterwards, which sits above the calendar.
// An empty kind stores "vacation", an empty note null.
std::int64_t insert_absence(db::Session& session, const NewAbsence& in);
// Writes the employee and dates, the kind when given and not empty, the note when given.
void write_absence(db::Session& session, std::int64_t id, std::int64_t employee_id, core::Date start, core::Date end,
                   const AbsenceChanges& changes);
void remove_absence(db::Session& session, std::int64_t id);

}  // namespace calendar
