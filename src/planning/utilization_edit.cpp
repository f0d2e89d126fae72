/*
 * Turns one PD figure typed for an employee over some months into stored rows: a Plan edit becomes
 * monthly pins and a re-derived estimate, an actual edit becomes monthly bookings. The two edit
 * entry points check project, employee and scenario, round the target and branch on whether a task
 * is named. Plan writes work from a PinState read beforehand, because its old rates keep the
 * untyped months where they were. They also need the tasks' contribution taken before the write,
 * which the closing recompute receives for comparison. A target over several months is split by
 * largest remainder, mostly with fallback weights for when the preferred ones are all zero.
 */
#include "planning/utilization_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "calendar/absences.h"
#include "calendar/workweek.h"
#include "core/error.h"
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/number.h"
#include "db/session.h"
#include "model/allocations.h"
#include "model/assignments.h"
#include "model/plan_overrides.h"
#include "model/rows.h"
#include "model/task_actuals.h"
#include "model/tasks.h"
#include "planning/employees.h"

namespace planning {

namespace {

namespace eff = scheduling::effort;
namespace ww = calendar::workweek;
using eff::CellKey;
using eff::PinMap;
using eff::YearMonth;

// Two decimals serve targets and actual totals, four (r4) serve stored estimates, weights and
// pins. Ties go to the even digit, so 0.125 becomes 0.12.
double r2(double x) { return core::round_half_even(x, 2); }
double r4(double x) { return core::round_half_even(x, 4); }

// A refusal the view shows as it is: {"detail": {"code", "message", ...extra}}.
[[noreturn]] void refuse(core::ErrorKind kind, const char* code, std::string message, Json extra = Json::object()) {
  // The message is copied into the detail before it is moved into the error, so both carry the
  // same text. Extra keys are merged last, so one named "code" or "message" would replace the
  // value set here.
  Json detail = Json::object();
  detail["code"] = code;
  detail["message"] = message;
  for (auto it = extra.begin(); it != extra.end(); ++it) detail[it.key()] = it.value();
  throw core::Error(kind, std::move(message), {}, std::move(detail));
}

// Both texts go out under the code "scenario_mismatch"; this one is for a project and employee
// pair, the next for checks that start from a task.
constexpr const char* kPairMismatch = "Resource and project belong to different scenarios";
constexpr const char* kIssueMismatch = "Resource and issue belong to different scenarios";

// refuse never returns, so the dereference is reached only with a row in hand.
model::Employee load_employee(db::Session& s, std::int64_t employee_id) {
  auto e = model::Employee::mapping().find(s, employee_id);
  if (!e) refuse(core::ErrorKind::NotFound, "employee_not_found", "Employee not found");
  return std::move(*e);
}

model::Task load_task(db::Session& s, std::int64_t task_id) {
  auto t = model::Task::mapping().find(s, task_id);
  if (!t) refuse(core::ErrorKind::NotFound, "task_not_found", "Task not found");
  return std::move(*t);
}

// Empty for a missing project as well as for one without a scenario; callers cannot tell the two
// apart.
std::optional<std::int64_t> scenario_of_project(db::Session& s, std::int64_t project_id) {
  auto p = model::Project::mapping().find(s, project_id);
  return p ? p->scenario_id : std::nullopt;
}

// Project, then employee, then one scenario for both.
void pair_checks(db::Session& s, std::int64_t project_id, std::int64_t employee_id) {
  auto p = model::Project::mapping().find(s, project_id);
  if (!p) refuse(core::ErrorKind::NotFound, "project_not_found", "Project not found");
  auto e = load_employee(s, employee_id);
  if (p->scenario_id != e.scenario_id) refuse(core::ErrorKind::BadRequest, "scenario_mismatch", kPairMismatch);
}

// The task of a task row: it exists, sits in the project and has the employee assigned.
model::Task issue_task(db::Session& s, std::int64_t task_id, std::int64_t project_id, std::int64_t employee_id) {
  auto t = load_task(s, task_id);
  // The pair checks have covered only the project and the employee. Without this test a task of
  // another project would be edited while the recompute ran for the project in the request.
  if (t.project_id != project_id)
    refuse(core::ErrorKind::BadRequest, "task_not_in_project", "The issue does not belong to this project");
  if (!model::assignments::exists(s, task_id, employee_id))
    refuse(core::ErrorKind::BadRequest, "employee_not_assigned", "The resource is not assigned to this issue");
  return t;
}

// Negative values count as zero, and an empty list is all zero too.
bool all_zero(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return x <= 0.0; });
}

