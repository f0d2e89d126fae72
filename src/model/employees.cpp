/*
 * Reads employees as whole records or as the few columns a caller needs, and has writes to delete
 * one and to clear manager links. A missing scenario id means no filter in the capacity, head and
 * label reads, but in the e-mail read it selects the employees that have no scenario. Each call
 * runs its own query and keeps nothing between calls.
 */
#include "model/employees.h"

#include "db/session.h"
#include "model/lists.h"

namespace model::employees {

namespace {

using detail::placeholders;
using detail::values_of;

const Mapping<Employee>& m() { return Employee::mapping(); }

// Expects a non-null integer in column 0 of each row and keeps the order of the rows.
std::vector<std::int64_t> first_column(const std::vector<db::Row>& rows) {
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.get<std::int64_t>(0));
  return out;
}

// Holds one value or none, so the caller must add its question mark under the same test of
// scenario_id.
std::vector<db::Value> scenario_param(std::optional<std::int64_t> scenario_id) {
  std::vector<db::Value> out;
  if (scenario_id) out.emplace_back(*scenario_id);
  return out;
}

}  // namespace

std::vector<Employee> of_scenario(db::Session& s, std::int64_t scenario_id) {
  return m().where(s, "scenario_id = ?", scenario_id);
}

// The empty condition selects every employee.
std::vector<Employee> all(db::Session& s) { return m().where(s, ""); }

// Unknown ids and repeats fall away, and the result is ascending rather than in input order: {9,
// 4, 4, 100} gives {4, 9} when there is no employee 100.
std::vector<std::int64_t> existing_ids(db::Session& s, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  auto params = values_of(ids);
  return first_column(
      s.query_values("SELECT id FROM employees WHERE id IN (" + placeholders(params.size()) + ") ORDER BY id", params));
}

std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id) {
  return first_column(s.query("SELECT id FROM employees WHERE scenario_id = ?1 ORDER BY id", scenario_id));
}

// The outer optional is empty when the employee does not exist; the inner one is empty when the
// employee exists but has no scenario. Callers have to test the outer one first.
std::optional<std::optional<std::int64_t>> scenario_of(db::Session& s, std::int64_t employee_id) {
  auto row = s.query_one("SELECT scenario_id FROM employees WHERE id = ?", employee_id);
  if (!row) return std::nullopt;
  return row->get<std::optional<std::int64_t>>(0);
}

std::vector<std::pair<std::int64_t, std::optional<std::string>>> emails_in_scenario(
    db::Session& s, std::optional<std::int64_t> scenario_id) {
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> out;
  // IS matches null with null, where = would find no row for a missing scenario. The rows come in
  // no set order.
  for (const auto& r : s.query("SELECT id, email FROM employees WHERE scenario_id IS ?",
                               scenario_id ? db::Value(*scenario_id) : db::Value()))
    out.emplace_back(r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1));
  return out;
}

// An employee without a capacity is still listed, with nullopt, so a default is left to the
// caller.
std::vector<std::pair<std::int64_t, std::optional<double>>> capacities(db::Session& s,
                                                                       std::optional<std::int64_t> scenario_id) {
  std::vector<std::pair<std::int64_t, std::optional<double>>> out;
  const std::string where = scenario_id ? " WHERE scenario_id = ?" : "";
  for (const auto& r :
       s.query_values("SELECT id, capacity FROM employees" + where + " ORDER BY id", scenario_param(scenario_id)))
    out.emplace_back(r.get<std::int64_t>(0), r.get<std::optional<double>>(1));
  return out;
}

// Every employee has an entry, so a missing key means an unknown id, while nullopt means no rate
// is stored.
std::map<std::int64_t, std::optional<double>> daily_rates(db::Session& s) {
  std::map<std::int64_t, std::optional<double>> out;
  for (const auto& r : s.query("SELECT id, daily_rate FROM employees"))
    out[r.get<std::int64_t>(0)] = r.get<std::optional<double>>(1);
  return out;
}

// A scenario without employees has no entry at all, so a missing key is to be read as 0. Employees
// without a scenario are not counted.
std::map<std::int64_t, std::int64_t> counts_by_scenario(db::Session& s) {
  std::map<std::int64_t, std::int64_t> out;
  for (const auto& r : s.query("SELECT scenario_id, COUNT(*) FROM employees WHERE scenario_id IS NOT NULL GROUP BY "
                               "scenario_id"))
    out[r.get<std::int64_t>(0)] = r.get<std::int64_t>(1);
  return out;
}

// Head is filled by position, so the selected columns must follow the order of its fields,
// capacity before daily_rate.
std::vector<Head> heads(db::Session& s, std::optional<std::int64_t> scenario_id) {
  std::vector<Head> out;
  for (const auto& r :
       s.query_values(std::string("SELECT id, name, role, capacity, daily_rate, resource_manager_id FROM employees") +
                          (scenario_id ? " WHERE scenario_id = ?" : "") + " ORDER BY id",
                      scenario_param(scenario_id)))
    out.push_back(Head{r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::optional<std::string>>(2),
                       r.get<std::optional<double>>(3), r.get<std::optional<double>>(4),
                       r.get<std::optional<std::int64_t>>(5)});
  return out;
}

// The rate is selected before the capacity here, the reverse of heads, so the fields are set by
// name. The manager id is not read and keeps its default.
std::vector<Head> with_label(db::Session& s, std::int64_t label_id, std::optional<std::int64_t> scenario_id) {
  std::string sql =
      "SELECT e.id, e.name, e.role, e.daily_rate, e.capacity FROM employees e JOIN employee_labels el ON "
      "el.employee_id = e.id WHERE el.label_id = ?";
  std::vector<db::Value> params{db::Value(label_id)};
  if (scenario_id) {
    sql += " AND e.scenario_id = ?";
    params.emplace_back(*scenario_id);
  }
  sql += " ORDER BY e.id";
  std::vector<Head> out;
  for (const auto& r : s.query_values(sql, params)) {
    Head h;
    h.id = r.get<std::int64_t>(0);
    h.name = r.get<std::string>(1);
    h.role = r.get<std::optional<std::string>>(2);
    h.daily_rate = r.get<std::optional<double>>(3);
    h.capacity = r.get<std::optional<double>>(4);
    out.push_back(std::move(h));
  }
  return out;
}

// An id that does not exist deletes nothing and is not reported.
void remove(db::Session& s, std::int64_t id) { s.exec("DELETE FROM employees WHERE id = ?", id); }

// Clears the links held by the scenario's own employees. A link from an employee of another
// scenario to one of them stays.
void clear_managers_in_scenario(db::Session& s, std::int64_t scenario_id) {
  s.exec("UPDATE employees SET resource_manager_id = NULL WHERE scenario_id = ? AND resource_manager_id IS NOT NULL",
         scenario_id);
}

}  // namespace model::employees
