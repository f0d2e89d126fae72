/*
 * Checks and writes projects and their label links, and adds up allocation rows for two
 * dashboards. The writing functions run their own checks before the first write and report a
 * refusal by throwing core::Error through fail. Single and bulk deletes meet in delete_projects,
 * which clears dependency references before the rows go. The dashboards accumulate into hash maps
 * keyed by id and keep a separate vector of ids, because a hash map has no order of its own to
 * list the results in.
 */
#include "planning/projects.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/error.h"
#include "core/number.h"
#include "core/text.h"
#include "db/session.h"
#include "model/label_links.h"
#include "model/allocations.h"
#include "model/epics.h"
#include "model/labels.h"
#include "model/projects.h"
#include "model/rules.h"
#include "model/tasks.h"
#include "model/vocab.h"
#include "planning/figures.h"
#include "planning/issue_rules.h"

namespace planning {

namespace {

using model::Project;

[[noreturn]] void fail(core::ErrorKind kind, std::string message) { throw core::Error(kind, std::move(message)); }

// Returns a copy of the row, which update_project edits before writing it back. Other callers use
// the call only for its NotFound; the message is a parameter because the project is named
// differently from one operation to another.
Project load_project(db::Session& s, std::int64_t id, const char* message) {
  auto row = Project::mapping().find(s, id);
  if (!row) fail(core::ErrorKind::NotFound, message);
  return *row;
}

// No manager passes at once. The scenario ids are compared as optionals, so an empty one matches
// only another empty one: a project without a scenario cannot take a manager who has one.
void check_manager(db::Session& s, std::optional<std::int64_t> manager_id, std::optional<std::int64_t> scenario_id) {
  if (!manager_id) return;
  auto manager = model::Employee::mapping().find(s, *manager_id);
  if (!manager) fail(core::ErrorKind::NotFound, "Manager not found");
  if (manager->scenario_id != scenario_id)
    fail(core::ErrorKind::BadRequest, "Manager is in another scenario than the project");
}

// A null colour passes, which is what lets an update clear it.
void check_color(const std::optional<std::string>& color) {
  if (color && !model::is_hex_color(*color))
    fail(core::ErrorKind::Unprocessable, std::string(model::kHexColorMessage));
}

std::map<std::int64_t, std::vector<model::Label>> labels_of(db::Session& s, const std::vector<std::int64_t>& ids) {
  return model::labels_of(s, model::kProjectLabelLinks, ids);
}

// References are stripped while the project rows still exist, and for the whole batch before the
// first row is removed.
void delete_projects(db::Session& s, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  strip_dependency_refs_for_projects(s, ids);
  for (auto id : ids) Project::mapping().remove(s, id);
}

using MonthSums = std::map<std::pair<int, int>, std::pair<double, double>>;  // (year, month) → (actual, assignment)

// The map is keyed by (year, month), so walking it gives the months in calendar order: 2024-12
// comes before 2025-01.
std::vector<MonthPd> month_list(const MonthSums& sums) {
  std::vector<MonthPd> out;
  for (const auto& [ym, v] : sums) out.push_back(MonthPd{ym.first, ym.second, v.first, v.second});
  return out;
}

}  // namespace

// Indexing the label map yields an empty list for a project without links, so no separate lookup
// is needed.
ProjectView project_view(db::Session& s, const Project& row) {
  auto labels = labels_of(s, {row.id});
  return ProjectView{row, labels[row.id]};
}

std::vector<ProjectView> list_projects(db::Session& s, std::optional<std::int64_t> scenario_id) {
  auto rows = scenario_id ? model::projects::of_scenario(s, *scenario_id) : model::projects::all(s);
  std::vector<std::int64_t> ids;
  for (const auto& p : rows) ids.push_back(p.id);
  // One label read covers all the listed projects, instead of one per project.
  auto labels = labels_of(s, ids);
  std::vector<ProjectView> out;
  for (auto& p : rows) out.push_back(ProjectView{p, labels[p.id]});
  return out;
}

ProjectView create_project(db::Session& s, const ProjectCreate& in) {
  model::check_name(in.name);
  check_color(in.color);
  model::check_date_rule(in.start_date, in.end_date);
  // The scenario is checked before the manager, so an unknown scenario is reported as such and not
  // as a manager from another scenario.
  if (in.scenario_id && !model::Scenario::mapping().find(s, *in.scenario_id))
    fail(core::ErrorKind::NotFound, "Scenario not found");
  check_manager(s, in.manager_id, in.scenario_id);
  Project row;
  row.name = in.name;
  row.description = in.description;
  row.color = in.color;
  row.scenario_id = in.scenario_id;
  row.status = in.status;
  row.start_date = in.start_date;
  row.end_date = in.end_date;
  row.manager_id = in.manager_id;
  row.ignored = in.ignored;
  row.budget = in.budget;
  Project::mapping().insert(s, row);
  // A project just inserted has no label links yet, so the view gets an empty list without a read.
  return ProjectView{row, {}};
}

// In each Patch the outer optional says whether the field was sent and the inner one holds the new
// value, so an empty inner value clears the column. Everything is checked against the loaded row
// before any field of it changes.
ProjectView update_project(db::Session& s, std::int64_t id, const ProjectChanges& c) {
  Project row = load_project(s, id, "Not found");
  // A null name is turned into an empty string so that check_name refuses it. The double
  // dereference of c.name further down depends on this.
  if (c.name) model::check_name(c.name->value_or(""));
  if (c.color) check_color(*c.color);
  // The date rule has to see the pair as it will be stored. When only the start is sent, it is
  // checked against the stored end.
  auto start = c.start_date ? *c.start_date : row.start_date;
  auto end = c.end_date ? *c.end_date : row.end_date;
  model::check_date_rule(start, end);
  // A null manager skips the check and clears the field. The stored scenario is the right one to
  // compare with, since an update cannot change it.
  if (c.manager_id && *c.manager_id) check_manager(s, *c.manager_id, row.scenario_id);

  if (c.name) row.name = **c.name;
  if (c.description) row.description = *c.description;
  if (c.color) row.color = *c.color;
  if (c.status) row.status = *c.status;
  row.start_date = start;
  row.end_date = end;
  if (c.manager_id) row.manager_id = *c.manager_id;
  if (c.ignored) row.ignored = *c.ignored;
  if (c.budget) row.budget = *c.budget;
  Project::mapping().update(s, row);
  return project_view(s, row);
}

void delete_project(db::Session& s, std::int64_t id) {
  load_project(s, id, "Not found");
  delete_projects(s, {id});
}

// Rows that already have the wanted flag are not written but still count in the result, which is
// the number of projects found, not changed.
std::int64_t bulk_ignore_projects(db::Session& s, const std::vector<std::int64_t>& ids, bool ignored) {
  auto rows = model::projects::by_ids(s, ids);
  for (auto& p : rows) {
    if (p.ignored == ignored) continue;
    p.ignored = ignored;
    model::projects::set_ignored(s, p.id, ignored);
  }
  return static_cast<std::int64_t>(rows.size());
}

std::int64_t bulk_delete_projects(db::Session& s, const std::vector<std::int64_t>& ids) {
  // The limit applies to the ids as sent, before unknown ones drop out: 1000 pass and 1001 are
  // refused. The message spells out 1000, so it has to change together with kMaxBulkProjects.
  if (ids.size() > kMaxBulkProjects)
    fail(core::ErrorKind::BadRequest, "Too many projects in one request (" + std::to_string(ids.size()) +
                                          " > 1000). Delete in smaller batches.");
  auto rows = model::projects::by_ids(s, ids);
  std::vector<std::int64_t> found;
  for (const auto& p : rows) found.push_back(p.id);
  delete_projects(s, found);
  return static_cast<std::int64_t>(found.size());
}

std::int64_t bulk_add_labels(db::Session& s, const std::vector<std::int64_t>& project_ids,
                             const std::vector<std::int64_t>& label_ids) {
  if (project_ids.empty() || label_ids.empty()) return 0;
  auto projects = model::projects::by_ids(s, project_ids);
  auto labels = model::labels::by_ids(s, label_ids);
  // Projects and labels feed one set, so more than one entry means a mix. An empty scenario id
  // counts as a value of its own, and a project without a scenario therefore cannot be combined
  // with a label that has one.
  std::set<std::optional<std::int64_t>> scenarios;
  for (const auto& p : projects) scenarios.insert(p.scenario_id);
  for (const auto& l : labels) scenarios.insert(l.scenario_id);
  if (scenarios.size() > 1) fail(core::ErrorKind::BadRequest, "Projects and labels must belong to the same scenario");

  std::vector<std::int64_t> ids;
  for (const auto& p : projects) ids.push_back(p.id);
  auto current = labels_of(s, ids);
  for (const auto& p : projects) {
    // have starts with the links already stored and grows with each insert, so no pair is linked
    // twice. With label 3 present and 3 and 5 requested, only 5 is inserted.
    std::set<std::int64_t> have;
    for (const auto& l : current[p.id]) have.insert(l.id);
    for (const auto& l : labels)
      if (have.insert(l.id).second)
        model::insert_label_link(s, model::kProjectLabelLinks, p.id, l.id);
  }
  return static_cast<std::int64_t>(projects.size());
}

void add_project_label(db::Session& s, std::int64_t project_id, std::int64_t label_id) {
  auto project = load_project(s, project_id, "Project not found");
  auto label = model::Label::mapping().find(s, label_id);
  if (!label) fail(core::ErrorKind::NotFound, "Label not found");
  if (label->scenario_id != project.scenario_id)
    fail(core::ErrorKind::BadRequest, "Label is in another scenario than the project");
  model::link_label(s, model::kProjectLabelLinks, project_id, label_id);
}

// Only the project is checked; the label id goes to unlink_label as it is.
void remove_project_label(db::Session& s, std::int64_t project_id, std::int64_t label_id) {
  load_project(s, project_id, "Project not found");
  model::unlink_label(s, model::kProjectLabelLinks, project_id, label_id);
}

// Sums the rows in one pass, with a missing actual or assignment counted as 0. order records each
// project when its first row appears.
std::vector<ProjectAllocationTotals> project_allocation_totals(db::Session& s, std::optional<std::int64_t> scenario_id) {
  struct Totals {
    double actual = 0.0;
    double assignment = 0.0;
    MonthSums monthly;
    std::set<std::int64_t> employees;
  };
  std::vector<std::int64_t> order;
  std::unordered_map<std::int64_t, Totals> per;
  for (const auto& row : model::allocations::of_active_projects(s, scenario_id)) {
    auto [it, added] = per.try_emplace(row.project_id);
    if (added) order.push_back(row.project_id);
    auto& t = it->second;
    double actual = row.actual_pd.value_or(0.0);
    double assignment = row.assignment_pd.value_or(0.0);
    t.actual += actual;
    t.assignment += assignment;
    auto& m = t.monthly[{row.year, row.month}];
    m.first += actual;
    m.second += assignment;
    // A row without an employee still counts in the sums and months but adds nobody to the list.
    // The set removes repeats and gives ascending ids.
    if (row.employee_id) t.employees.insert(*row.employee_id);
  }
  std::vector<ProjectAllocationTotals> out;
  for (auto pid : order) {
    const auto& t = per[pid];
    out.push_back(ProjectAllocationTotals{pid, t.actual, t.assignment, month_list(t.monthly),
                                          std::vector<std::int64_t>(t.employees.begin(), t.employees.end())});
  }
  return out;
}

ProjectDetail project_detail(db::Session& s, std::int64_t project_id, std::optional<std::int64_t> scenario_id) {
  auto project = Project::mapping().find(s, project_id);
  if (!project || (scenario_id && project->scenario_id != scenario_id))
    fail(core::ErrorKind::NotFound, "Project not found");

  // Allocation rows with an employee, accumulated per employee and per month.
  const double price = price_per_pd(s);
  // preliminary stays empty until a row carries a figure, so a stored 0 shows as 0 while no figure
  // at all shows as none.
  struct Emp {
    std::string name;
    std::optional<std::string> role;
    std::optional<double> rate;
    double actual = 0.0, assignment = 0.0;
    std::optional<double> preliminary;
    MonthSums monthly;
  };
  std::vector<std::int64_t> order;
  std::unordered_map<std::int64_t, Emp> emps;
  MonthSums totals;
  double plan_cost = 0.0, ist_cost = 0.0;
  for (const auto& row : model::allocations::staff_rows(s, {project_id}, scenario_id)) {
    auto eid = row.employee_id;
    auto [it, added] = emps.try_emplace(eid);
    auto& e = it->second;
    // Name, role and rate are taken from the employee's first row; later rows only add to the
    // sums.
    if (added) {
      order.push_back(eid);
      e.name = row.name;
      e.role = row.role;
      e.rate = row.daily_rate;
    }
    double actual = row.actual_pd.value_or(0.0);
    double assignment = row.assignment_pd.value_or(0.0);
    e.actual += actual;
    e.assignment += assignment;
    if (row.preliminary_pd) e.preliminary = e.preliminary.value_or(0.0) + *row.preliminary_pd;
    std::pair<int, int> ym{row.year, row.month};
    e.monthly[ym].first += actual;
    e.monthly[ym].second += assignment;
    totals[ym].first += actual;
    totals[ym].second += assignment;
    // Cost uses the rate worked out from the employee's own rate and the general price, while the
    // staff entry shows only the own rate, or 0. The costs therefore need not equal days times the
    // listed rates.
    const double rate = effective_daily_rate(e.rate, price);
    plan_cost += assignment * rate;
    ist_cost += actual * rate;
  }
  // Employees with equal assignment sums keep the order in which their rows came.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int64_t a, std::int64_t b) { return emps[a].assignment > emps[b].assignment; });
  ProjectDetail out;
  for (auto eid : order) {
    const auto& e = emps[eid];
    out.employees.push_back(ProjectStaffEntry{eid, e.name, e.role, e.actual, e.assignment, e.rate.value_or(0.0),
                                              e.preliminary, month_list(e.monthly)});
  }

  // Tasks and milestones with their Plan PD.
  auto tasks = model::tasks::of_project_in_order(s, project_id);
  std::vector<std::int64_t> task_ids;
  for (const auto& t : tasks) task_ids.push_back(t.id);
  auto allocations = assignment_allocations(s, task_ids);
  static const std::vector<double> kNone;
  double progress_sum = 0.0;
  std::map<std::int64_t, std::int64_t> epic_task_count;
  for (const auto& t : tasks) {
    double progress = t.progress.value_or(0.0);
    // Milestones leave the loop here, so they count neither in the average progress nor in the
    // task count of an epic.
    if (t.task_type && *t.task_type == model::vocab::kMilestone) {
      out.milestones.push_back(DashboardMilestone{t.id, t.name, t.start_date, progress});
      continue;
    }
    auto it = allocations.find(t.id);
    double pd = task_plan_pd(t, it == allocations.end() ? kNone : it->second);
    progress_sum += progress;
    if (t.epic_id) ++epic_task_count[*t.epic_id];
    // The listed progress is cut to a whole number, but the spent figure uses the full one: 10 PD
    // at 66.7 percent lists 66 and spends 6.67, rounded to 6.7. It comes from Plan and progress,
    // not from booked actuals.
    out.tasks.push_back(ProjectDetailTask{t.id, t.name, t.task_type, t.start_date, t.end_date,
                                          static_cast<std::int64_t>(progress), t.epic_id, t.parent_id,
                                          core::round_half_even(pd * progress / 100.0, 1)});
  }

  auto epics = model::epics::of_project_in_order(s, project_id);
  auto epic_pd = effective_epic_pd(s, epics);
  for (const auto& e : epics) {
    const auto& pd = epic_pd[e.id];
    out.epics.push_back(ProjectDetailEpic{e.id, e.name, e.color, pd.plan, pd.actual, epic_task_count[e.id]});
  }

  out.notes = notes::list_project_notes(s, project_id);

  const auto task_count = static_cast<std::int64_t>(out.tasks.size());
  std::string color = project->color.value_or("");
  // An empty stored colour is treated like a missing one and gets the fallback.
  out.project = ProjectDetailHead{project->id, project->name, color.empty() ? std::string("#06b6d4") : color,
                                  project->status, project->budget};
  out.monthly_totals = month_list(totals);
  out.task_count = task_count;
  out.milestone_count = static_cast<std::int64_t>(out.milestones.size());
  // This is a plain mean in which each task weighs the same whatever its size: 100, 0 and 0 give
  // 33.33. Without tasks it is 0, which avoids dividing by zero.
  out.progress_pct = task_count ? core::round_half_even(progress_sum / static_cast<double>(task_count), 2) : 0.0;
  // Costs are rounded once, after summing, so rounding errors of single rows do not add up.
  out.plan_cost = core::round_half_even(plan_cost, 2);
  out.ist_cost = core::round_half_even(ist_cost, 2);
  return out;
}

}  // namespace planning