// What a Plan edit reads of a task before it writes: assignees, pins, the effective pins and the
// rates the unpinned workdays are planned at. A task without estimate plans its unpinned days at 0.
struct PinState {
  // Own copy of the row; write_pin_set changes its estimate and stores it.
  model::Task task;
  std::vector<model::Assignment> assignments;  // by id
  std::vector<std::int64_t> employees;
  // The stored plan weight per assignee, which may be empty.
  eff::Weights weights;
  // The stored rows with their ids, needed to update or remove them; pins holds the same values
  // keyed by employee and month.
  std::vector<model::plan_overrides::Pin> pin_rows;
  PinMap pins;
  // The pins that take part in planning. Edits build the new set from these, so a stored pin
  // missing here is deleted by the next write_pin_set.
  PinMap effective;
  // Set on a weighted task, where rates holds one daily rate per employee; when empty, the single
  // rate applies to all assignees.
  std::optional<std::map<std::int64_t, double>> shares;
  double rate = 0.0;
  std::map<std::int64_t, double> rates;
  // The months the task covers, each with its date window and workdays; pins outside them add
  // nothing to an estimate.
  std::map<YearMonth, eff::MonthWindow> months;
};

// The order matters: employees, weights and pins feed the effective pins, and these feed the
// rates. Call it before any write to the task, since write_pin_set relies on the rates as they
// were.
PinState read_pin_state(db::Session& s, model::Task task) {
  PinState st;
  st.task = std::move(task);
  const auto& t = st.task;
  st.assignments = model::assignments::list(s, t.id, std::nullopt, std::nullopt);
  for (const auto& a : st.assignments) {
    st.employees.push_back(a.employee_id);
    st.weights[a.employee_id] = a.plan_weight;
  }
  st.pin_rows = model::plan_overrides::of_tasks(s, {t.id});
  for (const auto& p : st.pin_rows) st.pins[{p.employee_id, p.year, static_cast<unsigned>(p.month)}] = p.pd;
  st.months = eff::in_range_months(t.start_date, t.end_date);
  st.effective = eff::effective_plan_pins(t.start_date, t.end_date, t.estimated_pd, st.employees, st.pins, st.weights);
  st.shares = eff::assignee_shares(t.estimated_pd, st.employees, st.weights);
  if (st.shares)
    st.rates = eff::weighted_plan_rates(t.start_date, t.end_date, *st.shares, st.employees, st.effective);
  else
    st.rate = eff::plan_rate(t.start_date, t.end_date, t.estimated_pd, st.employees, st.effective);
  return st;
}

// Pinned PD and unpinned workdays of one employee (all employees when none) under a pin set.
std::pair<double, long long> pinned_and_free(const PinState& st, const PinMap& pins, std::optional<std::int64_t> only) {
  // Walks the task's months rather than the pins, so a pin outside the task's dates is ignored.
  // With January pinned at 4 and February unpinned with 20 workdays, one employee yields {4, 20}.
  // Without a filter the free days add up per person: two people free in that February give 40.
  double pinned = 0.0;
  long long free_days = 0;
  for (auto e : st.employees) {
    if (only && e != *only) continue;
    for (const auto& [ym, w] : st.months) {
      auto it = pins.find({e, ym.first, ym.second});
      if (it != pins.end())
        pinned += it->second;
      else
        free_days += w.workdays;
    }
  }
  return {pinned, free_days};
}

// Stores a complete new pin set: the estimate (and on a weighted task each share) becomes the
// pinned PD plus the unpinned workdays at the rates read before, so only the typed months move.
// Returns the new estimate.
double write_pin_set(db::Session& s, PinState& st, const PinMap& next) {
  // Example for one assignee at a rate of 0.5 and two months of 20 workdays: the estimate is 20.
  // Pinning the first month at 6 gives 6 + 0.5 * 20 = 16, and the second month stays at 10.
  // Keeping the old estimate of 20 would instead push the difference into the second month.
  double estimate = 0.0;
  std::map<std::int64_t, double> new_weights;
  if (st.shares) {
    double total = 0.0;
    for (auto e : st.employees) {
      auto [pinned, free_days] = pinned_and_free(st, next, e);
      // An assignee without a rate is planned by pins alone.
      double rate = st.rates.count(e) ? st.rates.at(e) : 0.0;
      double share = std::max(pinned + rate * static_cast<double>(free_days), 0.0);
      total += share;
      new_weights[e] = r4(share);
    }
    // Sums the unrounded shares, so the estimate can differ from the sum of the stored weights in
    // the last decimal.
    estimate = r4(total);
  } else {
    auto [pinned, free_days] = pinned_and_free(st, next, std::nullopt);
    estimate = r4(pinned + st.rate * static_cast<double>(free_days));
  }

  // The new figure is already rounded to the stored precision, so an exact comparison is enough to
  // skip a needless update.
  if (!st.task.estimated_pd || *st.task.estimated_pd != estimate) {
    st.task.estimated_pd = estimate;
    model::Task::mapping().update(s, st.task);
  }
  // On an unweighted task new_weights is empty, so no assignment row is touched and the task stays
  // unweighted.
  for (auto& a : st.assignments) {
    auto w = new_weights.find(a.employee_id);
    if (w == new_weights.end() || (a.plan_weight && *a.plan_weight == w->second)) continue;
    a.plan_weight = w->second;
    model::Assignment::mapping().update(s, a);
  }
  // Cells that already have their row. The first row of a cell is kept and corrected if needed;
  // further rows for the same cell, and rows whose cell is not in the new set, are removed.
  // Whatever is left in the new set without a row is added afterwards.
  std::set<CellKey> kept;
  for (const auto& p : st.pin_rows) {
    CellKey key{p.employee_id, p.year, static_cast<unsigned>(p.month)};
    auto it = next.find(key);
    if (it == next.end() || kept.count(key)) {
      model::plan_overrides::remove(s, p.id);
      continue;
    }
    kept.insert(key);
    const double value = r4(it->second);
    if (value != p.pd) {
      model::TaskPlanOverride row{p.id, p.task_id, p.employee_id, p.year, p.month, value};
      model::TaskPlanOverride::mapping().update(s, row);
    }
  }
  for (const auto& [key, pd] : next)
    if (!kept.count(key))
      model::plan_overrides::add(s, st.task.id, std::get<0>(key), std::get<1>(key), static_cast<int>(std::get<2>(key)),
                                 r4(pd));
  return estimate;
}

