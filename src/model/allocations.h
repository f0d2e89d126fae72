#pragma once
// Every statement on the project_allocations table (one row per project, employee, month and week;
// week 0 is the monthly row), as named reads and typed writes. The derived Plan lane lives in
// assignment_pd, issue actuals in issue_actual_pd, direct actuals in actual_pd − issue_actual_pd.
// Reads over a project, a scenario or a list of ids are one query each; the utilisation view
// streams its rows through a callback.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/projects.h"
#include "model/rows.h"

namespace db {
class Row;
class Session;
}  // namespace db

namespace model::allocations {

std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id);
// Every row of the scenario's projects, in id order.
std::vector<ProjectAllocation> of_scenario(db::Session& s, std::int64_t scenario_id);
// Whether any row with an employee still carries a manual Plan (planned_pd), from before the
// derived Plan existed.
bool any_legacy_planned(db::Session& s);
std::optional<ProjectAllocation> find_cell(db::Session& s, std::int64_t project_id, std::int64_t employee_id,
                                           std::int64_t year, std::int64_t month, std::int64_t week);

// ---- the Plan lane and the actuals of one project (monthly rows with an employee) ----

struct LaneCell {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  int year = 0;
  int month = 0;
  std::optional<double> assignment_pd;
  std::optional<double> actual_pd;
  std::optional<double> issue_actual_pd;
};
// In id order; assignment_pd is read, the actuals are not.
std::vector<LaneCell> plan_lane(db::Session& s, std::int64_t project_id);
// The same for the given employees only.
std::vector<LaneCell> plan_lane_of_employees(db::Session& s, std::int64_t project_id,
                                             const std::vector<std::int64_t>& employee_ids);
// In id order; the actuals are read, assignment_pd is not.
std::vector<LaneCell> actual_lane(db::Session& s, std::int64_t project_id);
// (actual_pd, issue_actual_pd) of one row; nullopt when it is gone.
std::optional<std::pair<std::optional<double>, std::optional<double>>> actuals_of(db::Session& s, std::int64_t id);

// A row of direct and issue actuals (nulls read as 0).
struct ActualRow {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  int year = 0;
  int month = 0;
  int week = 0;
  double actual_pd = 0.0;
  double issue_actual_pd = 0.0;
};
// The employee's rows with actual_pd above 0 in the months from..to (keys year × 100 + month,
// inclusive), of the scenario's projects and of the given projects when given; in id order.
// Every row of one employee on one project (weekly rows too), by year, month, week and id.
std::vector<ProjectAllocation> of_pair(db::Session& s, std::int64_t project_id, std::int64_t employee_id);
// The project's monthly rows (week 0) by employee id (rows without one first), year and month.
std::vector<ProjectAllocation> monthly_of_project(db::Session& s, std::int64_t project_id);

std::vector<ActualRow> actual_rows_of_employee(db::Session& s, std::int64_t employee_id, std::int64_t from,
                                               std::int64_t to, std::optional<std::int64_t> scenario_id,
                                               const std::vector<std::int64_t>& project_ids);

// A month of one employee on one project.
struct MonthFigure {
  std::int64_t employee_id = 0;
  int year = 0;
  int month = 0;
  double pd = 0.0;
};
// Rows with a legacy planned_pd above 0, by employee, year, month and week; pd is planned_pd.
std::vector<MonthFigure> legacy_planned(db::Session& s, std::int64_t project_id);
// The monthly rows of one employee on the project, no order; pd is assignment_pd.
std::vector<MonthFigure> plan_of_employee(db::Session& s, std::int64_t project_id, std::int64_t employee_id);

// ---- dashboards ----

// A row with an employee, with the employee's name, role and rate; of the projects, of the
// scenario's employees when given, in id order.
struct StaffRow {
  std::int64_t employee_id = 0;
  std::string name;
  std::optional<std::string> role;
  std::optional<double> daily_rate;
  int year = 0;
  int month = 0;
  std::optional<double> actual_pd;
  std::optional<double> assignment_pd;
  std::optional<double> preliminary_pd;
};
std::vector<StaffRow> staff_rows(db::Session& s, const std::vector<std::int64_t>& project_ids,
                                 std::optional<std::int64_t> scenario_id);

// A row with its project's head, in id order.
struct ProjectRow {
  std::int64_t employee_id = 0;
  projects::Head project;
  int year = 0;
  int month = 0;
  std::optional<double> actual_pd;
  std::optional<double> assignment_pd;
};
// The employee's rows carrying any figure (actual, Plan or a preliminary value), of the
// scenario's projects when given.
std::vector<ProjectRow> project_rows_of_employee(db::Session& s, std::int64_t employee_id,
                                                 std::optional<std::int64_t> scenario_id);
