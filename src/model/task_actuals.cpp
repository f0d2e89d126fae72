/*
 * Reads and inserts booked Actual rows, either one by one or summed in SQL. A row is written with
 * a task id but no project or scenario, so reads by those go through tasks, and through projects
 * where needed, to reach the column they filter on. Every function runs at most one statement on
 * the session it is given, and none of them commits.
 */
#include "model/task_actuals.h"

#include <string>

#include "db/session.h"
#include "model/lists.h"

namespace model::task_actuals {

std::vector<Booked> of_tasks(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  std::vector<Booked> out;
  if (task_ids.empty()) return out;
  // The placeholder count comes from the same vector that is bound below, so the two cannot drift
  // apart: three ids give three placeholders and three values.
  auto params = detail::values_of(task_ids);
  auto st = s.prepare("SELECT task_id, employee_id, year, month, pd FROM task_actuals WHERE task_id IN (" +
                      detail::placeholders(params.size()) + ") ORDER BY year, month, id");
  st.bind_all(params);
  while (st.step()) {
    const auto& r = st.row();
    out.push_back(Booked{r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<int>(2), r.get<int>(3), r.get<double>(4)});
  }
  return out;
}

std::vector<CellSum> sums_by_cell_in_project(db::Session& s, std::int64_t project_id) {
  std::vector<CellSum> out;
  for (const auto& r : s.query("SELECT ta.employee_id, ta.year, ta.month, SUM(ta.pd) FROM task_actuals ta "
                               "JOIN tasks t ON t.id = ta.task_id WHERE t.project_id = ? "
                               "GROUP BY ta.employee_id, ta.year, ta.month",
                               project_id))
    out.push_back(CellSum{r.get<std::int64_t>(0), r.get<int>(1), r.get<int>(2), r.get<double>(3)});
  return out;
}

std::unordered_map<std::int64_t, double> sums_by_task(db::Session& s, std::optional<std::int64_t> scenario_id,
                                                      std::optional<std::int64_t> project_id) {
  // A condition that is true for every row keeps the text after WHERE valid when neither filter is
  // given; params then stays empty.
  std::string where = "1 = 1";
  std::vector<db::Value> params;
  // With project 7 and scenario 2 both given, only project 7 is bound and the scenario is not
  // checked. Each branch sets one placeholder and adds one value, and the two must stay paired.
  if (project_id) {
    where = "t.project_id = ?";
    params.emplace_back(*project_id);
  } else if (scenario_id) {
    where = "p.scenario_id = ?";
    params.emplace_back(*scenario_id);
  }
  std::unordered_map<std::int64_t, double> out;
  for (const auto& r : s.query_values("SELECT ta.task_id, SUM(ta.pd) FROM task_actuals ta JOIN tasks t ON t.id = "
                                      "ta.task_id JOIN projects p ON p.id = t.project_id WHERE " +
                                          where + " GROUP BY ta.task_id",
                                      params))
    out[r.get<std::int64_t>(0)] = r.get<double>(1);
  return out;
}

std::vector<TaskActual> of_task_employee(db::Session& s, std::int64_t task_id, std::int64_t employee_id) {
  return TaskActual::mapping().where(s, "task_id = ? AND employee_id = ? ORDER BY year, month, id", task_id,
                                     employee_id);
}

// LIMIT 1 lets the database stop at the first match, so the cost does not grow with the number of
// bookings.
bool any_of_task(db::Session& s, std::int64_t task_id) {
  return s.query_one("SELECT 1 FROM task_actuals WHERE task_id = ? LIMIT 1", task_id).has_value();
}

std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id) {
  std::vector<std::int64_t> out;
  for (const auto& r : s.query("SELECT o.id FROM task_actuals o JOIN tasks t ON t.id = o.task_id JOIN projects p ON "
                               "p.id = t.project_id WHERE p.scenario_id = ? ORDER BY o.id",
                               scenario_id))
    out.push_back(r.get<std::int64_t>(0));
  return out;
}

// Gives the same Booked shape as of_tasks, but filters in SQL, so the caller needs no list of task
// ids and no placeholder is spent per task.
std::vector<Booked> in_scenario(db::Session& s, std::int64_t scenario_id) {
  std::vector<Booked> out;
  auto st = s.prepare(
      "SELECT a.task_id, a.employee_id, a.year, a.month, a.pd FROM task_actuals a JOIN tasks t ON t.id = a.task_id "
      "WHERE t.project_id IN (SELECT id FROM projects WHERE scenario_id = ?) ORDER BY a.id");
  st.bind(1, db::Value(scenario_id));
  while (st.step()) {
    const auto& r = st.row();
    out.push_back(Booked{r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<int>(2), r.get<int>(3), r.get<double>(4)});
  }
  return out;
}

// A plain INSERT that neither looks for nor adds to an earlier booking of the same task, employee
// and month. The summing reads above add up whatever rows exist.
void add(db::Session& s, std::int64_t task_id, std::int64_t employee_id, int year, int month, double pd) {
  s.exec("INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (?, ?, ?, ?, ?)", task_id,
         employee_id, year, month, pd);
}

}  // namespace model::task_actuals