// The employee's live Plan cells of the task (pins, weights and absences honoured).
eff::Contribution live_cells(const PinState& st, const eff::Absences& absences) {
  // Computed for all assignees together; callers pick one person's month with cell_of.
  const auto& t = st.task;
  return eff::task_contribution(t.start_date, t.end_date, t.estimated_pd, st.employees, absences, st.effective,
                                st.weights);
}

// A month without a cell reads as 0, which lets callers use the result directly as a weight.
double cell_of(const eff::Contribution& c, std::int64_t e, const YearMonth& ym) {
  auto it = c.find({e, ym.first, ym.second});
  return it == c.end() ? 0.0 : it->second;
}

// A reversed range gives 0; callers that clip a month to the task's dates can produce one. The
// floor keeps absences from turning the count negative.
long long available_days(const eff::Absences& absences, std::int64_t e, core::Date a, core::Date b) {
  if (a > b) return 0;
  return std::max(0LL, ww::workday_count(a, b) - calendar::absent_weekdays(absences, e, a, b));
}

// Pins the edited months of one employee on one task so that together they hold the target. Months
// are weighted by the PD they carry now: a target of 10 over months at 4 and 12 becomes 2.5 and
// 7.5.
PlanEditResult edit_task_plan(db::Session& s, const UtilizationEdit& in, double target) {
  auto st = read_pin_state(s, issue_task(s, *in.task_id, in.project_id, in.employee_id));
  std::vector<YearMonth> eligible;
  // Months the task does not cover are dropped, and the whole target goes to the remaining ones.
  for (const auto& m : in.months)
    if (st.months.count({m.year, m.month})) eligible.emplace_back(m.year, m.month);
  if (eligible.empty())
    refuse(core::ErrorKind::Unprocessable, "no_workdays_in_period", "The issue has no working day in the edited period");

  // A single month takes the whole target, so neither absences nor weights are needed.
  std::vector<double> values{target};
  if (eligible.size() > 1) {
    auto absences = calendar::absence_intervals(s, st.employees);
    auto live = live_cells(st, absences);
    std::vector<double> weights;
    for (const auto& ym : eligible) weights.push_back(cell_of(live, in.employee_id, ym));
    // Nothing planned there yet: weigh by the workdays the employee is not absent.
    if (all_zero(weights)) {
      weights.clear();
      for (const auto& ym : eligible) {
        const auto& w = st.months.at(ym);
        weights.push_back(static_cast<double>(available_days(absences, in.employee_id, w.start, w.end)));
      }
    }
    // Absent for the whole period: weigh by plain workdays, so that the target still has somewhere
    // to go.
    if (all_zero(weights)) {
      weights.clear();
      for (const auto& ym : eligible) weights.push_back(static_cast<double>(st.months.at(ym).workdays));
    }
    values = eff::largest_remainder(target, weights);
  }
  // Starting from the effective pins keeps those of other employees and other months. A month that
  // gets 0 is pinned at 0, which is not the same as unpinned: an unpinned month would be planned
  // at the rate again.
  PinMap next = st.effective;
  for (std::size_t i = 0; i < eligible.size(); ++i)
    next[{in.employee_id, eligible[i].first, eligible[i].second}] = values[i];
  const std::vector<std::int64_t> written{st.task.id};
  // Has to be read before write_pin_set changes the estimate and pins, or the recompute would be
  // given the new state as the old one.
  const auto before = eff::tasks_contribution(s, written);
  PlanEditResult out;
  out.estimates[std::to_string(st.task.id)] = write_pin_set(s, st, next);
  out.plan_overrides_cleared = eff::recompute_tasks_assignment_pd(s, in.project_id, written, before);
  return out;
}

