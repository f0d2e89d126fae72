/*
 * Counts the rows that refer to a label, employee, project, task, epic or note, with one SELECT
 * count(*) per figure. Each function hands its fixed SQL and the id to a shared helper, and the
 * grouped results are filled by position. Nothing is written. An id without references gives
 * zeros, and so does an id that does not exist.
 */
#include "model/link_counts.h"

#include "db/session.h"

namespace model::link_counts {

namespace {

// The SQL needs a single ? for the id and one numeric result; a missing or null value counts as 0.
std::int64_t count(db::Session& s, const char* sql, std::int64_t id) {
  auto v = s.query_value(sql, id);
  return v && !v->is_null() ? v->as_int() : 0;
}

}  // namespace

LabelLinks of_label(db::Session& s, std::int64_t id) {
  return {count(s, "SELECT count(*) FROM project_labels WHERE label_id = ?", id),
          count(s, "SELECT count(*) FROM employee_labels WHERE label_id = ?", id)};
}

EmployeeLinks of_employee(db::Session& s, std::int64_t id) {
  return {count(s, "SELECT count(*) FROM assignments WHERE employee_id = ?", id),
          count(s, "SELECT count(*) FROM project_allocations WHERE employee_id = ?", id),
          count(s, "SELECT count(*) FROM employee_labels WHERE employee_id = ?", id)};
}

// The figures follow the field order of ProjectLinks; since all are integers, a swapped pair would
// still compile. Assignments are reached through their tasks: two tasks with three assignments
// each give 6.
ProjectLinks of_project(db::Session& s, std::int64_t id) {
  return {count(s, "SELECT count(*) FROM epics WHERE project_id = ?", id),
          count(s, "SELECT count(*) FROM tasks WHERE project_id = ?", id),
          count(s, "SELECT count(*) FROM assignments a JOIN tasks t ON t.id = a.task_id WHERE t.project_id = ?", id),
          count(s, "SELECT count(*) FROM project_allocations WHERE project_id = ?", id),
          count(s, "SELECT count(*) FROM project_labels WHERE project_id = ?", id)};
}

std::int64_t task_assignments(db::Session& s, std::int64_t id) {
  return count(s, "SELECT count(*) FROM assignments WHERE task_id = ?", id);
}

std::int64_t epic_tasks(db::Session& s, std::int64_t id) { return count(s, "SELECT count(*) FROM tasks WHERE epic_id = ?", id); }

std::int64_t note_attachments(db::Session& s, std::int64_t id) {
  return count(s, "SELECT count(*) FROM note_attachments WHERE note_id = ?", id);
}

}  // namespace model::link_counts
