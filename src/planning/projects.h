#pragma once
// Projects: list, create, partial update, delete (single and bulk), bulk ignore, label links and
// the project dashboards (allocation totals, detail). Takes the open session, never commits.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "model/rows.h"
#include "notes/notes.h"

namespace db {
class Session;
}

namespace planning {

// A field of a partial update: absent (nullopt), null (an empty inner value) or a value.
template <class T>
using Patch = std::optional<std::optional<T>>;

inline constexpr std::size_t kMaxBulkProjects = 1000;

struct ProjectView {
  model::Project row;
  std::vector<model::Label> labels;  // by label id
};

struct ProjectCreate {
  std::string name;
  std::optional<std::string> description;
  std::string color = "#0891b2";
  std::optional<std::int64_t> scenario_id;
  std::string status = "on_track";
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  std::optional<std::int64_t> manager_id;
  bool ignored = false;
  std::optional<double> budget;
};

struct ProjectChanges {
  Patch<std::string> name;  // null or blank is refused
  Patch<std::string> description;
  Patch<std::string> color;
  Patch<std::string> status;
  Patch<core::Date> start_date;
  Patch<core::Date> end_date;
  Patch<std::int64_t> manager_id;
  std::optional<bool> ignored;
  Patch<double> budget;
};

// Every project (of the scenario when given), in id order, with labels.
std::vector<ProjectView> list_projects(db::Session& s, std::optional<std::int64_t> scenario_id);
ProjectView project_view(db::Session& s, const model::Project& row);

// NotFound "Scenario not found" / "Manager not found"; BadRequest "Manager is in another scenario
// than the project"; Unprocessable with the date rule.
ProjectView create_project(db::Session& s, const ProjectCreate& in);
// NotFound "Not found"; Unprocessable "name must not be blank" or the date rule; NotFound
// "Manager not found"; BadRequest "Manager is in another scenario than the project".
ProjectView update_project(db::Session& s, std::int64_t id, const ProjectChanges& changes);
void delete_project(db::Session& s, std::int64_t id);  // NotFound "Not found"

// Number of projects found (unknown ids are ignored).
std::int64_t bulk_ignore_projects(db::Session& s, const std::vector<std::int64_t>& ids, bool ignored);
// BadRequest "Too many projects in one request ({n} > 1000). Delete in smaller batches." before any write.
std::int64_t bulk_delete_projects(db::Session& s, const std::vector<std::int64_t>& ids);
// BadRequest "Projects and labels must belong to the same scenario".
std::int64_t bulk_add_labels(db::Session& s, const std::vector<std::int64_t>& project_ids,
                             const std::vector<std::int64_t>& label_ids);
// NotFound "Project not found" / "Label not found"; BadRequest "Label is in another scenario than the project".
void add_project_label(db::Session& s, std::int64_t project_id, std::int64_t label_id);
void remove_project_label(db::Session& s, std::int64_t project_id, std::int64_t label_id);  // NotFound "Project not found"

// ---- dashboards ----

// One calendar month of a dashboard: Actual and Plan (assignment) PD summed over allocation rows.
struct MonthPd {
  int year = 0;
  int month = 0;
  double actual_pd = 0.0;
  double assignment_pd = 0.0;
};

// A milestone as the dashboards list it; its progress stays the stored number, where a task's is
// cut to a whole percent.
struct DashboardMilestone {
  std::int64_t id = 0;
  std::string name;
  core::Date start_date;
  double progress = 0.0;
};

struct ProjectAllocationTotals {
  std::int64_t project_id = 0;
  double actual_pd = 0.0;
  double assignment_pd = 0.0;
  std::vector<MonthPd> monthly;  // by month
  std::vector<std::int64_t> employee_ids;  // ascending
};

struct ProjectDetailHead {
  std::int64_t id = 0;
  std::string name;
  std::string color;  // the fallback colour when none is stored
  std::optional<std::string> status;
  std::optional<double> budget;
};

struct ProjectStaffEntry {
  std::int64_t employee_id = 0;
  std::string employee_name;
  std::optional<std::string> employee_role;
  double total_actual = 0.0;
  double assignment_pd = 0.0;
  double daily_rate = 0.0;  // the employee's own, 0 when none
  std::optional<double> preliminary_pd;  // none when no row carries one
  std::vector<MonthPd> monthly;
};

struct ProjectDetailTask {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> task_type;
  core::Date start_date;
  core::Date end_date;
  std::int64_t progress = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> parent_id;
  double spent_pd = 0.0;
};

struct ProjectDetailEpic {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  double estimated_pd = 0.0;
  std::optional<double> spent_pd;
  std::int64_t task_count = 0;
};

struct ProjectDetail {
  ProjectDetailHead project;
  std::vector<ProjectStaffEntry> employees;  // by assignment PD, largest first
  std::vector<MonthPd> monthly_totals;
  std::vector<ProjectDetailTask> tasks;  // milestones apart
  std::vector<DashboardMilestone> milestones;
  std::vector<ProjectDetailEpic> epics;
  std::vector<notes::ServedNote> notes;  // canonical order
  std::int64_t task_count = 0;
  std::int64_t milestone_count = 0;
  double progress_pct = 0.0;
  double plan_cost = 0.0;
  double ist_cost = 0.0;
};

// Per project with allocation rows (ignored projects left out), in the order rows first name them.
std::vector<ProjectAllocationTotals> project_allocation_totals(db::Session& s, std::optional<std::int64_t> scenario_id);
// NotFound "Project not found" (also for a project of another scenario than the one asked for).
ProjectDetail project_detail(db::Session& s, std::int64_t project_id, std::optional<std::int64_t> scenario_id);

}  // namespace planning
