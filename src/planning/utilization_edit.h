#pragma once
// Typing into the utilisation view. A Plan edit pins the typed months of a task (or of every task
// behind a project row) and moves the task's estimate by exactly the change, so no other month and
// no co-assignee moves; an Actual edit writes the direct actuals of a project row or the issue
// actuals of a task row. Also the per-assignee Plan and Actual of one task.
//
// Refusals carry a stable code: core::Error whose payload is {"code", "message", ...}, raised before
// the first write. Takes the open session, never commits.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scheduling/effort.h"
#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace planning {

// Tolerance of the actual comparisons.
inline constexpr double kActualTolerance = 0.005;

struct EditMonth {
  int year = 0;
  unsigned month = 0;
};

// A typed cell: a task row when task_id is set, else the project row of the employee.
struct UtilizationEdit {
  std::int64_t project_id = 0;
  std::int64_t employee_id = 0;
  std::optional<std::int64_t> task_id;
  std::vector<EditMonth> months;  // distinct, in the order the view sent them
  double target_pd = 0.0;         // finite, not below 0
};

struct PlanEditResult {
  std::map<std::string, double> estimates;  // task id as text → its new estimate
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
};

struct PinResetResult {
  std::optional<double> estimated_pd;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
};

struct MonthActual {
  int year = 0;
  unsigned month = 0;
  double actual_pd = 0.0;
};

struct ActualEditResult {
  std::vector<MonthActual> months;
  std::optional<double> task_actual_pd;  // task rows only
};

struct AssigneePdRow {
  std::int64_t employee_id = 0;
  std::string employee_name;
  bool assigned = true;
  std::optional<double> allocation;
  std::optional<double> plan_pd;
  double actual_pd = 0.0;
  bool has_plan_pins = false;
};

struct AssigneePdView {
  std::int64_t task_id = 0;
  std::optional<double> estimated_pd;
  std::int64_t workdays = 0;
  std::vector<AssigneePdRow> assignees;  // current assignees by assignment, then former ones with actuals
};

struct AssigneePlan {
  std::int64_t employee_id = 0;
  double plan_pd = 0.0;
};
struct AssigneeActual {
  std::int64_t employee_id = 0;
  double actual_pd = 0.0;
};
struct AssigneePdUpdate {
  std::optional<std::vector<AssigneePlan>> plan;
  std::optional<std::vector<AssigneeActual>> actual;
};

struct AssigneePdWrite {
  AssigneePdView view;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
};

PlanEditResult edit_plan(db::Session& s, const UtilizationEdit& in);
PinResetResult reset_plan_overrides(db::Session& s, std::int64_t task_id, std::int64_t employee_id);
ActualEditResult edit_actual(db::Session& s, const UtilizationEdit& in);

AssigneePdView assignee_pd_view(db::Session& s, std::int64_t task_id);
AssigneePdWrite update_assignee_pd(db::Session& s, std::int64_t task_id, const AssigneePdUpdate& in);

// A task's issue actuals of one employee spread over [start, min(end, today)] by available
// workdays (plain workdays when none), the whole total on the start's month when the window has
// no workday; zero months left out. Unprocessable "issue_not_started" when the task starts after
// today and the total is not 0.
std::map<scheduling::effort::YearMonth, double> spread_issue_actual(db::Session& s, core::Date start, core::Date end,
                                                                    std::int64_t employee_id, double total,
                                                                    core::Date today);

}  // namespace planning
