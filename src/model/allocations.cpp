/*
 * Builds SQL over project allocations, runs it on the caller's session and turns the result rows
 * into plain structs. Where a filter is optional, the statement text and its list of bound values
 * grow side by side, and both must grow in the same order because plain ? marks bind by position.
 * Scope conditions go in after the fixed conditions and before ORDER BY or GROUP BY. Hand-written
 * reads pick columns by index, so a SELECT list and the code reading it must change together. The
 * two each_ functions step a prepared statement and call back per row, while the list reads
 * collect a vector first. Nothing is kept between calls; the session is the only shared state.
 */
#include "model/allocations.h"

#include "db/session.h"
#include "model/lists.h"

namespace model::allocations {

namespace {

using detail::and_in_scope;
using detail::placeholders;
using detail::values_of;

// The filter of the views over one project (takes precedence), one scenario or everything, on
// the project alias p.
struct Scope {
  // A condition that is true for any row, so the text after WHERE stays valid SQL when there is no
  // filter and GROUP BY can follow directly.
  std::string where = "1 = 1";
  // Holds one value per ? in where, in the same order; the default condition has none and needs an
  // empty list.
  std::vector<db::Value> params;
};
// The project is tested first, so with both ids given the scenario id is not looked at. The
// returned condition names the alias p, so a query using it must join projects under that alias.
Scope project_scope(std::optional<std::int64_t> scenario_id, std::optional<std::int64_t> project_id) {
  if (project_id) return {"p.id = ?", {db::Value(*project_id)}};
  if (scenario_id) return {"p.scenario_id = ?", {db::Value(*scenario_id)}};
  return {};
}

// Reads six neighbouring columns starting at index at: id, name, color, status, start_date,
// end_date. Callers must select them in that order without a gap; project_rows_of_employee has
// them at 0 and project_rows_of_employees at 5. The id and name are read as non-null, the other
// four may be null.
projects::Head head_at(const db::Row& r, std::size_t at) {
  return projects::Head{r.get<std::int64_t>(at),
                        r.get<std::string>(at + 1),
                        r.get<std::optional<std::string>>(at + 2),
                        r.get<std::optional<std::string>>(at + 3),
                        r.get<std::optional<std::string>>(at + 4),
                        r.get<std::optional<std::string>>(at + 5)};
}

// Expects the columns project_id, employee_id, year, month, actual_pd, assignment_pd in this
// order, which both figures_where and of_projects select. Null figures stay empty instead of
// becoming 0, and a row without an employee keeps an empty employee_id.
std::vector<Figures> figures(db::Session& s, const std::string& sql, std::span<const db::Value> params) {
  std::vector<Figures> out;
  for (const auto& r : s.query_values(sql, params))
    out.push_back(Figures{r.get<std::int64_t>(0), r.get<std::optional<std::int64_t>>(1), r.get<int>(2), r.get<int>(3),
                          r.get<std::optional<double>>(4), r.get<std::optional<double>>(5)});
  return out;
}

// Figures of the rows of projects meeting a condition, in row order.
std::vector<Figures> figures_where(db::Session& s, const char* condition, std::optional<std::int64_t> scenario_id) {
  // The aliases a and p are part of the contract with callers, whose condition text refers to
  // them.
  std::string sql =
      "SELECT a.project_id, a.employee_id, a.year, a.month, a.actual_pd, a.assignment_pd FROM project_allocations a "
      "JOIN projects p ON p.id = a.project_id WHERE ";
  // The condition is pasted in as SQL text, so it has to be a fixed literal without ? marks, as
  // params starts out empty.
  sql += condition;
  std::vector<db::Value> params;
  // The scope is added as a further condition, so it must come after the caller's condition and
  // before the ORDER BY below.
  and_in_scope(sql, params, scenario_id);
  return figures(s, sql + " ORDER BY a.id", params);
}

}  // namespace

// Allocations carry no scenario of their own; the scenario is reached through the project, hence
// the join.
std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id) {
  std::vector<std::int64_t> out;
  for (const auto& r : s.query("SELECT a.id FROM project_allocations a JOIN projects p ON p.id = a.project_id WHERE "
                               "p.scenario_id = ?1 ORDER BY a.id",
                               scenario_id))
    out.push_back(r.get<std::int64_t>(0));
  return out;
}

