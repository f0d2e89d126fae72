#pragma once
// Assignments of employees to tasks. Every write keeps the derived Plan lane in step in the same
// transaction: a plain task gets the difference of its contribution before and after, a task with
// plan weights or pins has its project recomputed. Takes the open session, never commits.
#include <cstdint>
#include <optional>
#include <vector>

#include "model/rows.h"
#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace planning {

struct AssignmentWrite {
  model::Assignment row;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
};

// By task when given (the scenario is then not looked at), else by the scenario of the task's
// project when given, else all; employee_id narrows either. In id order.
std::vector<model::Assignment> list_assignments(db::Session& s, std::optional<std::int64_t> task_id,
                                                std::optional<std::int64_t> scenario_id,
                                                std::optional<std::int64_t> employee_id);

// NotFound "Task not found" / "Employee not found"; BadRequest "Resource is in another scenario
// than the task's project"; Conflict "Employee is already assigned to this task".
AssignmentWrite create_assignment(db::Session& s, std::int64_t task_id, std::int64_t employee_id, double allocation);
// Puts another employee on the assignment (id, allocation and plan weight stay). NotFound "Not
// found" / "Employee not found"; BadRequest and Conflict as above.
AssignmentWrite replace_assignment(db::Session& s, std::int64_t assignment_id, std::int64_t employee_id);
// NotFound "Not found".
std::vector<scheduling::PlanPinCleared> delete_assignment(db::Session& s, std::int64_t assignment_id);

}  // namespace planning
