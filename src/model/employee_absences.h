#pragma once
// Every statement on the employee_absences table. The rules (dates in order, the employee's
// scenario) and the effort re-derivation after a write sit above, in calendar/ and planning/.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"

namespace db {
class Session;
}

namespace model::employee_absences {

struct Absence {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::string employee_name;
  std::string kind;
  core::Date start_date;
  core::Date end_date;
  std::optional<std::string> note;
};

struct Filter {
  std::optional<std::int64_t> scenario_id;
  std::optional<std::int64_t> employee_id;
  std::optional<core::Date> start;  // overlap, not containment
  std::optional<core::Date> end;
};

struct NewAbsence {
  std::int64_t employee_id = 0;
  std::string kind = "vacation";
  core::Date start_date;
  core::Date end_date;
  std::optional<std::string> note;
};

// A partial update: unset members stay unchanged. employee_id_null marks an explicit null.
struct Changes {
  std::optional<std::int64_t> employee_id;
  bool employee_id_null = false;
  std::optional<std::string> kind;
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  bool note_given = false;
  std::optional<std::string> note;
};

// One stored range, as the absence arithmetic reads it.
struct Range {
  std::int64_t employee_id = 0;
  core::Date start;
  core::Date end;
};

// Ordered by start date, then id.
std::vector<Absence> list(db::Session& s, const Filter& filter);
std::optional<Absence> find(db::Session& s, std::int64_t id);
// Both filters optional and combined; ordered by employee, start date, id.
std::vector<Range> ranges(db::Session& s, const std::optional<std::vector<std::int64_t>>& employee_ids,
                          std::optional<std::int64_t> scenario_id);
// An empty kind stores "vacation", an empty note null.
std::int64_t insert(db::Session& s, const NewAbsence& in);
// Writes the employee and dates, the kind when given and not empty, the note when given.
void write(db::Session& s, std::int64_t id, std::int64_t employee_id, core::Date start, core::Date end,
           const Changes& changes);
void remove(db::Session& s, std::int64_t id);
// The ids of the absences of a scenario's employees, in id order.
std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id);

}  // namespace model::employee_absences
