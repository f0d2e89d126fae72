/*
 * Empties a scenario with one DELETE per table and tallies the removed rows by entity type. Most
 * statements find their rows through the scenario's projects, tasks or employees, so dependent
 * rows must go before the rows that lead to them. The scenario id is the single parameter of every
 * statement run here.
 */
#include "model/scenario_clear.h"

#include "db/session.h"
#include "model/linked_rows.h"

namespace model {

namespace {

constexpr const char* kProjects = "SELECT id FROM projects WHERE scenario_id = ?1";
constexpr const char* kTasks = "SELECT id FROM tasks WHERE project_id IN (SELECT id FROM projects WHERE scenario_id = ?1)";
constexpr const char* kEmployees = "SELECT id FROM employees WHERE scenario_id = ?1";

}  // namespace

std::vector<std::pair<std::string, std::int64_t>> clear_scenario_content(db::Session& s, std::int64_t scenario_id) {
  std::vector<std::pair<std::string, std::int64_t>> counts;
  auto run = [&](const std::string& sql) { return s.exec(sql, scenario_id); };
  auto add = [&](const char* type, std::int64_t n) {
    // A type already listed keeps its place and adds up: 5 assignments removed through tasks and 2
    // through employees give one entry of 7.
    for (auto& [t, c] : counts)
      if (t == type) {
        c += n;
        return;
      }
    counts.emplace_back(type, n);
  };
  const std::string projects = kProjects;
  // Attachments are found through their notes, so they go first; once the notes were deleted, this
  // subquery would match nothing.
  add("NoteAttachment",
      run("DELETE FROM note_attachments WHERE note_id IN (SELECT id FROM project_notes WHERE project_id IN (" +
          projects + "))"));
  add("ProjectNote", run("DELETE FROM project_notes WHERE project_id IN (" + projects + ")"));
  add("TaskPlanOverride", run(std::string("DELETE FROM task_plan_overrides WHERE task_id IN (") + kTasks + ")"));
  add("TaskActual", run(std::string("DELETE FROM task_actuals WHERE task_id IN (") + kTasks + ")"));
  add("Assignment", run(std::string("DELETE FROM assignments WHERE task_id IN (") + kTasks + ")"));
  // Rows other subsystems keep about these projects, epics and tasks, while they still exist.
  linked_rows::scenario_cleared(s, scenario_id);
  add("Task", run("DELETE FROM tasks WHERE project_id IN (" + projects + ")"));
  add("Epic", run("DELETE FROM epics WHERE project_id IN (" + projects + ")"));
  add("ProjectAllocation", run("DELETE FROM project_allocations WHERE project_id IN (" + projects + ")"));
  run("DELETE FROM project_labels WHERE project_id IN (" + projects + ")");
  add("Project", run("DELETE FROM projects WHERE scenario_id = ?1"));
  // The earlier pass covered assignments on this scenario's tasks; this one catches those its
  // employees hold on any remaining task, and must run while the employees still exist.
  add("Assignment", run(std::string("DELETE FROM assignments WHERE employee_id IN (") + kEmployees + ")"));
  add("EmployeeAbsence", run(std::string("DELETE FROM employee_absences WHERE employee_id IN (") + kEmployees + ")"));
  run(std::string("DELETE FROM employee_labels WHERE employee_id IN (") + kEmployees + ")");
  add("Employee", run("DELETE FROM employees WHERE scenario_id = ?1"));
  add("Label", run("DELETE FROM labels WHERE scenario_id = ?1"));
  return counts;
}

}  // namespace model