// Spreads one figure over all the employee's tasks in the project, in proportion to the PD each
// task and month carries now. Cells at 2, 4 and 6 with a target of 6 become 1, 2 and 3. Unlike the
// single-task edit there is no fallback to workdays.
PlanEditResult edit_pair_plan(db::Session& s, const UtilizationEdit& in, double target) {
  // A set, so each task is read and written once.
  std::set<std::int64_t> task_ids;
  for (const auto& a : model::assignments::assignees_in_project(s, in.project_id))
    if (a.employee_id == in.employee_id) task_ids.insert(a.task_id);
  if (task_ids.empty())
    refuse(core::ErrorKind::BadRequest, "employee_not_assigned",
           "The resource is not assigned to any issue of this project");

  std::vector<PinState> states;
  // Live cells are computed for whole tasks, so absences are needed for all co-assignees and not
  // just for the edited employee.
  std::set<std::int64_t> people;
  for (auto& t : model::tasks::by_ids(s, std::vector<std::int64_t>(task_ids.begin(), task_ids.end()))) {
    states.push_back(read_pin_state(s, std::move(t)));
    people.insert(states.back().employees.begin(), states.back().employees.end());
  }
  auto absences = calendar::absence_intervals(s, std::vector<std::int64_t>(people.begin(), people.end()));

  // One month of one task; the first field is an index into states, not a task id.
  struct Cell {
    std::size_t task;
    YearMonth ym;
  };
  std::vector<Cell> cells;
  std::vector<double> weights;
  for (std::size_t i = 0; i < states.size(); ++i) {
    auto live = live_cells(states[i], absences);
    for (const auto& m : in.months) {
      YearMonth ym{m.year, m.month};
      if (!states[i].months.count(ym)) continue;
      double v = cell_of(live, in.employee_id, ym);
      // A cell without planned PD gets no part of the target and no new pin, so tasks without an
      // estimate stay as they are.
      if (v <= 0.0) continue;
      cells.push_back({i, ym});
      weights.push_back(v);
    }
  }
  if (cells.empty())
    refuse(core::ErrorKind::Unprocessable, "no_estimated_issue_in_period",
           "No estimated issue of this resource falls in the edited period");

  auto values = eff::largest_remainder(target, weights);
  // Holds one pin set per task, seeded from the effective pins when its first cell comes up; later
  // cells of that task go into the same set. Each task is then written once with all its months,
  // which matters because its rates were read only once.
  std::map<std::size_t, PinMap> next;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    auto [it, fresh] = next.try_emplace(cells[c].task, states[cells[c].task].effective);
    it->second[{in.employee_id, cells[c].ym.first, cells[c].ym.second}] = values[c];
  }
  std::vector<std::int64_t> written;
  for (const auto& [i, pins] : next) written.push_back(states[i].task.id);
  // Covers all the tasks to be written and is taken before the first of them changes.
  const auto before = eff::tasks_contribution(s, written);
  PlanEditResult out;
  for (auto& [i, pins] : next) out.estimates[std::to_string(states[i].task.id)] = write_pin_set(s, states[i], pins);
  out.plan_overrides_cleared = eff::recompute_tasks_assignment_pd(s, in.project_id, written, before);
  return out;
}

// Gives up to six significant digits without trailing zeros, so 12.50 prints as "12.5"; the test
// turns a negative zero into "0".
std::string shortest(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v == 0.0 ? 0.0 : v);
  return buf;
}

