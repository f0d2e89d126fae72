#pragma once
// Derivation of the planned effort ("Plan") per project, employee and month from tasks: the
// estimate of a task is split among its assignees and spread over its months in proportion to the
// workdays each assignee is present, honouring plan pins (a month fixed at a value) and plan
// weights (uneven splits). The stored lane (project_allocations.assignment_pd) is kept in step by
// an absolute recompute per project or by a delta for single plain tasks. Also here: the issue-
// actual roll-up into the same rows, the one writer of direct actuals, and the largest-remainder
// split every cent-exact division uses.
//
// The pure functions take the working week (calendar::workweek) as their only outside input; the
// database operations run in the caller's transaction and never commit.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "calendar/absences.h"
#include "core/date.h"
#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace scheduling::effort {

// Pin tolerance and the threshold below which a booking counts as zero.
inline constexpr double kPinTolerance = 0.005;
inline constexpr double kBookingZero = 1e-9;

// (employee id, year, month) → person-days.
using CellKey = std::tuple<std::int64_t, int, unsigned>;
using Contribution = std::map<CellKey, double>;
// A task's plan pins, (employee, year, month) → PD.
using PinMap = std::map<CellKey, double>;
// Employee id → plan_weight (nullopt: the assignee has no weight).
using Weights = std::map<std::int64_t, std::optional<double>>;
using Absences = calendar::IntervalMap;
using YearMonth = std::pair<int, unsigned>;

// Shares of total in whole cents in proportion to the weights; they sum to round(total, 2).
// Negative weights count as 0; when all are 0 every weight counts as 1; leftover cents go to the
// largest fractional remainders, the earlier index winning ties.
std::vector<double> largest_remainder(double total, const std::vector<double>& weights);

struct MonthWindow {
  core::Date start;
  core::Date end;
  long long workdays = 0;
};
// Splits [start, end] at month boundaries; each month that has a workday in the range comes with its clipped sub-range.
std::map<YearMonth, MonthWindow> in_range_months(core::Date start, core::Date end);

// ---- pure derivation ----

// The plain kernel: even split, spread by available workdays (absences lower the employee's own
// figure and move nothing elsewhere). Empty without estimate, employee or date.
Contribution contribution_for_range(std::optional<core::Date> start, std::optional<core::Date> end,
                                    std::optional<double> estimate, const std::vector<std::int64_t>& employees,
                                    const Absences& absences);

// Employee → share of the estimate under the weighted split; nullopt when the split is even (no
// weight given, weights summing to 0 or less, no estimate or no assignee).
std::optional<std::map<std::int64_t, double>> assignee_shares(std::optional<double> estimate,
                                                              const std::vector<std::int64_t>& employees,
                                                              const Weights& weights);

// The pins the derivation honours (a subset of pins); the rest are stale.
PinMap effective_plan_pins(core::Date start, core::Date end, std::optional<double> estimate,
                           const std::vector<std::int64_t>& employees, const PinMap& pins, const Weights& weights);

// The pooled rate ρ: PD per absence-free unpinned workday, given the effective pins of an evenly
// split task (0 when no workday is unpinned).
double plan_rate(core::Date start, core::Date end, std::optional<double> estimate,
                 const std::vector<std::int64_t>& employees, const PinMap& effective_pins);
// The per-employee rates ρ_e of a weighted task, given its effective pins.
std::map<std::int64_t, double> weighted_plan_rates(core::Date start, core::Date end,
                                                   const std::map<std::int64_t, double>& shares,
                                                   const std::vector<std::int64_t>& employees,
                                                   const PinMap& effective_pins);

// The full derivation of one task; every live reader of Plan calls this with the task's pins and
// weights so it agrees with the stored lane.
Contribution task_contribution(std::optional<core::Date> start, std::optional<core::Date> end,
                               std::optional<double> estimate, const std::vector<std::int64_t>& employees,
                               const Absences& absences, const PinMap& pins, const Weights& weights);

