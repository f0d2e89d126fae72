/*
 * Creates, changes and deletes absences and then brings the affected projects' planned effort up
 * to date. The checks run before the first write, so a refusal leaves the session's data as it
 * was. After the write comes a flush, then the recomputation for the employees involved, and
 * create and update finally read the row back for the caller.
 */
#include "planning/absences.h"

#include <vector>

#include "core/error.h"
#include "db/session.h"
#include "model/assignments.h"
#include "model/employees.h"
#include "scheduling/effort.h"

namespace planning {

namespace {

[[noreturn]] void fail(core::ErrorKind kind, std::string message) { throw core::Error(kind, std::move(message)); }

// Takes the employees as one list, so a project that two of them share is looked up in a single
// call. The cleared pins that the recomputation returns are not passed on.
void recompute_projects_of(db::Session& s, const std::vector<std::int64_t>& employee_ids) {
  for (auto project_id : model::assignments::projects_of_employees(s, employee_ids))
    scheduling::effort::recompute_project_assignment_pd(s, project_id);
}

}  // namespace

calendar::Absence create_absence(db::Session& s, const calendar::NewAbsence& in) {
  if (!model::employees::scenario_of(s, in.employee_id)) fail(core::ErrorKind::NotFound, "Employee not found");
  if (in.end_date < in.start_date)
    fail(core::ErrorKind::Unprocessable, "end_date must not be earlier than start_date");
  auto id = calendar::insert_absence(s, in);
  s.flush();
  recompute_projects_of(s, {in.employee_id});
  return *calendar::get_absence(s, id);
}

calendar::Absence update_absence(db::Session& s, std::int64_t id, const calendar::AbsenceChanges& c) {
  auto current = calendar::get_absence(s, id);
  if (!current) fail(core::ErrorKind::NotFound, "Not found");
  if (c.employee_id_null) fail(core::ErrorKind::Unprocessable, "employee_id must not be null");
  // Fields that were not sent fall back to the stored row, so the checks below see the absence as
  // it will be after the write. Sending just an end date still compares it with the stored start.
  std::int64_t employee_id = c.employee_id.value_or(current->employee_id);
  auto scenario = model::employees::scenario_of(s, employee_id);
  if (!scenario) fail(core::ErrorKind::NotFound, "Employee not found");
  if (employee_id != current->employee_id) {
    auto old_scenario = model::employees::scenario_of(s, current->employee_id);
    // A previous employee whose scenario cannot be found is refused like a different scenario.
    if (!old_scenario || *old_scenario != *scenario)
      fail(core::ErrorKind::Unprocessable, "employee_id must belong to the same scenario as the absence's resource");
  }
  core::Date start = c.start_date.value_or(current->start_date);
  core::Date end = c.end_date.value_or(current->end_date);
  if (end < start) fail(core::ErrorKind::Unprocessable, "end_date must not be earlier than start_date");

  calendar::write_absence(s, id, employee_id, start, end, c);
  s.flush();
  // When the absence moves to someone else, both people's workdays change: the old employee gets
  // the days back and the new one loses them.
  std::vector<std::int64_t> employees{current->employee_id};
  if (employee_id != current->employee_id) employees.push_back(employee_id);
  recompute_projects_of(s, employees);
  return *calendar::get_absence(s, id);
}

void delete_absence(db::Session& s, std::int64_t id) {
  // Read before the removal, because the employee id is still needed for the recomputation once
  // the row is gone.
  auto current = calendar::get_absence(s, id);
  if (!current) fail(core::ErrorKind::NotFound, "Not found");
  calendar::remove_absence(s, id);
  s.flush();
  recompute_projects_of(s, {current->employee_id});
}

}  // namespace planning