// The target is the pair's total including what is booked on issues, and only the rest is stored
// as direct actuals. With a target of 10 and 4 PD booked on issues, 6 are spread over the months.
ActualEditResult edit_pair_actual(db::Session& s, const UtilizationEdit& in, double target) {
  std::map<YearMonth, model::ProjectAllocation> monthly;
  std::set<YearMonth> wanted;
  for (const auto& m : in.months) wanted.emplace(m.year, m.month);
  for (auto& r : model::allocations::of_pair(s, in.project_id, in.employee_id)) {
    YearMonth ym{static_cast<int>(r.year), static_cast<unsigned>(r.month)};
    if (!wanted.count(ym)) continue;
    // One weekly row in an edited month refuses the whole edit; nothing has been written at this
    // point.
    if (r.week != 0)
      refuse(core::ErrorKind::Conflict, "weekly_actuals", "Imported weekly actuals — change them in the source file");
    monthly.emplace(ym, std::move(r));
  }
  double issue = 0.0;
  for (const auto& [ym, r] : monthly) issue += r.issue_actual_pd;
  issue = r4(issue);
  double direct = r2(target - issue);
  // Issue bookings cannot be lowered from here. A shortfall within the tolerance passes as
  // rounding noise and is raised to 0 below; a larger one is refused with the booked amount in the
  // detail.
  if (direct < -kActualTolerance) {
    Json extra = Json::object();
    extra["issue_actual_pd"] = issue;
    refuse(core::ErrorKind::Conflict, "below_issue_actuals",
           "Issue actuals already book " + shortest(issue) + " PD here — lower them on the issue rows first", extra);
  }
  direct = std::max(direct, 0.0);

  std::vector<double> values{direct};
  if (in.months.size() > 1) {
    // Weighs by the direct part alone, since issue bookings do not move with this edit.
    std::vector<double> weights;
    for (const auto& m : in.months) {
      auto it = monthly.find({m.year, m.month});
      weights.push_back(it == monthly.end() ? 0.0
                                            : eff::direct_actual(it->second.actual_pd, it->second.issue_actual_pd));
    }
    double sum = 0.0;
    for (double w : weights) sum += w;
    // No direct actuals yet: weigh by workdays, leaving out months after the current one. In March
    // an edit of February to April fills February and March only. If every edited month lies
    // ahead, all of them count, because otherwise no weight would be left.
    if (!(sum > 0.0)) {
      const core::Month now = core::Date::today().month_of();
      weights.clear();
      bool any_early = false;
      for (const auto& m : in.months) any_early = any_early || core::Month{m.year, m.month} <= now;
      for (const auto& m : in.months) {
        core::Month cm{m.year, m.month};
        bool counts = !any_early || cm <= now;
        weights.push_back(counts ? static_cast<double>(ww::workday_count(cm.first_day(), cm.last_day())) : 0.0);
      }
    }
    values = eff::largest_remainder(direct, weights);
  }

  ActualEditResult out;
  for (std::size_t i = 0; i < in.months.size(); ++i) {
    const auto& m = in.months[i];
    double total = 0.0;
    // An existing row is set even when its part is 0, which clears old direct actuals. A month
    // without a row gets one only for a non-zero part.
    if (auto it = monthly.find({m.year, m.month}); it != monthly.end()) {
      eff::set_direct_actual(s, it->second.id, values[i]);
      total = r4(values[i] + it->second.issue_actual_pd);
    } else if (values[i] != 0.0) {
      model::ProjectAllocation row;
      row.project_id = in.project_id;
      row.employee_id = in.employee_id;
      row.year = m.year;
      row.month = m.month;
      // Week 0 marks a monthly row; any other value would make the next edit refuse it as weekly.
      row.week = 0;
      row.planned_pd = 0.0;
      row.actual_pd = values[i];
      row.preliminary_pd = std::nullopt;
      row.assignment_pd = 0.0;
      row.issue_actual_pd = 0.0;
      model::ProjectAllocation::mapping().insert(s, row);
      total = r4(values[i]);
    }
    // Reports the month's full total, issue bookings included; a month with neither row nor value
    // reports 0.
    out.months.push_back({m.year, m.month, total});
  }
  return out;
}

// The (task, employee) months as stored, by month.
std::map<YearMonth, model::TaskActual> booked_months(db::Session& s, std::int64_t task_id, std::int64_t employee_id) {
  std::map<YearMonth, model::TaskActual> out;
  for (auto& r : model::task_actuals::of_task_employee(s, task_id, employee_id))
    out.emplace(YearMonth{static_cast<int>(r.year), static_cast<unsigned>(r.month)}, std::move(r));
  return out;
}

// Makes the months given equal the values (0 or less removes a month); other months stay.
void write_months(db::Session& s, std::int64_t task_id, std::int64_t employee_id,
                  std::map<YearMonth, model::TaskActual>& booked, const std::vector<std::pair<YearMonth, double>>& values) {
  // Keeps booked in step with the table as it goes, and skips the update when the stored value
  // already matches.
  for (const auto& [ym, v] : values) {
    auto it = booked.find(ym);
    if (v <= 0.0) {
      if (it != booked.end()) {
        model::TaskActual::mapping().remove(s, it->second.id);
        booked.erase(it);
      }
      continue;
    }
    if (it != booked.end()) {
      if (it->second.pd != v) {
        it->second.pd = v;
        model::TaskActual::mapping().update(s, it->second);
      }
      continue;
    }
    model::TaskActual row;
    row.task_id = task_id;
    row.employee_id = employee_id;
    row.year = ym.first;
    row.month = ym.second;
    row.pd = v;
    model::TaskActual::mapping().insert(s, row);
    booked.emplace(ym, row);
  }
}