// The employees' rows on projects not ignored, of the scenario's projects when given.
std::vector<ProjectRow> project_rows_of_employees(db::Session& s, const std::vector<std::int64_t>& employee_ids,
                                                  std::optional<std::int64_t> scenario_id);

// A row's figures with where it belongs, in id order.
struct Figures {
  std::int64_t project_id = 0;
  std::optional<std::int64_t> employee_id;
  int year = 0;
  int month = 0;
  std::optional<double> actual_pd;
  std::optional<double> assignment_pd;
};
// Every row of the projects not ignored, of the scenario's projects when given.
std::vector<Figures> of_active_projects(db::Session& s, std::optional<std::int64_t> scenario_id);
// Every row with an employee, of the scenario's projects when given.
std::vector<Figures> with_employee(db::Session& s, std::optional<std::int64_t> scenario_id);
// Every row of the projects.
std::vector<Figures> of_projects(db::Session& s, const std::vector<std::int64_t>& project_ids);

// Plan and Actual summed per project and employee (rows with a known employee), with the
// employee's daily rate; of a project (takes precedence), a scenario or everything.
struct EmployeeSums {
  std::int64_t project_id = 0;
  std::optional<double> assignment_pd;
  std::optional<double> actual_pd;
  std::optional<double> daily_rate;
};
std::vector<EmployeeSums> sums_by_project_and_employee(db::Session& s, std::optional<std::int64_t> scenario_id,
                                                       std::optional<std::int64_t> project_id);
// Actual PD summed per project, of a project (takes precedence), a scenario or everything.
std::vector<std::pair<std::int64_t, double>> actual_sums(db::Session& s, std::optional<std::int64_t> scenario_id,
                                                         std::optional<std::int64_t> project_id);
// The monthly Plan cells with an employee on projects not ignored, of the scenario's projects
// when given, with year × 12 + month in [first, last], of the given employees only when any are
// given; in id order.
std::vector<LaneCell> plan_cells(db::Session& s, std::optional<std::int64_t> scenario_id, std::int64_t first,
                                 std::int64_t last, const std::vector<std::int64_t>& employee_ids = {});

// Every row with a known employee on a project not ignored (of the scenario, its employees
// included, when given), by year, month, week and id. Columns: 0 employee_id, 1 project_id,
// 2 year, 3 month, 4 week, 5 actual_pd, 6 issue_actual_pd, 7 preliminary_pd, 8 assignment_pd,
// 9 project name, 10 project color.
// The monthly Plan cells (week 0) of the rows the utilization view lists: employee, year, month,
// Plan PD, ordered by employee, year, month, row id.
void each_plan_month_row(db::Session& s, std::optional<std::int64_t> scenario_id,
                         const std::function<void(std::int64_t, int, int, double)>& fn);
void each_utilization_row(db::Session& s, std::optional<std::int64_t> scenario_id,
                          const std::function<void(const db::Row&)>& fn);

// ---- writes ----

// A new monthly row holding only a Plan figure.
void insert_plan_cell(db::Session& s, std::int64_t project_id, std::int64_t employee_id, int year, int month,
                      double assignment_pd);
// A new monthly row holding only issue actuals (actual_pd equals issue_actual_pd).
void insert_issue_cell(db::Session& s, std::int64_t project_id, std::int64_t employee_id, int year, int month,
                       double issue_actual_pd);
void set_assignment_pd(db::Session& s, std::int64_t id, double value);
void set_actual_pd(db::Session& s, std::int64_t id, double value);
void set_issue_actual_pd(db::Session& s, std::int64_t id, double value);
void set_actuals(db::Session& s, std::int64_t id, double actual_pd, double issue_actual_pd);
// The employee's legacy planned_pd on the project set to 0, row by row.
void clear_legacy_planned(db::Session& s, std::int64_t project_id, std::int64_t employee_id);

// Every allocation row of the scenario's projects, in id order.
std::vector<ProjectAllocation> in_scenario(db::Session& s, std::int64_t scenario_id);
// Writes the four stored figures of the (project, employee, year, month, week) row, inserting
// the row when there is none yet; the derived lane of an existing row stays as it is.
void upsert_figures(db::Session& s, std::int64_t project_id, std::int64_t employee_id, std::int64_t year,
                    std::int64_t month, std::int64_t week, double planned_pd, double actual_pd, double issue_actual_pd,
                    std::optional<double> preliminary_pd);

}  // namespace model::allocations
