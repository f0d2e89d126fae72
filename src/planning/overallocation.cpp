/*
 * Finds the person's tasks that book time in the picked month, then works out two remedies for
 * each: other people of the scenario with room, and a later start. One table of capacity and Plan
 * per person and month feeds both remedies, so it is loaded only after the tasks have set its date
 * range. Each remedy is judged with the other tasks left where they are, so two suggestions taken
 * together are not checked against each other.
 */
#include "planning/overallocation.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "calendar/absences.h"
#include "calendar/workweek.h"
#include "core/error.h"
#include "core/number.h"
#include "db/session.h"
#include "model/employees.h"
#include "model/label_links.h"
#include "model/tasks.h"
#include "planning/assignments.h"
#include "planning/read_models.h"
#include "scheduling/effort.h"

namespace planning {

namespace eff = scheduling::effort;

namespace {

constexpr std::size_t kMaxCandidates = 8;

// A person and month with no entry in the table read as these zeros: no free time to offer and no
// room for a shifted task.
struct Figures {
  double capacity = 0.0;
  double plan = 0.0;
};

}  // namespace

OverallocationFix overallocation_fix(db::Session& s, std::int64_t employee_id, int year, unsigned month) {
  const auto scenario = model::employees::scenario_of(s, employee_id);
  if (!scenario) throw core::Error(core::ErrorKind::NotFound, "Employee not found");
  OverallocationFix out;
  out.employee_id = employee_id;
  out.year = year;
  out.month = month;
  const core::Month picked{year, month};

  // try_emplace keeps the first assignment listed for a task, so a further one does not replace
  // it. The keys then give each task id once, in ascending order.
  std::map<std::int64_t, std::int64_t> assignment_of;  // task → the person's assignment
  for (const auto& a : list_assignments(s, std::nullopt, std::nullopt, employee_id))
    assignment_of.try_emplace(a.task_id, a.id);
  std::vector<std::int64_t> task_ids;
  for (const auto& [t, a] : assignment_of) task_ids.push_back(t);

  const auto heads = model::employees::heads(s, *scenario);
  std::vector<std::int64_t> people;
  std::map<std::int64_t, std::string> names;
  for (const auto& h : heads) {
    people.push_back(h.id);
    names[h.id] = h.name;
  }
  const auto absences = calendar::absence_intervals(s, people);
  const auto inputs = eff::load_task_inputs(s, task_ids);
  const auto pins = eff::plan_override_map(s, task_ids);
  // pins_of returns a reference, so the empty fallback has to outlive the call; a local map would
  // dangle.
  static const eff::PinMap kNoPins;
  auto pins_of = [&](std::int64_t id) -> const eff::PinMap& {
    auto it = pins.find(id);
    return it == pins.end() ? kNoPins : it->second;
  };

  // input points into inputs, which must stay unchanged for as long as found is used.
  struct Found {
    const eff::TaskInput* input;
    eff::Contribution current;
    double month_pd;
  };
  std::vector<Found> found;
  // spans_to bounds the months the tasks cover today, to the months they could reach after the
  // longest shift. Both start from the picked month, so its figures are loaded even when no task
  // is found.
  core::Date from = picked.first_day(), to = picked.last_day(), spans_to = to;
  std::set<std::int64_t> assignees;
  for (const auto& t : inputs) {
    // The dates are dereferenced further down without a check, which relies on undated tasks being
    // dropped here.
    if (!t.start || !t.end) continue;
    auto cells = eff::task_contribution(t.start, t.end, t.estimate, t.employees, absences, pins_of(t.id), t.weights);
    auto it = cells.find({employee_id, year, month});
    if (it == cells.end() || it->second <= eff::kBookingZero) continue;
    from = std::min(from, t.start->month_of().first_day());
    spans_to = std::max(spans_to, t.end->month_of().last_day());
    // A task ending on 10 March 2024 can move to 10 March 2026 at the latest, so its assignees
    // need figures up to 31 March 2026.
    to = std::max(to, (*t.end + kFixSearchDays).month_of().last_day());
    assignees.insert(t.employees.begin(), t.employees.end());
    found.push_back({&t, std::move(cells), it->second});
  }

  // Capacity and Plan per person over the months the tasks cover now, and of their assignees
  // over every month they may move to.
  std::map<eff::CellKey, Figures> figures;
  for (const auto& [id, months] : monthly_free_capacity(s, *scenario, from, spans_to))
    for (const auto& m : months) figures[{id, m.year, m.month}] = {m.capacity_pd, m.plan_pd};
  if (!assignees.empty())
    for (const auto& [id, months] :
         monthly_free_capacity(s, *scenario, from, to, std::vector<std::int64_t>(assignees.begin(), assignees.end())))
      for (const auto& m : months) figures[{id, m.year, m.month}] = {m.capacity_pd, m.plan_pd};
  auto at = [&](std::int64_t id, int y, unsigned m) {
    auto it = figures.find({id, y, m});
    return it == figures.end() ? Figures{} : it->second;
  };
  const auto cell = at(employee_id, year, month);
  out.capacity_pd = cell.capacity;
  out.plan_pd = cell.plan;

  const auto labels = model::labels_of(s, model::kEmployeeLabelLinks, people);
  std::set<std::int64_t> own_labels;
  if (auto it = labels.find(employee_id); it != labels.end())
    for (const auto& l : it->second) own_labels.insert(l.id);

  std::map<std::int64_t, std::pair<std::string, std::int64_t>> task_facts;  // name, project
  for (const auto& t : model::tasks::by_ids(s, task_ids)) task_facts[t.id] = {t.name, t.project_id};

  for (const auto& f : found) {
    const auto& t = *f.input;
    FixTask ft;
    ft.task_id = t.id;
    ft.name = task_facts[t.id].first;
    ft.project_id = t.project_id;
    ft.start = *t.start;
    ft.end = *t.end;
    ft.month_pd = f.month_pd;
    ft.assignment_id = assignment_of[t.id];
    ft.assignee_ids = t.employees;

    const auto months = eff::in_range_months(*t.start, *t.end);
    const std::set<std::int64_t> on_task(t.employees.begin(), t.employees.end());
    for (auto id : people) {
      if (on_task.count(id)) continue;
      double free = 0.0;
      for (const auto& [ym, w] : months) {
        const auto x = at(id, ym.first, ym.second);
        // Clamping each month keeps an overbooked one from using up room in another: capacity 10
        // with Plan 12, then 10 with 4, gives 0 + 6 = 6, not 4.
        free += std::max(0.0, x.capacity - x.plan);
      }
      // Rounding comes before the test, so a remainder of 0.04 becomes 0.0 and the person is not
      // offered.
      free = core::round_half_even(free, 1);
      if (free <= 0.0) continue;
      FixCandidate c{id, names[id], 0, free};
      if (auto it = labels.find(id); it != labels.end())
        for (const auto& l : it->second) c.shared_labels += own_labels.count(l.id) ? 1 : 0;
      ft.candidates.push_back(std::move(c));
    }
    // Comparing b with a sorts both keys in descending order, and equal candidates keep the order
    // of people. The cut to kMaxCandidates has to follow the sort, or better candidates could be
    // lost.
    std::stable_sort(ft.candidates.begin(), ft.candidates.end(), [](const FixCandidate& a, const FixCandidate& b) {
      return std::tie(b.shared_labels, b.free_pd) < std::tie(a.shared_labels, a.free_pd);
    });
    if (ft.candidates.size() > kMaxCandidates) ft.candidates.resize(kMaxCandidates);

    // Plan of the assignees without this task; then each start in turn until the task fits.
    for (long long d = 0; d <= kFixSearchDays; ++d) {
      const core::Date ns = *t.start + d, ne = *t.end + d;
      if (!calendar::workweek::is_workday(ns)) continue;
      const auto cells = eff::task_contribution(ns, ne, t.estimate, t.employees, absences, pins_of(t.id), t.weights);
      bool fits = true;
      for (const auto& [key, pd] : cells) {
        if (pd <= eff::kBookingZero) continue;
        const auto [id, y, m] = key;
        const auto x = at(id, y, m);
        auto now = f.current.find(key);
        // Plan already holds this task at its present place, so that share comes out before the
        // shifted one is added. With capacity 20, Plan 24 and a present share of 8, the base is
        // 16, which leaves 4 days plus the tolerance.
        const double base = x.plan - (now == f.current.end() ? 0.0 : now->second);
        if (base + pd > x.capacity + eff::kPinTolerance) {
          fits = false;
          break;
        }
      }
      if (fits) {
        ft.earliest_start = ns;
        break;
      }
    }
    out.tasks.push_back(std::move(ft));
  }
  std::stable_sort(out.tasks.begin(), out.tasks.end(),
                   [](const FixTask& a, const FixTask& b) { return a.month_pd > b.month_pd; });
  return out;
}

}  // namespace planning
