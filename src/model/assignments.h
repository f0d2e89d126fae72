#pragma once
// Every statement on the assignments table, as named reads and typed writes; reads over many
// tasks or employees are one query each. The utilisation, Gantt and portfolio views stream their
// assignment rows through a callback straight from the prepared statement.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/date.h"
#include "model/rows.h"

namespace db {
class Row;
class Session;
}  // namespace db

namespace model::assignments {

inline constexpr const char* kAlreadyAssigned = "Employee is already assigned to this task";

// The assignments of a task when given, else of the scenario's tasks when given, else all; of
// one employee when given too. Id order.
std::vector<Assignment> list(db::Session& s, std::optional<std::int64_t> task_id,
                             std::optional<std::int64_t> scenario_id, std::optional<std::int64_t> employee_id);
std::optional<Assignment> find(db::Session& s, std::int64_t task_id, std::int64_t employee_id);
bool exists(db::Session& s, std::int64_t task_id, std::int64_t employee_id);
// Whether anyone but the employee is assigned to the task.
bool has_others(db::Session& s, std::int64_t task_id, std::int64_t employee_id);
std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id);

// An assignee with their plan weight.
struct Assignee {
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  std::optional<double> plan_weight;
};
// In assignment id order.
std::vector<Assignee> assignees_of_task(db::Session& s, std::int64_t task_id);
std::vector<Assignee> assignees_of_tasks(db::Session& s, const std::vector<std::int64_t>& task_ids);
std::vector<Assignee> assignees_in_project(db::Session& s, std::int64_t project_id);

// (task id, allocation) in assignment id order.
std::vector<std::pair<std::int64_t, std::optional<double>>> allocations_of_tasks(
    db::Session& s, const std::vector<std::int64_t>& task_ids);
// An assignment with the employee's name and role, in assignment id order.
struct Staffing {
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  std::optional<double> allocation;
  std::string name;
  std::optional<std::string> role;
};
std::vector<Staffing> staffing_of_tasks(db::Session& s, const std::vector<std::int64_t>& task_ids);

// Tasks among the ids with at least one assignee / with a plan weight on an assignee.
std::set<std::int64_t> tasks_with_assignees(db::Session& s, const std::vector<std::int64_t>& task_ids);
std::set<std::int64_t> tasks_with_weights(db::Session& s, const std::vector<std::int64_t>& task_ids);
// Distinct ids, ascending, of the projects of every task the employees are assigned to.
std::vector<std::int64_t> projects_of_employees(db::Session& s, const std::vector<std::int64_t>& employee_ids);

// An employee's assignment to a task other than a milestone overlapping [start, end], with the
// project's name, of the scenario and the projects when given; by project, then task.
struct AssignedTask {
  Task task;
  std::string project_name;
  std::int64_t assignment_id = 0;
  std::optional<double> allocation;
};
std::vector<AssignedTask> tasks_of_employee(db::Session& s, std::int64_t employee_id, core::Date start, core::Date end,
                                            std::optional<std::int64_t> scenario_id,
                                            const std::vector<std::int64_t>& project_ids);

// ---- streamed reads of the views ----

using RowFn = std::function<void(const db::Row&)>;
// The assignees of the Gantt's tasks (a project, which takes precedence, a scenario or all), in
// assignment id order. Columns: 0 task_id, 1 employee_id, 2 employee name ('' when unknown),
// 3 allocation.
void each_gantt_assignee(db::Session& s, std::optional<std::int64_t> scenario_id,
                         std::optional<std::int64_t> project_id, const RowFn& fn);
// Every assignment on a project not ignored, of the scenario's employees when given, in id order.
// Columns: 0 id, 1 employee_id, 2 task_id, 3 allocation, 4 task name, 5 task_type, 6 start_date,
// 7 end_date, 8 estimated_pd, 9 epic_id, 10 epic name, 11 project id, 12 project name,
// 13 project color.
void each_utilization_row(db::Session& s, std::optional<std::int64_t> scenario_id, const RowFn& fn);
// Every assignment on a project of some scenario, in id order. Columns: 0 scenario_id,
// 1 employee_id, 2 allocation, 3 task start_date, 4 task end_date.
void each_portfolio_row(db::Session& s, const RowFn& fn);

// ---- writes ----

// A plain assignment without a plan weight.
void add(db::Session& s, std::int64_t task_id, std::int64_t employee_id, double allocation);
void set_allocation(db::Session& s, std::int64_t id, double allocation);

}  // namespace model::assignments
