/*
 * Reads and rewrites the rows tied to one project or scenario through the caller's session,
 * keeping no state between calls. Reads pick columns by position or hand a WHERE fragment to a row
 * mapping; rows that know their project only through a task share one subquery fragment. The
 * writes are plain UPDATEs that do not report whether a row matched, so an unknown id changes
 * nothing.
 */
#include "model/relocation.h"

#include "db/migrations.h"
#include "db/session.h"
#include "model/lists.h"

namespace model::relocation {

namespace {

// The table name is spliced into the SQL, so it must stay a literal from this file, naming a table
// with id, project_id and dependencies. Filtering out NULL and '' means every row read has a text
// to take.
std::vector<DependencyList> lists_in_scenario(db::Session& s, const char* table, std::int64_t scenario_id) {
  std::vector<DependencyList> out;
  for (const auto& row : s.query(std::string("SELECT x.id, x.project_id, x.dependencies FROM ") + table +
                                     " x JOIN projects p ON p.id = x.project_id WHERE p.scenario_id = ? AND "
                                     "x.dependencies IS NOT NULL AND x.dependencies != '' ORDER BY x.id",
                                 scenario_id))
    out.push_back(DependencyList{row.get<std::int64_t>(0), row.get<std::int64_t>(1), row.get<std::string>(2)});
  return out;
}

// Condition for tables that have a task_id column. It brings one placeholder, the project id,
// which must be bound at the place where the fragment is spliced in.
constexpr const char* kProjectTasks = "task_id IN (SELECT id FROM tasks WHERE project_id = ?)";

}  // namespace

std::vector<std::int64_t> staffed_employee_ids(db::Session& s, std::int64_t project_id) {
  std::vector<std::int64_t> out;
  // UNION drops duplicates across both halves: someone on two tasks who also has an allocation row
  // comes back once. ORDER BY 1 sorts the combined result. Allocation rows may have no employee,
  // hence the NULL filter before reading an integer.
  for (const auto& row : s.query(
           "SELECT a.employee_id FROM assignments a JOIN tasks t ON t.id = a.task_id WHERE t.project_id = ? "
           "UNION SELECT employee_id FROM project_allocations WHERE project_id = ? AND employee_id IS NOT NULL "
           "ORDER BY 1",
           project_id, project_id))
    out.push_back(row.get<std::int64_t>(0));
  return out;
}

std::vector<Employee> employees_by_ids(db::Session& s, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  // The ids travel as one JSON array parameter, so the statement text is the same for any number
  // of them.
  return Employee::mapping().where(s, "id IN (SELECT value FROM json_each(?))", detail::id_array(ids));
}

std::vector<Label> labels_of_scenario(db::Session& s, std::int64_t scenario_id) {
  return Label::mapping().where(s, "scenario_id = ?", scenario_id);
}

ProjectCounts counts(db::Session& s, std::int64_t project_id) {
  ProjectCounts out;
  out.epics = s.query_value("SELECT COUNT(*) FROM epics WHERE project_id = ?", project_id)->as_int();
  // A NULL task_type fails the comparison and falls to ELSE, so it counts as an issue: types task,
  // NULL and subtask give 2 and 1. SUM over no rows is NULL, which COALESCE turns into 0. An
  // aggregate without GROUP BY yields exactly one row, so the result is read without a check.
  auto row = s.query_one(
      "SELECT COALESCE(SUM(CASE WHEN task_type = 'subtask' THEN 0 ELSE 1 END), 0), "
      "COALESCE(SUM(CASE WHEN task_type = 'subtask' THEN 1 ELSE 0 END), 0) FROM tasks WHERE project_id = ?",
      project_id);
  out.issues = row->get<std::int64_t>(0);
  out.subtasks = row->get<std::int64_t>(1);
  out.assignments =
      s.query_value(std::string("SELECT COUNT(*) FROM assignments WHERE ") + kProjectTasks, project_id)->as_int();
  out.allocations =
      s.query_value("SELECT COUNT(*) FROM project_allocations WHERE project_id = ?", project_id)->as_int();
  return out;
}

std::vector<DependencyList> task_lists_in_scenario(db::Session& s, std::int64_t scenario_id) {
  return lists_in_scenario(s, "tasks", scenario_id);
}

std::vector<DependencyList> epic_lists_in_scenario(db::Session& s, std::int64_t scenario_id) {
  return lists_in_scenario(s, "epics", scenario_id);
}

bool has_jira_config(db::Session& s, std::int64_t project_id) {
  // SQLite refuses a statement that names a missing table, so existence is tested first.
  if (!db::table_exists(s, "jira_configs")) return false;
  return s.query_one("SELECT 1 FROM jira_configs WHERE project_id = ?", project_id).has_value();
}

bool in_issue_map(db::Session& s, std::string_view entity_kind, const std::vector<std::int64_t>& ids) {
  if (ids.empty() || !db::table_exists(s, "jira_issue_map")) return false;
  return s.query_one("SELECT 1 FROM jira_issue_map WHERE entity_kind = ? AND entity_id IN (SELECT value FROM "
                     "json_each(?)) LIMIT 1",
                     std::string(entity_kind), detail::id_array(ids))
      .has_value();
}

std::vector<Assignment> assignments_of_project(db::Session& s, std::int64_t project_id) {
  return Assignment::mapping().where(s, kProjectTasks, project_id);
}

std::vector<TaskPlanOverride> pins_of_project(db::Session& s, std::int64_t project_id) {
  return TaskPlanOverride::mapping().where(s, kProjectTasks, project_id);
}

std::vector<TaskActual> actuals_of_project(db::Session& s, std::int64_t project_id) {
  return TaskActual::mapping().where(s, kProjectTasks, project_id);
}

std::vector<ProjectAllocation> allocations_of_project(db::Session& s, std::int64_t project_id) {
  return ProjectAllocation::mapping().where(s, "project_id = ?", project_id);
}

void repoint_employee(db::Session& s, std::int64_t project_id, std::int64_t from, std::optional<std::int64_t> to) {
  const db::Value target = to ? db::Value(*to) : db::Value();
  // Runs before the early return because the marker can be null, while the tables below are
  // changed only when there is a new employee.
  s.exec("UPDATE tasks SET allocation_for_employee_id = ? WHERE project_id = ? AND allocation_for_employee_id = ?",
         target, project_id, from);
  if (!to) return;
  // Values bind in the order new, old, project here, but new, project, old in the allocation
  // update below. All are integers, so the compiler would not catch a swap.
  for (const char* table : {"assignments", "task_plan_overrides", "task_actuals"})
    s.exec(std::string("UPDATE ") + table + " SET employee_id = ? WHERE employee_id = ? AND " + kProjectTasks, *to,
           from, project_id);
  s.exec("UPDATE project_allocations SET employee_id = ? WHERE project_id = ? AND employee_id = ?", *to, project_id,
         from);
}

// These ids can include employees that staffed_employee_ids does not return, since that read never
// looks at the marker column.
std::vector<std::int64_t> allocation_markers(db::Session& s, std::int64_t project_id) {
  std::vector<std::int64_t> out;
  for (const auto& row : s.query("SELECT DISTINCT allocation_for_employee_id FROM tasks WHERE project_id = ? AND "
                                 "allocation_for_employee_id IS NOT NULL ORDER BY 1",
                                 project_id))
    out.push_back(row.get<std::int64_t>(0));
  return out;
}

void set_employee_manager(db::Session& s, std::int64_t employee_id, std::int64_t manager_id) {
  s.exec("UPDATE employees SET resource_manager_id = ? WHERE id = ?", manager_id, employee_id);
}

// Changes the epic row only; tasks carry their own project_id, which set_task_project writes.
void set_epic_project(db::Session& s, std::int64_t epic_id, std::int64_t project_id) {
  s.exec("UPDATE epics SET project_id = ? WHERE id = ?", project_id, epic_id);
}

void set_task_project(db::Session& s, std::int64_t task_id, std::int64_t project_id) {
  s.exec("UPDATE tasks SET project_id = ? WHERE id = ?", project_id, task_id);
}

void set_task_parent(db::Session& s, std::int64_t task_id, std::int64_t parent_id) {
  s.exec("UPDATE tasks SET parent_id = ? WHERE id = ?", parent_id, task_id);
}

void set_note_mentions(db::Session& s, std::int64_t note_id, const std::optional<std::string>& mentions_json) {
  s.exec("UPDATE project_notes SET mentions_json = ? WHERE id = ?",
         mentions_json ? db::Value(*mentions_json) : db::Value(), note_id);
}

}  // namespace model::relocation
