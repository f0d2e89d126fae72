/*
 * Reduces a scenario to plain figures and sets two such sets of figures side by side. figures_of
 * does the reading from the database; compare_figures works on its two arguments alone, so it
 * doesn't matter how either side was obtained. Projects and people are matched by name, not by id,
 * through the same pairing. Effort stays unrounded while it is summed, and deltas are taken
 * between the rounded values, so they agree with the numbers shown.
 */
#include "planning/scenario_compare.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <tuple>

#include "core/error.h"
#include "core/number.h"
#include "core/text.h"
#include "model/allocations.h"
#include "model/employees.h"
#include "model/projects.h"
#include "model/rows.h"
#include "planning/read_models.h"

namespace planning {

namespace {

// Makes names that differ only in case or outer blanks meet: " Alpha " and "alpha" share one key.
std::string name_key(std::string_view name) { return core::lower_ascii(core::trim(name)); }

std::string month_key(int year, int month) {
  // The padding with zeros makes text order equal to date order, which the maps and sets of months
  // rely on: "2024-09" sorts before "2024-10".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
  return buf;
}

double pd1(double v) { return core::round_half_even(v, 1); }
double money(double v) { return core::round_half_even(v, 2); }

// Pairs the rows of two sides by name key: equal keys pair in the order given (id order), the
// rest stand alone. Answers (left index or -1, right index or -1), sorted by the name shown.
template <class Row, class NameOf>
std::vector<std::pair<int, int>> pair_by_name(const std::vector<Row>& left, const std::vector<Row>& right,
                                              NameOf name_of) {
  std::map<std::string, std::vector<int>> right_by_key;
  for (int i = 0; i < static_cast<int>(right.size()); ++i) right_by_key[name_key(name_of(right[i]))].push_back(i);
  std::map<std::string, std::size_t> taken;
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < static_cast<int>(left.size()); ++i) {
    const auto key = name_key(name_of(left[i]));
    auto it = right_by_key.find(key);
    // Counts how many right rows with this key are used up. With two left rows and one right row
    // of the same name, the first left row gets the partner and the second stands alone with -1.
    auto& next = taken[key];
    if (it != right_by_key.end() && next < it->second.size()) {
      out.emplace_back(i, it->second[next++]);
    } else {
      out.emplace_back(i, -1);
    }
  }
  // Picks up where the pairing stopped for each key, and at 0 for keys the left side doesn't have.
  // Left A against right A, A, B leaves the second A and B on their own.
  for (const auto& [key, indices] : right_by_key)
    for (std::size_t k = taken[key]; k < indices.size(); ++k) out.emplace_back(-1, indices[k]);
  auto shown = [&](const std::pair<int, int>& p) {
    const std::string& n = p.first >= 0 ? name_of(left[p.first]) : name_of(right[p.second]);
    // Sorts by key, then by exact spelling, then rows with a left side before right-only ones.
    return std::make_tuple(name_key(n), n, p.first >= 0 ? 0 : 1);
  };
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return shown(a) < shown(b); });
  return out;
}

// The left side is the starting point, so a row found only on the right counts as added.
std::string change_of(bool has_left, bool has_right, bool differs) {
  if (!has_left) return "added";
  if (!has_right) return "removed";
  return differs ? "changed" : "same";
}

ProjectSide side_of(const ProjectFigures& p) {
  return ProjectSide{p.id, p.status, p.start, p.end, pd1(p.plan_pd), p.plan_cost};
}

struct Person {
  std::int64_t id = 0;
  std::string name;
  std::map<std::string, double> months;  // "YYYY-MM" → unrounded Plan
};

std::vector<Person> people_of(const ScenarioFigures& f) {
  // The map puts the people in id order, the order in which pair_by_name matches equal names.
  std::map<std::int64_t, Person> by_id;
  for (const auto& [id, name] : f.employees) by_id[id] = Person{id, name, {}};
  for (const auto& c : f.plan) {
    auto it = by_id.find(c.employee_id);
    // Plan of an employee who isn't in the figures' employee list is left out of the person
    // comparison.
    if (it == by_id.end()) continue;
    it->second.months[month_key(c.year, c.month)] += c.plan_pd;
  }
  std::vector<Person> out;
  out.reserve(by_id.size());
  for (auto& [id, p] : by_id) out.push_back(std::move(p));
  return out;
}

}  // namespace

