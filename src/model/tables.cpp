/*
 * Describes the core planning tables to the database layer: their DDL, indexes, undo class, audit
 * flag and label column. The helpers def, barrier and link each fill in a TableDef for one kind of
 * table, and register_core_tables passes the results on. Scenarios sit at the root of the foreign
 * keys; employees, labels and projects hang from them, and epics, tasks and the planning figures
 * hang from those. At the end, two constraint names are tied to the messages shown when they are
 * violated.
 */
#include "model/tables.h"

#include <string>
#include <utility>
#include <vector>

#include "db/refusals.h"
#include "db/registry.h"
#include "model/assignments.h"
#include "model/scenarios.h"

namespace model {

namespace {

// The common case: changes are tracked for undo and audited. label_column has to name a real
// column, so tables without a name column pass "" instead of taking the default.
db::TableDef def(std::string_view name, std::string type_name, std::string ddl, std::vector<std::string> indexes,
                 std::string label_column = "name") {
  db::TableDef t;
  t.name = std::string(name);
  t.type_name = std::move(type_name);
  t.ddl = std::move(ddl);
  t.index_ddl = std::move(indexes);
  t.undo = db::UndoClass::Tracked;
  t.audited = true;
  t.label_column = std::move(label_column);
  return t;
}

// Turns a finished definition into one whose changes end the undo stack. It replaces the Tracked
// class set by def and keeps everything else, and the reason travels with the table as a fixed
// code.
db::TableDef barrier(db::TableDef t, std::string reason) {
  t.undo = db::UndoClass::Barrier;
  t.barrier_reason = std::move(reason);
  return t;
}

// A link table standing for the owner's `labels` collection; the owner row carries its history.
db::TableDef link(std::string_view name, std::string type_name, std::string ddl, std::string owner_table,
                  std::string owner_column) {
  db::TableDef t;
  t.name = std::string(name);
  t.type_name = std::move(type_name);
  t.ddl = std::move(ddl);
  t.undo = db::UndoClass::Tracked;
  t.audited = false;
  // Says how a link row reads from the owner's side: the project_labels row (project_id 4,
  // label_id 9) means that label 9 is in the `labels` of project 4. The member side is fixed, so
  // this helper serves links to the labels table only.
  db::AssociationDef a;
  a.owner_table = std::move(owner_table);
  a.owner_column = std::move(owner_column);
  a.member_table = "labels";
  a.member_column = "label_id";
  a.relationship = "labels";
  t.association = std::move(a);
  return t;
}

// Builds the DDL for a plain index on one column, named after both parts: tasks and epic_id give
// ix_tasks_epic_id ON tasks (epic_id). IF NOT EXISTS lets the statement run again on a database
// that has the index.
std::string index(std::string_view table, std::string_view column) {
  return "CREATE INDEX IF NOT EXISTS ix_" + std::string(table) + "_" + std::string(column) + " ON " +
         std::string(table) + " (" + std::string(column) + ")";
}

}  // namespace

// Tables are registered parents first: each foreign key names a table registered earlier or, for
// employees and tasks, the table itself. A new table belongs after the ones it references.
void register_core_tables() {
  db::register_builtin_tables();

  // The partial unique index covers only rows with is_demo = 1, so there can be one demo scenario
  // at most, next to any number of ordinary ones. Setting the flag on a second row fails until the
  // first is cleared. Names are unique across the table, demo included.
  db::register_table(barrier(
      def(table::kScenarios, "Scenario",
          "CREATE TABLE scenarios (\n"
          "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
          "  name VARCHAR(100) NOT NULL,\n"
          "  description TEXT,\n"
          "  color VARCHAR(20) DEFAULT '#0891b2',\n"
          "  auto_snapshot_enabled BOOLEAN NOT NULL DEFAULT 0,\n"
          "  is_demo BOOLEAN NOT NULL DEFAULT 0,\n"
          "  CONSTRAINT uq_scenarios_name UNIQUE (name)\n"
          ")",
          {"CREATE UNIQUE INDEX IF NOT EXISTS ux_scenarios_single_demo ON scenarios (is_demo) WHERE is_demo = 1"}),
      "scenario_lifecycle"));

  // Deleting a scenario takes its employees along, but deleting a resource manager only clears the
  // reference, so the people who reported to them stay. The part of the reason after the colon
  // repeats the type name.
  db::register_table(
      barrier(def(table::kEmployees, "Employee",
                  "CREATE TABLE employees (\n"
                  "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
                  "  name VARCHAR(100) NOT NULL,\n"
                  "  email VARCHAR(120) NOT NULL,\n"
                  "  role VARCHAR(100),\n"
                  "  capacity FLOAT DEFAULT 100.0,\n"
                  "  daily_rate FLOAT DEFAULT 0.0,\n"
                  "  scenario_id INTEGER REFERENCES scenarios (id) ON DELETE CASCADE,\n"
                  "  resource_manager_id INTEGER REFERENCES employees (id) ON DELETE SET NULL\n"
                  ")",
                  {index(table::kEmployees, "scenario_id"), index(table::kEmployees, "resource_manager_id")}),
              "unsupported_entity:Employee"));

  // Label names carry no unique constraint, so the schema accepts the same name twice, even within
  // a scenario. A deleted label takes its link rows along through their own foreign keys.
  db::register_table(barrier(def(table::kLabels, "Label",
                                 "CREATE TABLE labels (\n"
                                 "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
                                 "  name VARCHAR(50) NOT NULL,\n"
                                 "  color VARCHAR(20) DEFAULT '#06b6d4',\n"
                                 "  scenario_id INTEGER REFERENCES scenarios (id) ON DELETE CASCADE\n"
                                 ")",
                                 {index(table::kLabels, "scenario_id")}),
                             "unsupported_entity:Label"));

  // Projects are tracked, unlike the scenarios and employees they refer to. Both dates may be null
  // here, while tasks require theirs. Losing the manager leaves the project in place with a null
  // manager_id.
  db::register_table(def(table::kProjects, "Project",
                         "CREATE TABLE projects (\n"
                         "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
                         "  name VARCHAR(100) NOT NULL,\n"
                         "  description TEXT,\n"
                         "  color VARCHAR(20) DEFAULT '#0891b2',\n"
                         "  status VARCHAR(20) DEFAULT 'on_track',\n"
                         "  ignored BOOLEAN NOT NULL DEFAULT 0,\n"
                         "  start_date DATE,\n"
                         "  end_date DATE,\n"
                         "  budget REAL,\n"
                         "  scenario_id INTEGER REFERENCES scenarios (id) ON DELETE CASCADE,\n"
                         "  manager_id INTEGER REFERENCES employees (id) ON DELETE SET NULL\n"
                         ")",
                         {index(table::kProjects, "scenario_id"), index(table::kProjects, "manager_id")}));

  // The composite key keeps a label from being attached to a project twice, and its leading
  // project_id also serves lookups by project. Deleting either end removes the link but not the
  // other end.
  db::register_table(link(table::kProjectLabels, "ProjectLabel",
                          "CREATE TABLE project_labels (\n"
                          "  project_id INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,\n"
                          "  label_id INTEGER NOT NULL REFERENCES labels (id) ON DELETE CASCADE,\n"
                          "  PRIMARY KEY (project_id, label_id)\n"
                          ")",
                          "projects", "project_id"));

  // The last two arguments must match the REFERENCES clause and column of the owner in the DDL,
  // here employees and employee_id.
  db::register_table(link(table::kEmployeeLabels, "EmployeeLabel",
                          "CREATE TABLE employee_labels (\n"
                          "  employee_id INTEGER NOT NULL REFERENCES employees (id) ON DELETE CASCADE,\n"
                          "  label_id INTEGER NOT NULL REFERENCES labels (id) ON DELETE CASCADE,\n"
                          "  PRIMARY KEY (employee_id, label_id)\n"
                          ")",
                          "employees", "employee_id"));

  // An epic goes with its project, but its tasks outlive it, because tasks.epic_id is set to null.
  // sort_order is not unique, so equal positions are possible and a stable listing needs a second
  // sort key.
  db::register_table(def(table::kEpics, "Epic",
                         "CREATE TABLE epics (\n"
                         "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
                         "  project_id INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,\n"
                         "  name VARCHAR(100) NOT NULL,\n"
                         "  description TEXT,\n"
                         "  color VARCHAR(20) DEFAULT '#7c3aed',\n"
                         "  sort_order INTEGER NOT NULL DEFAULT 0,\n"
                         "  estimated_pd FLOAT,\n"
                         "  spent_pd FLOAT,\n"
                         "  start_date DATE,\n"
                         "  end_date DATE,\n"
                         "  dependencies TEXT DEFAULT '',\n"
                         "  status VARCHAR(20) NOT NULL DEFAULT 'new',\n"
                         "  priority VARCHAR(20) NOT NULL DEFAULT 'medium'\n"
                         ")",
                         {index(table::kEpics, "project_id")}));

  // Kept in a variable because watched_column is set before registration. Deleting an epic, a
  // parent task or the employee in allocation_for_employee_id only nulls the reference; deleting
  // the project removes the task. A child task therefore survives its parent and becomes one
  // without a parent.
  auto tasks = def(table::kTasks, "Task",
                         "CREATE TABLE tasks (\n"
                         "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
                         "  project_id INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,\n"
                         "  epic_id INTEGER REFERENCES epics (id) ON DELETE SET NULL,\n"
                         "  parent_id INTEGER REFERENCES tasks (id) ON DELETE SET NULL,\n"
                         "  name VARCHAR(100) NOT NULL,\n"
                         "  task_type VARCHAR(20) DEFAULT 'task',\n"
                         "  start_date DATE NOT NULL,\n"
                         "  end_date DATE NOT NULL,\n"
                         "  progress FLOAT DEFAULT 0.0,\n"
                         "  estimated_pd FLOAT,\n"
                         "  dependencies TEXT DEFAULT '',\n"
                         "  sort_order INTEGER NOT NULL DEFAULT 0,\n"
                         "  status VARCHAR(20) NOT NULL DEFAULT 'new',\n"
                         "  priority VARCHAR(20) NOT NULL DEFAULT 'medium',\n"
                         "  allocation_for_employee_id INTEGER REFERENCES employees (id) ON DELETE SET NULL\n"
                         ")",
                         {index(table::kTasks, "project_id"), index(table::kTasks, "epic_id"),
                          index(table::kTasks, "parent_id"), index(table::kTasks, "allocation_for_employee_id")});
  // The scheduling engine keeps an in-process successor index over the dependency lists.
  tasks.watched_column = "dependencies";
  // `tasks` is moved from here, so any further setting has to come before this line.
  db::register_table(std::move(tasks));

  // One row per task and employee; a higher share is a change of allocation, not a second row. The
  // constraint name is used again in the refusal below, so the two must change together.
  db::register_table(def(table::kAssignments, "Assignment",
                         "CREATE TABLE assignments (\n"
                         "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
                         "  task_id INTEGER NOT NULL REFERENCES tasks (id) ON DELETE CASCADE,\n"
                         "  employee_id INTEGER NOT NULL REFERENCES employees (id) ON DELETE CASCADE,\n"
                         "  allocation FLOAT DEFAULT 100.0,\n"
                         "  plan_weight FLOAT,\n"
                         "  CONSTRAINT uq_assignment_task_employee UNIQUE (task_id, employee_id)\n"
                         ")",
                         {index(table::kAssignments, "task_id"), index(table::kAssignments, "employee_id")}, ""));

  // One row per project, employee, year, month and week. week is NOT NULL with default 0 so that
  // it takes part in the comparison: (7, 5, 2024, 3, 0) is refused a second time. employee_id may
  // be null, and SQLite treats nulls in a UNIQUE constraint as distinct, so rows without an
  // employee are not compared with each other.
  db::register_table(
      def(table::kProjectAllocations, "ProjectAllocation",
          "CREATE TABLE project_allocations (\n"
          "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
          "  project_id INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,\n"
          "  employee_id INTEGER REFERENCES employees (id) ON DELETE CASCADE,\n"
          "  year INTEGER NOT NULL,\n"
          "  month INTEGER NOT NULL,\n"
          "  week INTEGER NOT NULL DEFAULT 0,\n"
          "  planned_pd FLOAT DEFAULT 0.0,\n"
          "  actual_pd FLOAT DEFAULT 0.0,\n"
          "  preliminary_pd FLOAT,\n"
          "  assignment_pd REAL NOT NULL DEFAULT 0.0,\n"
          "  issue_actual_pd FLOAT NOT NULL DEFAULT 0,\n"
          "  CONSTRAINT uq_projalloc_proj_emp_ymw UNIQUE (project_id, employee_id, year, month, week)\n"
          ")",
          {index(table::kProjectAllocations, "project_id"), index(table::kProjectAllocations, "employee_id")}, ""));

  // One figure per task, employee and month, with no week as in project_allocations. The CHECK
  // lets 0 through and refuses -0.5, so an override of 0 is a stored value of its own, different
  // from having no row.
  db::register_table(def(table::kTaskPlanOverrides, "TaskPlanOverride",
                         "CREATE TABLE task_plan_overrides (\n"
                         "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
                         "  task_id INTEGER NOT NULL REFERENCES tasks (id) ON DELETE CASCADE,\n"
                         "  employee_id INTEGER NOT NULL REFERENCES employees (id) ON DELETE CASCADE,\n"
                         "  year INTEGER NOT NULL,\n"
                         "  month INTEGER NOT NULL,\n"
                         "  pd FLOAT NOT NULL,\n"
                         "  CONSTRAINT uq_task_plan_override_task_emp_ym UNIQUE (task_id, employee_id, year, month),\n"
                         "  CONSTRAINT ck_task_plan_override_pd_nonneg CHECK (pd >= 0)\n"
                         ")",
                         {index(table::kTaskPlanOverrides, "task_id"), index(table::kTaskPlanOverrides, "employee_id")},
                         ""));

  // Same key and CHECK as the overrides, but in a separate table, so one task, employee and month
  // can hold both an override and an actual without either replacing the other.
  db::register_table(def(table::kTaskActuals, "TaskActual",
                         "CREATE TABLE task_actuals (\n"
                         "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
                         "  task_id INTEGER NOT NULL REFERENCES tasks (id) ON DELETE CASCADE,\n"
                         "  employee_id INTEGER NOT NULL REFERENCES employees (id) ON DELETE CASCADE,\n"
                         "  year INTEGER NOT NULL,\n"
                         "  month INTEGER NOT NULL,\n"
                         "  pd FLOAT NOT NULL,\n"
                         "  CONSTRAINT uq_task_actual_task_emp_ym UNIQUE (task_id, employee_id, year, month),\n"
                         "  CONSTRAINT ck_task_actual_pd_nonneg CHECK (pd >= 0)\n"
                         ")",
                         {index(table::kTaskActuals, "task_id"), index(table::kTaskActuals, "employee_id")}, ""));

  // No UNIQUE constraint here: an employee may have several absences, even with the same dates, so
  // code that counts days has to allow for overlaps.
  db::register_table(def(table::kEmployeeAbsences, "EmployeeAbsence",
                         "CREATE TABLE employee_absences (\n"
                         "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
                         "  employee_id INTEGER NOT NULL REFERENCES employees (id) ON DELETE CASCADE,\n"
                         "  kind VARCHAR(20) NOT NULL DEFAULT 'vacation',\n"
                         "  start_date DATE NOT NULL,\n"
                         "  end_date DATE NOT NULL,\n"
                         "  note VARCHAR(500)\n"
                         ")",
                         {index(table::kEmployeeAbsences, "employee_id")}, ""));

  // A duplicate that slipped past the services' checks (another writer) gets their sentence.
  db::register_refusal({"uq_scenarios_name", "", core::ErrorKind::BadRequest, scenarios::kNameExists});
  // SQLite reports a broken UNIQUE constraint by its columns, as in "UNIQUE constraint failed:
  // assignments.task_id, assignments.employee_id", and not by its name; the second text is a part
  // of that message. The error kind is Conflict here, where a duplicate scenario name gives
  // BadRequest.
  db::register_refusal({"uq_assignment_task_employee", "assignments.task_id", core::ErrorKind::Conflict,
                        assignments::kAlreadyAssigned});
}

}  // namespace model
