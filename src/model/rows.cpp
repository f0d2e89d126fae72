/*
 * Ties each row type to its table by listing which column belongs to which member. Each mapping is
 * built by a chain of calls the first time it is asked for, then shared by every later caller as a
 * constant. Code that loads whole rows, such as the project reads, takes both its column list and
 * its row reader from here, so the two cannot drift apart. Types with a start and an end date that
 * must agree also attach a rule over the whole row.
 */
#include "model/rows.h"

#include "model/rules.h"

namespace model {

// The static local is built once, on the first call, and C++ makes that safe when several threads
// arrive together. It lives until the program ends, so callers may keep the reference. Plain auto
// makes it an object of its own, which matters because the chain starts from a temporary that is
// gone after the statement. The mappings below follow the same pattern.
const Mapping<Scenario>& Scenario::mapping() {
  static const auto m = Mapping<Scenario>("scenarios", &Scenario::id)
                            .col("name", &Scenario::name)
                            .col("description", &Scenario::description)
                            .col("color", &Scenario::color)
                            .col("auto_snapshot_enabled", &Scenario::auto_snapshot_enabled)
                            .col("is_demo", &Scenario::is_demo);
  return m;
}

// The compiler checks that each member exists but not that the quoted name is a column of the
// table: a misspelt name shows up only once SQL built from it runs.
const Mapping<Employee>& Employee::mapping() {
  static const auto m = Mapping<Employee>("employees", &Employee::id)
                            .col("name", &Employee::name)
                            .col("email", &Employee::email)
                            .col("role", &Employee::role)
                            .col("capacity", &Employee::capacity)
                            .col("daily_rate", &Employee::daily_rate)
                            .col("scenario_id", &Employee::scenario_id)
                            .col("resource_manager_id", &Employee::resource_manager_id);
  return m;
}

// Only the label's own columns are listed. Which projects carry it is held in project_labels,
// which heads_by_label queries directly.
const Mapping<Label>& Label::mapping() {
  static const auto m = Mapping<Label>("labels", &Label::id)
                            .col("name", &Label::name)
                            .col("color", &Label::color)
                            .col("scenario_id", &Label::scenario_id);
  return m;
}

// The rule receives the whole project because the check compares two columns, which no single
// column entry could do. It belongs to this mapping, so hand-written SQL such as
// projects::set_dates does not pass through it. Renaming a column here also means changing the
// queries that name it themselves.
const Mapping<Project>& Project::mapping() {
  static const auto m = Mapping<Project>("projects", &Project::id)
                            .col("name", &Project::name)
                            .col("description", &Project::description)
                            .col("color", &Project::color)
                            .col("status", &Project::status)
                            .col("ignored", &Project::ignored)
                            .col("start_date", &Project::start_date)
                            .col("end_date", &Project::end_date)
                            .col("budget", &Project::budget)
                            .col("scenario_id", &Project::scenario_id)
                            .col("manager_id", &Project::manager_id)
                            .rule([](const Project& p) { check_date_rule(p.start_date, p.end_date); });
  return m;
}

// An epic has no scenario column; its project is the way to one. The rule passes start before end,
// and as both members go to the same check, swapping them could still compile while reversing its
// meaning.
const Mapping<Epic>& Epic::mapping() {
  static const auto m = Mapping<Epic>("epics", &Epic::id)
                            .col("project_id", &Epic::project_id)
                            .col("name", &Epic::name)
                            .col("description", &Epic::description)
                            .col("color", &Epic::color)
                            .col("sort_order", &Epic::sort_order)
                            .col("estimated_pd", &Epic::estimated_pd)
                            .col("spent_pd", &Epic::spent_pd)
                            .col("start_date", &Epic::start_date)
                            .col("end_date", &Epic::end_date)
                            .col("dependencies", &Epic::dependencies)
                            .col("status", &Epic::status)
                            .col("priority", &Epic::priority)
                            .rule([](const Epic& e) { check_date_rule(e.start_date, e.end_date); });
  return m;
}

// Like an epic, a task reaches its scenario only through its project, which is why the pin queries
// by scenario go from tasks to projects. The date rule looks at this task's own two dates and at
// nothing from its parent or epic.
const Mapping<Task>& Task::mapping() {
  static const auto m = Mapping<Task>("tasks", &Task::id)
                            .col("project_id", &Task::project_id)
                            .col("epic_id", &Task::epic_id)
                            .col("parent_id", &Task::parent_id)
                            .col("name", &Task::name)
                            .col("task_type", &Task::task_type)
                            .col("start_date", &Task::start_date)
                            .col("end_date", &Task::end_date)
                            .col("progress", &Task::progress)
                            .col("estimated_pd", &Task::estimated_pd)
                            .col("dependencies", &Task::dependencies)
                            .col("sort_order", &Task::sort_order)
                            .col("status", &Task::status)
                            .col("priority", &Task::priority)
                            .col("allocation_for_employee_id", &Task::allocation_for_employee_id)
                            .rule([](const Task& t) { check_date_rule(t.start_date, t.end_date); });
  return m;
}

// A plan_weight that is not NULL has an effect beyond this row: has_pins_or_weights and
// tasks_with_pins_or_weights_in then report the task even if it has no pins. A stored zero counts
// as a weight there, since they test only for NULL.
const Mapping<Assignment>& Assignment::mapping() {
  static const auto m = Mapping<Assignment>("assignments", &Assignment::id)
                            .col("task_id", &Assignment::task_id)
                            .col("employee_id", &Assignment::employee_id)
                            .col("allocation", &Assignment::allocation)
                            .col("plan_weight", &Assignment::plan_weight);
  return m;
}

// The five figures ending in _pd are separate columns, each tied to the member of the same name;
// the mapping neither adds them up nor derives one from another.
const Mapping<ProjectAllocation>& ProjectAllocation::mapping() {
  static const auto m = Mapping<ProjectAllocation>("project_allocations", &ProjectAllocation::id)
                            .col("project_id", &ProjectAllocation::project_id)
                            .col("employee_id", &ProjectAllocation::employee_id)
                            .col("year", &ProjectAllocation::year)
                            .col("month", &ProjectAllocation::month)
                            .col("week", &ProjectAllocation::week)
                            .col("planned_pd", &ProjectAllocation::planned_pd)
                            .col("actual_pd", &ProjectAllocation::actual_pd)
                            .col("preliminary_pd", &ProjectAllocation::preliminary_pd)
                            .col("assignment_pd", &ProjectAllocation::assignment_pd)
                            .col("issue_actual_pd", &ProjectAllocation::issue_actual_pd);
  return m;
}

// Covers the same table and the same six columns that plan_overrides reads into Pin and writes
// with its own SQL. A column renamed or added here has to be carried over to those statements by
// hand.
const Mapping<TaskPlanOverride>& TaskPlanOverride::mapping() {
  static const auto m = Mapping<TaskPlanOverride>("task_plan_overrides", &TaskPlanOverride::id)
                            .col("task_id", &TaskPlanOverride::task_id)
                            .col("employee_id", &TaskPlanOverride::employee_id)
                            .col("year", &TaskPlanOverride::year)
                            .col("month", &TaskPlanOverride::month)
                            .col("pd", &TaskPlanOverride::pd);
  return m;
}

// Has the same column names as the pins above but a table of its own, so the row type alone
// decides whether a figure is read as a pin or as an actual.
const Mapping<TaskActual>& TaskActual::mapping() {
  static const auto m = Mapping<TaskActual>("task_actuals", &TaskActual::id)
                            .col("task_id", &TaskActual::task_id)
                            .col("employee_id", &TaskActual::employee_id)
                            .col("year", &TaskActual::year)
                            .col("month", &TaskActual::month)
                            .col("pd", &TaskActual::pd);
  return m;
}

// No rule is chained here, so unlike projects, epics and tasks, an absence's start and end are not
// compared by its mapping.
const Mapping<EmployeeAbsence>& EmployeeAbsence::mapping() {
  static const auto m = Mapping<EmployeeAbsence>("employee_absences", &EmployeeAbsence::id)
                            .col("employee_id", &EmployeeAbsence::employee_id)
                            .col("kind", &EmployeeAbsence::kind)
                            .col("start_date", &EmployeeAbsence::start_date)
                            .col("end_date", &EmployeeAbsence::end_date)
                            .col("note", &EmployeeAbsence::note);
  return m;
}

}  // namespace model
