/*
 * Reads and writes epics and builds the dashboard for a single epic. Create and update share one
 * path: check the input, write the row, reschedule, then read the row back for the view that is
 * returned. The list functions and those views take plan figures from effective_epic_pd, and so
 * does the dashboard's planned total. Validation in the write functions comes before the first
 * write, so a refused request throws with nothing changed by them.
 */
#include "planning/epics.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/error.h"
#include "core/number.h"
#include "db/session.h"
#include "model/assignments.h"
#include "model/epics.h"
#include "model/projects.h"
#include "model/rules.h"
#include "model/tasks.h"
#include "model/vocab.h"
#include "planning/figures.h"
#include "planning/issue_rules.h"
#include "scheduling/effort.h"
#include "scheduling/envelopes.h"

namespace planning {

namespace {

using model::Epic;
namespace effort = scheduling::effort;

[[noreturn]] void fail(core::ErrorKind kind, std::string message) { throw core::Error(kind, std::move(message)); }

// The lookup returns a nested optional: outer empty means no such project, inner empty means a
// project without a scenario. The flag keeps the two apart, because both come back as nullopt
// here.
std::optional<std::int64_t> scenario_of_project(db::Session& s, std::int64_t project_id, bool& found) {
  auto scenario = model::projects::scenario_of(s, project_id);
  found = scenario.has_value();
  return scenario.value_or(std::nullopt);
}

EpicView view_of(db::Session& s, const Epic& row) { return epic_views(s, {row}).front(); }

// The epic cascade from this epic, then the project's envelope.
struct Scheduled {
  std::vector<scheduling::PlanPinCleared> cleared;
  scheduling::EpicCascadeResult moved;
  std::vector<scheduling::EnvelopeChange> envelope_changes;
};

// The row must already be stored, since both steps find their work by id. The envelope is applied
// second so that it sees the dates the cascade has left behind.
Scheduled schedule_after_write(db::Session& s, const Epic& row) {
  Scheduled out;
  out.moved = scheduling::apply_for_epic(s, row.id, &out.cleared);
  out.envelope_changes = scheduling::apply_envelope_for_project(s, row.project_id);
  return out;
}

}  // namespace

// Plan figures are fetched for the whole batch in one call, and the views keep the order of the
// input rows.
std::vector<EpicView> epic_views(db::Session& s, const std::vector<Epic>& rows) {
  auto pd = effective_epic_pd(s, rows);
  std::vector<EpicView> out;
  for (const auto& e : rows) out.push_back(EpicView{e, pd[e.id].plan});
  return out;
}

std::vector<EpicView> list_epics(db::Session& s, std::optional<std::int64_t> project_id,
                                 std::optional<std::int64_t> scenario_id) {
  std::vector<Epic> rows;
  // The project filter wins when both are given; the scenario is then ignored.
  if (project_id)
    rows = model::epics::of_project(s, *project_id);
  else if (scenario_id)
    rows = model::epics::of_scenario(s, *scenario_id);
  else
    rows = model::epics::all(s);
  return epic_views(s, rows);
}

EpicWrite create_epic(db::Session& s, const EpicCreate& in) {
  model::check_name(in.name);
  bool found = false;
  auto scenario_id = scenario_of_project(s, in.project_id, found);
  if (!found) fail(core::ErrorKind::NotFound, "Project not found");
  if (!model::is_hex_color(in.color)) fail(core::ErrorKind::Unprocessable, std::string(model::kHexColorMessage));
  model::check_date_rule(in.start_date, in.end_date);
  // The new epic has no id yet, hence the nullopt where an update passes its own id.
  auto deps = validate_dependencies(s, std::nullopt, in.dependencies, scenario_id);

  Epic row;
  row.project_id = in.project_id;
  row.name = in.name;
  row.description = in.description;
  row.color = in.color;
  row.start_date = in.start_date;
  row.end_date = in.end_date;
  row.dependencies = deps;
  row.status = in.status;
  row.priority = in.priority;
  row.sort_order = model::epics::next_sort_order(s, in.project_id);
  Epic::mapping().insert(s, row);

  auto done = schedule_after_write(s, row);
  // Read again because scheduling works on the database and the local row holds only what was
  // inserted.
  auto stored = Epic::mapping().find(s, row.id);
  return EpicWrite{view_of(s, *stored), std::move(done.cleared), std::move(done.moved), std::move(done.envelope_changes)};
}

// In each patch field the outer optional says whether the field was sent and the inner one whether
// it carries a value. Everything is checked against a copy of the stored row, which is written
// once at the end.
EpicWrite update_epic(db::Session& s, std::int64_t id, const EpicChanges& c) {
  auto found_row = Epic::mapping().find(s, id);
  if (!found_row) fail(core::ErrorKind::NotFound, "Not found");
  Epic row = *found_row;
  if (c.name) model::check_name(c.name->value_or(""));
  // A null colour skips the format check and later clears the stored one.
  if (c.color && *c.color && !model::is_hex_color(**c.color))
    fail(core::ErrorKind::Unprocessable, std::string(model::kHexColorMessage));
  std::optional<std::string> deps;
  if (c.dependencies) {
    bool found = false;
    auto scenario_id = scenario_of_project(s, row.project_id, found);
    deps = validate_dependencies(s, id, *c.dependencies, scenario_id);
  }
  // The rule is checked on the pair that will be stored, so sending only an end date still tests
  // it against the existing start.
  auto start = c.start_date ? *c.start_date : row.start_date;
  auto end = c.end_date ? *c.end_date : row.end_date;
  model::check_date_rule(start, end);
  if (c.project_id && *c.project_id != row.project_id) {
    bool here = false, there = false;
    auto from = scenario_of_project(s, row.project_id, here);
    auto to = scenario_of_project(s, *c.project_id, there);
    if (!there) fail(core::ErrorKind::NotFound, "Project not found");
    // Moves stay within one scenario, which also keeps the dependency check above valid, as it
    // used the old project's scenario. Two projects without a scenario compare equal.
    if (from != to) fail(core::ErrorKind::BadRequest, "Target project is in another scenario");
    row.project_id = *c.project_id;
    // A moved epic gets the target project's next position, unless the request also sends a
    // sort_order, which overrides it below.
    row.sort_order = model::epics::next_sort_order(s, row.project_id);
  }

  // The double dereference relies on check_name having refused the empty string that stood in for
  // null.
  if (c.name) row.name = **c.name;
  if (c.description) row.description = *c.description;
  if (c.color) row.color = *c.color;
  if (c.sort_order) row.sort_order = *c.sort_order;
  row.start_date = start;
  row.end_date = end;
  if (deps) row.dependencies = *deps;
  if (c.status) row.status = c.status->value_or(std::string(model::vocab::kDefaultIssueStatus));
  if (c.priority) row.priority = c.priority->value_or(std::string(model::vocab::kDefaultIssuePriority));
  Epic::mapping().update(s, row);

  auto done = schedule_after_write(s, row);
  auto stored = Epic::mapping().find(s, id);
  return EpicWrite{view_of(s, *stored), std::move(done.cleared), std::move(done.moved), std::move(done.envelope_changes)};
}

void delete_epic(db::Session& s, std::int64_t id) {
  if (!Epic::mapping().find(s, id)) fail(core::ErrorKind::NotFound, "Not found");
  // Map rows and references held by others are cleared while the epic still exists; the row itself
  // goes last.
  delete_issue_map_rows(s, "epic", id);
  strip_deleted_dependency_refs(s, {}, {id});
  Epic::mapping().remove(s, id);
}

void bulk_reorder_epics(db::Session& s, const std::vector<SortItem>& items) {
  std::vector<std::int64_t> ids;
  for (const auto& it : items) ids.push_back(it.id);
  // All ids are checked before the first update, so one unknown id leaves every position as it
  // was. If an id is repeated, its last entry wins.
  std::set<std::int64_t> known;
  for (auto id : model::epics::existing_ids(s, ids)) known.insert(id);
  for (const auto& it : items)
    if (!known.count(it.id)) fail(core::ErrorKind::NotFound, "Epic " + std::to_string(it.id) + " not found");
  for (const auto& it : items) model::epics::set_sort_order(s, it.id, it.sort_order);
}

EpicDetail epic_detail(db::Session& s, std::int64_t epic_id) {
  auto epic = Epic::mapping().find(s, epic_id);
  if (!epic) fail(core::ErrorKind::NotFound, "Epic not found");
  auto project = model::Project::mapping().find(s, epic->project_id);
  auto tasks = model::tasks::of_epic_in_order(s, epic_id);

  std::vector<std::int64_t> task_ids;
  for (const auto& t : tasks) task_ids.push_back(t.id);
  struct Assignee {
    std::int64_t employee_id;
    double allocation;
    std::string name;
    std::optional<std::string> role;
  };
  std::map<std::int64_t, std::vector<Assignee>> assignees;
  // A missing allocation counts as 100 percent.
  for (auto& a : model::assignments::staffing_of_tasks(s, task_ids))
    assignees[a.task_id].push_back(
        Assignee{a.employee_id, a.allocation.value_or(100.0), std::move(a.name), std::move(a.role)});
  auto allocations = assignment_allocations(s, task_ids);
  static const std::vector<double> kNone;

  struct Emp {
    std::string name;
    std::optional<std::string> role;
    double planned = 0.0, actual = 0.0;
  };
  std::vector<std::int64_t> emp_order;
  std::unordered_map<std::int64_t, Emp> emps;
  std::map<std::pair<int, unsigned>, std::pair<double, double>> monthly;
  EpicDetail out;
  double progress_sum = 0.0;

  for (const auto& t : tasks) {
    const double progress = t.progress.value_or(0.0);
    const auto& list = assignees[t.id];
    for (const auto& a : list) {
      // Staff are registered before the milestone branch, so someone assigned only to a milestone
      // is still listed, with zero planned and earned days. The separate vector records first
      // appearance, which the unordered map cannot.
      if (emps.try_emplace(a.employee_id, Emp{a.name, a.role}).second) emp_order.push_back(a.employee_id);
    }
    // Milestones add nothing to effort, to the progress average or to the task count.
    if (t.task_type && *t.task_type == model::vocab::kMilestone) {
      out.milestones.push_back(DashboardMilestone{t.id, t.name, t.start_date, progress});
      continue;
    }
    progress_sum += progress;
    // Both end dates count, so a task that starts and ends on the same day lasts one day.
    const double days = static_cast<double>(t.end_date - t.start_date + 1);
    for (const auto& a : list) {
      // Calendar days are scaled to a five-day week: 14 days at 50 percent give 14 * 5 / 7 * 0.5 =
      // 5 planned days, and 40 percent progress makes 2 of them earned.
      const double planned = days * 5.0 / 7.0 * a.allocation / 100.0;
      const double earned = planned * progress / 100.0;
      auto& e = emps[a.employee_id];
      e.planned += planned;
      e.actual += earned;
      // In each month's pair, first collects planned days and second collects earned days.
      for (const auto& [key, pd] : effort::employee_spread(s, t.start_date, t.end_date, planned, a.employee_id))
        monthly[{std::get<1>(key), std::get<2>(key)}].first += pd;
      for (const auto& [key, pd] : effort::employee_spread(s, t.start_date, t.end_date, earned, a.employee_id))
        monthly[{std::get<1>(key), std::get<2>(key)}].second += pd;
    }
    auto it = allocations.find(t.id);
    // The task's own figure comes from its assignment allocations through task_plan_pd, not from
    // the calendar estimate above, so the two can differ.
    const double pd = task_plan_pd(t, it == allocations.end() ? kNone : it->second);
    EpicDetailTask task;
    // Fills the inherited part in one go. Displayed progress is cut to a whole number (49.9 shows
    // as 49), while the earned days use the full value.
    static_cast<ProjectDetailTask&>(task) =
        ProjectDetailTask{t.id,      t.name,      t.task_type, t.start_date, t.end_date, static_cast<std::int64_t>(progress),
                          t.epic_id, t.parent_id, core::round_half_even(pd * progress / 100.0, 1)};
    if (!list.empty()) task.assignee_name = list.front().name;
    for (const auto& a : list) task.assignees.push_back(a.name);
    out.tasks.push_back(std::move(task));
  }

  const auto live = effort::live_plan_by_employee(s, task_ids);
  double total_assignment = 0.0;
  // Sums every employee in the live plan, including any who are not in the staff list.
  for (const auto& [eid, pd] : live) total_assignment += pd;
  // Largest planned effort first; the stable sort leaves ties in order of first appearance.
  std::stable_sort(emp_order.begin(), emp_order.end(),
                   [&](std::int64_t a, std::int64_t b) { return emps[a].planned > emps[b].planned; });
  double actual_sum = 0.0;
  for (auto eid : emp_order) {
    const auto& e = emps[eid];
    // Adds unrounded values: three people with 0.04 each total 0.12 and show as 0.1, where adding
    // rounded figures would give 0.
    actual_sum += e.actual;
    auto it = live.find(eid);
    const double assignment = core::round_half_even(it == live.end() ? 0.0 : it->second, 1);
    out.employees.push_back(
        EpicStaffEntry{e.name, e.role, core::round_half_even(e.planned, 1), core::round_half_even(e.actual, 1), assignment});
  }
  for (const auto& [ym, v] : monthly) out.monthly_totals.push_back(EpicMonthPd{ym.first, ym.second, v.first, v.second});

  const double plan_pd = effective_epic_pd(s, {*epic})[epic->id].plan;
  out.epic = EpicDetailHead{epic->id,         epic->name,       epic->color, epic->description,
                            epic->start_date, epic->end_date,   plan_pd};
  if (project) out.project = EpicProjectRef{project->id, project->name, project->color};
  out.task_count = static_cast<std::int64_t>(out.tasks.size());
  out.milestone_count = static_cast<std::int64_t>(out.milestones.size());
  // Plain average over non-milestone tasks, not weighted by effort: 50 and 25 give 37.5. Missing
  // progress counts as 0, and an epic without such tasks reports 0 instead of dividing by zero.
  out.progress_pct = out.task_count ? core::round_half_even(progress_sum / static_cast<double>(out.task_count), 2) : 0.0;
  out.total_planned_pd = plan_pd;
  // A stored spent figure takes precedence over the sum earned through progress.
  out.total_actual_pd = epic->spent_pd ? core::round_half_even(*epic->spent_pd, 1) : core::round_half_even(actual_sum, 1);
  out.total_assignment_pd = core::round_half_even(total_assignment, 1);
  return out;
}

}  // namespace planning
