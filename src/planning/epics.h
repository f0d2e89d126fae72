#pragma once
// Epics: list, create, partial update, delete, bulk reorder and the epic dashboard. Writes run the
// epic finish-to-start cascade and the project envelope. Takes the open session, never commits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/rows.h"
#include "planning/projects.h"
#include "scheduling/envelopes.h"
#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace planning {

struct EpicView {
  model::Epic row;
  double plan_pd = 0.0;  // the derived Plan PD, shown as the epic's estimated_pd
};

struct EpicWrite {
  EpicView epic;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
  // What the epic cascade moved and how the project's envelope changed.
  scheduling::EpicCascadeResult moved;
  std::vector<scheduling::EnvelopeChange> envelope_changes;
};

struct EpicCreate {
  std::string name;
  std::int64_t project_id = 0;
  std::optional<std::string> description;
  std::string color = "#7c3aed";
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  std::optional<std::string> dependencies;
  std::string status = "new";
  std::string priority = "medium";
};

struct EpicChanges {
  Patch<std::string> name;
  Patch<std::string> description;
  Patch<std::string> color;
  std::optional<std::int64_t> sort_order;
  Patch<core::Date> start_date;
  Patch<core::Date> end_date;
  Patch<std::string> dependencies;  // null counts as empty
  Patch<std::string> status;        // null means "new"
  Patch<std::string> priority;      // null means "medium"
  // Another project of the same scenario (its tasks are the caller's to move).
  std::optional<std::int64_t> project_id;
};

struct SortItem {
  std::int64_t id = 0;
  std::int64_t sort_order = 0;
};

// Epics of the project when given, else of the scenario when given, else all; in id order.
std::vector<EpicView> list_epics(db::Session& s, std::optional<std::int64_t> project_id,
                                 std::optional<std::int64_t> scenario_id);
std::vector<EpicView> epic_views(db::Session& s, const std::vector<model::Epic>& rows);

// NotFound "Project not found"; BadRequest with the dependency validator's message.
EpicWrite create_epic(db::Session& s, const EpicCreate& in);
// NotFound "Not found"; BadRequest dependency message; Unprocessable date rule.
EpicWrite update_epic(db::Session& s, std::int64_t id, const EpicChanges& changes);
// NotFound "Not found". Its tasks stay, without an epic.
void delete_epic(db::Session& s, std::int64_t id);
// NotFound "Epic {id} not found" before anything is stored.
void bulk_reorder_epics(db::Session& s, const std::vector<SortItem>& items);
// ---- dashboard ----

struct EpicDetailHead {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> description;
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  double estimated_pd = 0.0;  // the derived Plan PD
};

struct EpicProjectRef {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
};

// A task of the epic with the names of its assignees (the first one apart, for a compact list).
struct EpicDetailTask : ProjectDetailTask {
  std::optional<std::string> assignee_name;
  std::vector<std::string> assignees;
};

// A month of the epic's calendar estimate: planned and earned (planned × progress) PD.
struct EpicMonthPd {
  int year = 0;
  unsigned month = 0;
  double planned_pd = 0.0;
  double actual_pd = 0.0;
};

struct EpicStaffEntry {
  std::string employee_name;
  std::optional<std::string> employee_role;
  double total_planned = 0.0;
  double total_actual = 0.0;
  double assignment_pd = 0.0;  // the live Plan PD of the epic's tasks
};

struct EpicDetail {
  EpicDetailHead epic;
  std::optional<EpicProjectRef> project;
  std::vector<EpicDetailTask> tasks;  // milestones apart
  std::vector<DashboardMilestone> milestones;
  std::vector<EpicMonthPd> monthly_totals;
  double progress_pct = 0.0;
  std::int64_t task_count = 0;
  std::int64_t milestone_count = 0;
  double total_planned_pd = 0.0;
  double total_actual_pd = 0.0;
  double total_assignment_pd = 0.0;
  std::vector<EpicStaffEntry> employees;  // by planned PD, largest first
};

// NotFound "Epic not found".
EpicDetail epic_detail(db::Session& s, std::int64_t epic_id);

}  // namespace planning
