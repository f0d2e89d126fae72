#pragma once
// The statements a project needs when it changes scenario (moved or copied) and when an epic
// becomes a project or a task an epic: who and what travels with it, its dependency lists seen
// from the whole scenario, the employee references inside it, and the imported-issue links that
// keep a conversion from happening. Reads over a project are one query each.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/rows.h"

namespace db {
class Session;
}

namespace model::relocation {

// Distinct employees assigned to the project's tasks or holding allocation rows of it, ascending.
std::vector<std::int64_t> staffed_employee_ids(db::Session& s, std::int64_t project_id);
// The found employees, in id order.
std::vector<Employee> employees_by_ids(db::Session& s, const std::vector<std::int64_t>& ids);
// The scenario's labels in id order.
std::vector<Label> labels_of_scenario(db::Session& s, std::int64_t scenario_id);

struct ProjectCounts {
  std::int64_t epics = 0;
  std::int64_t issues = 0;    // tasks that are not subtasks
  std::int64_t subtasks = 0;
  std::int64_t assignments = 0;
  std::int64_t allocations = 0;
};
ProjectCounts counts(db::Session& s, std::int64_t project_id);

// A non-empty dependency list of a task or an epic, with the project that holds it.
struct DependencyList {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string list;
};
// Of the tasks (epics) of the scenario's projects, in id order.
std::vector<DependencyList> task_lists_in_scenario(db::Session& s, std::int64_t scenario_id);
std::vector<DependencyList> epic_lists_in_scenario(db::Session& s, std::int64_t scenario_id);

// Whether the project has an issue-tracker configuration (false while that table does not exist).
bool has_jira_config(db::Session& s, std::int64_t project_id);
// Whether any of the ids of the kind ("epic" / "task") has an imported-issue link.
bool in_issue_map(db::Session& s, std::string_view entity_kind, const std::vector<std::int64_t>& ids);

// The rows of a project a copy reproduces, in id order.
std::vector<Assignment> assignments_of_project(db::Session& s, std::int64_t project_id);
std::vector<TaskPlanOverride> pins_of_project(db::Session& s, std::int64_t project_id);
std::vector<TaskActual> actuals_of_project(db::Session& s, std::int64_t project_id);
std::vector<ProjectAllocation> allocations_of_project(db::Session& s, std::int64_t project_id);

// ---- writes (row by row, so change capture sees every one) ----

// Every reference to employee `from` inside the project goes to `to`: assignments, plan pins and
// issue actuals of its tasks, its allocation rows, and the allocation-task marker of its tasks.
// Without `to` only the marker is cleared (the other rows need an employee).
void repoint_employee(db::Session& s, std::int64_t project_id, std::int64_t from, std::optional<std::int64_t> to);
// The distinct allocation-task markers of the project's tasks, ascending.
std::vector<std::int64_t> allocation_markers(db::Session& s, std::int64_t project_id);

void set_employee_manager(db::Session& s, std::int64_t employee_id, std::int64_t manager_id);
void set_epic_project(db::Session& s, std::int64_t epic_id, std::int64_t project_id);
void set_task_project(db::Session& s, std::int64_t task_id, std::int64_t project_id);
void set_task_parent(db::Session& s, std::int64_t task_id, std::int64_t parent_id);
void set_note_mentions(db::Session& s, std::int64_t note_id, const std::optional<std::string>& mentions_json);

}  // namespace model::relocation
