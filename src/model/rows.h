#pragma once
// Row structs of the core planning tables. Defaults are those of a new row; each struct's
// mapping() reads and writes it. Projects, epics and tasks refuse an end date before the start
// (model::DateRuleError); absences leave that check to their own routes, which word it differently.
#include <cstdint>
#include <optional>
#include <string>

#include "core/date.h"
#include "model/mapping.h"

namespace model {

struct Scenario {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> color = "#0891b2";
  bool auto_snapshot_enabled = false;
  bool is_demo = false;
  static const Mapping<Scenario>& mapping();
};

struct Employee {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  std::optional<std::string> role;
  std::optional<double> capacity = 100.0;
  std::optional<double> daily_rate = 0.0;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::int64_t> resource_manager_id;
  static const Mapping<Employee>& mapping();
};

struct Label {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color = "#06b6d4";
  std::optional<std::int64_t> scenario_id;
  static const Mapping<Label>& mapping();
};

struct Project {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> color = "#0891b2";
  std::optional<std::string> status = "on_track";
  bool ignored = false;
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  std::optional<double> budget;  // null: budget not tracked
  std::optional<std::int64_t> scenario_id;
  std::optional<std::int64_t> manager_id;
  static const Mapping<Project>& mapping();
};

struct Epic {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> color = "#7c3aed";
  std::int64_t sort_order = 0;
  std::optional<double> estimated_pd;
  std::optional<double> spent_pd;
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  std::optional<std::string> dependencies = "";
  std::string status = "new";
  std::string priority = "medium";
  static const Mapping<Epic>& mapping();
};

struct Task {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::optional<std::string> task_type = "task";
  core::Date start_date;
  core::Date end_date;
  std::optional<double> progress = 0.0;
  std::optional<double> estimated_pd;  // null: not estimated
  std::optional<std::string> dependencies = "";
  std::int64_t sort_order = 0;
  std::string status = "new";
  std::string priority = "medium";
  std::optional<std::int64_t> allocation_for_employee_id;
  static const Mapping<Task>& mapping();
};

struct Assignment {
  std::int64_t id = 0;
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  std::optional<double> allocation = 100.0;
  std::optional<double> plan_weight;  // null: even split among the assignees
  static const Mapping<Assignment>& mapping();
};

struct ProjectAllocation {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> employee_id;
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t week = 0;  // 0: a monthly row
  std::optional<double> planned_pd = 0.0;
  std::optional<double> actual_pd = 0.0;
  std::optional<double> preliminary_pd;
  double assignment_pd = 0.0;
  double issue_actual_pd = 0.0;
  static const Mapping<ProjectAllocation>& mapping();
};

struct TaskPlanOverride {
  std::int64_t id = 0;
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  std::int64_t year = 0;
  std::int64_t month = 0;
  double pd = 0.0;
  static const Mapping<TaskPlanOverride>& mapping();
};

struct TaskActual {
  std::int64_t id = 0;
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  std::int64_t year = 0;
  std::int64_t month = 0;
  double pd = 0.0;
  static const Mapping<TaskActual>& mapping();
};

// Earliest start and latest end over a set of rows (null: no row had that date).
struct DateSpan {
  std::optional<core::Date> lo;
  std::optional<core::Date> hi;
};

// A row's name and dates, as a date check reports it.
struct NamedRange {
  std::string name;
  std::optional<core::Date> start;
  std::optional<core::Date> end;
};

struct EmployeeAbsence {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::string kind = "vacation";
  core::Date start_date;
  core::Date end_date;
  std::optional<std::string> note;
  static const Mapping<EmployeeAbsence>& mapping();
};

}  // namespace model
