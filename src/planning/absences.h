#pragma once
// Absence writes. An absence changes the workdays its employee is present on, so each write
// checks its input, writes the row, flushes, then re-derives the Plan lane of every project of the
// affected employees (ascending id, each once). None commits.
#include <cstdint>

#include "calendar/absences.h"

namespace db {
class Session;
}

namespace planning {

// NotFound "Employee not found"; Unprocessable "end_date must not be earlier than start_date".
calendar::Absence create_absence(db::Session& s, const calendar::NewAbsence& in);
// NotFound "Not found" / "Employee not found"; Unprocessable for a null employee, an employee of
// another scenario than the absence's resource, or the date order.
calendar::Absence update_absence(db::Session& s, std::int64_t id, const calendar::AbsenceChanges& changes);
// NotFound "Not found".
void delete_absence(db::Session& s, std::int64_t id);

}  // namespace planning
