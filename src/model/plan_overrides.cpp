/*
 * Reads and writes plan pins through the session the caller passes in and keeps no state between
 * calls. Readers that return whole pins only build a condition and hand it to one shared helper,
 * which joins each pin to its task and fixes the columns and the sort. The remaining readers run
 * narrower queries for ids or a yes/no answer. Readers given a list of ids stop early when it is
 * empty, and clearing a task goes through the single-row delete.
 */
#include "model/plan_overrides.h"

#include <string>

#include "db/session.h"
#include "model/lists.h"

namespace model::plan_overrides {

namespace {

using detail::placeholders;
using detail::values_of;

// The condition is pasted into the SQL as it stands, so it must be fixed text using the aliases p
// and t, with its values passed in params in the order of their marks. Columns are read by
// position: the SELECT list and the fields of Pin have to change together.
std::vector<Pin> pins(db::Session& s, std::string_view where, std::span<const db::Value> params) {
  std::vector<Pin> out;
  for (const auto& r : s.query_values("SELECT p.id, p.task_id, p.employee_id, p.year, p.month, p.pd "
                                      "FROM task_plan_overrides p JOIN tasks t ON t.id = p.task_id WHERE " +
                                          std::string(where) + " ORDER BY p.id",
                                      params))
    out.push_back(Pin{r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<std::int64_t>(2), r.get<int>(3),
                      r.get<int>(4), r.get<double>(5)});
  return out;
}

}  // namespace

// A task id given twice does not repeat its pins, since IN tests each row once.
std::vector<Pin> of_tasks(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  if (task_ids.empty()) return {};
  auto params = values_of(task_ids);
  return pins(s, "t.id IN (" + placeholders(params.size()) + ")", params);
}

std::vector<Pin> in_project(db::Session& s, std::int64_t project_id) {
  // A named local because the span only points at it: it has to live until pins() has run the
  // query.
  const db::Value pid(project_id);
  return pins(s, "t.project_id = ?", std::span<const db::Value>(&pid, 1));
}

std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id) {
  std::vector<std::int64_t> out;
  for (const auto& r :
       s.query("SELECT o.id FROM task_plan_overrides o JOIN tasks t ON t.id = o.task_id JOIN projects p "
               "ON p.id = t.project_id WHERE p.scenario_id = ?1 ORDER BY o.id",
               scenario_id))
    out.push_back(r.get<std::int64_t>(0));
  return out;
}

std::set<std::int64_t> tasks_with_pins(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  std::set<std::int64_t> out;
  if (task_ids.empty()) return out;
  auto params = values_of(task_ids);
  for (const auto& r : s.query_values(
           "SELECT DISTINCT task_id FROM task_plan_overrides WHERE task_id IN (" + placeholders(params.size()) + ")",
           params))
    out.insert(r.get<std::int64_t>(0));
  return out;
}

// Both halves select the constant 1 and UNION drops duplicates, so a task with three pins and two
// weights still yields one row. ?1 stands in both halves but is bound once.
bool has_pins_or_weights(db::Session& s, std::int64_t task_id) {
  return s
      .query_one(
          "SELECT 1 FROM task_plan_overrides WHERE task_id = ?1 UNION "
          "SELECT 1 FROM assignments WHERE plan_weight IS NOT NULL AND task_id = ?1",
          task_id)
      .has_value();
}

std::set<std::int64_t> tasks_with_pins_or_weights_in(db::Session& s, const std::vector<std::int64_t>& project_ids) {
  std::set<std::int64_t> out;
  if (project_ids.empty()) return out;
  auto projects = values_of(project_ids);
  // The id list appears in both halves of the UNION and each half takes its own run of values:
  // projects 4 and 7 are bound as 4, 7, 4, 7.
  auto twice = projects;
  twice.insert(twice.end(), projects.begin(), projects.end());
  const auto marks = placeholders(projects.size());
  for (const auto& row : s.query_values(
           "SELECT o.task_id FROM task_plan_overrides o JOIN tasks t ON t.id = o.task_id WHERE t.project_id IN (" +
               marks +
               ") UNION SELECT a.task_id FROM assignments a JOIN tasks t ON t.id = a.task_id "
               "WHERE a.plan_weight IS NOT NULL AND t.project_id IN (" +
               marks + ")",
           twice))
    out.insert(row.get<std::int64_t>(0));
  return out;
}

void add(db::Session& s, std::int64_t task_id, std::int64_t employee_id, int year, int month, double pd) {
  s.exec("INSERT INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (?, ?, ?, ?, ?)", task_id,
         employee_id, year, month, pd);
}

void remove(db::Session& s, std::int64_t id) { s.exec("DELETE FROM task_plan_overrides WHERE id = ?", id); }

void remove_of_task(db::Session& s, std::int64_t task_id) {
  for (const auto& r : s.query("SELECT id FROM task_plan_overrides WHERE task_id = ? ORDER BY id", task_id))
    remove(s, r.get<std::int64_t>(0));
}

// The scenario is reached through a subquery because the helper's FROM holds only pins and tasks,
// not projects.
std::vector<Pin> in_scenario(db::Session& s, std::int64_t scenario_id) {
  const db::Value sid(scenario_id);
  return pins(s, "t.project_id IN (SELECT id FROM projects WHERE scenario_id = ?)", std::span<const db::Value>(&sid, 1));
}

}  // namespace model::plan_overrides