// Books the target on one task for one employee. Several months are weighted by what is booked in
// them now, and if that is nothing, by a chain of fallbacks from the most to the least specific.
ActualEditResult edit_issue_actual(db::Session& s, const UtilizationEdit& in, double target) {
  auto task = issue_task(s, *in.task_id, in.project_id, in.employee_id);
  auto booked = booked_months(s, task.id, in.employee_id);

  std::vector<double> values{target};
  if (in.months.size() > 1) {
    std::vector<double> weights;
    for (const auto& m : in.months) {
      auto it = booked.find({m.year, m.month});
      weights.push_back(it == booked.end() ? 0.0 : it->second.pd);
    }
    double sum = 0.0;
    for (double w : weights) sum += w;
    if (!(sum > 0.0)) {
      auto absences = calendar::absence_intervals(s, std::vector<std::int64_t>{in.employee_id});
      // First fallback: days the employee was available within the task's dates, up to today, so
      // that no actuals go to days still ahead.
      const core::Date until = std::min(task.end_date, core::Date::today());
      // Clips a month to the task's dates. A month outside them comes back with its start after
      // its end, which both users below turn into a weight of 0.
      auto part = [&](const EditMonth& m, core::Date last) {
        core::Month cm{m.year, m.month};
        return std::pair{std::max(task.start_date, cm.first_day()), std::min(last, cm.last_day())};
      };
      weights.clear();
      for (const auto& m : in.months) {
        auto [a, b] = part(m, until);
        weights.push_back(static_cast<double>(available_days(absences, in.employee_id, a, b)));
      }
      // Second fallback: workdays within the task's full dates, ignoring absences and today.
      if (all_zero(weights)) {
        weights.clear();
        for (const auto& m : in.months) {
          auto [a, b] = part(m, task.end_date);
          weights.push_back(a > b ? 0.0 : static_cast<double>(ww::workday_count(a, b)));
        }
      }
      // Last fallback: none of the edited months has a workday within the task, so whole months
      // are weighed and the target can still be booked.
      if (all_zero(weights)) {
        weights.clear();
        for (const auto& m : in.months) {
          core::Month cm{m.year, m.month};
          weights.push_back(static_cast<double>(ww::workday_count(cm.first_day(), cm.last_day())));
        }
      }
    }
    values = eff::largest_remainder(target, weights);
  }

  std::vector<std::pair<YearMonth, double>> writes;
  std::set<YearMonth> edited;
  for (std::size_t i = 0; i < in.months.size(); ++i) {
    writes.emplace_back(YearMonth{in.months[i].year, in.months[i].month}, values[i]);
    edited.emplace(in.months[i].year, in.months[i].month);
  }
  // Months outside the edit keep their bookings and still count in the task total sent back: 3 PD
  // there and 5 PD edited give 8.
  double others = 0.0;
  for (const auto& [ym, r] : booked)
    if (!edited.count(ym)) others += r.pd;
  write_months(s, task.id, in.employee_id, booked, writes);
  // Runs after the task months are stored, as the project's issue actuals are to reflect them.
  eff::recompute_project_issue_actuals(s, in.project_id);

  ActualEditResult out;
  double fresh = 0.0;
  for (const auto& [ym, v] : writes) {
    out.months.push_back({ym.first, ym.second, v});
    // Months at 0 or less were removed rather than stored, so they add nothing.
    if (v > 0.0) fresh += v;
  }
  out.task_actual_pd = r2(others + fresh);
  return out;
}

// Employee → issue-actual total of the task, unrounded.
std::map<std::int64_t, double> actual_totals(db::Session& s, std::int64_t task_id) {
  std::map<std::int64_t, double> out;
  for (const auto& b : model::task_actuals::of_tasks(s, {task_id})) out[b.employee_id] += b.pd;
  return out;
}

// Lists the current assignees in assignment order, then the people who have bookings on the task
// but are no longer assigned.
AssigneePdView build_view(db::Session& s, const model::Task& task) {
  auto st = read_pin_state(s, task);
  AssigneePdView v;
  v.task_id = task.id;
  v.estimated_pd = task.estimated_pd;
  v.workdays = ww::workday_count(task.start_date, task.end_date);

  std::set<std::int64_t> pinned_people;
  for (const auto& p : st.pin_rows) pinned_people.insert(p.employee_id);
  std::set<std::int64_t> distinct(st.employees.begin(), st.employees.end());

  // Plan share per assignee, as the view shows it.
  std::map<std::int64_t, double> share;
  // Without an estimate no share is worked out, and the rows' plan figure is left unset.
  if (task.estimated_pd && !st.employees.empty()) {
    if (st.shares) {
      share = *st.shares;
    } else if (st.effective.empty()) {
      // Neither weights nor pins: an even split, so an estimate of 30 shows 10 for each of three
      // people.
      for (auto e : distinct) share[e] = *task.estimated_pd / static_cast<double>(distinct.size());
    } else {
      // With pins, each person shows their own pinned PD plus their unpinned workdays at the
      // common rate.
      for (auto e : distinct) {
        auto [pinned, free_days] = pinned_and_free(st, st.effective, e);
        share[e] = pinned + st.rate * static_cast<double>(free_days);
      }
    }
  }
  auto totals = actual_totals(s, task.id);
  // An employee row that cannot be found yields an empty name, so the view can still be built.
  auto name_of = [&](std::int64_t id) {
    auto e = model::Employee::mapping().find(s, id);
    return e ? e->name : std::string();
  };
  for (const auto& a : st.assignments) {
    AssigneePdRow r;
    r.employee_id = a.employee_id;
    r.employee_name = name_of(a.employee_id);
    r.assigned = true;
    r.allocation = a.allocation;
    if (auto it = share.find(a.employee_id); it != share.end()) r.plan_pd = r4(it->second);
    auto t = totals.find(a.employee_id);
    r.actual_pd = t == totals.end() ? 0.0 : r2(t->second);
    r.has_plan_pins = pinned_people.count(a.employee_id) > 0;
    v.assignees.push_back(std::move(r));
  }
  std::vector<std::pair<std::string, AssigneePdRow>> former;
  for (const auto& [e, pd] : totals) {
    if (distinct.count(e)) continue;
    AssigneePdRow r;
    r.employee_id = e;
    r.employee_name = name_of(e);
    r.assigned = false;
    r.actual_pd = r2(pd);
    former.emplace_back(fold_case(r.employee_name), std::move(r));
  }
  // Ordered by case-folded name, then by id, so that people with the same name keep a fixed order.
  std::stable_sort(former.begin(), former.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.employee_id < b.second.employee_id;
  });
  for (auto& [key, r] : former) v.assignees.push_back(std::move(r));
  return v;
}

}  // namespace

