/*
 * Builds the SQL for the assignments table and turns the rows into structs, id collections or
 * callback calls. Lookups by a list of task or employee ids return early on an empty list and
 * otherwise bind one parameter per id in a single query. Where a filter is optional, the SQL text
 * and the parameter list grow side by side, so the order of the question marks must stay the order
 * of the values. The streamed views share one helper that passes on each row as it is stepped,
 * without collecting them.
 */
#include "model/assignments.h"

#include "db/session.h"
#include "model/lists.h"
#include "model/vocab.h"

namespace model::assignments {

namespace {

using detail::and_in_scope;
using detail::placeholders;
using detail::values_of;

const Mapping<Assignment>& m() { return Assignment::mapping(); }

// The condition is spliced into the SQL as it stands, so it must be fixed text using the aliases a
// and t, with one question mark per entry of params.
std::vector<Assignee> assignees(db::Session& s, std::string_view where, std::span<const db::Value> params) {
  std::vector<Assignee> out;
  for (const auto& r : s.query_values("SELECT a.task_id, a.employee_id, a.plan_weight FROM assignments a "
                                      "JOIN tasks t ON t.id = a.task_id WHERE " +
                                          std::string(where) + " ORDER BY a.id",
                                      params))
    out.push_back(Assignee{r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<std::optional<double>>(2)});
  return out;
}

// The filter lands directly before "task_id IN", so it is either empty or ends in "AND ". It can't
// hold a question mark of its own, because only the ids are bound.
std::set<std::int64_t> distinct_tasks(db::Session& s, const char* filter, const std::vector<std::int64_t>& task_ids) {
  std::set<std::int64_t> out;
  if (task_ids.empty()) return out;
  auto params = values_of(task_ids);
  for (const auto& r : s.query_values(std::string("SELECT DISTINCT task_id FROM assignments WHERE ") + filter +
                                          "task_id IN (" + placeholders(params.size()) + ")",
                                      params))
    out.insert(r.get<std::int64_t>(0));
  return out;
}

// The callback runs while the statement is still open, between two steps. An exception thrown by
// it ends the loop and leaves the remaining rows unread.
void each(db::Session& s, const std::string& sql, std::span<const db::Value> params, const RowFn& fn) {
  auto st = s.prepare(sql);
  st.bind_all(params);
  while (st.step()) fn(st.row());
}

}  // namespace

// A task id wins over a scenario id: with task 7 and scenario 2 given, the scenario is not looked
// at. The employee condition narrows whichever choice was made.
std::vector<Assignment> list(db::Session& s, std::optional<std::int64_t> task_id,
                             std::optional<std::int64_t> scenario_id, std::optional<std::int64_t> employee_id) {
  std::string sql = "SELECT " + m().select_list("a") + " FROM assignments a";
  std::vector<db::Value> params;
  if (task_id) {
    sql += " WHERE a.task_id = ?";
    params.emplace_back(*task_id);
  } else if (scenario_id) {
    // An assignment reaches its scenario through its task's project, not through its employee.
    sql += " JOIN tasks t ON t.id = a.task_id JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = ?";
    params.emplace_back(*scenario_id);
  } else {
    // Keeps a WHERE in the text, so that the employee condition below can start with AND in every
    // case.
    sql += " WHERE 1 = 1";
  }
  if (employee_id) {
    sql += " AND a.employee_id = ?";
    params.emplace_back(*employee_id);
  }
  sql += " ORDER BY a.id";
  std::vector<Assignment> out;
  for (const auto& r : s.query_values(sql, params)) out.push_back(m().read(r));
  return out;
}

// Should several rows match the pair, the first one returned is used.
std::optional<Assignment> find(db::Session& s, std::int64_t task_id, std::int64_t employee_id) {
  auto rows = m().where(s, "task_id = ? AND employee_id = ?", task_id, employee_id);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

bool exists(db::Session& s, std::int64_t task_id, std::int64_t employee_id) {
  return s.query_one("SELECT 1 FROM assignments WHERE task_id = ? AND employee_id = ?", task_id, employee_id)
      .has_value();
}

// The employee need not be assigned to the task. A row with a null employee_id doesn't count,
// since the comparison with null is not true.
bool has_others(db::Session& s, std::int64_t task_id, std::int64_t employee_id) {
  return s.query_one("SELECT 1 FROM assignments WHERE task_id = ? AND employee_id != ? LIMIT 1", task_id, employee_id)
      .has_value();
}

std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id) {
  std::vector<std::int64_t> out;
  for (const auto& r : s.query("SELECT a.id FROM assignments a JOIN tasks t ON t.id = a.task_id JOIN projects p ON "
                               "p.id = t.project_id WHERE p.scenario_id = ?1 ORDER BY a.id",
                               scenario_id))
    out.push_back(r.get<std::int64_t>(0));
  return out;
}

// The task id is not selected but filled in from the argument.
std::vector<Assignee> assignees_of_task(db::Session& s, std::int64_t task_id) {
  std::vector<Assignee> out;
  for (const auto& r :
       s.query("SELECT employee_id, plan_weight FROM assignments WHERE task_id = ? ORDER BY id", task_id))
    out.push_back(Assignee{task_id, r.get<std::int64_t>(0), r.get<std::optional<double>>(1)});
  return out;
}

// Rows of different tasks can be interleaved, since the order is by assignment id; group them by
// task_id. A task without assignees yields no row.
std::vector<Assignee> assignees_of_tasks(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  if (task_ids.empty()) return {};
  auto params = values_of(task_ids);
  return assignees(s, "t.id IN (" + placeholders(params.size()) + ")", params);
}

std::vector<Assignee> assignees_in_project(db::Session& s, std::int64_t project_id) {
  // The span below only points at this value, so it has to be a local that outlives the call.
  const db::Value pid(project_id);
  return assignees(s, "t.project_id = ?", std::span<const db::Value>(&pid, 1));
}

// One pair per assignment, so a task id can repeat: a task 5 with the allocations 50 and null
// gives (5, 50) and (5, nullopt).
std::vector<std::pair<std::int64_t, std::optional<double>>> allocations_of_tasks(
    db::Session& s, const std::vector<std::int64_t>& task_ids) {
  std::vector<std::pair<std::int64_t, std::optional<double>>> out;
  if (task_ids.empty()) return out;
  auto params = values_of(task_ids);
  for (const auto& r : s.query_values("SELECT task_id, allocation FROM assignments WHERE task_id IN (" +
                                          placeholders(params.size()) + ") ORDER BY id",
                                      params))
    out.emplace_back(r.get<std::int64_t>(0), r.get<std::optional<double>>(1));
  return out;
}

// The inner join drops an assignment whose employee row does not exist.
std::vector<Staffing> staffing_of_tasks(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  std::vector<Staffing> out;
  if (task_ids.empty()) return out;
  auto params = values_of(task_ids);
  for (const auto& r : s.query_values(
           "SELECT a.task_id, a.employee_id, a.allocation, e.name, e.role FROM assignments a JOIN employees e "
           "ON e.id = a.employee_id WHERE a.task_id IN (" +
               placeholders(params.size()) + ") ORDER BY a.id",
           params))
    out.push_back(Staffing{r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<std::optional<double>>(2),
                           r.get<std::string>(3), r.get<std::optional<std::string>>(4)});
  return out;
}

std::set<std::int64_t> tasks_with_assignees(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  return distinct_tasks(s, "", task_ids);
}

// Only null counts as having no weight; a stored weight of 0 puts the task in the set.
std::set<std::int64_t> tasks_with_weights(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  return distinct_tasks(s, "plan_weight IS NOT NULL AND ", task_ids);
}

// An employee with several tasks in one project would repeat its id, hence the DISTINCT.
std::vector<std::int64_t> projects_of_employees(db::Session& s, const std::vector<std::int64_t>& employee_ids) {
  std::vector<std::int64_t> out;
  if (employee_ids.empty()) return out;
  auto params = values_of(employee_ids);
  for (const auto& r :
       s.query_values("SELECT DISTINCT t.project_id FROM tasks t JOIN assignments a ON a.task_id = t.id "
                      "WHERE a.employee_id IN (" +
                          placeholders(params.size()) + ") ORDER BY t.project_id",
                      params))
    out.push_back(r.get<std::int64_t>(0));
  return out;
}

// Both ends of the range count: for 1 to 31 March, a task ending on 1 March or starting on 31
// March is included. A task lacking either date is left out, as a comparison with null is not
// true.
std::vector<AssignedTask> tasks_of_employee(db::Session& s, std::int64_t employee_id, core::Date start, core::Date end,
                                            std::optional<std::int64_t> scenario_id,
                                            const std::vector<std::int64_t>& project_ids) {
  const auto& tm = Task::mapping();
  // Without the COALESCE a task with a null type would be dropped, because null != ? is not true.
  std::string sql = "SELECT " + tm.select_list("t") +
                    ", p.name, a.id, a.allocation FROM assignments a JOIN tasks t ON t.id = a.task_id "
                    "JOIN projects p ON p.id = t.project_id WHERE a.employee_id = ? "
                    "AND COALESCE(t.task_type, '') != ? AND t.start_date <= ? AND t.end_date >= ?";
  // The end of the range comes before its start, since the start_date condition stands first in
  // the text.
  std::vector<db::Value> params{db::Value(employee_id), db::Value(std::string(vocab::kMilestone)), db::Value(end.iso()),
                                db::Value(start.iso())};
  // Appends conditions and their values after the four above, so it has to run before the ORDER BY
  // is added.
  and_in_scope(sql, params, scenario_id, project_ids);
  sql += " ORDER BY t.project_id, t.id";
  std::vector<AssignedTask> out;
  for (const auto& r : s.query_values(sql, params)) {
    // The three extra columns are counted from the end, so they stay right when the Task mapping
    // gains columns. With 12 columns in all they are 9, 10 and 11.
    auto n = r.size();
    out.push_back(AssignedTask{tm.read(r), r.get<std::string>(n - 3), r.get<std::int64_t>(n - 2),
                               r.get<std::optional<double>>(n - 1)});
  }
  return out;
}

void each_gantt_assignee(db::Session& s, std::optional<std::int64_t> scenario_id,
                         std::optional<std::int64_t> project_id, const RowFn& fn) {
  // A condition that is true for every row, kept when neither a project nor a scenario is given.
  std::string where = "1 = 1";
  std::vector<db::Value> params;
  if (project_id) {
    where = "t.project_id = ?";
    params.emplace_back(*project_id);
  } else if (scenario_id) {
    where = "p.scenario_id = ?";
    params.emplace_back(*scenario_id);
  }
  each(s,
       "SELECT a.task_id, a.employee_id, COALESCE(e.name, ''), a.allocation FROM assignments a JOIN employees e ON "
       "e.id = a.employee_id JOIN tasks t ON t.id = a.task_id JOIN projects p ON p.id = t.project_id WHERE " +
           where + " ORDER BY a.id",
       params, fn);
}

// The scenario is matched on the employee, not on the project as in the Gantt read. The left join
// keeps tasks without an epic, whose epic name is then null. Callbacks read by position, so the
// column order must not change on its own.
void each_utilization_row(db::Session& s, std::optional<std::int64_t> scenario_id, const RowFn& fn) {
  std::vector<db::Value> params;
  if (scenario_id) params.emplace_back(*scenario_id);
  each(s,
       "SELECT a.id, a.employee_id, a.task_id, a.allocation, t.name, t.task_type, t.start_date, t.end_date, "
       "t.estimated_pd, t.epic_id, ep.name, p.id, p.name, p.color FROM assignments a JOIN employees e ON e.id = "
       "a.employee_id JOIN tasks t ON t.id = a.task_id JOIN projects p ON p.id = t.project_id LEFT JOIN epics ep "
       "ON ep.id = t.epic_id WHERE p.ignored = 0" +
           std::string(scenario_id ? " AND e.scenario_id = ?" : "") + " ORDER BY a.id",
       params, fn);
}

// Ignored projects are included here. Projects without a scenario are filtered out, so column 0 is
// never null.
void each_portfolio_row(db::Session& s, const RowFn& fn) {
  each(s,
       "SELECT p.scenario_id, a.employee_id, a.allocation, t.start_date, t.end_date FROM assignments a JOIN "
       "tasks t ON t.id = a.task_id JOIN projects p ON p.id = t.project_id WHERE p.scenario_id IS NOT NULL "
       "ORDER BY a.id",
       {}, fn);
}

// A plain insert that neither looks for nor updates an existing row of the pair.
void add(db::Session& s, std::int64_t task_id, std::int64_t employee_id, double allocation) {
  s.exec("INSERT INTO assignments (task_id, employee_id, allocation) VALUES (?, ?, ?)", task_id, employee_id,
         allocation);
}

// The id is that of the assignment, not of the task. An unknown id changes no row and is not
// reported.
void set_allocation(db::Session& s, std::int64_t id, double allocation) {
  s.exec("UPDATE assignments SET allocation = ? WHERE id = ?", allocation, id);
}

}  // namespace model::assignments