ScenarioFigures figures_of(db::Session& s, std::int64_t scenario_id) {
  auto scenario = model::Scenario::mapping().find(s, scenario_id);
  if (!scenario) throw core::Error(core::ErrorKind::NotFound, "Scenario not found");
  ScenarioFigures out;
  out.scenario_id = scenario_id;
  out.label = scenario->name;

  auto projects = model::projects::of_scenario(s, scenario_id);
  std::vector<std::int64_t> ids;
  ids.reserve(projects.size());
  for (const auto& p : projects) ids.push_back(p.id);
  const auto totals = pd_totals_by_project(s, ids);
  const auto costs = costs_by_project(s, scenario_id);
  for (const auto& p : projects) {
    ProjectFigures f;
    f.id = p.id;
    f.name = p.name;
    f.status = p.status.value_or("on_track");
    f.start = p.start_date;
    f.end = p.end_date;
    if (auto t = totals.find(p.id); t != totals.end()) f.plan_pd = t->second.plan_pd;
    if (auto c = costs.find(p.id); c != costs.end()) f.plan_cost = c->second.plan_cost;
    out.projects.push_back(std::move(f));
  }
  // Id order decides which of several projects with the same name are paired, so it has to be
  // fixed here.
  std::sort(out.projects.begin(), out.projects.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  for (const auto& e : model::employees::of_scenario(s, scenario_id)) out.employees[e.id] = e.name;
  // The heatmap's Plan cells: monthly rows with an employee on projects that are not ignored.
  std::map<std::tuple<std::int64_t, int, int>, double> cells;
  // The bounds span the whole range of month numbers, so no month is cut off.
  for (const auto& c : model::allocations::plan_cells(s, scenario_id, 0, std::numeric_limits<std::int64_t>::max()))
    cells[{c.employee_id, c.year, c.month}] += c.assignment_pd.value_or(0.0);
  for (const auto& [key, pd] : cells) {
    const auto& [emp, year, month] = key;
    out.plan.push_back(PersonMonthPlan{emp, year, month, pd});
  }
  return out;
}

ScenarioComparison compare_figures(const ScenarioFigures& left, const ScenarioFigures& right) {
  ScenarioComparison out;
  out.left = CompareSide{left.scenario_id, left.snapshot_id, left.label};
  out.right = CompareSide{right.scenario_id, right.snapshot_id, right.label};
  auto& t = out.totals;

  // Summed from the unrounded effort of each project and rounded once after the loop.
  double left_pd = 0, right_pd = 0, left_cost = 0, right_cost = 0;
  for (auto [li, ri] : pair_by_name(left.projects, right.projects, [](const ProjectFigures& p) -> const std::string& {
         return p.name;
       })) {
    const ProjectFigures* l = li >= 0 ? &left.projects[li] : nullptr;
    const ProjectFigures* r = ri >= 0 ? &right.projects[ri] : nullptr;
    ProjectDiff d;
    d.name = l ? l->name : r->name;
    if (l) d.left = side_of(*l);
    if (r) d.right = side_of(*r);
    const double lpd = l ? l->plan_pd : 0.0, rpd = r ? r->plan_pd : 0.0;
    const double lc = l ? l->plan_cost : 0.0, rc = r ? r->plan_cost : 0.0;
    left_pd += lpd;
    right_pd += rpd;
    left_cost += lc;
    right_cost += rc;
    // With 1.04 on the left and 1.06 on the right the sides show 1.0 and 1.1, so the delta is 0.1,
    // although the raw difference would round to 0.0. The outer rounding removes binary noise.
    d.plan_pd_delta = pd1(pd1(rpd) - pd1(lpd));
    d.plan_cost_delta = money(rc - lc);
    if (l && r) {
      // Positive when the right side is later. With a date missing on either side the shift stays
      // empty, yet the comparison below still sees a date on one side only as a change.
      if (l->start && r->start) d.start_shift_days = *r->start - *l->start;
      if (l->end && r->end) d.end_shift_days = *r->end - *l->end;
    }
    // Effort is compared as shown, so 1.01 against 1.04 is no change. Spelling differences in the
    // name don't count either.
    const bool differs = l && r &&
                         (l->start != r->start || l->end != r->end || l->status != r->status ||
                          pd1(l->plan_pd) != pd1(r->plan_pd) || l->plan_cost != r->plan_cost);
    d.change = change_of(l != nullptr, r != nullptr, differs);
    if (d.change == "added") ++t.projects_added;
    if (d.change == "removed") ++t.projects_removed;
    if (d.change == "changed") ++t.projects_changed;
    out.projects.push_back(std::move(d));
  }
  t.left_pd = pd1(left_pd);
  t.right_pd = pd1(right_pd);
  t.pd_delta = pd1(t.right_pd - t.left_pd);
  t.left_cost = money(left_cost);
  t.right_cost = money(right_cost);
  t.cost_delta = money(t.right_cost - t.left_cost);

  const auto lp = people_of(left);
  const auto rp = people_of(right);
  std::set<std::string> months;
  for (auto [li, ri] : pair_by_name(lp, rp, [](const Person& p) -> const std::string& { return p.name; })) {
    const Person* l = li >= 0 ? &lp[li] : nullptr;
    const Person* r = ri >= 0 ? &rp[ri] : nullptr;
    PersonDiff d;
    d.name = l ? l->name : r->name;
    if (l) d.left_id = l->id;
    if (r) d.right_id = r->id;
    // Brings the months of both sides together; a month known to one side only has 0 on the other.
    std::map<std::string, std::pair<double, double>> both;
    if (l)
      for (const auto& [m, pd] : l->months) both[m].first += pd;
    if (r)
      for (const auto& [m, pd] : r->months) both[m].second += pd;
    double lsum = 0, rsum = 0;
    bool differs = false;
    for (const auto& [m, v] : both) {
      // A month that shows 0.0 on both sides is dropped before the sums, so 0.04 PD there counts
      // nowhere in the person's totals.
      if (pd1(v.first) == 0.0 && pd1(v.second) == 0.0) continue;
      months.insert(m);
      lsum += v.first;
      rsum += v.second;
      MonthDiff md{m, pd1(v.first), pd1(v.second), pd1(pd1(v.second) - pd1(v.first))};
      if (md.left_pd != md.right_pd) differs = true;
      d.months.push_back(std::move(md));
    }
    // Rounded from the unrounded sum: two months of 1.04 each show 1.0, but their total shows 2.1.
    d.left_pd = pd1(lsum);
    d.right_pd = pd1(rsum);
    d.delta = pd1(d.right_pd - d.left_pd);
    d.change = change_of(l != nullptr, r != nullptr, differs);
    // Includes people who were added or removed, whereas projects have separate counters for the
    // three cases.
    if (d.change != "same") ++t.people_changed;
    out.people.push_back(std::move(d));
  }
  out.months.assign(months.begin(), months.end());
  return out;
}

}  // namespace planning
