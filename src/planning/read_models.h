#pragma once
// The read side of the three main views (Gantt, utilisation, portfolio) and the money and
// capacity figures other views reuse. Nothing here writes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calendar/absences.h"
#include "core/date.h"
#include "core/json.h"

namespace db {
class Session;
}

namespace planning {

struct ProjectCosts {
  double plan_cost = 0.0;
  double ist_cost = 0.0;
};
// Priced Plan and Actual per project over the allocation rows with an employee; projects without
// rows are absent.
std::map<std::int64_t, ProjectCosts> costs_by_project(db::Session& s, std::optional<std::int64_t> scenario_id = {},
                                                      std::optional<std::int64_t> project_id = {});

struct PdTotals {
  double plan_pd = 0.0;
  double actual_pd = 0.0;
};
// Unrounded Plan and Actual PD over every allocation row of each project, summed in row id order.
std::map<std::int64_t, PdTotals> pd_totals_by_project(db::Session& s, const std::vector<std::int64_t>& project_ids);

// (workdays − absent workdays) × capacity / 100 over the inclusive range, not below 0; a null
// capacity counts as 100.
double capacity_pd(const calendar::IntervalMap& absences, std::int64_t employee_id, std::optional<double> capacity,
                   core::Date start, core::Date end);

struct FreeCapacityMonth {
  int year = 0;
  unsigned month = 0;
  double capacity_pd = 0.0;
  double plan_pd = 0.0;
  double free_pd = 0.0;
};
// Employee id → the calendar months touching [start, end] in order; of the given employees of
// the scenario only when any are given. Unrounded.
std::map<std::int64_t, std::vector<FreeCapacityMonth>> monthly_free_capacity(
    db::Session& s, std::optional<std::int64_t> scenario_id, core::Date start, core::Date end,
    const std::vector<std::int64_t>& only = {});

// The currency setting trimmed, or "€".
std::string get_currency(db::Session& s);

// The two large views come as JSON text, written out while they are built: a whole document
// tree of a real scenario weighs many times its text.
// The Gantt of a project (takes precedence), of a scenario, or of everything.
std::string build_gantt(db::Session& s, std::optional<std::int64_t> scenario_id,
                        std::optional<std::int64_t> project_id);
// One entry per employee of the scenario (all employees without one).
std::string build_utilization(db::Session& s, std::optional<std::int64_t> scenario_id);
// The entry of one employee of that view, as an object; empty when the view does not list them.
std::string build_utilization_of(db::Session& s, std::optional<std::int64_t> scenario_id, std::int64_t employee_id);
// One person's entry of the utilization view as plain rows, for readers that want figures rather
// than JSON text (the export). Members as in the view; projects, assignments and cells in its order.
struct UtilizationMonth {
  int year = 0, month = 0, week = 0;
  double actual_pd = 0.0;
  std::optional<double> preliminary_pd;
  double assignment_pd = 0.0;
};
struct UtilizationPlanCell {
  int year = 0, month = 0;
  double assignment_pd = 0.0;
  bool pinned = false;
};
struct UtilizationAssignment {
  std::int64_t assignment_id = 0;
  std::string task_name;
  std::optional<std::string> epic_name;
  std::vector<UtilizationPlanCell> plan;
};
struct UtilizationProject {
  std::int64_t project_id = 0;
  std::string project_name;
  std::vector<UtilizationAssignment> assignments;
  std::vector<UtilizationMonth> monthly_allocations;
};
struct UtilizationPerson {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> role;
  std::optional<double> capacity;
  std::vector<UtilizationProject> projects;
};
// The people of build_utilization, in its order, without writing any JSON. Without `plans` the
// people carry their lane rows only: no assignments and none of the derivation behind their cells.
std::vector<UtilizationPerson> utilization_people(db::Session& s, std::optional<std::int64_t> scenario_id,
                                                  bool plans = true);

// The heatmap's compact answer, a row per person keyed by employee id: name, role, capacity (%),
// the Plan PD of each month with Plan ([year, month, pd], the sums the view's week-0 cells give)
// and the absence ranges ([start, end]), the people in the utilization view's order:
// {"people": [{"employee_id", "name", "role", "capacity", "plan": [[y, m, pd]…], "absences": [[s, e]…]}]}
std::string build_heatmap(db::Session& s, std::optional<std::int64_t> scenario_id);
struct PortfolioProject {
  std::int64_t id = 0;
  std::string name;
  std::string status;  // "on_track" when none is stored
  std::optional<std::string> color;
};

struct PortfolioScenario {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::string description;  // "" when none
  std::int64_t employee_count = 0;
  std::int64_t project_count = 0;
  std::vector<PortfolioProject> projects;  // ignored ones too
  double total_pd = 0.0;    // calendar estimates of the assignments, 1 decimal
  double total_cost = 0.0;  // priced at the employee's effective rate, 2 decimals
};

// One summary per scenario, in id order.
std::vector<PortfolioScenario> build_portfolio(db::Session& s);

}  // namespace planning
