// Registration of the read-only query, dashboard and chart tools.
#include "tools/query_tools.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/number.h"
#include "model/allocations.h"
#include "model/assignments.h"
#include "planning/figures.h"
#include "planning/read_models.h"
#include "tools/arguments.h"
#include "tools/envelope.h"
#include "model/employees.h"
#include "model/epics.h"
#include "model/label_links.h"
#include "model/labels.h"
#include "model/tasks.h"
#include "notes/notes.h"
#include "tools/resolve.h"
#include "tools/serialise.h"
#include "model/projects.h"

#include "tools/chart_tool.h"
#include "core/date.h"
#include "tools/dispatcher.h"
#include "tools/utilization_tool.h"

namespace tools {
namespace {

// Rounds to one decimal with ties going to the even digit; the person-day and percentage figures
// below mostly pass through it.
double r1(double v) { return core::round_half_even(v, 1); }
// An absent text becomes JSON null, which keeps it distinct from an empty string.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

// Plan and Actual per non-ignored project with allocation rows, largest plan first, then every
// other non-ignored project with zeros.
Json allocation_overview(db::Session& s, std::int64_t scenario_id) {
  struct Sum {
    double plan = 0.0, actual = 0.0;
    // A set, because one employee can have several rows in a project and must count once.
    std::set<std::int64_t> employees;
  };
  std::map<std::int64_t, Sum> sums;
  for (const auto& r : model::allocations::of_active_projects(s, scenario_id)) {
    auto& sum = sums[r.project_id];
    sum.plan += r.assignment_pd.value_or(0.0);
    sum.actual += r.actual_pd.value_or(0.0);
    // Rows without an employee still add to the sums but not to the head count.
    if (r.employee_id) sum.employees.insert(*r.employee_id);
  }
  struct Entry {
    double plan;
    Json row;
  };
  std::vector<Entry> with_rows;
  Json without_rows = Json::array();
  for (const auto& p : model::projects::of_scenario(s, scenario_id)) {
    if (p.ignored) continue;
    auto it = sums.find(p.id);
    // Sorting uses the rounded plan, so 10.04 and 9.96 both count as 10.0 and keep the order in
    // which the projects were read.
    const double plan = it == sums.end() ? 0.0 : r1(it->second.plan);
    Json row{{"project_id", p.id},
             {"project_name", p.name},
             {"status", opt_text(p.status)},
             {"planned_pd", plan},
             {"actual_pd", it == sums.end() ? 0.0 : r1(it->second.actual)},
             {"employee_count", it == sums.end() ? 0 : it->second.employees.size()}};
    // What decides is whether rows exist, not their size: a project whose rows add up to zero is
    // still sorted among those with rows.
    if (it == sums.end())
      without_rows.push_back(std::move(row));
    else
      with_rows.push_back({plan, std::move(row)});
  }
  std::stable_sort(with_rows.begin(), with_rows.end(), [](const Entry& a, const Entry& b) { return a.plan > b.plan; });
  Json projects = Json::array();
  double total_plan = 0.0, total_actual = 0.0;
  for (auto& e : with_rows) {
    // The totals add the rounded row values so that they agree with the listed figures: two plans
    // of 0.34 show as 0.3 each and total 0.6, not 0.7.
    total_plan += e.row["planned_pd"].get<double>();
    total_actual += e.row["actual_pd"].get<double>();
    projects.push_back(std::move(e.row));
  }
  for (auto& row : without_rows) projects.push_back(std::move(row));
  // Taken before the array is moved into the result, since the size would be lost by the time the
  // last field is built.
  const auto count = projects.size();
  return Json{{"projects", std::move(projects)},
              {"total_planned_pd", r1(total_plan)},
              {"total_actual_pd", r1(total_actual)},
              {"project_count", count}};
}

std::vector<IdName> id_names(const std::vector<model::Label>& labels) {
  std::vector<IdName> out;
  for (const auto& l : labels) out.emplace_back(l.id, l.name);
  return out;
}

// The rows of `all` whose ids were found, in the order of the matches.
template <class Row>
std::vector<Row> in_match_order(std::vector<Row> all, const std::vector<model::name_match::Match>& found) {
  // Indexing by id restores the ranking of the matches, whatever order the rows were loaded in. A
  // match without a loaded row is dropped, and rows are copied out so that a repeated match would
  // still find its row.
  std::map<std::int64_t, Row> by_id;
  for (auto& r : all) by_id.emplace(r.id, std::move(r));
  std::vector<Row> out;
  for (const auto& m : found)
    if (auto it = by_id.find(m.id); it != by_id.end()) out.push_back(it->second);
  return out;
}

std::vector<std::int64_t> ids_of(const std::vector<model::name_match::Match>& found) {
  std::vector<std::int64_t> out;
  for (const auto& m : found) out.push_back(m.id);
  return out;
}

// Up to ten fuzzy matches of each kind, as full rows.
Json search_entities(db::Session& s, std::int64_t scenario_id, const Json& args) {
  // A missing query becomes an empty string, while a present value of another type makes value()
  // throw.
  const std::string query = args.value("query", std::string());
  // The same query and limit apply to each kind, so a search returns at most fifty rows. Rows and
  // labels are loaded only for kinds that matched.
  auto find = [&](Kind kind) { return fuzzy_search(s, kind, scenario_id, query, 10); };

  Json projects = Json::array();
  if (auto found = find(Kind::Project); !found.empty()) {
    auto rows = model::projects::by_ids(s, ids_of(found));
    // The ids are collected before the rows are moved into in_match_order below.
    std::vector<std::int64_t> ids;
    for (const auto& p : rows) ids.push_back(p.id);
    const auto labels = model::labels_of(s, model::kProjectLabelLinks, ids);
    // Names of all employees in the scenario, used to turn manager ids into text. A manager id not
    // found here leaves the manager unset.
    std::map<std::int64_t, std::string> names;
    for (const auto& e : model::employees::of_scenario(s, scenario_id)) names.emplace(e.id, e.name);
    for (const auto& p : in_match_order(std::move(rows), found)) {
      std::optional<std::string> manager;
      if (p.manager_id)
        if (auto it = names.find(*p.manager_id); it != names.end()) manager = it->second;
      auto l = labels.find(p.id);
      projects.push_back(project_full(p, manager, l == labels.end() ? std::vector<IdName>{} : id_names(l->second)));
    }
  }
  Json employees = Json::array();
  if (auto found = find(Kind::Employee); !found.empty()) {
    const auto labels = model::labels_of(s, model::kEmployeeLabelLinks, ids_of(found));
    // Employees are loaded for the whole scenario and then narrowed to the matches, as epics are
    // further down; projects, tasks and labels are fetched by id.
    for (const auto& e : in_match_order(model::employees::of_scenario(s, scenario_id), found)) {
      auto l = labels.find(e.id);
      employees.push_back(employee_full(e, l == labels.end() ? std::vector<IdName>{} : id_names(l->second)));
    }
  }
  Json tasks = Json::array();
  if (auto found = find(Kind::Task); !found.empty())
    for (const auto& t : in_match_order(model::tasks::by_ids(s, ids_of(found)), found)) tasks.push_back(task_full(t));
  Json labels = Json::array();
  if (auto found = find(Kind::Label); !found.empty())
    for (const auto& l : in_match_order(model::labels::by_ids(s, ids_of(found)), found)) labels.push_back(label_full(l));
  Json epics = Json::array();
  if (auto found = find(Kind::Epic); !found.empty())
    for (const auto& e : in_match_order(model::epics::of_scenario(s, scenario_id), found)) epics.push_back(epic_full(e));
  return Json{{"projects", std::move(projects)},
              {"employees", std::move(employees)},
              {"tasks", std::move(tasks)},
              {"labels", std::move(labels)},
              {"epics", std::move(epics)}};
}

// A task without a progress value counts as 0 percent done, so it can be overdue and it lowers the
// averages.
double task_progress(const model::Task& t) { return t.progress.value_or(0.0); }
bool is_milestone(const model::Task& t) { return t.task_type && *t.task_type == "milestone"; }

// The last day a schedule window covers (nothing for "overdue"); refuses other names.
std::optional<core::Date> window_end(const std::string& window, core::Date today) {
  // No end date makes the range test in schedule_health false for each date, which leaves only
  // overdue items.
  if (window == "overdue") return std::nullopt;
  // Reaches forward to the day whose weekday() is 6; on that day itself the window is just today.
  if (window == "this_week") return today + (6 - today.weekday());
  if (window == "this_month") return today.month_of().last_day();
  if (window == "this_quarter") {
    // Integer division finds the quarter's last month: May gives (5 - 1) / 3 * 3 + 3 = 6, so the
    // window ends on the last day of June.
    const unsigned last = (today.month() - 1) / 3 * 3 + 3;
    return core::Month{today.year(), last}.last_day();
  }
  if (window == "next_30_days") return today + 30;
  if (window == "next_90_days") return today + 90;
  throw std::runtime_error("Invalid window '" + window +
                           "'. Use: overdue | this_week | this_month | this_quarter | next_30_days | next_90_days");
}

// Projects, tasks and milestones of the active projects that are overdue or end within the window.
Json schedule_health(db::Session& s, std::int64_t scenario_id, const Json& args, core::Date today) {
  // A missing window or one that is not a string falls back to the default, but an unknown string
  // is refused by window_end.
  const std::string window =
      args.contains("window") && args["window"].is_string() ? args["window"].get<std::string>() : "next_30_days";
  const auto range_end = window_end(window, today);
  // Both ends are included, so something ending today is upcoming and not overdue.
  auto in_range = [&](core::Date d) { return range_end && d >= today && d <= *range_end; };

  std::vector<model::Project> projects;
  std::vector<std::int64_t> ids;
  std::map<std::int64_t, std::string> names;
  for (auto& p : model::projects::of_scenario(s, scenario_id))
    if (!p.ignored) {
      // The id and name are copied first because the last step moves the project away.
      ids.push_back(p.id);
      names.emplace(p.id, p.name);
      projects.push_back(std::move(p));
    }
  std::map<std::int64_t, std::pair<double, int>> progress;  // project → (sum, count) of its non-milestone tasks
  struct Dated {
    core::Date end;
    Json row;
  };
  std::vector<Dated> overdue_tasks, upcoming_tasks, milestones, overdue_projects, upcoming_projects;
  for (const auto& t : model::tasks::of_projects_in_order(s, ids)) {
    const bool milestone = is_milestone(t);
    // Progress is added up before the date filter below, so a project's average covers all its
    // ordinary tasks and not just those in the window. Milestones are left out of it.
    if (!milestone) {
      auto& p = progress[t.project_id];
      p.first += task_progress(t);
      p.second += 1;
    }
    // A finished task with a past end date is neither overdue nor in range, so it drops out on the
    // next line.
    const bool overdue = t.end_date < today && task_progress(t) < 100;
    if (!overdue && !in_range(t.end_date)) continue;
    Json row{{"id", t.id},
             {"name", t.name},
             {"project", names[t.project_id]},
             {"project_id", t.project_id},
             {"task_type", opt_text(t.task_type)},
             {"end_date", t.end_date.iso()},
             {"progress", core::round_half_even(task_progress(t), 2)}};
    // Late and coming milestones share one list and are told apart by this flag, so
    // "upcoming_milestones" and its count include overdue ones.
    if (milestone) {
      row["overdue"] = overdue;
      milestones.push_back({t.end_date, std::move(row)});
    } else {
      (overdue ? overdue_tasks : upcoming_tasks).push_back({t.end_date, std::move(row)});
    }
  }
  for (const auto& p : projects) {
    if (!p.end_date) continue;
    auto it = progress.find(p.id);
    // The plain mean over the project's tasks, so 100 and 50 give 75. A project without ordinary
    // tasks gets 0 and therefore counts as overdue once its end date has passed.
    const double mean = it == progress.end() || it->second.second == 0 ? 0.0 : it->second.first / it->second.second;
    const bool overdue = *p.end_date < today && mean < 100;
    if (!overdue && !in_range(*p.end_date)) continue;
    // days_remaining turns negative for overdue projects: an end date three days ago gives -3.
    Json row{{"id", p.id},
             {"name", p.name},
             {"status", opt_text(p.status)},
             {"end_date", p.end_date->iso()},
             {"days_remaining", *p.end_date - today},
             {"progress_pct", r1(mean)}};
    (overdue ? overdue_projects : upcoming_projects).push_back({*p.end_date, std::move(row)});
  }
  // Sorts by end date, earliest first, and moves the rows out, so each list can be rendered only
  // once. Items with equal dates keep the order in which they were read.
  auto listed = [](std::vector<Dated>& items, std::size_t cap) {
    std::stable_sort(items.begin(), items.end(), [](const Dated& a, const Dated& b) { return a.end < b.end; });
    Json out = Json::array();
    for (std::size_t i = 0; i < items.size() && i < cap; ++i) out.push_back(std::move(items[i].row));
    return out;
  };
  // Counts come from the full lists, not the capped output: with 70 overdue tasks the result lists
  // 50 and counts 70.
  Json counts{{"overdue_projects", overdue_projects.size()},
              {"upcoming_projects", upcoming_projects.size()},
              {"overdue_tasks", overdue_tasks.size()},
              {"upcoming_tasks", upcoming_tasks.size()},
              {"upcoming_milestones", milestones.size()}};
  // The largest size value, which in effect means no cap.
  const std::size_t all = static_cast<std::size_t>(-1);
  return Json{{"window", window},
              {"today", today.iso()},
              {"range_end", range_end ? Json(range_end->iso()) : Json()},
              {"overdue_projects", listed(overdue_projects, all)},
              {"upcoming_projects", listed(upcoming_projects, all)},
              {"overdue_tasks", listed(overdue_tasks, 50)},
              {"upcoming_tasks", listed(upcoming_tasks, 50)},
              {"upcoming_milestones", listed(milestones, 30)},
              {"counts", std::move(counts)}};
}

// "<Entity> not found: id=<id>, name=<name>" with the values as passed and absent ones written null.
[[noreturn]] void not_found(const std::string& entity, const Json& id, const Json& name) {
  // Strings are written without quotes and other values as JSON, so an id of 7 without a name
  // reads "id=7, name=null".
  auto text = [](const Json& v) {
    if (v.is_null()) return std::string("null");
    return v.is_string() ? v.get<std::string>() : core::dump_json(v);
  };
  throw std::runtime_error(entity + " not found: id=" + text(id) + ", name=" + text(name));
}

// A value of the wrong type counts as absent instead of raising an error.
std::optional<std::string> text_argument(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only JSON integers are accepted; "7" as a string or 7.0 is treated as absent.
std::optional<std::int64_t> id_argument(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

Json full_project(db::Session& s, const model::Project& p) {
  std::optional<std::string> manager;
  // The manager is looked up in the project's own scenario, with 0 used when it has none. If no
  // employee there has the id, the manager stays unset.
  if (p.manager_id)
    for (const auto& e : model::employees::of_scenario(s, p.scenario_id.value_or(0)))
      if (e.id == *p.manager_id) manager = e.name;
  const auto labels = model::labels_of(s, model::kProjectLabelLinks, {p.id});
  auto l = labels.find(p.id);
  return project_full(p, manager, l == labels.end() ? std::vector<IdName>{} : id_names(l->second));
}

// Running sums of plan and actual person-days, kept unrounded so that rounding happens once, on
// output.
struct PdPair {
  double plan = 0.0, actual = 0.0;
};
// Utilization is 0 when nothing is planned, which avoids a division by zero, and the remainder
// never goes below zero. A plan of 20 with 25 actual gives 125.0 percent and 0 remaining.
Json pd_figures(const PdPair& t) {
  return Json{{"planned_pd", r1(t.plan)},
              {"actual_pd", r1(t.actual)},
              {"utilization_pct", t.plan > 0 ? r1(t.actual / t.plan * 100.0) : 0.0},
              {"remaining_pd", r1(std::max(0.0, t.plan - t.actual))}};
}

// The map is keyed by year and month, so the output is chronological. Months without rows do not
// appear, and the values are not rounded here.
Json monthly_totals(const std::map<std::pair<int, int>, PdPair>& months) {
  Json out = Json::array();
  for (const auto& [ym, t] : months)
    out.push_back(Json{{"year", ym.first}, {"month", ym.second}, {"planned_pd", t.plan}, {"actual_pd", t.actual}});
  return out;
}

// Plan, Actual, costs, task counts, staff and months of one project.
Json project_summary(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const auto id = id_argument(args, "project_id");
  const auto name = text_argument(args, "project_name");
  // An id of 0 and an empty name both count as not given, so at least one real reference is needed
  // before anything is looked up.
  if (!(id && *id != 0) && !(name && !name->empty())) throw std::runtime_error(missing_reference_message("project"));
  const auto match = resolve(s, Kind::Project, scenario_id, id, name);
  // The message shows the arguments as they were passed, including values the typed readers above
  // ignored.
  if (!match) not_found("Project", args.value("project_id", Json()), args.value("project_name", Json()));
  // at(0) throws if the matched project has no row, so the code after it can rely on having one.
  const auto project = model::projects::by_ids(s, {match->id}).at(0);

  struct Person {
    std::string name;
    std::optional<std::string> role;
    std::optional<double> daily_rate;
    PdPair pd;
  };
  std::map<std::int64_t, Person> people;
  // The map sorts people by id, so this list keeps the order of first appearance, which later
  // decides between equal plans.
  std::vector<std::int64_t> order;
  PdPair total;
  std::map<std::pair<int, int>, PdPair> months;
  for (const auto& r : model::allocations::staff_rows(s, {project.id}, scenario_id)) {
    // There can be several rows for one person; the first supplies name, role and rate, and later
    // ones only add to the sums. The same figures also feed the project total and the month.
    auto [it, fresh] = people.try_emplace(r.employee_id, Person{r.name, r.role, r.daily_rate, {}});
    if (fresh) order.push_back(r.employee_id);
    const double plan = r.assignment_pd.value_or(0.0), actual = r.actual_pd.value_or(0.0);
    it->second.pd.plan += plan;
    it->second.pd.actual += actual;
    total.plan += plan;
    total.actual += actual;
    auto& m = months[{r.year, r.month}];
    m.plan += plan;
    m.actual += actual;
  }
  const auto tasks = model::tasks::of_project(s, project.id);
  std::vector<std::int64_t> task_ids;
  for (const auto& t : tasks) task_ids.push_back(t.id);
  // People assigned to tasks but without allocation rows are staff too and are listed with zero
  // figures. The search in this list keeps someone with several tasks from being added twice.
  std::vector<std::int64_t> assigned_only;
  for (const auto& a : model::assignments::assignees_of_tasks(s, task_ids))
    if (!people.count(a.employee_id) &&
        std::find(assigned_only.begin(), assigned_only.end(), a.employee_id) == assigned_only.end())
      assigned_only.push_back(a.employee_id);
  // Names and rates come from the scenario's employees, so an assignee who is not among them is
  // left out. The lookup is skipped when nobody needs it.
  if (!assigned_only.empty())
    for (const auto& e : model::employees::of_scenario(s, scenario_id))
      if (std::find(assigned_only.begin(), assigned_only.end(), e.id) != assigned_only.end()) {
        // The map and the order list must grow together, because the staff loop below looks up
        // each listed id with at(), which throws on a missing one.
        people.emplace(e.id, Person{e.name, e.role, e.daily_rate, {}});
        order.push_back(e.id);
      }

  // Milestones are counted separately and kept out of the average progress.
  std::int64_t task_count = 0, milestone_count = 0;
  double progress = 0.0;
  for (const auto& t : tasks) {
    if (is_milestone(t)) {
      ++milestone_count;
    } else {
      ++task_count;
      progress += task_progress(t);
    }
  }
  // Each row is paired with its rounded plan as the sort key, so people whose plans look equal
  // keep their order of appearance.
  std::vector<std::pair<double, Json>> staff;
  for (auto id_ : order) {
    const auto& p = people.at(id_);
    Json row{{"name", p.name}, {"role", opt_text(p.role)}, {"daily_rate", p.daily_rate ? Json(*p.daily_rate) : Json()}};
    row.update(pd_figures(p.pd));
    staff.emplace_back(r1(p.pd.plan), std::move(row));
  }
  std::stable_sort(staff.begin(), staff.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json employees = Json::array();
  for (auto& [_, row] : staff) employees.push_back(std::move(row));

  const auto costs = planning::costs_by_project(s, scenario_id, project.id);
  // A project without a cost entry gets a default ProjectCosts.
  const auto cost = costs.count(project.id) ? costs.at(project.id) : planning::ProjectCosts{};
  Json out{{"project", full_project(s, project)}};
  out.update(Json{{"total_planned_pd", r1(total.plan)},
                  {"total_actual_pd", r1(total.actual)},
                  {"utilization_pct", total.plan > 0 ? r1(total.actual / total.plan * 100.0) : 0.0},
                  {"remaining_pd", r1(std::max(0.0, total.plan - total.actual))}});
  out["plan_cost"] = cost.plan_cost;
  out["ist_cost"] = cost.ist_cost;
  out["task_count"] = task_count;
  out["milestone_count"] = milestone_count;
  out["epic_count"] = model::epics::of_project(s, project.id).size();
  // Without ordinary tasks the average is 0 rather than a division by zero.
  out["average_progress"] = task_count ? core::round_half_even(progress / static_cast<double>(task_count), 2) : 0.0;
  // The size has to be read before the array is moved on the next line.
  out["employee_count"] = employees.size();
  out["employees"] = std::move(employees);
  out["monthly_totals"] = monthly_totals(months);
  return out;
}

// Plan, Actual, projects, assignments, simple capacity and costs of one employee.
Json employee_summary(db::Session& s, std::int64_t scenario_id, const Json& args) {
  // The id stays raw JSON because employee_reference and resolve_employee interpret it themselves.
  // A reference flagged as `me` is accepted even without an id or a name.
  const Json id_value = args.value("employee_id", Json());
  const auto name = text_argument(args, "employee_name");
  const auto ref = employee_reference(s, id_value);
  if (!ref.me && !(ref.id && *ref.id != 0) && !(name && !name->empty()))
    throw std::runtime_error(missing_reference_message("employee"));
  const auto match = resolve_employee(s, scenario_id, id_value, name);
  if (!match) not_found("Employee", id_value, args.value("employee_name", Json()));
  // The match is only used for its id, so the full record is searched for in the scenario. If it
  // is not there, the same not-found error is raised as for a failed match.
  std::optional<model::Employee> employee;
  for (auto& e : model::employees::of_scenario(s, scenario_id))
    if (e.id == match->id) employee = std::move(e);
  if (!employee) not_found("Employee", id_value, args.value("employee_name", Json()));
  const auto labels = model::labels_of(s, model::kEmployeeLabelLinks, {employee->id});
  auto l = labels.find(employee->id);

  struct ProjectSum {
    model::projects::Head head;
    PdPair pd;
  };
  std::map<std::int64_t, ProjectSum> by_project;
  // Order of first appearance, needed because the map is sorted by project id. Each id added here
  // must also be in by_project, since the row loop uses at().
  std::vector<std::int64_t> order;
  PdPair total;
  std::map<std::pair<int, int>, PdPair> months;
  for (const auto& r : model::allocations::project_rows_of_employee(s, employee->id, scenario_id)) {
    auto [it, fresh] = by_project.try_emplace(r.project.id, ProjectSum{r.project, {}});
    if (fresh) order.push_back(r.project.id);
    const double plan = r.assignment_pd.value_or(0.0), actual = r.actual_pd.value_or(0.0);
    it->second.pd.plan += plan;
    it->second.pd.actual += actual;
    total.plan += plan;
    total.actual += actual;
    auto& m = months[{r.year, r.month}];
    m.plan += plan;
    m.actual += actual;
  }
  const auto assignments = model::assignments::list(s, std::nullopt, scenario_id, employee->id);
  std::vector<std::int64_t> task_ids;
  for (const auto& a : assignments) task_ids.push_back(a.task_id);
  // Tasks and projects are loaded in bulk and indexed, so the assignment loop needs no query per
  // assignment.
  std::map<std::int64_t, model::Task> tasks;
  for (auto& t : model::tasks::by_ids(s, task_ids)) tasks.emplace(t.id, std::move(t));
  std::map<std::int64_t, model::Project> projects;
  for (auto& p : model::projects::of_scenario(s, scenario_id)) projects.emplace(p.id, std::move(p));
  Json task_assignments = Json::array();
  for (const auto& a : assignments) {
    auto t = tasks.find(a.task_id);
    // An assignment whose task was not loaded is skipped.
    if (t == tasks.end()) continue;
    auto p = projects.find(t->second.project_id);
    // A task whose project is not in this scenario is still listed, with an empty project name,
    // but adds no entry to the project list.
    const std::string project_name = p == projects.end() ? std::string() : p->second.name;
    task_assignments.push_back(Json{{"task", t->second.name},
                                    {"task_id", t->second.id},
                                    {"project", project_name},
                                    {"project_id", t->second.project_id},
                                    {"allocation", a.allocation ? Json(*a.allocation) : Json()},
                                    {"start_date", t->second.start_date.iso()},
                                    {"end_date", t->second.end_date.iso()}});
    // A project known only through task assignments joins the list with zero plan and actual, so
    // project_count can exceed the number of projects with allocation rows.
    if (!by_project.count(t->second.project_id) && p != projects.end()) {
      const auto& pr = p->second;
      by_project.emplace(pr.id, ProjectSum{{pr.id, pr.name, pr.color, pr.status, std::nullopt, std::nullopt}, {}});
      order.push_back(pr.id);
    }
  }
  std::vector<std::pair<double, Json>> rows;
  for (auto pid : order) {
    const auto& ps = by_project.at(pid);
    Json row{{"id", pid}, {"name", ps.head.name}, {"color", opt_text(ps.head.color)}, {"status", opt_text(ps.head.status)}};
    row.update(pd_figures(ps.pd));
    rows.emplace_back(r1(ps.pd.plan), std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json project_list = Json::array();
  for (auto& [_, row] : rows) project_list.push_back(std::move(row));

  // A missing or zero capacity is treated as 100 percent. The dashboard below applies the same
  // rule, and the two should change together.
  const double capacity = employee->capacity && *employee->capacity != 0 ? *employee->capacity : 100.0;
  // A capacity of 50 gives 50 / 100 * 21 = 10.5 person-days a month, or 31.5 over a period of
  // three months.
  const double monthly = capacity / 100.0 * 21.0;
  // Counts only months that have allocation rows, so gaps between them add no capacity. At least
  // one month is assumed when there are none.
  const auto period = std::max<std::size_t>(1, months.size());
  const double total_capacity = monthly * static_cast<double>(period);
  // Derived from the employee's own daily rate and the general price per person-day; one rate
  // serves both costs.
  const double rate = planning::effective_daily_rate(employee->daily_rate, planning::price_per_pd(s));
  Json out{{"employee", employee_full(*employee, l == labels.end() ? std::vector<IdName>{} : id_names(l->second))}};
  out.update(Json{{"total_planned_pd", r1(total.plan)},
                  {"total_actual_pd", r1(total.actual)},
                  {"utilization_pct", total.plan > 0 ? r1(total.actual / total.plan * 100.0) : 0.0},
                  {"remaining_pd", r1(std::max(0.0, total.plan - total.actual))}});
  out["project_count"] = project_list.size();
  out["projects"] = std::move(project_list);
  out["task_assignments"] = std::move(task_assignments);
  out["period_months"] = period;
  out["monthly_capacity_pd"] = r1(monthly);
  out["total_capacity_pd"] = r1(total_capacity);
  out["capacity_utilization_pct"] = total_capacity > 0 ? r1(total.plan / total_capacity * 100.0) : 0.0;
  // Costs use the unrounded totals and are rounded to two decimals at the end, so they can differ
  // slightly from the shown person-days times the rate.
  out["plan_cost"] = core::round_half_even(total.plan * rate, 2);
  out["ist_cost"] = core::round_half_even(total.actual * rate, 2);
  out["monthly_totals"] = monthly_totals(months);
  return out;
}

}  // namespace

Json risk_dashboard(db::Session& s, std::int64_t scenario_id, core::Date today) {
  std::vector<model::Project> projects;
  std::vector<std::int64_t> ids;
  std::map<std::int64_t, std::string> names;
  for (auto& p : model::projects::of_scenario(s, scenario_id)) {
    // Names are kept for ignored projects too, because a risk note further down may belong to one.
    // The copy must come before the project is moved away.
    names.emplace(p.id, p.name);
    if (p.ignored) continue;
    ids.push_back(p.id);
    projects.push_back(std::move(p));
  }
  auto date_or_null = [](const std::optional<core::Date>& d) { return d ? Json(d->iso()) : Json(); };

  Json at_risk = Json::array();
  // This section relies on the status set on the project alone; dates and figures play no part.
  for (const auto& p : projects)
    if (p.status && (*p.status == "at_risk" || *p.status == "off_track"))
      at_risk.push_back(Json{{"id", p.id}, {"name", p.name}, {"status", *p.status}, {"end_date", date_or_null(p.end_date)}});

  const auto totals = planning::pd_totals_by_project(s, ids);
  std::vector<std::pair<double, Json>> over;
  for (const auto& p : projects) {
    // at() throws on a missing key, so pd_totals_by_project has to return an entry for each id
    // asked for, including projects without rows.
    const auto& t = totals.at(p.id);
    // A project with no plan is never over budget, which also keeps the percentage from dividing
    // by zero. A plan of 10 with 12.5 actual gives an overrun of 2.5, or 25.0 percent.
    if (!(t.plan_pd > 0 && t.actual_pd > t.plan_pd)) continue;
    const double overrun = t.actual_pd - t.plan_pd;
    over.emplace_back(overrun, Json{{"id", p.id},
                                    {"name", p.name},
                                    {"planned_pd", r1(t.plan_pd)},
                                    {"actual_pd", r1(t.actual_pd)},
                                    {"overrun_pd", r1(overrun)},
                                    {"overrun_pct", r1(overrun / t.plan_pd * 100.0)}});
  }
  // Sorted by the unrounded overrun in person-days, not by percentage.
  std::stable_sort(over.begin(), over.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json over_budget = Json::array();
  for (auto& [_, row] : over) over_budget.push_back(std::move(row));

  // A project counts as staffed through an allocation row with a non-zero plan or actual, or
  // through a task with an assignee. Rows holding only zeros do not count.
  std::set<std::int64_t> staffed;
  for (const auto& r : model::allocations::of_active_projects(s, scenario_id))
    if (r.assignment_pd.value_or(0.0) != 0.0 || r.actual_pd.value_or(0.0) != 0.0) staffed.insert(r.project_id);
  const auto tasks = model::tasks::of_projects_in_order(s, ids);
  std::vector<std::int64_t> task_ids;
  for (const auto& t : tasks) task_ids.push_back(t.id);
  const auto assigned = model::assignments::tasks_with_assignees(s, task_ids);
  std::map<std::int64_t, std::pair<double, int>> progress;
  for (const auto& t : tasks) {
    // Checked before milestones are skipped, so an assignee on a milestone is enough to make the
    // project staffed.
    if (assigned.count(t.id)) staffed.insert(t.project_id);
    if (is_milestone(t)) continue;
    auto& p = progress[t.project_id];
    p.first += task_progress(t);
    p.second += 1;
  }
  Json unstaffed = Json::array();
  for (const auto& p : projects)
    if (!staffed.count(p.id))
      unstaffed.push_back(
          Json{{"id", p.id}, {"name", p.name}, {"status", opt_text(p.status)}, {"end_date", date_or_null(p.end_date)}});

  // The employee monthly map covers every project of the scenario.
  std::map<std::int64_t, std::map<std::pair<int, int>, double>> planned;
  // Plans are summed over projects first, because someone can be within capacity in each project
  // and over it in total. The employee id is read without a check, so with_employee must return
  // only rows that have one.
  for (const auto& r : model::allocations::with_employee(s, scenario_id))
    planned[*r.employee_id][{r.year, r.month}] += r.assignment_pd.value_or(0.0);
  std::vector<std::pair<double, Json>> loaded;
  for (const auto& e : model::employees::of_scenario(s, scenario_id)) {
    auto it = planned.find(e.id);
    if (it == planned.end()) continue;
    const double capacity = e.capacity && *e.capacity != 0 ? *e.capacity : 100.0;
    const double monthly = capacity / 100.0 * 21.0;
    std::vector<std::pair<double, Json>> months;
    for (const auto& [ym, pd] : it->second) {
      // Exactly reaching capacity is not an overload; the plan has to exceed it.
      if (!(pd > monthly)) continue;
      // The excess relative to capacity: at a capacity of 50 percent the month holds 10.5, so 21
      // planned is 100 percent over.
      const double pct = monthly > 0 ? (pd - monthly) / monthly * 100.0 : 0.0;
      months.emplace_back(pct, Json{{"year", ym.first},
                                    {"month", ym.second},
                                    {"planned_pd", r1(pd)},
                                    {"capacity_pd", r1(monthly)},
                                    {"over_pct", r1(pct)}});
    }
    if (months.empty()) continue;
    // Worst month first; equal ones stay chronological because the map delivered them that way.
    std::stable_sort(months.begin(), months.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Json worst = Json::array();
    // Only the six worst months are listed. Rows are copied, and the front entry is read
    // afterwards for the employee's overall ranking.
    for (std::size_t i = 0; i < months.size() && i < 6; ++i) worst.push_back(months[i].second);
    const double worst_pct = months.front().first;
    loaded.emplace_back(worst_pct, Json{{"id", e.id},
                                        {"name", e.name},
                                        {"role", opt_text(e.role)},
                                        {"capacity", e.capacity ? Json(*e.capacity) : Json()},
                                        {"overloaded_months", std::move(worst)},
                                        {"worst_over_pct", r1(worst_pct)}});
  }
  std::stable_sort(loaded.begin(), loaded.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json overloaded = Json::array();
  for (auto& [_, row] : loaded) overloaded.push_back(std::move(row));

  std::vector<std::pair<long long, Json>> late;
  for (const auto& p : projects) {
    // Projects without an end date are skipped, and one ending today is not late yet.
    if (!p.end_date || !(*p.end_date < today)) continue;
    auto it = progress.find(p.id);
    // The same average as in schedule_health: a project without ordinary tasks counts as 0 percent
    // done and so appears once its date has passed.
    const double mean = it == progress.end() || it->second.second == 0 ? 0.0 : it->second.first / it->second.second;
    if (!(mean < 100)) continue;
    const long long days = today - *p.end_date;
    late.emplace_back(days, Json{{"id", p.id},
                                 {"name", p.name},
                                 {"end_date", p.end_date->iso()},
                                 {"days_overdue", days},
                                 {"progress_pct", r1(mean)}});
  }
  // Longest overdue first.
  std::stable_sort(late.begin(), late.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json overdue = Json::array();
  for (auto& [_, row] : late) overdue.push_back(std::move(row));

  struct Risk {
    std::int64_t project_id;
    notes::RiskSummary summary;
  };
  std::vector<Risk> risks;
  for (const auto& [pid, summary] : notes::active_risk_summary(s, scenario_id)) risks.push_back({pid, summary});
  // Nearest impact date first, with undated entries after all dated ones. The project id settles
  // ties, so the order does not depend on how the summaries arrived.
  std::stable_sort(risks.begin(), risks.end(), [](const Risk& a, const Risk& b) {
    const auto& da = a.summary.next_impact_date;
    const auto& db_ = b.summary.next_impact_date;
    // Exactly one side has a date here, and that side goes first.
    if (da.has_value() != db_.has_value()) return da.has_value();
    if (da && *da != *db_) return *da < *db_;
    return a.project_id < b.project_id;
  });
  Json risk_notes = Json::array();
  std::int64_t risk_count = 0;
  // Stays empty until some risk has a cost, so the total is null when no cost is known rather than
  // a misleading 0.
  std::optional<double> risk_cost;
  for (const auto& r : risks) {
    risk_count += r.summary.count;
    if (r.summary.cost) risk_cost = risk_cost.value_or(0.0) + *r.summary.cost;
    // The project name is null when the id is not in this scenario.
    risk_notes.push_back(Json{{"project_id", r.project_id},
                              {"project", names.count(r.project_id) ? Json(names[r.project_id]) : Json()},
                              {"count", r.summary.count},
                              {"cost", r.summary.cost ? Json(*r.summary.cost) : Json()},
                              {"next_impact_date", date_or_null(r.summary.next_impact_date)}});
  }
  // Must be built before the arrays are moved into the result below. active_risks adds up the
  // notes themselves, so two projects with 3 and 2 notes give 5, not 2.
  Json counts{{"at_risk", at_risk.size()},           {"over_budget", over_budget.size()},
              {"unstaffed", unstaffed.size()},       {"overloaded", overloaded.size()},
              {"overdue", overdue.size()},           {"active_risks", risk_count}};
  return Json{{"at_risk_projects", std::move(at_risk)},
              {"over_budget_projects", std::move(over_budget)},
              {"unstaffed_projects", std::move(unstaffed)},
              {"overloaded_employees", std::move(overloaded)},
              {"overdue_projects", std::move(overdue)},
              {"active_risk_notes", std::move(risk_notes)},
              {"counts", std::move(counts)},
              {"totals", Json{{"risk_cost", risk_cost ? Json(*risk_cost) : Json()}}}};
}

// Each handler adapts one tool name to a function above or in another module. Errors leave the
// handlers as exceptions.
void register_query_tools(Registry& registry) {
  registry.add("get_project_summary", [](db::Session& s, std::int64_t scenario, const Json& args) -> ToolResult {
    return project_summary(s, scenario, args);
  });
  registry.add("get_employee_summary", [](db::Session& s, std::int64_t scenario, const Json& args) -> ToolResult {
    return employee_summary(s, scenario, args);
  });
  registry.add("get_allocation_overview", [](db::Session& s, std::int64_t scenario, const Json&) -> ToolResult {
    return allocation_overview(s, scenario);
  });
  registry.add("search_entities", [](db::Session& s, std::int64_t scenario, const Json& args) -> ToolResult {
    return search_entities(s, scenario, args);
  });
  registry.add("get_schedule_health", [](db::Session& s, std::int64_t scenario, const Json& args) -> ToolResult {
    // The date is read on each call, not at registration, so a long-running process does not keep
    // working with its start date. The dashboard and utilization handlers do the same.
    return schedule_health(s, scenario, args, core::Date::today());
  });
  registry.add("get_risk_dashboard", [](db::Session& s, std::int64_t scenario, const Json&) -> ToolResult {
    return risk_dashboard(s, scenario, core::Date::today());
  });
  registry.add("get_employee_utilization", [](db::Session& s, std::int64_t scenario, const Json& args) -> ToolResult {
    return employee_utilization(s, scenario, args, core::Date::today());
  });
  // The chart is built from the arguments alone, so the session and scenario are unused.
  registry.add("render_chart",
               [](db::Session&, std::int64_t, const Json& args) -> ToolResult { return render_chart(args); });
}

}  // namespace tools
