/*
 * Turns planning rows read through a session into cost, effort and capacity figures and into the
 * views built on them. The small figures come back as maps keyed by project or employee id, and
 * the Gantt reuses the cost map for its project part. The large views follow one pattern: side
 * data is loaded into maps first, then the main rows are walked and the side values looked up by
 * id, so the loading has to stay ahead of the walk. One shared walk yields the utilization view as
 * an array, as one entry or as plain rows. Row callbacks read columns by position, which ties them
 * to their queries' column order.
 */
#include "planning/read_models.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "calendar/workweek.h"
#include "core/number.h"
#include "core/text.h"
#include "db/session.h"
#include "model/jira.h"
#include "model/allocations.h"
#include "model/assignments.h"
#include "model/scenarios.h"
#include "notes/notes.h"
#include "model/employee_absences.h"
#include "model/employees.h"
#include "model/projects.h"
#include "model/rows.h"
#include "model/task_actuals.h"
#include "model/tasks.h"
#include "planning/figures.h"
#include "planning/issue_rules.h"
#include "scheduling/effort.h"
#include "settings/store.h"

namespace planning {

namespace eff = scheduling::effort;

namespace {

// Used by the utilization view when a project has no stored colour; the Gantt passes the missing
// colour on as null instead.
constexpr const char* kFallbackProjectColor = "#06b6d4";

// Appends one element of a JSON array being written out, the comma before all but the first.
void append_element(std::string& out, bool& first, const Json& element) {
  // The flag belongs to the caller: one per array, true before its first element. An array that
  // gets no elements then holds no stray comma.
  if (!first) out += ',';
  first = false;
  out += core::dump_json(element);
}

// An empty optional becomes an explicit null, so the key stays in the object. Zero and the empty
// string count as values and are written as such.
Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The calendar estimate of one assignment: calendar days × 5 / 7 × allocation / 100.
double calendar_estimate(core::Date start, core::Date end, double allocation) {
  // Both end days count, hence the + 1: seven days at 50 % give 7 × 5 / 7 × 50 / 100 = 2.5.
  // Neither absences nor real workdays enter into it.
  return static_cast<double>(end - start + 1) * 5.0 / 7.0 * allocation / 100.0;
}


}  // namespace

std::map<std::int64_t, ProjectCosts> costs_by_project(db::Session& s, std::optional<std::int64_t> scenario_id,
                                                      std::optional<std::int64_t> project_id) {
  const double price = price_per_pd(s);
  std::map<std::int64_t, ProjectCosts> out;
  // The rows are split by employee because the rate differs per person: 3 PD at 500 and 2 PD at
  // 400 add up to 2300 for the project. A null PD sum adds nothing.
  for (const auto& r : model::allocations::sums_by_project_and_employee(s, scenario_id, project_id)) {
    const double rate = effective_daily_rate(r.daily_rate, price);
    auto& c = out[r.project_id];
    c.plan_cost += r.assignment_pd.value_or(0.0) * rate;
    c.ist_cost += r.actual_pd.value_or(0.0) * rate;
  }
  // Rounding waits until all employees of a project are added, so the rounding errors of single
  // rows can't pile up. Callers get amounts with two decimals already.
  for (auto& [id, c] : out) {
    c.plan_cost = core::round_half_even(c.plan_cost, 2);
    c.ist_cost = core::round_half_even(c.ist_cost, 2);
  }
  return out;
}

std::map<std::int64_t, PdTotals> pd_totals_by_project(db::Session& s, const std::vector<std::int64_t>& project_ids) {
  std::map<std::int64_t, PdTotals> out;
  // Touching the key creates a zero entry, so each requested project is in the answer even without
  // allocation rows. This differs from costs_by_project, where such a project is missing.
  for (auto id : project_ids) out[id];
  for (const auto& r : model::allocations::of_projects(s, project_ids)) {
    auto& t = out[r.project_id];
    t.plan_pd += r.assignment_pd.value_or(0.0);
    t.actual_pd += r.actual_pd.value_or(0.0);
  }
  return out;
}

double capacity_pd(const calendar::IntervalMap& absences, std::int64_t employee_id, std::optional<double> capacity,
                   core::Date start, core::Date end) {
  // A reversed range holds no days and answers 0 before the workday count is asked for it. A range
  // with start equal to end is one day and goes on.
  if (start > end) return 0.0;
  const double present = static_cast<double>(calendar::available_workdays(absences, employee_id, start, end));
  // With 20 days present and a capacity of 80 the result is 20 × 80 / 100 = 16. The maximum keeps
  // a negative product from reaching the callers.
  return std::max(0.0, present * capacity.value_or(100.0) / 100.0);
}

std::map<std::int64_t, std::vector<FreeCapacityMonth>> monthly_free_capacity(
    db::Session& s, std::optional<std::int64_t> scenario_id, core::Date start, core::Date end,
    const std::vector<std::int64_t>& only) {
  std::map<std::int64_t, std::vector<FreeCapacityMonth>> out;
  auto employees = model::employees::capacities(s, scenario_id);
  // An empty list means no filter at all, so a caller whose own selection came out empty gets
  // everybody. Given ids that the scenario's employee list lacks are dropped and have no entry in
  // the answer.
  if (!only.empty()) {
    const std::set<std::int64_t> wanted(only.begin(), only.end());
    std::erase_if(employees, [&](const auto& e) { return !wanted.count(e.first); });
  }
  if (employees.empty() || start > end) return out;

  std::vector<std::int64_t> ids;
  for (const auto& e : employees) ids.push_back(e.first);
  // Loaded once for everyone, so the loop over employees and months below works from memory and
  // needs no query per month.
  auto absences = calendar::absence_intervals(s, ids);

  const auto first = start.month_of(), last = end.month_of();
  std::map<std::tuple<std::int64_t, int, unsigned>, double> plan;
  // The bounds are running month numbers, year × 12 + month, so a range can cross a year end:
  // December 2024 is 24300 and January 2025 is 24301. The cells found are added per employee and
  // month, which merges a person's work on several projects.
  for (const auto& c :
       model::allocations::plan_cells(s, scenario_id, static_cast<std::int64_t>(first.year) * 12 + first.month,
                                      static_cast<std::int64_t>(last.year) * 12 + last.month, only))
    plan[{c.employee_id, c.year, static_cast<unsigned>(c.month)}] += c.assignment_pd.value_or(0.0);
  for (const auto& [id, capacity] : employees) {
    auto& months = out[id];
    for (core::Month m = first; m <= last; m = m.next()) {
      FreeCapacityMonth f;
      f.year = m.year;
      f.month = m.month;
      // The month is cut to the asked range, which only matters for the first and last one. From
      // 10 January to 5 March the pieces are 10–31 January, all of February and 1–5 March.
      f.capacity_pd = capacity_pd(absences, id, capacity, std::max(start, m.first_day()), std::min(end, m.last_day()));
      auto it = plan.find({id, m.year, m.month});
      f.plan_pd = it == plan.end() ? 0.0 : it->second;
      // Not held at 0: a capacity of 16 with a Plan of 20 gives -4, which tells the reader how far
      // the person is overbooked.
      f.free_pd = f.capacity_pd - f.plan_pd;
      months.push_back(f);
    }
  }
  return out;
}

std::string get_currency(db::Session& s) {
  auto raw = settings::get_raw(s, "currency");
  if (!raw) return "€";
  const std::string_view t = core::trim(*raw);
  // A setting made of blanks only counts as unset, just like a missing one.
  return t.empty() ? std::string("€") : std::string(t);
}

std::string build_gantt(db::Session& s, std::optional<std::int64_t> scenario_id,
                        std::optional<std::int64_t> project_id) {
  struct Assignee {
    std::int64_t employee_id;
    std::string name;
    double allocation;
  };
  // Task id to its assignees, in the order the rows arrive. That order carries through to the
  // names, ids and allocations of the task further down. A null allocation is stored as 100.
  std::unordered_map<std::int64_t, std::vector<Assignee>> assignees;
  model::assignments::each_gantt_assignee(s, scenario_id, project_id, [&](const db::Row& r) {
    assignees[r.get<std::int64_t>(0)].push_back(
        {r.get<std::int64_t>(1), r.get<std::string>(2), r.get<std::optional<double>>(3).value_or(100.0)});
  });
  // Holds only tasks that have actuals, so a task without an entry is later written as null and
  // can be told from one whose actuals add up to 0.
  std::unordered_map<std::int64_t, double> actuals;
  for (const auto& [task_id, pd] : model::task_actuals::sums_by_task(s, scenario_id, project_id))
    actuals[task_id] = core::round_half_even(pd, 2);

  // Tasks the issue tracker sync imported carry their key.
  const auto keys = model::jira::task_keys(s, scenario_id, project_id);
  // Each task is written out as soon as it is built: the text is the only whole copy of the view.
  std::string out = "{\"tasks\":[";
  bool first = true;
  model::tasks::each_gantt_row(s, scenario_id, project_id, [&](const db::Row& r) {
    const auto id = r.get<std::int64_t>(0);
    // Only the dates and the estimate are filled, because the object serves just as input to
    // task_plan_pd. If that rule comes to need another field, it has to be set here too.
    model::Task t;
    t.start_date = *core::Date::parse(r.get<std::string>(2));
    t.end_date = *core::Date::parse(r.get<std::string>(3));
    t.estimated_pd = r.get<std::optional<double>>(15);
    // The three lists run in parallel: the same index means the same person in each. An unassigned
    // task leaves them empty, and the two JSON ones are written as empty arrays.
    Json names = Json::array(), ids = Json::array();
    std::vector<double> allocations;
    if (auto it = assignees.find(id); it != assignees.end())
      for (const auto& a : it->second) {
        names.push_back(a.name);
        ids.push_back(a.employee_id);
        allocations.push_back(a.allocation);
      }
    // Treats an empty stored text like null, so both end up as the fallback. The dependencies
    // column doesn't go through it, since there the empty text is the wanted default.
    auto text_or = [&](int i, const char* fallback) {
      auto v = r.get<std::optional<std::string>>(i);
      return (v && !v->empty()) ? *v : std::string(fallback);
    };
    Json j = Json::object();
    // The task's own id is written as text, while parent_id, project_id and epic_id stay numbers.
    // A reader matching a child to its parent has to convert one of them.
    j["id"] = std::to_string(id);
    j["name"] = r.get<std::string>(1);
    j["start"] = t.start_date.iso();
    j["end"] = t.end_date.iso();
    j["progress"] = r.get<std::optional<double>>(4).value_or(0.0);
    j["project"] = r.get<std::string>(5);
    j["project_id"] = r.get<std::int64_t>(6);
    j["project_color"] = opt(r.get<std::optional<std::string>>(7));
    j["epic"] = opt(r.get<std::optional<std::string>>(8));
    j["epic_id"] = opt(r.get<std::optional<std::int64_t>>(9));
    j["epic_color"] = opt(r.get<std::optional<std::string>>(10));
    j["epic_sort_order"] = r.get<std::optional<std::int64_t>>(11).value_or(0);
    j["parent_id"] = opt(r.get<std::optional<std::int64_t>>(12));
    j["task_type"] = text_or(13, "task");
    j["dependencies"] = r.get<std::optional<std::string>>(14).value_or("");
    j["assignees"] = std::move(names);
    j["assignee_ids"] = std::move(ids);
    j["pd"] = task_plan_pd(t, allocations);
    j["sort_order"] = r.get<std::int64_t>(16);
    j["status"] = text_or(17, "new");
    j["priority"] = text_or(18, "medium");
    auto act = actuals.find(id);
    j["actual_pd"] = act == actuals.end() ? Json(nullptr) : Json(act->second);
    auto key = keys.find(id);
    j["jira_key"] = key == keys.end() ? Json(nullptr) : Json(key->second);
    append_element(out, first, j);
  });

  auto costs = costs_by_project(s, scenario_id, project_id);
  // These come from the allocations and not from the task actuals above, and carry one decimal
  // where a task carries two. The two levels therefore need not add up to the same number.
  std::unordered_map<std::int64_t, double> project_actuals;
  for (const auto& [pid, actual] : model::allocations::actual_sums(s, scenario_id, project_id))
    project_actuals[pid] = core::round_half_even(actual, 1);
  // One risk query for the whole scope.
  auto risks = notes::active_risk_markers(s, scenario_id, project_id);
  Json meta = Json::object();
  for (const auto& p : model::projects::gantt_meta(s, scenario_id, project_id)) {
    const auto id = p.id;
    Json m = Json::object();
    auto a = project_actuals.find(id);
    // A project without an actual sum shows 0.0 here, unlike a task, which shows null. The two
    // costs below follow the same rule.
    m["actual_pd"] = a == project_actuals.end() ? 0.0 : a->second;
    m["start_date"] = opt(p.start_date);
    m["end_date"] = opt(p.end_date);
    m["budget"] = opt(p.budget);
    auto c = costs.find(id);
    m["plan_cost"] = c == costs.end() ? 0.0 : c->second.plan_cost;
    m["ist_cost"] = c == costs.end() ? 0.0 : c->second.ist_cost;
    // Stays an empty array when the project has no active risks, so the key always holds a list.
    Json markers = Json::array();
    if (auto r = risks.find(id); r != risks.end())
      for (const auto& k : r->second)
        markers.push_back(Json{{"id", k.id},
                               {"title", k.title},
                               {"impact_date", k.impact_date.iso()},
                               {"estimated_cost", opt(k.estimated_cost)}});
    m["active_risks"] = std::move(markers);
    // JSON object keys are strings, so the project id is turned into text, in line with the ids of
    // the tasks.
    meta[std::to_string(id)] = std::move(m);
  }
  out += "],\"project_meta\":";
  out += core::dump_json(meta);
  out += '}';
  return out;
}

namespace {

// The view, or one person's entry of it: the person's rows only, every other figure as the whole
// view derives it (a task's split still weighs all its assignees' absences).
std::string utilization_text(db::Session& s, std::optional<std::int64_t> scenario_id,
                             std::optional<std::int64_t> only, std::vector<UtilizationPerson>* people = nullptr,
                             bool plans = true) {
  struct Emp {
    std::int64_t id;
    std::string name;
    std::optional<std::string> role;
    std::optional<double> capacity;
    std::optional<double> daily_rate;
    std::optional<std::int64_t> manager;
  };
  std::vector<Emp> employees;
  for (auto& h : model::employees::heads(s, scenario_id))
    employees.push_back({h.id, std::move(h.name), std::move(h.role), h.capacity, h.daily_rate, h.resource_manager_id});
  // The two kinds of request have different empty answers: an empty array for the whole view and
  // an empty text for one person. build_utilization_of relies on the latter to report that nobody
  // was found. In the plain-row mode the text is ignored and the list stays empty.
  if (employees.empty()) return only ? "" : "[]";
  // Names and ids are taken from the full list before it is cut down to one person. That person's
  // manager must still be found by name, and the split of a shared task needs the absences of the
  // colleagues on it. Moving the cut above this loop would change both.
  std::unordered_map<std::int64_t, std::string> names;
  std::vector<std::int64_t> ids;
  for (const auto& e : employees) {
    names[e.id] = e.name;
    ids.push_back(e.id);
  }
  if (only) {
    std::erase_if(employees, [&](const Emp& e) { return e.id != *only; });
    if (employees.empty()) return "";
  }

  // The view is tens of thousands of rows on a real scenario: rows are kept as plain values and
  // turned into JSON one employee at a time, written out at once.
  struct Active {
    // The start and end kept here are the stored texts, copied to the JSON as they are. The
    // derivation below uses the dates of its own task inputs instead.
    std::int64_t assignment_id, employee_id, task_id, project_id;
    std::optional<double> allocation;
    std::string task_name;
    std::optional<std::string> task_type, epic_name;
    std::optional<std::int64_t> epic_id;
    std::string start, end;
    std::optional<double> estimated_pd;
  };
  std::vector<Active> active;
  std::set<std::int64_t> task_ids;
  std::unordered_map<std::int64_t, std::pair<std::string, std::string>> project_names;
  // Without plans this query is skipped, so the task ids stay empty and nothing is derived further
  // down. The projects then come from the allocation rows alone.
  if (plans) model::assignments::each_utilization_row(s, scenario_id, [&](const db::Row& r) {
    if (only && r.get<std::int64_t>(1) != *only) return;
    // The values follow the member order of Active, not the column order, which is why column 11,
    // the project, comes before column 3, the allocation. Reordering the members means reordering
    // this list.
    Active a{r.get<std::int64_t>(0),
             r.get<std::int64_t>(1),
             r.get<std::int64_t>(2),
             r.get<std::int64_t>(11),
             r.get<std::optional<double>>(3),
             r.get<std::string>(4),
             r.get<std::optional<std::string>>(5),
             r.get<std::optional<std::string>>(10),
             r.get<std::optional<std::int64_t>>(9),
             r.get<std::string>(6),
             r.get<std::string>(7),
             r.get<std::optional<double>>(8)};
    project_names[a.project_id] = {r.get<std::string>(12),
                                   r.get<std::optional<std::string>>(13).value_or(kFallbackProjectColor)};
    // A set, because several people can be assigned to one task: three assignments on task 8 still
    // give a single id and one derivation.
    task_ids.insert(a.task_id);
    active.push_back(std::move(a));
  });

  // Each task is derived once, with its pins, weights and the listed employees' absences.
  std::vector<std::int64_t> tids(task_ids.begin(), task_ids.end());
  auto inputs = eff::load_task_inputs(s, tids);
  auto pins = eff::plan_override_map(s, tids);
  auto absences = calendar::absence_intervals(s, ids);
  // One shared empty map lets the choice below bind a reference on both branches, so a task's pins
  // aren't copied.
  static const eff::PinMap kNoPins;
  // The cells are keyed by employee, year and month and cover the task's employees together, so
  // readers have to pick out their own person. The effective pins use the same key; a cell found
  // there is marked as pinned.
  struct Derived {
    eff::Contribution cells;
    eff::PinMap effective;
  };
  std::unordered_map<std::int64_t, Derived> derived;
  for (const auto& t : inputs) {
    auto it = pins.find(t.id);
    const auto& task_pins = it == pins.end() ? kNoPins : it->second;
    Derived d;
    d.cells = eff::task_contribution(t.start, t.end, t.estimate, t.employees, absences, task_pins, t.weights);
    // Without pins, or with a date missing, the effective map stays empty and the task's cells all
    // read as not pinned.
    if (!task_pins.empty() && t.start && t.end)
      d.effective = eff::effective_plan_pins(*t.start, *t.end, t.estimate, t.employees, task_pins, t.weights);
    derived[t.id] = std::move(d);
  }
  // The inputs are used up at this point, so their contents are dropped before the row lists below
  // start to grow.
  inputs = {};
  struct IssueActual {
    int year, month;
    double pd;
  };
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<IssueActual>> issue_actuals;
  // Only the JSON carries them.
  if (!people)
    for (const auto& b : model::task_actuals::of_tasks(s, tids))
    issue_actuals[{b.task_id, b.employee_id}].push_back({b.year, b.month, b.pd});

  // The preliminary value stays optional, so a null is still a null in the output; the other three
  // amounts turn null into 0.
  struct LaneRow {
    int year, month, week;
    double actual_pd, issue_actual_pd;
    std::optional<double> preliminary_pd;
    double assignment_pd;
  };
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<LaneRow>> rows;  // (employee, project) → months
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> row_projects;     // employee → projects, first seen
  model::allocations::each_utilization_row(s, scenario_id, [&](const db::Row& r) {
    const auto e = r.get<std::int64_t>(0), p = r.get<std::int64_t>(1);
    if (only && e != *only) return;
    auto [it, fresh] = rows.try_emplace({e, p});
    // The rows map sorts by project id, so the order in which a person's projects first turn up is
    // kept separately here.
    if (fresh) row_projects[e].push_back(p);
    // An entry made from an assignment stays as it is, since try_emplace doesn't overwrite. This
    // one counts only for projects known from allocation rows alone, with "?" for a missing name.
    project_names.try_emplace(p, r.get<std::optional<std::string>>(9).value_or("?"),
                              r.get<std::optional<std::string>>(10).value_or(kFallbackProjectColor));
    it->second.push_back({r.get<int>(2), r.get<int>(3), r.get<int>(4), r.get<std::optional<double>>(5).value_or(0.0),
                          r.get<std::optional<double>>(6).value_or(0.0), r.get<std::optional<double>>(7),
                          r.get<std::optional<double>>(8).value_or(0.0)});
  });

  // Holds pointers into the active list, so nothing may be added to that list from here on;
  // growing it could move its elements.
  std::unordered_map<std::int64_t, std::vector<const Active*>> by_employee;
  for (const auto& a : active) by_employee[a.employee_id].push_back(&a);

  if (people) {
    // The same walk as the JSON below, into plain rows.
    for (const auto& e : employees) {
      UtilizationPerson person{e.id, e.name, e.role, e.capacity, {}};
      // Keeps positions rather than pointers, because adding a project can move the vector's
      // elements. Projects 7, 3, 7 get the positions 0, 1, 0. For the same reason a reference from
      // the lambda below holds only until the next project is added.
      std::unordered_map<std::int64_t, std::size_t> at;
      auto project = [&](std::int64_t p) -> UtilizationProject& {
        auto [it, fresh] = at.try_emplace(p, person.projects.size());
        if (fresh) person.projects.push_back(UtilizationProject{p, project_names[p].first, {}, {}});
        return person.projects[it->second];
      };
      for (const auto* a : by_employee[e.id]) {
        UtilizationAssignment out{a->assignment_id, a->task_name, a->epic_name, {}};
        if (auto d = derived.find(a->task_id); d != derived.end())
          for (const auto& [key, pd] : d->second.cells) {
            auto [emp, y, m] = key;
            if (emp != e.id) continue;
            out.plan.push_back({y, static_cast<int>(m), pd, d->second.effective.count(key) > 0});
          }
        project(a->project_id).assignments.push_back(std::move(out));
      }
      // Called only for its side effect: projects with allocation rows but no assignment are added
      // behind those with one, the same order the JSON branch produces.
      for (auto p : row_projects[e.id]) project(p);
      for (auto& pr : person.projects)
        if (auto rit = rows.find({e.id, pr.project_id}); rit != rows.end())
          for (const auto& x : rit->second)
            pr.monthly_allocations.push_back({x.year, x.month, x.week, x.actual_pd, x.preliminary_pd, x.assignment_pd});
      people->push_back(std::move(person));
    }
    return "";
  }

  std::string out = "[";
  bool first = true;
  for (const auto& e : employees) {
    // The map below sorts by project id, so this list keeps the order of first appearance and
    // decides how the projects are written.
    std::vector<std::int64_t> order;
    std::map<std::int64_t, Json> assignments_of;
    // Adds up the allocation of each assignment row read for the person; a null adds nothing.
    double allocated = 0.0;
    for (const auto* a : by_employee[e.id]) {
      allocated += a->allocation.value_or(0.0);
      if (!assignments_of.count(a->project_id)) {
        order.push_back(a->project_id);
        assignments_of[a->project_id] = Json::array();
      }
      Json row = Json::object();
      row["assignment_id"] = a->assignment_id;
      row["task_id"] = a->task_id;
      row["task_name"] = a->task_name;
      row["task_type"] = opt(a->task_type);
      row["epic_name"] = opt(a->epic_name);
      row["epic_id"] = opt(a->epic_id);
      row["allocation"] = opt(a->allocation);
      row["start"] = a->start;
      row["end"] = a->end;
      row["estimated_pd"] = opt(a->estimated_pd);
      Json plan = Json::array();
      if (auto d = derived.find(a->task_id); d != derived.end())
        for (const auto& [key, pd] : d->second.cells) {
          auto [emp, y, m] = key;
          if (emp != e.id) continue;
          // A derived cell covers a whole month, so its week is written as 0; the allocation rows
          // further down bring their own week.
          plan.push_back({{"year", y},
                          {"month", m},
                          {"week", 0},
                          {"assignment_pd", pd},
                          {"pinned", d->second.effective.count(key) > 0}});
        }
      row["monthly_assignment_pd"] = std::move(plan);
      Json issue = Json::array();
      if (auto ia = issue_actuals.find({a->task_id, e.id}); ia != issue_actuals.end())
        for (const auto& x : ia->second)
          issue.push_back({{"year", x.year}, {"month", x.month}, {"actual_pd", x.pd}});
      row["monthly_actual_pd"] = std::move(issue);
      assignments_of[a->project_id].push_back(std::move(row));
    }
    for (auto p : row_projects[e.id])
      if (!assignments_of.count(p)) {
        order.push_back(p);
        // Without this the project would be written with null in place of an empty list of
        // assignments.
        assignments_of[p] = Json::array();
      }
    Json projects = Json::array();
    for (auto p : order) {
      // The name is sure to be there: each project in the order list came from an assignment or an
      // allocation row, and both loops also filled project_names.
      const auto& [pname, pcolor] = project_names[p];
      Json months = Json::array();
      if (auto rit = rows.find({e.id, p}); rit != rows.end())
        for (const auto& x : rit->second)
          months.push_back({{"year", x.year},
                            {"month", x.month},
                            {"week", x.week},
                            {"actual_pd", x.actual_pd},
                            {"issue_actual_pd", x.issue_actual_pd},
                            {"preliminary_pd", opt(x.preliminary_pd)},
                            {"assignment_pd", x.assignment_pd}});
      // Moving the assignments out is fine because a project is in the order list only once.
      projects.push_back({{"project_id", p},
                          {"project_name", pname},
                          {"project_color", pcolor},
                          {"assignments", std::move(assignments_of[p])},
                          {"monthly_allocations", std::move(months)}});
    }
    Json j = Json::object();
    j["id"] = e.id;
    j["name"] = e.name;
    j["role"] = opt(e.role);
    j["capacity"] = opt(e.capacity);
    j["daily_rate"] = e.daily_rate.value_or(0.0);
    j["resource_manager_id"] = opt(e.manager);
    // The lookup covers the listed employees only. A manager outside the list keeps the id in the
    // output but gets null as name.
    auto mgr = e.manager ? names.find(*e.manager) : names.end();
    j["resource_manager_name"] = mgr == names.end() ? Json(nullptr) : Json(mgr->second);
    j["allocated"] = allocated;
    const double cap = e.capacity.value_or(0.0);
    // An allocation of 120 against a capacity of 80 gives 150.0. A missing or zero capacity gives
    // 0.0, which avoids the division.
    j["utilization_pct"] = cap == 0.0 ? 0.0 : core::round_half_even(allocated / cap * 100.0, 1);
    j["projects"] = std::move(projects);
    append_element(out, first, j);
  }
  out += ']';
  return out;
}

// Shortest text that reads back as the same double.
void append_number(std::string& out, double v) {
  char buf[32];
  // The shortest form of a double needs at most 24 characters, so the buffer can't run out and the
  // error code isn't looked at. No end mark is written; the returned pointer tells where the text
  // stops.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

std::string build_utilization(db::Session& s, std::optional<std::int64_t> scenario_id) {
  return utilization_text(s, scenario_id, std::nullopt);
}

std::vector<UtilizationPerson> utilization_people(db::Session& s, std::optional<std::int64_t> scenario_id,
                                                  bool plans) {
  std::vector<UtilizationPerson> out;
  // The returned text is empty in this mode and dropped; the result arrives through the pointer.
  utilization_text(s, scenario_id, std::nullopt, &out, plans);
  return out;
}

std::string build_utilization_of(db::Session& s, std::optional<std::int64_t> scenario_id, std::int64_t employee_id) {
  std::string out = utilization_text(s, scenario_id, employee_id);
  // For one person the text is either empty or a bracketed array with one object. The check also
  // keeps size - 2 from wrapping around on an empty text.
  if (out.size() < 2) return "";
  return out.substr(1, out.size() - 2);  // the one element of the array
}

std::string build_heatmap(db::Session& s, std::optional<std::int64_t> scenario_id) {
  // Gathers one person's two JSON arrays as text while the rows stream by. Both start with their
  // opening bracket, so a size above 1 means an element is there and a comma is due; the closing
  // brackets are added at the very end.
  struct Person {
    std::string plan = "[";
    int year = 0, month = 0;
    double pd = 0.0;
    bool open = false;
    std::string absences = "[";
  };
  std::unordered_map<std::int64_t, Person> people;
  // Writes the month being summed and marks it closed, so a second call does nothing. Rows of 2
  // and 1.5 PD for January and 4 for February 2024 become [2024,1,3.5],[2024,2,4].
  auto close_month = [](Person& p) {
    if (!p.open) return;
    if (p.plan.size() > 1) p.plan += ',';
    p.plan += '[' + std::to_string(p.year) + ',' + std::to_string(p.month) + ',';
    append_number(p.plan, p.pd);
    p.plan += ']';
    p.open = false;
  };
  model::allocations::each_plan_month_row(s, scenario_id, [&](std::int64_t e, int y, int m, double pd) {
    Person& p = people[e];
    // Relies on a person's rows coming month by month: a month that returned after another would
    // be written twice. Rows of different people may mix, since each keeps their own open month.
    if (p.open && (p.year != y || p.month != m)) close_month(p);
    if (!p.open) {
      p.year = y;
      p.month = m;
      p.pd = 0.0;
      p.open = true;
    }
    p.pd += pd;
  });
  for (const auto& a : model::employee_absences::ranges(s, std::nullopt, scenario_id)) {
    Person& p = people[a.employee_id];
    if (p.absences.size() > 1) p.absences += ',';
    p.absences += "[\"" + a.start.iso() + "\",\"" + a.end.iso() + "\"]";
  }
  std::string out = "{\"people\":[";
  bool first = true;
  for (const auto& h : model::employees::heads(s, scenario_id)) {
    // Someone with neither Plan nor absences gets a fresh entry here and is written with two empty
    // arrays.
    Person& p = people[h.id];
    // No later row follows to close a person's last month, so it would be lost without this call.
    close_month(p);
    if (!first) out += ',';
    first = false;
    // The name goes through the JSON library so that quotes and control characters are escaped;
    // the id can be written directly.
    out += "{\"employee_id\":" + std::to_string(h.id) + ",\"name\":" + Json(h.name).dump() + ",\"role\":";
    out += h.role ? Json(*h.role).dump() : std::string("null");
    out += ",\"capacity\":";
    if (h.capacity)
      append_number(out, *h.capacity);
    else
      out += "null";
    out += ",\"plan\":" + p.plan + "],\"absences\":" + p.absences + "]}";
  }
  out += "]}";
  return out;
}

std::vector<PortfolioScenario> build_portfolio(db::Session& s) {
  const double price = price_per_pd(s);
  const auto employee_counts = model::employees::counts_by_scenario(s);
  std::unordered_map<std::int64_t, std::vector<PortfolioProject>> projects;
  // An empty stored status is treated like a missing one.
  for (const auto& p : model::projects::in_scenarios(s))
    projects[p.scenario_id].push_back(
        {p.id, p.name, p.status && !p.status->empty() ? *p.status : std::string("on_track"), p.color});
  std::unordered_map<std::int64_t, double> rates;
  for (const auto& [id, rate] : model::employees::daily_rates(s)) rates[id] = effective_daily_rate(rate, price);
  struct Sum {
    double pd = 0.0;
    double cost = 0.0;
  };
  std::unordered_map<std::int64_t, Sum> sums;
  model::assignments::each_portfolio_row(s, [&](const db::Row& r) {
    auto start = core::Date::parse(r.get<std::string>(3)), end = core::Date::parse(r.get<std::string>(4));
    // A row whose start or end can't be read as a date is left out of both effort and cost.
    if (!start || !end) return;
    const double est = calendar_estimate(*start, *end, r.get<std::optional<double>>(2).value_or(100.0));
    auto rate = rates.find(r.get<std::int64_t>(1));
    auto& sum = sums[r.get<std::int64_t>(0)];
    sum.pd += est;
    // An employee without an entry in the rate map is priced at the general price. An estimate of
    // 2.5 PD at a rate of 400 adds 1000.
    sum.cost += est * (rate == rates.end() ? price : rate->second);
  });
  std::vector<PortfolioScenario> out;
  for (const auto& sc : model::scenarios::all(s)) {
    const auto id = sc.id;
    PortfolioScenario p;
    p.id = id;
    p.name = sc.name;
    p.color = sc.color;
    p.description = sc.description.value_or("");
    auto count = employee_counts.find(id);
    p.employee_count = count == employee_counts.end() ? 0 : count->second;
    if (auto pit = projects.find(id); pit != projects.end()) p.projects = std::move(pit->second);
    // Counted after the list has been moved into the result, so it is 0 for a scenario without
    // projects.
    p.project_count = static_cast<std::int64_t>(p.projects.size());
    // A scenario without assignments gets a zero sum here and so stays in the answer.
    const auto sum = sums[id];
    p.total_pd = core::round_half_even(sum.pd, 1);
    p.total_cost = core::round_half_even(sum.cost, 2);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace planning