// Splits a total over the task's months up to today, by the days the employee was available. A
// total of 6 over months with 10 and 5 such days gives 4 and 2.
std::map<YearMonth, double> spread_issue_actual(db::Session& s, core::Date start, core::Date end,
                                                std::int64_t employee_id, double total, core::Date today) {
  std::map<YearMonth, double> out;
  total = r2(total);
  // Comes before the start date check, so bookings can be cleared even on an issue that has not
  // started. The empty result makes update_assignee_pd remove all booked months.
  if (total == 0.0) return out;
  if (start > today)
    refuse(core::ErrorKind::Unprocessable, "issue_not_started",
           "The issue has not started yet — actuals can only be booked up to today");
  const auto months = eff::in_range_months(start, std::min(end, today));
  // No working day between the start and today or the end, as with a task on a single Saturday:
  // everything goes to the start month.
  if (months.empty()) {
    out[{start.year(), start.month()}] = total;
    return out;
  }
  auto absences = calendar::absence_intervals(s, std::vector<std::int64_t>{employee_id});
  std::vector<YearMonth> keys;
  std::vector<double> weights;
  for (const auto& [ym, w] : months) {
    keys.push_back(ym);
    weights.push_back(static_cast<double>(available_days(absences, employee_id, w.start, w.end)));
  }
  // Absent on all those days: fall back to plain workdays.
  if (all_zero(weights)) {
    weights.clear();
    for (const auto& [ym, w] : months) weights.push_back(static_cast<double>(w.workdays));
  }
  auto values = eff::largest_remainder(total, weights);
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (values[i] != 0.0) out[keys[i]] = values[i];
  return out;
}

// Rounding happens before the split, so the parts are made to add up to the two-decimal figure and
// not to the raw input.
PlanEditResult edit_plan(db::Session& s, const UtilizationEdit& in) {
  pair_checks(s, in.project_id, in.employee_id);
  const double target = r2(in.target_pd);
  return in.task_id ? edit_task_plan(s, in, target) : edit_pair_plan(s, in, target);
}

ActualEditResult edit_actual(db::Session& s, const UtilizationEdit& in) {
  pair_checks(s, in.project_id, in.employee_id);
  const double target = r2(in.target_pd);
  return in.task_id ? edit_issue_actual(s, in, target) : edit_pair_actual(s, in, target);
}

// Removes one employee's pins from a task and lets those months be planned at the rate again. At a
// rate of 0.5 with one month of 20 workdays pinned at 4 and another unpinned, the estimate goes
// from 14 to 20. Whether the employee is assigned is not checked here.
PinResetResult reset_plan_overrides(db::Session& s, std::int64_t task_id, std::int64_t employee_id) {
  auto task = load_task(s, task_id);
  auto employee = load_employee(s, employee_id);
  if (scenario_of_project(s, task.project_id) != employee.scenario_id)
    refuse(core::ErrorKind::BadRequest, "scenario_mismatch", kIssueMismatch);

  auto st = read_pin_state(s, task);
  std::vector<std::int64_t> mine;
  bool any_effective = false;
  for (const auto& p : st.pin_rows)
    if (p.employee_id == employee_id) {
      mine.push_back(p.id);
      // Notes whether at least one of these pins counts in planning; only then does removing them
      // affect the estimate.
      any_effective = any_effective || st.effective.count({p.employee_id, p.year, static_cast<unsigned>(p.month)});
    }
  PinResetResult out;
  out.estimated_pd = task.estimated_pd;
  // Nothing pinned: return the estimate unchanged, with no write and no recompute.
  if (mine.empty()) return out;
  const std::vector<std::int64_t> written{task.id};
  const auto before = eff::tasks_contribution(s, written);
  if (any_effective) {
    // Leaving this employee's cells out of the new set makes write_pin_set delete their rows and
    // re-derive the estimate.
    PinMap next;
    for (const auto& [key, pd] : st.effective)
      if (std::get<0>(key) != employee_id) next.emplace(key, pd);
    out.estimated_pd = write_pin_set(s, st, next);
  } else {
    // These pins had no part in the plan, so the rows go and the estimate stays.
    for (auto id : mine) model::plan_overrides::remove(s, id);
  }
  out.plan_overrides_cleared = eff::recompute_tasks_assignment_pd(s, task.project_id, written, before);
  return out;
}