// A task with what the derivation needs; employees in assignment id order.
struct TaskInput {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::optional<core::Date> start;
  std::optional<core::Date> end;
  std::optional<double> estimate;
  std::vector<std::int64_t> employees;
  Weights weights;
};

// Employee → live Plan over the tasks (cells summed per employee and month, then per employee).
std::map<std::int64_t, double> epic_assignment_pd_by_employee(const std::vector<TaskInput>& tasks,
                                                              const Absences& absences,
                                                              const std::map<std::int64_t, PinMap>& pins_by_task);

// ---- database operations (no commit) ----

// Tasks by id with their assignees (assignment id order) and weights; unknown ids are left out.
std::vector<TaskInput> load_task_inputs(db::Session& s, const std::vector<std::int64_t>& task_ids);

// A task over a date range with an estimate (a range it had or will have).
struct TaskRange {
  std::int64_t task_id = 0;
  core::Date start;
  core::Date end;
  std::optional<double> estimate;
};
// The plain kernel's contribution of each range with the task's current assignees and their
// absences, in the given order; empty for an unknown task. One read of assignees and absences.
std::vector<Contribution> range_contributions(db::Session& s, const std::vector<TaskRange>& ranges);
// The plain kernel for one employee, with their absences.
Contribution employee_spread(db::Session& s, core::Date start, core::Date end, double estimate,
                             std::int64_t employee_id);
// Live Plan per employee over the given tasks, reading their pins, weights and absences.
std::map<std::int64_t, double> live_plan_by_employee(db::Session& s, const std::vector<std::int64_t>& task_ids);

std::map<std::int64_t, PinMap> plan_override_map(db::Session& s, const std::vector<std::int64_t>& task_ids);
bool task_has_plan_overrides(db::Session& s, std::int64_t task_id);
std::set<std::int64_t> tasks_with_plan_overrides(db::Session& s, const std::vector<std::int64_t>& task_ids);
std::set<std::int64_t> tasks_with_plan_weights(db::Session& s, const std::vector<std::int64_t>& task_ids);

// Absolute and idempotent: brings the project's assignment_pd in line with its tasks, deleting
// stale pins; writes only the cells that change. Entries sorted by task, employee and reason.
std::vector<PlanPinCleared> recompute_project_assignment_pd(db::Session& s, std::int64_t project_id);

// The Plan the tasks contribute as stored (their effective pins, weights and absences), read
// before a write that changes only their estimates, weights or pins.
Contribution tasks_contribution(db::Session& s, const std::vector<std::int64_t>& task_ids);
// After such a write to tasks of one project: deletes their stale pins and moves the stored lane
// by what they contribute now minus before. The lane, pins and entries are the absolute
// recompute's, without reading the rest of the project.
std::vector<PlanPinCleared> recompute_tasks_assignment_pd(db::Session& s, std::int64_t project_id,
                                                          const std::vector<std::int64_t>& task_ids,
                                                          const Contribution& before);

// Adds after − before to the project's stored lane (for tasks without pins and weights).
void apply_contribution_change(db::Session& s, std::int64_t project_id, const Contribution& before,
                               const Contribution& after);

// Deletes the employees and recomputes every project of their assigned tasks (ascending id).
std::vector<PlanPinCleared> delete_employees_and_recompute(db::Session& s,
                                                           const std::vector<std::int64_t>& employee_ids);

// ---- actuals ----

// The direct part of a row's actuals: actual_pd − issue_actual_pd, never below 0.
double direct_actual(std::optional<double> actual_pd, double issue_actual_pd);
// The one writer of an existing row's direct actuals: actual_pd := round(value + issue part, 4),
// written only when it differs. Returns the new actual_pd.
double set_direct_actual(db::Session& s, std::int64_t allocation_row_id, double value);
// Absolute and idempotent: issue_actual_pd of the project's monthly rows := the sum of its tasks'
// issue actuals, keeping each row's direct part.
void recompute_project_issue_actuals(db::Session& s, std::int64_t project_id);

}  // namespace scheduling::effort