std::vector<ProjectAllocation> of_scenario(db::Session& s, std::int64_t scenario_id) {
  // The text handed to where() is the tail of a SELECT, so it can carry the ORDER BY as well as
  // the condition.
  return ProjectAllocation::mapping().where(
      s, "project_id IN (SELECT id FROM projects WHERE scenario_id = ?) ORDER BY id", scenario_id);
}

// Stops at the first hit through LIMIT 1, so it answers yes or no without counting. A null or zero
// planned_pd does not satisfy the comparison and does not count as legacy Plan.
bool any_legacy_planned(db::Session& s) {
  return s.query_one("SELECT 1 FROM project_allocations WHERE planned_pd > 0 AND employee_id IS NOT NULL LIMIT 1")
      .has_value();
}

// Pass week 0 for the monthly row. The ON CONFLICT clause in upsert_figures relies on these five
// columns being unique together, so at most one row can match and taking the front loses nothing.
std::optional<ProjectAllocation> find_cell(db::Session& s, std::int64_t project_id, std::int64_t employee_id,
                                           std::int64_t year, std::int64_t month, std::int64_t week) {
  auto rows = ProjectAllocation::mapping().where(
      s, "project_id = ? AND employee_id = ? AND year = ? AND month = ? AND week = ?", project_id, employee_id, year,
      month, week);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

// Reads monthly rows with an employee; weekly rows and rows without an employee are filtered out
// in SQL. In the returned cells an empty actual_pd means it was not read, not that the stored
// value is null.
std::vector<LaneCell> plan_lane(db::Session& s, std::int64_t project_id) {
  std::vector<LaneCell> out;
  for (const auto& r : s.query("SELECT id, employee_id, year, month, assignment_pd FROM project_allocations "
                               "WHERE project_id = ? AND week = 0 AND employee_id IS NOT NULL ORDER BY id",
                               project_id)) {
    LaneCell c;
    c.id = r.get<std::int64_t>(0);
    c.employee_id = r.get<std::int64_t>(1);
    c.year = r.get<int>(2);
    c.month = r.get<int>(3);
    // Stays optional so that a null Plan can be told from a Plan of 0.
    c.assignment_pd = r.get<std::optional<double>>(4);
    out.push_back(c);
  }
  return out;
}

std::vector<LaneCell> plan_lane_of_employees(db::Session& s, std::int64_t project_id,
                                             const std::vector<std::int64_t>& employee_ids) {
  std::vector<LaneCell> out;
  // An empty list means no employees and gives no cells. plan_cells treats an empty list the other
  // way round, as no filter.
  if (employee_ids.empty()) return out;
  // The project id goes first because its ? stands before the IN list in the statement.
  std::vector<db::Value> params{db::Value(project_id)};
  for (auto id : employee_ids) params.emplace_back(id);
  for (const auto& r : s.query_values("SELECT id, employee_id, year, month, assignment_pd FROM project_allocations "
                                      "WHERE project_id = ? AND week = 0 AND employee_id IN (" +
                                          placeholders(employee_ids.size()) + ") ORDER BY id",
                                      params)) {
    LaneCell c;
    c.id = r.get<std::int64_t>(0);
    c.employee_id = r.get<std::int64_t>(1);
    c.year = r.get<int>(2);
    c.month = r.get<int>(3);
    c.assignment_pd = r.get<std::optional<double>>(4);
    out.push_back(c);
  }
  return out;
}

// The counterpart of plan_lane over the same rows: here the two actuals are filled and an empty
// assignment_pd just means it was not read.
std::vector<LaneCell> actual_lane(db::Session& s, std::int64_t project_id) {
  std::vector<LaneCell> out;
  for (const auto& r : s.query("SELECT id, employee_id, year, month, actual_pd, issue_actual_pd FROM "
                               "project_allocations WHERE project_id = ? AND week = 0 AND employee_id IS NOT NULL "
                               "ORDER BY id",
                               project_id)) {
    LaneCell c;
    c.id = r.get<std::int64_t>(0);
    c.employee_id = r.get<std::int64_t>(1);
    c.year = r.get<int>(2);
    c.month = r.get<int>(3);
    c.actual_pd = r.get<std::optional<double>>(4);
    c.issue_actual_pd = r.get<std::optional<double>>(5);
    out.push_back(c);
  }
  return out;
}

// The two levels of optional differ in meaning: an empty outer value says there is no row with
// this id, an empty inner value says the row exists but that figure is null.
std::optional<std::pair<std::optional<double>, std::optional<double>>> actuals_of(db::Session& s, std::int64_t id) {
  auto row = s.query_one("SELECT actual_pd, issue_actual_pd FROM project_allocations WHERE id = ?", id);
  if (!row) return std::nullopt;
  return std::make_pair(row->get<std::optional<double>>(0), row->get<std::optional<double>>(1));
}

// Month keys compare correctly as plain numbers because the month stays below 100: from 202311 to
// 202402 takes in 202311, 202312, 202401 and 202402. There is no filter on week, so weekly and
// monthly rows both come back and week tells them apart.
std::vector<ActualRow> actual_rows_of_employee(db::Session& s, std::int64_t employee_id, std::int64_t from,
                                               std::int64_t to, std::optional<std::int64_t> scenario_id,
                                               const std::vector<std::int64_t>& project_ids) {
  std::string sql =
      "SELECT a.id, a.project_id, a.year, a.month, a.week, a.actual_pd, a.issue_actual_pd FROM project_allocations a "
      "JOIN projects p ON p.id = a.project_id WHERE a.employee_id = ? AND a.actual_pd > 0 "
      "AND (a.year * 100 + a.month) BETWEEN ? AND ?";
  // The order follows the ? marks above: employee, from, to. Values for the scope are added behind
  // them by the next call.
  std::vector<db::Value> params{db::Value(employee_id), db::Value(from), db::Value(to)};
  and_in_scope(sql, params, scenario_id, project_ids);
  sql += " ORDER BY a.id";
  std::vector<ActualRow> out;
  for (const auto& r : s.query_values(sql, params))
    out.push_back(ActualRow{r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<int>(2), r.get<int>(3), r.get<int>(4),
                            r.get<std::optional<double>>(5).value_or(0.0),
                            r.get<std::optional<double>>(6).value_or(0.0)});
  return out;
}

// Sorting by week within the month puts the monthly row, week 0, ahead of that month's weekly
// rows.
std::vector<ProjectAllocation> of_pair(db::Session& s, std::int64_t project_id, std::int64_t employee_id) {
  return ProjectAllocation::mapping().where(s, "project_id = ? AND employee_id = ? ORDER BY year, month, week, id",
                                            project_id, employee_id);
}

// Unlike plan_lane, this keeps rows without an employee and returns whole mapped rows.
std::vector<ProjectAllocation> monthly_of_project(db::Session& s, std::int64_t project_id) {
  return ProjectAllocation::mapping().where(s, "project_id = ? AND week = 0 ORDER BY employee_id, year, month, id",
                                            project_id);
}

// Week is used for sorting but not returned or summed. If weeks 1 and 2 of a month hold 2 and 3
// PD, the result has two entries for that month, and a caller wanting 5 has to add them up.
std::vector<MonthFigure> legacy_planned(db::Session& s, std::int64_t project_id) {
  std::vector<MonthFigure> out;
  for (const auto& r :
       s.query("SELECT employee_id, year, month, planned_pd FROM project_allocations WHERE project_id = ? "
               "AND employee_id IS NOT NULL AND planned_pd > 0 ORDER BY employee_id, year, month, week",
               project_id))
    out.push_back(MonthFigure{r.get<std::int64_t>(0), r.get<int>(1), r.get<int>(2), r.get<double>(3)});
  return out;
}

// The query does not select the employee, so the id in the result is copied from the argument.
std::vector<MonthFigure> plan_of_employee(db::Session& s, std::int64_t project_id, std::int64_t employee_id) {
  std::vector<MonthFigure> out;
  for (const auto& r : s.query("SELECT year, month, assignment_pd FROM project_allocations WHERE project_id = ? "
                               "AND employee_id = ? AND week = 0",
                               project_id, employee_id))
    out.push_back(MonthFigure{employee_id, r.get<int>(0), r.get<int>(1), r.get<double>(2)});
  return out;
}

std::vector<StaffRow> staff_rows(db::Session& s, const std::vector<std::int64_t>& project_ids,
                                 std::optional<std::int64_t> scenario_id) {
  std::vector<StaffRow> out;
  // No projects means no rows; the query is not run.
  if (project_ids.empty()) return out;
  std::string sql =
      "SELECT a.employee_id, e.name, e.role, e.daily_rate, a.year, a.month, a.actual_pd, a.assignment_pd, "
      "a.preliminary_pd FROM project_allocations a JOIN employees e ON e.id = a.employee_id WHERE a.project_id IN (" +
      placeholders(project_ids.size()) + ")";
  auto params = values_of(project_ids);
  // The scenario is tested on the employee, not on the project as in the other scoped reads, so
  // the projects in the list are taken as given. Its value goes after the project ids, matching
  // the place of its ? in the text.
  if (scenario_id) {
    sql += " AND e.scenario_id = ?";
    params.emplace_back(*scenario_id);
  }
  sql += " ORDER BY a.id";
  for (const auto& r : s.query_values(sql, params))
    out.push_back(StaffRow{r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::optional<std::string>>(2),
                           r.get<std::optional<double>>(3), r.get<int>(4), r.get<int>(5),
                           r.get<std::optional<double>>(6), r.get<std::optional<double>>(7),
                           r.get<std::optional<double>>(8)});
  return out;
}

std::vector<ProjectRow> project_rows_of_employee(db::Session& s, std::int64_t employee_id,
                                                 std::optional<std::int64_t> scenario_id) {
  // Drops rows whose actual and Plan are both null or 0 while the preliminary value is null. A
  // preliminary value of 0 is not null, so such a row is kept: (0, null, 0) stays and (0, null,
  // null) goes. Ignored projects are included here, while project_rows_of_employees leaves them
  // out.
  std::string sql =
      "SELECT p.id, p.name, p.color, p.status, p.start_date, p.end_date, a.year, a.month, a.actual_pd, "
      "a.assignment_pd FROM project_allocations a JOIN projects p ON p.id = a.project_id WHERE a.employee_id = ? "
      "AND NOT (COALESCE(a.actual_pd, 0) = 0 AND COALESCE(a.assignment_pd, 0) = 0 AND a.preliminary_pd IS NULL)";
  std::vector<db::Value> params{db::Value(employee_id)};
  and_in_scope(sql, params, scenario_id);
  sql += " ORDER BY a.id";
  std::vector<ProjectRow> out;
  for (const auto& r : s.query_values(sql, params))
    out.push_back(ProjectRow{employee_id, head_at(r, 0), r.get<int>(6), r.get<int>(7), r.get<std::optional<double>>(8),
                             r.get<std::optional<double>>(9)});
  return out;
}

// Rows without any figure are returned too, as there is no test on the values. The employee comes
// from the row because several can be asked for at once.
std::vector<ProjectRow> project_rows_of_employees(db::Session& s, const std::vector<std::int64_t>& employee_ids,
                                                  std::optional<std::int64_t> scenario_id) {
  std::vector<ProjectRow> out;
  if (employee_ids.empty()) return out;
  auto params = values_of(employee_ids);
  std::string sql =
      "SELECT a.employee_id, a.year, a.month, a.actual_pd, a.assignment_pd, p.id, p.name, p.color, p.status, "
      "p.start_date, p.end_date FROM project_allocations a JOIN projects p ON p.id = a.project_id WHERE "
      "p.ignored = 0 AND a.employee_id IN (" +
      placeholders(params.size()) + ")";
  // Must run after the IN list is complete, since the employee ids already in params belong to the
  // earlier ? marks.
  and_in_scope(sql, params, scenario_id);
  sql += " ORDER BY a.id";
  for (const auto& r : s.query_values(sql, params))
    out.push_back(ProjectRow{r.get<std::int64_t>(0), head_at(r, 5), r.get<int>(1), r.get<int>(2),
                             r.get<std::optional<double>>(3), r.get<std::optional<double>>(4)});
  return out;
}

// Tests the project alone, so rows without an employee are included and arrive with an empty
// employee_id.
std::vector<Figures> of_active_projects(db::Session& s, std::optional<std::int64_t> scenario_id) {
  return figures_where(s, "p.ignored = 0", scenario_id);
}

// Tests the employee alone, so rows of ignored projects are included.
std::vector<Figures> with_employee(db::Session& s, std::optional<std::int64_t> scenario_id) {
  return figures_where(s, "a.employee_id IS NOT NULL", scenario_id);
}

// Needs no join because it filters on the allocation's own project_id, and so ignored projects
// count if their id is given. The column order must match what figures reads.
std::vector<Figures> of_projects(db::Session& s, const std::vector<std::int64_t>& project_ids) {
  if (project_ids.empty()) return {};
  auto params = values_of(project_ids);
  return figures(s,
                 "SELECT project_id, employee_id, year, month, actual_pd, assignment_pd FROM project_allocations WHERE "
                 "project_id IN (" +
                     placeholders(params.size()) + ") ORDER BY id",
                 params);
}

// Gives one entry per pair of project and employee, so a project can appear several times; the
// employee id itself is not returned. The join to employees drops rows without one. daily_rate
// needs no aggregate because it is the same throughout an employee's group.
std::vector<EmployeeSums> sums_by_project_and_employee(db::Session& s, std::optional<std::int64_t> scenario_id,
                                                       std::optional<std::int64_t> project_id) {
  auto scope = project_scope(scenario_id, project_id);
  std::vector<EmployeeSums> out;
  for (const auto& r :
       s.query_values("SELECT pa.project_id, SUM(pa.assignment_pd), SUM(COALESCE(pa.actual_pd, 0)), e.daily_rate "
                      "FROM project_allocations pa JOIN employees e ON e.id = pa.employee_id JOIN projects p ON p.id = "
                      "pa.project_id WHERE " +
                          scope.where + " GROUP BY pa.project_id, pa.employee_id",
                      scope.params))
    out.push_back(EmployeeSums{r.get<std::int64_t>(0), r.get<std::optional<double>>(1), r.get<std::optional<double>>(2),
                               r.get<std::optional<double>>(3)});
  return out;
}

// There is no join to employees, so hours booked without an employee count here but not in
// sums_by_project_and_employee: 3 PD with an employee and 1 PD without give 4 here and 3 there. A
// project without allocation rows has no entry, not an entry of 0.
std::vector<std::pair<std::int64_t, double>> actual_sums(db::Session& s, std::optional<std::int64_t> scenario_id,
                                                         std::optional<std::int64_t> project_id) {
  auto scope = project_scope(scenario_id, project_id);
  std::vector<std::pair<std::int64_t, double>> out;
  for (const auto& r : s.query_values("SELECT pa.project_id, SUM(COALESCE(pa.actual_pd, 0)) FROM project_allocations "
                                      "pa JOIN projects p ON p.id = pa.project_id WHERE " +
                                          scope.where + " GROUP BY pa.project_id",
                                      scope.params))
    out.emplace_back(r.get<std::int64_t>(0), r.get<double>(1));
  return out;
}

// Months are numbered year × 12 + month, which makes neighbouring months differ by 1 across a year
// end: December 2023 is 24288 and January 2024 is 24289. The year × 100 + month keys of
// actual_rows_of_employee are a different scale and must not be passed here.
std::vector<LaneCell> plan_cells(db::Session& s, std::optional<std::int64_t> scenario_id, std::int64_t first,
                                 std::int64_t last, const std::vector<std::int64_t>& employee_ids) {
  std::string sql =
      "SELECT pa.employee_id, pa.year, pa.month, pa.assignment_pd FROM project_allocations pa JOIN projects p ON "
      "p.id = pa.project_id WHERE pa.week = 0 AND pa.employee_id IS NOT NULL AND p.ignored = 0 AND "
      "(pa.year * 12 + pa.month) BETWEEN ? AND ?";
  std::vector<db::Value> params{db::Value(first), db::Value(last)};
  // Without employees the condition is left out altogether, so the result covers every employee.
  if (!employee_ids.empty()) {
    sql += " AND pa.employee_id IN (";
    for (std::size_t i = 0; i < employee_ids.size(); ++i) {
      // The comma goes before each mark but the first, so three ids give ?,?,? with no trailing
      // comma. Text and value are added in the same pass, which keeps their counts equal.
      sql += i ? ",?" : "?";
      params.emplace_back(employee_ids[i]);
    }
    sql += ')';
  }
  and_in_scope(sql, params, scenario_id);
  sql += " ORDER BY pa.id";
  std::vector<LaneCell> out;
  for (const auto& r : s.query_values(sql, params)) {
    // The id is not selected, so it stays 0 in these cells and cannot be used with the set_
    // functions.
    LaneCell c;
    c.employee_id = r.get<std::int64_t>(0);
    c.year = r.get<int>(1);
    c.month = r.get<int>(2);
    c.assignment_pd = r.get<std::optional<double>>(3);
    out.push_back(c);
  }
  return out;
}

// Rows are handed over one by one while the statement is open, without building a list. Several
// projects can give the same employee and month, and these rows are passed separately, next to
// each other thanks to the ordering, so the callback does the adding.
void each_plan_month_row(db::Session& s, std::optional<std::int64_t> scenario_id,
                         const std::function<void(std::int64_t, int, int, double)>& fn) {
  auto st = s.prepare(
      "SELECT pa.employee_id, pa.year, pa.month, pa.assignment_pd FROM project_allocations pa JOIN projects p ON p.id = "
      "pa.project_id JOIN employees e ON e.id = pa.employee_id WHERE p.ignored = 0 AND (pa.week IS NULL OR pa.week = 0)" +
      std::string(scenario_id ? " AND p.scenario_id = ? AND e.scenario_id = p.scenario_id" : "") +
      " ORDER BY pa.employee_id, pa.year, pa.month, pa.id");
  // One value is enough for both scenario conditions because the second compares the employee's
  // scenario with the project's. Bind positions start at 1, column positions at 0.
  if (scenario_id) st.bind(1, db::Value(*scenario_id));
  while (st.step()) {
    // A null Plan is passed on as 0.0, as the callback takes a plain double.
    const db::Value pd = st.column(3);
    fn(st.column_int(0).value_or(0), static_cast<int>(st.column_int(1).value_or(0)),
       static_cast<int>(st.column_int(2).value_or(0)), pd.is_null() ? 0.0 : pd.as_double());
  }
}

// The callback reads columns by position, so the SELECT order is a contract with its callers; add
// new columns at the end. Weekly rows are included and nulls are passed through untouched.
void each_utilization_row(db::Session& s, std::optional<std::int64_t> scenario_id,
                          const std::function<void(const db::Row&)>& fn) {
  std::vector<db::Value> params;
  // Filled under the same test that adds the ? to the statement, so the number of values and marks
  // agrees in both cases.
  if (scenario_id) params.emplace_back(*scenario_id);
  auto st = s.prepare(
      "SELECT pa.employee_id, pa.project_id, pa.year, pa.month, pa.week, pa.actual_pd, pa.issue_actual_pd, "
      "pa.preliminary_pd, pa.assignment_pd, p.name, p.color FROM project_allocations pa JOIN projects p ON p.id = "
      "pa.project_id JOIN employees e ON e.id = pa.employee_id WHERE p.ignored = 0" +
      std::string(scenario_id ? " AND p.scenario_id = ? AND e.scenario_id = p.scenario_id" : "") +
      " ORDER BY pa.year, pa.month, pa.week, pa.id");
  st.bind_all(params);
  while (st.step()) fn(st.row());
}

// A plain INSERT with no conflict handling, so the cell must not exist yet; for an existing row
// use set_assignment_pd. The other figures are written as 0, except preliminary_pd, which is not
// set.
void insert_plan_cell(db::Session& s, std::int64_t project_id, std::int64_t employee_id, int year, int month,
                      double assignment_pd) {
  s.exec(
      "INSERT INTO project_allocations (project_id, employee_id, year, month, week, planned_pd, actual_pd, "
      "assignment_pd, issue_actual_pd) VALUES (?, ?, ?, ?, 0, 0.0, 0.0, ?, 0.0)",
      project_id, employee_id, year, month, assignment_pd);
}

void insert_issue_cell(db::Session& s, std::int64_t project_id, std::int64_t employee_id, int year, int month,
                       double issue_actual_pd) {
  // The same value is bound twice, to actual_pd and to issue_actual_pd. Direct actuals are the
  // difference of the two, so a new cell with 4.5 issue PD has 4.5 − 4.5 = 0 direct PD.
  s.exec(
      "INSERT INTO project_allocations (project_id, employee_id, year, month, week, planned_pd, actual_pd, "
      "assignment_pd, issue_actual_pd) VALUES (?, ?, ?, ?, 0, 0.0, ?, 0.0, ?)",
      project_id, employee_id, year, month, issue_actual_pd, issue_actual_pd);
}

// Touches the derived Plan and nothing else in the row. As with the other set_ functions, an id
// that matches no row changes nothing.
void set_assignment_pd(db::Session& s, std::int64_t id, double value) {
  s.exec("UPDATE project_allocations SET assignment_pd = ? WHERE id = ?", value, id);
}

// actual_pd is the total including issue actuals, so a change here moves the direct part: with 2
// issue PD, raising the total from 5 to 6 raises direct from 3 to 4.
void set_actual_pd(db::Session& s, std::int64_t id, double value) {
  s.exec("UPDATE project_allocations SET actual_pd = ? WHERE id = ?", value, id);
}

// Leaves the total alone, so the direct part shrinks as this grows: with a total of 5, going from
// 2 to 4 issue PD takes direct from 3 to 1. Use set_actuals when the total has to move as well.
void set_issue_actual_pd(db::Session& s, std::int64_t id, double value) {
  s.exec("UPDATE project_allocations SET issue_actual_pd = ? WHERE id = ?", value, id);
}

// Writes both figures in one statement, so no reader sees a new total next to an old issue part.
// To keep direct actuals unchanged, the caller has to shift both by the same amount.
void set_actuals(db::Session& s, std::int64_t id, double actual_pd, double issue_actual_pd) {
  s.exec("UPDATE project_allocations SET actual_pd = ?, issue_actual_pd = ? WHERE id = ?", actual_pd, issue_actual_pd,
         id);
}

// Covers weekly and monthly rows alike. Rows that are null or already 0 are not selected, so nulls
// stay null and a second call finds nothing to update.
void clear_legacy_planned(db::Session& s, std::int64_t project_id, std::int64_t employee_id) {
  for (const auto& r : s.query("SELECT id FROM project_allocations WHERE project_id = ? AND employee_id = ? AND "
                               "planned_pd IS NOT NULL AND planned_pd != 0 ORDER BY id",
                               project_id, employee_id))
    s.exec("UPDATE project_allocations SET planned_pd = 0.0 WHERE id = ?", r.get<std::int64_t>(0));
}

std::vector<ProjectAllocation> in_scenario(db::Session& s, std::int64_t scenario_id) {
  return ProjectAllocation::mapping().where(s, "project_id IN (SELECT id FROM projects WHERE scenario_id = ?)",
                                            scenario_id);
}

// Relies on a unique key over the five columns named in ON CONFLICT. In the update, excluded
// stands for the row that was about to be inserted, so the new figures replace the old ones and
// are not added to them. assignment_pd is missing from both parts on purpose of the split: adding
// it to the update would overwrite the derived Plan.
void upsert_figures(db::Session& s, std::int64_t project_id, std::int64_t employee_id, std::int64_t year,
                    std::int64_t month, std::int64_t week, double planned_pd, double actual_pd, double issue_actual_pd,
                    std::optional<double> preliminary_pd) {
  s.exec(
      "INSERT INTO project_allocations (project_id, employee_id, year, month, week, planned_pd, actual_pd, "
      "issue_actual_pd, preliminary_pd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT (project_id, employee_id, year, month, week) DO UPDATE SET planned_pd = excluded.planned_pd, "
      "actual_pd = excluded.actual_pd, issue_actual_pd = excluded.issue_actual_pd, "
      "preliminary_pd = excluded.preliminary_pd",
      project_id, employee_id, year, month, week, planned_pd, actual_pd, issue_actual_pd, preliminary_pd);
}

}  // namespace model::allocations
