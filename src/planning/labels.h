#pragma once
// Labels of a scenario: list, create, partial update, delete and the two label dashboards (the
// projects carrying a label, or none; the employees carrying a label). Takes the open session,
// never commits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/rows.h"
#include "planning/projects.h"

namespace db {
class Session;
}

namespace planning {

inline constexpr const char* kDefaultLabelColor = "#06b6d4";

struct LabelCreate {
  std::string name;
  std::optional<std::string> color = std::string(kDefaultLabelColor);
  std::optional<std::int64_t> scenario_id;
};

struct LabelChanges {
  Patch<std::string> name;   // null or blank is refused
  Patch<std::string> color;  // null stores null
};

std::vector<model::Label> list_labels(db::Session& s, std::optional<std::int64_t> scenario_id);
// NotFound "Scenario not found"; BadRequest "Label name already exists in this scenario";
// Unprocessable for a colour that is no hex literal.
model::Label create_label(db::Session& s, const LabelCreate& in);
// NotFound "Not found"; Unprocessable "name must not be blank"; BadRequest "Label name already in use
// in this scenario".
model::Label update_label(db::Session& s, std::int64_t id, const LabelChanges& changes);
void delete_label(db::Session& s, std::int64_t id);  // NotFound "Not found"

// ---- dashboards ----

// A label as other views name it.
struct LabelBrief {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
};

// The label a projects' dashboard is about; the projects without labels show as "Unlabeled",
// without an id.
struct LabelHead {
  std::optional<std::int64_t> id;
  std::string name;
  std::optional<std::string> color;
};

struct LabelProject {
  std::int64_t id = 0;
  std::string name;
  std::string color;  // the default label colour when none is stored
  std::optional<std::string> status;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
};

struct LabelProjectPd : LabelProject {
  double actual_pd = 0.0;
  double assignment_pd = 0.0;
};

struct LabelStaffEntry {
  std::int64_t employee_id = 0;
  std::string employee_name;
  std::optional<std::string> employee_role;
  double daily_rate = 0.0;  // the employee's own, 0 when none
  double total_actual = 0.0;
  double assignment_pd = 0.0;
};

struct LabelEmployeeEntry {
  std::int64_t employee_id = 0;
  std::string employee_name;
  std::optional<std::string> employee_role;
  double daily_rate = 0.0;
  double capacity = 0.0;  // 0 when none is stored
  double total_actual = 0.0;
  double assignment_pd = 0.0;
};

struct LabelDetailTask {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> task_type;
  core::Date start_date;
  core::Date end_date;
  std::int64_t progress = 0;
  std::optional<std::int64_t> epic_id;
  std::int64_t project_id = 0;
};

struct LabelDetailEpic {
  std::int64_t id = 0;
  std::string name;
  std::string color;  // the default epic colour when none is stored
  double estimated_pd = 0.0;
  std::optional<double> spent_pd;
  std::int64_t task_count = 0;
  std::string project_name;
};

struct LabelDetail {
  LabelHead label;
  std::vector<LabelProject> projects;
  std::vector<LabelStaffEntry> employees;  // by assignment PD, largest first
  std::vector<MonthPd> monthly_totals;
  std::vector<LabelDetailTask> tasks;  // milestones apart
  std::vector<DashboardMilestone> milestones;
  std::vector<LabelDetailEpic> epics;
  std::int64_t task_count = 0;
  std::int64_t milestone_count = 0;
  double progress_pct = 0.0;
  double plan_cost = 0.0;
  double ist_cost = 0.0;
};

struct LabelEmployeeDetail {
  LabelBrief label;
  std::vector<LabelEmployeeEntry> employees;  // by assignment PD, largest first
  std::vector<LabelProjectPd> projects;       // by assignment PD, largest first
  std::vector<MonthPd> monthly_totals;
  double plan_cost = 0.0;
  double ist_cost = 0.0;
};

// The dashboard of the label's projects (nullopt: the projects without any label). NotFound
// "Label not found".
LabelDetail label_detail(db::Session& s, std::optional<std::int64_t> label_id, std::optional<std::int64_t> scenario_id);
// The dashboard of the label's employees. NotFound "Label not found".
LabelEmployeeDetail label_employee_detail(db::Session& s, std::int64_t label_id,
                                          std::optional<std::int64_t> scenario_id);

}  // namespace planning