AssigneePdView assignee_pd_view(db::Session& s, std::int64_t task_id) { return build_view(s, load_task(s, task_id)); }

// Stores plan and actual totals per assignee. Every refusal, including those raised while
// spreading actuals, comes before the first write, so a rejected request changes nothing here.
AssigneePdWrite update_assignee_pd(db::Session& s, std::int64_t task_id, const AssigneePdUpdate& in) {
  auto task = load_task(s, task_id);
  const auto scenario = scenario_of_project(s, task.project_id);
  auto assignments = model::assignments::list(s, task.id, std::nullopt, std::nullopt);
  std::set<std::int64_t> assigned;
  for (const auto& a : assignments) assigned.insert(a.employee_id);

  auto check_employee = [&](std::int64_t id) {
    auto e = load_employee(s, id);
    if (e.scenario_id != scenario) refuse(core::ErrorKind::BadRequest, "scenario_mismatch", kIssueMismatch);
  };

  if (in.plan) {
    std::set<std::int64_t> listed;
    for (const auto& p : *in.plan) {
      check_employee(p.employee_id);
      listed.insert(p.employee_id);
    }
    // The size test catches an employee listed twice, which the set alone would hide.
    if (listed != assigned || in.plan->size() != assignments.size())
      refuse(core::ErrorKind::BadRequest, "plan_assignees_mismatch", "Plan must list exactly the issue's current assignees");
  }

  std::vector<std::pair<std::int64_t, std::map<YearMonth, double>>> spreads;
  if (in.actual && !in.actual->empty()) {
    auto totals = actual_totals(s, task.id);
    const core::Date today = core::Date::today();
    for (const auto& a : *in.actual) {
      check_employee(a.employee_id);
      auto current = totals.find(a.employee_id);
      // A former assignee with bookings may still be corrected; only someone with neither an
      // assignment nor bookings is refused.
      if (!assigned.count(a.employee_id) && current == totals.end())
        refuse(core::ErrorKind::BadRequest, "not_assigned", "The resource is not assigned to this issue");
      const double now = current == totals.end() ? 0.0 : r2(current->second);
      // An unchanged total is skipped so that its monthly split survives: 2 and 3 PD booked in two
      // months stay as they are when 5 comes in.
      if (std::fabs(r2(a.actual_pd) - now) <= kActualTolerance) continue;
      spreads.emplace_back(a.employee_id,
                           spread_issue_actual(s, task.start_date, task.end_date, a.employee_id, a.actual_pd, today));
    }
  }

  for (const auto& [employee, spread] : spreads) {
    auto booked = booked_months(s, task.id, employee);
    std::vector<std::pair<YearMonth, double>> writes;
    // The spread replaces all of the employee's bookings on the task: a booked month it lacks is
    // written as 0, which write_months treats as removal.
    for (const auto& [ym, r] : booked)
      if (!spread.count(ym)) writes.emplace_back(ym, 0.0);
    for (const auto& [ym, v] : spread) writes.emplace_back(ym, v);
    write_months(s, task.id, employee, booked, writes);
  }

  AssigneePdWrite out;
  if (in.plan) {
    std::map<std::int64_t, double> value;
    double sum = 0.0;
    for (const auto& p : *in.plan) {
      // Rounded before summing, so the estimate matches the weights stored on the assignments.
      value[p.employee_id] = r4(p.plan_pd);
      sum += value[p.employee_id];
    }
    const auto workdays = ww::workday_count(task.start_date, task.end_date);
    const double estimate = r4(sum);
    if (!task.estimated_pd || *task.estimated_pd != estimate) {
      task.estimated_pd = estimate;
      model::Task::mapping().update(s, task);
    }
    for (auto& a : assignments) {
      // The check above matched the list to the assignees, so the lookup finds an entry and does
      // not create one.
      const double v = value[a.employee_id];
      bool changed = !a.plan_weight || *a.plan_weight != v;
      a.plan_weight = v;
      // Allocation is the share as a percentage of the task's workdays: 5 PD over 20 workdays is
      // 25.0. Without a workday the division is impossible and the stored allocation stays.
      if (workdays >= 1) {
        const double allocation = core::round_half_even(v / static_cast<double>(workdays) * 100.0, 1);
        changed = changed || !a.allocation || *a.allocation != allocation;
        a.allocation = allocation;
      }
      if (changed) model::Assignment::mapping().update(s, a);
    }
    out.plan_overrides_cleared = eff::recompute_project_assignment_pd(s, task.project_id);
  } else if (!spreads.empty()) {
    eff::recompute_project_issue_actuals(s, task.project_id);
  }
  // Reads the task again, so the view shows the row as stored after the writes and the recompute.
  out.view = build_view(s, model::Task::mapping().get(s, task.id));
  return out;
}

}  // namespace planning
