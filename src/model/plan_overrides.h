#pragma once
// Every statement on the task_plan_overrides table (plan pins: a task's Plan for one employee and
// month fixed at a value), as named reads and typed writes; reads over many tasks are one query.
#include <cstdint>
#include <set>
#include <vector>

namespace db {
class Session;
}

namespace model::plan_overrides {

struct Pin {
  std::int64_t id = 0;
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  int year = 0;
  int month = 0;
  double pd = 0.0;
};
// In id order.
std::vector<Pin> of_tasks(db::Session& s, const std::vector<std::int64_t>& task_ids);
std::vector<Pin> in_project(db::Session& s, std::int64_t project_id);
std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id);

// Tasks among the ids with at least one pin.
std::set<std::int64_t> tasks_with_pins(db::Session& s, const std::vector<std::int64_t>& task_ids);
// Whether the task has a pin or an assignee with a plan weight: either takes it off the plain
// Plan derivation.
bool has_pins_or_weights(db::Session& s, std::int64_t task_id);
// Every task of the projects that has a pin or an assignee with a plan weight.
std::set<std::int64_t> tasks_with_pins_or_weights_in(db::Session& s, const std::vector<std::int64_t>& project_ids);

// ---- writes ----

void add(db::Session& s, std::int64_t task_id, std::int64_t employee_id, int year, int month, double pd);
void remove(db::Session& s, std::int64_t id);
// Every pin of the task, one row at a time in id order.
void remove_of_task(db::Session& s, std::int64_t task_id);

// Every pin of the scenario's tasks, in id order.
std::vector<Pin> in_scenario(db::Session& s, std::int64_t scenario_id);

}  // namespace model::plan_overrides
