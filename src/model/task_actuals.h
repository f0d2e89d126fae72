#pragma once
// Every statement on the task_actuals table (booked Actual of a task for one employee and month,
// as imported from issue trackers), as named reads; reads over many tasks are one query.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "model/rows.h"

namespace db {
class Session;
}

namespace model::task_actuals {

struct Booked {
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  int year = 0;
  int month = 0;
  double pd = 0.0;
};
// The rows of the tasks, by year, month and row id.
std::vector<Booked> of_tasks(db::Session& s, const std::vector<std::int64_t>& task_ids);

struct CellSum {
  std::int64_t employee_id = 0;
  int year = 0;
  int month = 0;
  double pd = 0.0;  // unrounded
};
// The project's Actual summed per employee and month.
std::vector<CellSum> sums_by_cell_in_project(db::Session& s, std::int64_t project_id);

// Task id → its Actual summed (unrounded), over one project (takes precedence), one scenario or
// everything; tasks without rows are absent.
std::unordered_map<std::int64_t, double> sums_by_task(db::Session& s, std::optional<std::int64_t> scenario_id,
                                                      std::optional<std::int64_t> project_id);

// The rows of one employee on one task, by year, month and id.
std::vector<TaskActual> of_task_employee(db::Session& s, std::int64_t task_id, std::int64_t employee_id);
bool any_of_task(db::Session& s, std::int64_t task_id);
std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id);

// Every actual of the scenario's tasks, in id order.
std::vector<Booked> in_scenario(db::Session& s, std::int64_t scenario_id);
void add(db::Session& s, std::int64_t task_id, std::int64_t employee_id, int year, int month, double pd);

}  // namespace model::task_actuals
