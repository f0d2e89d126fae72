/*
 * Spreads task estimates over employees and months by workday and keeps a project's monthly rows
 * in line with the result. The first half is pure calculation: the date range is cut into months,
 * the estimate is split by weights or evenly, pins fix single cells and the rest runs at a daily
 * rate. The second half loads tasks, assignees, absences and pins, sends them through that
 * calculation in derive, and writes the outcome, either for a whole project or as a difference for
 * some tasks. Actuals come last, where the part from issues is kept apart from the direct part.
 */
#include "scheduling/effort.h"

#include "core/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include "calendar/workweek.h"
#include "db/session.h"
#include "model/allocations.h"
#include "model/assignments.h"
#include "model/employees.h"
#include "model/plan_overrides.h"
#include "model/task_actuals.h"
#include "model/tasks.h"

namespace scheduling::effort {

namespace ww = calendar::workweek;

namespace {

bool contains(const std::vector<std::int64_t>& v, std::int64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Absent days come off the month's workdays, floored at zero: 21 workdays with 5 absent leave 16.
// The rates elsewhere divide by workdays before absences, so effort falling on absent days is
// dropped, not moved to other days.
long long available(const Absences& absences, std::int64_t employee, const MonthWindow& w) {
  return std::max(0LL, w.workdays - calendar::absent_weekdays(absences, employee, w.start, w.end));
}

// Per employee under the weighted split: which pins count and at what rate the rest spreads.
struct WeightedState {
  // The pins that hold, and below them the effort per workday for each employee's months without
  // one.
  PinMap effective;
  std::map<std::int64_t, double> rates;
};

// Judges each employee alone: their pins hold together or are dropped together. With a share of
// 10, two months of 20 workdays and a pin of 4 in the first, the rest is 6 over 20 days, a rate of
// 0.3. A pin of 12 exceeds the share, so it is dropped and the rate is 10 / 40 = 0.25.
WeightedState weighted_state(const std::map<YearMonth, MonthWindow>& months, long long total_workdays,
                             const std::map<std::int64_t, double>& shares, const std::vector<std::int64_t>& employees,
                             const PinMap& pins) {
  WeightedState out;
  for (auto e : employees) {
    double share = shares.count(e) ? shares.at(e) : 0.0;
    double pinned = 0.0;
    long long unpinned_days = 0;
    std::vector<std::pair<CellKey, double>> candidates;
    for (const auto& [ym, w] : months) {
      // The lookup goes by the months in range, so a pin outside the task's dates neither counts
      // nor blocks the others.
      auto it = pins.find({e, ym.first, ym.second});
      if (it != pins.end()) {
        candidates.push_back(*it);
        pinned += it->second;
      } else {
        unpinned_days += w.workdays;
      }
    }
    bool effective = !candidates.empty();
    if (effective) {
      double rest = share - pinned;
      // Pins fail when they exceed the share, or when they leave effort over with no unpinned
      // workday to carry it.
      if (rest < -kPinTolerance || (rest > kPinTolerance && unpinned_days == 0)) effective = false;
    }
    double days = 0;
    double left = share;
    if (effective) {
      for (const auto& c : candidates) out.effective.insert(c);
      days = static_cast<double>(unpinned_days);
      left = share - pinned;
    } else {
      days = static_cast<double>(total_workdays);
    }
    // A rest slightly below zero can pass the tolerance above and is treated as zero here.
    out.rates[e] = days > 0 ? std::max(left, 0.0) / days : 0.0;
  }
  return out;
}

// Pooled (even split) effective pins; empty when none is honoured.
PinMap pooled_effective(const std::map<YearMonth, MonthWindow>& months, double estimate,
                        const std::vector<std::int64_t>& employees, const PinMap& pins) {
  // Under the even split the pins of all employees are weighed together against the whole
  // estimate, so one pin too many drops the whole set.
  PinMap candidates;
  double pinned = 0.0;
  for (const auto& [key, pd] : pins) {
    auto [e, y, m] = key;
    if (!contains(employees, e) || !months.count({y, m})) continue;
    candidates.emplace(key, pd);
    pinned += pd;
  }
  if (candidates.empty()) return {};
  long long unpinned_days = 0;
  for (auto e : employees)
    for (const auto& [ym, w] : months)
      if (!candidates.count({e, ym.first, ym.second})) unpinned_days += w.workdays;
  double rest = estimate - pinned;
  if (rest < -kPinTolerance || (rest > kPinTolerance && unpinned_days == 0)) return {};
  return candidates;
}

// One rate for all employee-months without a pin. Estimate 30, one month of 20 workdays and two
// employees, one of them pinned at 10, gives 20 / 20 = 1 per day. It expects pins that already
// passed pooled_effective and does not test them again.
double pooled_rate(const std::map<YearMonth, MonthWindow>& months, double estimate,
                   const std::vector<std::int64_t>& employees, const PinMap& effective) {
  double pinned = 0.0;
  for (const auto& [key, pd] : effective) pinned += pd;
  long long days = 0;
  for (auto e : employees)
    for (const auto& [ym, w] : months)
      if (!effective.count({e, ym.first, ym.second})) days += w.workdays;
  return days > 0 ? std::max(estimate - pinned, 0.0) / static_cast<double>(days) : 0.0;
}

}  // namespace

// Splits a total, rounded to cents, so that the parts add up to it. 10 over three equal weights is
// 1000 cents, 333 each with one left over, which goes to the first: 3.34, 3.33, 3.33. No weights
// give an empty result.
std::vector<double> largest_remainder(double total, const std::vector<double>& weights) {
  std::vector<double> out(weights.size(), 0.0);
  if (weights.empty()) return out;
  const long long cents = std::llround(core::round_half_even(total * 100.0, 0));
  std::vector<double> w(weights.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < weights.size(); ++i) sum += (w[i] = std::max(weights[i], 0.0));
  // When no weight is positive, the split falls back to equal parts instead of dividing by zero.
  if (sum <= 0.0) {
    std::fill(w.begin(), w.end(), 1.0);
    sum = static_cast<double>(w.size());
  }
  std::vector<long long> share(w.size());
  std::vector<double> remainder(w.size());
  long long given = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    double exact = static_cast<double>(cents) * w[i] / sum;
    share[i] = static_cast<long long>(std::floor(exact));
    remainder[i] = exact - static_cast<double>(share[i]);
    given += share[i];
  }
  std::vector<std::size_t> order(w.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable sort lets the earlier position win among equal remainders, so the same input gives
  // the same split.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
  // A negative total leaves a negative count: take cents back from the smallest remainders.
  long long left = cents - given;
  for (std::size_t k = 0; left > 0 && k < order.size(); ++k, --left) ++share[order[k]];
  for (std::size_t k = order.size(); left < 0 && k > 0; --k, ++left) --share[order[k - 1]];
  for (std::size_t i = 0; i < w.size(); ++i) out[i] = static_cast<double>(share[i]) / 100.0;
  return out;
}

// Cuts the range at month borders: 30 January to 2 March gives 30 to 31 January, the whole of
// February and 1 to 2 March. A reversed range gives no months.
std::map<YearMonth, MonthWindow> in_range_months(core::Date start, core::Date end) {
  std::map<YearMonth, MonthWindow> out;
  if (start > end) return out;
  for (core::Month m = start.month_of(); m <= end.month_of(); m = m.next()) {
    MonthWindow w{std::max(start, m.first_day()), std::min(end, m.last_day()), 0};
    w.workdays = ww::workday_count(w.start, w.end);
    // Months without a workday are left out, so a task lying wholly on a weekend can yield an
    // empty map, which callers must expect.
    if (w.workdays > 0) out.emplace(YearMonth{m.year, m.month}, w);
  }
  return out;
}

// The even split without pins. Cells are rounded one by one, so their sum can miss the estimate by
// some cents, and absences lower it further. Without an estimate, both dates and at least one
// employee, nothing is planned.
Contribution contribution_for_range(std::optional<core::Date> start, std::optional<core::Date> end,
                                    std::optional<double> estimate, const std::vector<std::int64_t>& employees,
                                    const Absences& absences) {
  Contribution out;
  if (!estimate || employees.empty() || !start || !end) return out;
  const double share = *estimate / static_cast<double>(employees.size());
  const long long total = ww::workday_count(*start, *end);
  // With no workday to divide by, the whole share lands in the start month, whatever the absences.
  if (total == 0) {
    for (auto e : employees) out[{e, start->year(), start->month()}] = core::round_half_even(share, 2);
    return out;
  }
  for (const auto& [ym, w] : in_range_months(*start, *end))
    for (auto e : employees) {
      // A share of 10 over 20 workdays, 8 of them available in this month, puts 4 in the cell.
      long long avail = available(absences, e, w);
      if (avail == 0) continue;
      out[{e, ym.first, ym.second}] = core::round_half_even(share * static_cast<double>(avail) / static_cast<double>(total), 2);
    }
  return out;
}

// Splits the estimate by weight. An employee without a weight gets the mean of the given ones:
// estimate 12 with weights 1, none and 3 fills in 2 and yields 2, 4 and 6. An empty result tells
// callers to use the even split.
std::optional<std::map<std::int64_t, double>> assignee_shares(std::optional<double> estimate,
                                                              const std::vector<std::int64_t>& employees,
                                                              const Weights& weights) {
  if (!estimate || employees.empty()) return std::nullopt;
  double given_sum = 0.0;
  int given = 0;
  for (auto e : employees) {
    auto it = weights.find(e);
    if (it != weights.end() && it->second) {
      given_sum += std::max(*it->second, 0.0);
      ++given;
    }
  }
  if (given == 0) return std::nullopt;
  const double mean = given_sum / given;
  std::map<std::int64_t, double> w;
  double sum = 0.0;
  for (auto e : employees) {
    auto it = weights.find(e);
    double x = (it != weights.end() && it->second) ? std::max(*it->second, 0.0) : mean;
    sum += (w[e] = x);
  }
  // If the given weights are all zero or negative, the mean is zero as well and there is nothing
  // to divide by, so the even split applies.
  if (sum <= 0.0) return std::nullopt;
  std::map<std::int64_t, double> out;
  for (const auto& [e, x] : w) out[e] = *estimate * x / sum;
  return out;
}

// Chooses between the weighted and the pooled test by the same rule as task_contribution. The two
// must stay alike, because derive deletes pins by this result and then spreads the estimate with
// the other.
PinMap effective_plan_pins(core::Date start, core::Date end, std::optional<double> estimate,
                           const std::vector<std::int64_t>& employees, const PinMap& pins, const Weights& weights) {
  if (!estimate || employees.empty() || pins.empty()) return {};
  auto months = in_range_months(start, end);
  if (auto shares = assignee_shares(estimate, employees, weights))
    return weighted_state(months, ww::workday_count(start, end), *shares, employees, pins).effective;
  return pooled_effective(months, *estimate, employees, pins);
}

double plan_rate(core::Date start, core::Date end, std::optional<double> estimate,
                 const std::vector<std::int64_t>& employees, const PinMap& effective_pins) {
  if (!estimate || employees.empty()) return 0.0;
  return pooled_rate(in_range_months(start, end), *estimate, employees, effective_pins);
}

std::map<std::int64_t, double> weighted_plan_rates(core::Date start, core::Date end,
                                                   const std::map<std::int64_t, double>& shares,
                                                   const std::vector<std::int64_t>& employees,
                                                   const PinMap& effective_pins) {
  // Passing only effective pins makes every candidate pass the checks again, so the rates follow.
  return weighted_state(in_range_months(start, end), ww::workday_count(start, end), shares, employees,
                        effective_pins)
      .rates;
}

// Plans one task. A pinned cell takes its pin whatever the absences; other cells take a rate times
// the available workdays. Weights decide between one rate per employee and a pooled one. Pins that
// fail the test are ignored here but stay stored; deleting them is left to derive.
Contribution task_contribution(std::optional<core::Date> start, std::optional<core::Date> end,
                               std::optional<double> estimate, const std::vector<std::int64_t>& employees,
                               const Absences& absences, const PinMap& pins, const Weights& weights) {
  if (!estimate || employees.empty() || !start || !end) return {};
  auto months = in_range_months(*start, *end);
  Contribution out;
  if (auto shares = assignee_shares(estimate, employees, weights)) {
    // No month has a workday, so each share goes to the start month and neither pins nor absences
    // play a part.
    if (months.empty()) {
      for (auto e : employees) out[{e, start->year(), start->month()}] = core::round_half_even(shares->at(e), 2);
      return out;
    }
    auto state = weighted_state(months, ww::workday_count(*start, *end), *shares, employees, pins);
    for (auto e : employees)
      for (const auto& [ym, w] : months) {
        CellKey key{e, ym.first, ym.second};
        if (auto it = state.effective.find(key); it != state.effective.end()) {
          out[key] = core::round_half_even(it->second, 2);
          continue;
        }
        long long avail = available(absences, e, w);
        if (avail > 0) out[key] = core::round_half_even(state.rates[e] * static_cast<double>(avail), 2);
      }
    return out;
  }
  PinMap effective = pins.empty() ? PinMap{} : pooled_effective(months, *estimate, employees, pins);
  // This also covers a range without workdays, since no pin can match a month then and the
  // effective set is empty.
  if (effective.empty()) return contribution_for_range(start, end, estimate, employees, absences);
  const double rate = pooled_rate(months, *estimate, employees, effective);
  for (auto e : employees)
    for (const auto& [ym, w] : months) {
      CellKey key{e, ym.first, ym.second};
      if (auto it = effective.find(key); it != effective.end()) {
        out[key] = core::round_half_even(it->second, 2);
        continue;
      }
      long long avail = available(absences, e, w);
      if (avail > 0) out[key] = core::round_half_even(rate * static_cast<double>(avail), 2);
    }
  return out;
}

// Adds up the cells of the tasks per employee, across months. The last rounding removes the binary
// fractions that adding two-decimal values leaves behind.
std::map<std::int64_t, double> epic_assignment_pd_by_employee(const std::vector<TaskInput>& tasks,
                                                              const Absences& absences,
                                                              const std::map<std::int64_t, PinMap>& pins_by_task) {
  static const PinMap kNoPins;
  std::map<std::int64_t, double> out;
  for (const auto& t : tasks) {
    auto it = pins_by_task.find(t.id);
    for (const auto& [key, pd] : task_contribution(t.start, t.end, t.estimate, t.employees, absences,
                                                   it == pins_by_task.end() ? kNoPins : it->second, t.weights))
      out[std::get<0>(key)] += pd;
  }
  for (auto& [e, pd] : out) pd = core::round_half_even(pd, 2);
  return out;
}

// ---- database operations ----

namespace {

namespace alloc = model::allocations;
namespace pins_table = model::plan_overrides;

CellKey cell(std::int64_t employee_id, int year, int month) {
  return CellKey{employee_id, year, static_cast<unsigned>(month)};
}

// The tasks with their assignees (assignment id order) and weights.
std::vector<TaskInput> task_inputs(const std::vector<model::tasks::EffortRow>& rows,
                                   const std::vector<model::assignments::Assignee>& assignees) {
  std::vector<TaskInput> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    TaskInput t;
    t.id = r.id;
    t.project_id = r.project_id;
    t.start = r.start;
    t.end = r.end;
    t.estimate = r.estimate;
    out.push_back(std::move(t));
  }
  // Pointers into out are taken after the last push_back, since growth could move the elements.
  // Assignees keep the order they come in, and those whose task has no row are skipped.
  std::unordered_map<std::int64_t, TaskInput*> by_id;
  for (auto& t : out) by_id[t.id] = &t;
  for (const auto& a : assignees) {
    auto it = by_id.find(a.task_id);
    if (it == by_id.end()) continue;
    it->second->employees.push_back(a.employee_id);
    it->second->weights[a.employee_id] = a.plan_weight;
  }
  return out;
}

Absences absences_of(db::Session& s, const std::vector<TaskInput>& tasks) {
  std::set<std::int64_t> ids;
  for (const auto& t : tasks) ids.insert(t.employees.begin(), t.employees.end());
  return calendar::absence_intervals(s, std::vector<std::int64_t>(ids.begin(), ids.end()));
}

// Why a pin the derivation no longer honours is stale.
std::string stale_reason(const TaskInput& t, const std::map<YearMonth, MonthWindow>& months,
                         const std::optional<std::map<std::int64_t, double>>& shares, const PinMap& pins,
                         const CellKey& key) {
  // The first matching reason wins, so a pin of a removed assignee that also lies outside the
  // dates is reported as assignee_removed. The pin must already be known not to hold; that is why
  // the last return needs no test.
  auto [e, y, m] = key;
  if (!contains(t.employees, e)) return "assignee_removed";
  if (!months.count({y, m})) return "outside_task_dates";
  if (!t.estimate) return "estimate_cleared";
  double limit = *t.estimate, pinned = 0.0;
  // Under weights the limit is the employee's own share and just their pins count against it;
  // otherwise it is the estimate against everyone's pins.
  if (shares) limit = shares->count(e) ? shares->at(e) : 0.0;
  for (const auto& [k, pd] : pins) {
    auto [pe, py, pm] = k;
    if (!months.count({py, pm}) || !contains(t.employees, pe)) continue;
    if (shares && pe != e) continue;
    pinned += pd;
  }
  if (limit < pinned - kPinTolerance) return "estimate_below_pinned";
  return "no_unpinned_days";
}

struct LaneRow {
  std::int64_t id = 0;
  double assignment_pd = 0.0;
};

// The project's monthly rows with an employee, keyed by cell.
std::map<CellKey, LaneRow> monthly_rows(db::Session& s, std::int64_t project_id) {
  std::map<CellKey, LaneRow> out;
  for (const auto& c : alloc::plan_lane(s, project_id))
    out.emplace(cell(c.employee_id, c.year, c.month), LaneRow{c.id, c.assignment_pd.value_or(0.0)});
  return out;
}

void insert_plan_row(db::Session& s, std::int64_t project_id, const CellKey& key, double assignment_pd) {
  alloc::insert_plan_cell(s, project_id, std::get<0>(key), std::get<1>(key), static_cast<int>(std::get<2>(key)),
                          assignment_pd);
}

}  // namespace

std::vector<TaskInput> load_task_inputs(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  if (task_ids.empty()) return {};
  auto rows = model::tasks::effort_rows(s, task_ids);
  return task_inputs(rows, model::assignments::assignees_of_tasks(s, task_ids));
}

// Spreads the given dates and estimates over the tasks' stored assignees, evenly and without pins
// or weights, so planned dates can be costed without writing them. Results line up with ranges by
// position.
std::vector<Contribution> range_contributions(db::Session& s, const std::vector<TaskRange>& ranges) {
  std::set<std::int64_t> ids;
  for (const auto& r : ranges) ids.insert(r.task_id);
  auto inputs = load_task_inputs(s, std::vector<std::int64_t>(ids.begin(), ids.end()));
  std::map<std::int64_t, const TaskInput*> by_id;
  for (const auto& t : inputs) by_id[t.id] = &t;
  auto absences = absences_of(s, inputs);
  std::vector<Contribution> out;
  out.reserve(ranges.size());
  for (const auto& r : ranges) {
    auto it = by_id.find(r.task_id);
    if (it == by_id.end()) {
      // An unknown task gets an empty entry, or the results after it would shift.
      out.emplace_back();
      continue;
    }
    out.push_back(contribution_for_range(r.start, r.end, r.estimate, it->second->employees, absences));
  }
  return out;
}

Contribution employee_spread(db::Session& s, core::Date start, core::Date end, double estimate,
                             std::int64_t employee_id) {
  auto absences = calendar::absence_intervals(s, std::vector<std::int64_t>{employee_id});
  return contribution_for_range(start, end, estimate, {employee_id}, absences);
}

std::map<std::int64_t, PinMap> plan_override_map(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  std::map<std::int64_t, PinMap> out;
  for (const auto& p : pins_table::of_tasks(s, task_ids)) out[p.task_id][cell(p.employee_id, p.year, p.month)] = p.pd;
  return out;
}

std::map<std::int64_t, double> live_plan_by_employee(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  auto tasks = load_task_inputs(s, task_ids);
  return epic_assignment_pd_by_employee(tasks, absences_of(s, tasks), plan_override_map(s, task_ids));
}

std::set<std::int64_t> tasks_with_plan_overrides(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  return pins_table::tasks_with_pins(s, task_ids);
}

bool task_has_plan_overrides(db::Session& s, std::int64_t task_id) {
  return !tasks_with_plan_overrides(s, {task_id}).empty();
}

std::set<std::int64_t> tasks_with_plan_weights(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  return model::assignments::tasks_with_weights(s, task_ids);
}

namespace {

// Unlike PinMap this keeps the row id, which derive needs to delete a stale pin.
struct PinRow {
  std::int64_t id = 0;
  CellKey key;
  double pd = 0.0;
};
using PinRows = std::map<std::int64_t, std::vector<PinRow>>;
// (task, employee, reason) → pins cleared.
using ClearedCounts = std::map<std::tuple<std::int64_t, std::int64_t, std::string>, std::int64_t>;

PinRows pin_rows_by_task(const std::vector<pins_table::Pin>& rows) {
  PinRows out;
  for (const auto& p : rows) out[p.task_id].push_back(PinRow{p.id, cell(p.employee_id, p.year, p.month), p.pd});
  return out;
}

// Adds each task's derived Plan to desired. With cleared, the pins the derivation no longer
// honours are deleted and counted.
void derive(db::Session& s, const std::vector<TaskInput>& tasks, const PinRows& pins_by_task, const Absences& absences,
            Contribution& desired, ClearedCounts* cleared) {
  for (const auto& t : tasks) {
    PinMap pins;
    auto pin_rows = pins_by_task.find(t.id);
    if (pin_rows != pins_by_task.end())
      for (const auto& p : pin_rows->second) pins[p.key] = p.pd;
    PinMap effective;
    // A task missing a date keeps its pins: they are neither judged nor cleared, and the task
    // plans nothing.
    if (!pins.empty() && t.start && t.end) {
      effective = effective_plan_pins(*t.start, *t.end, t.estimate, t.employees, pins, t.weights);
      // A null pointer means a read-only run: stale pins are left out of the result but stay
      // stored.
      if (cleared) {
        auto months = in_range_months(*t.start, *t.end);
        auto shares = assignee_shares(t.estimate, t.employees, t.weights);
        for (const auto& p : pin_rows->second) {
          if (effective.count(p.key)) continue;
          (*cleared)[{t.id, std::get<0>(p.key), stale_reason(t, months, shares, pins, p.key)}] += 1;
          pins_table::remove(s, p.id);
        }
      }
    }
    // Cells shared by several tasks add up here; callers round the sum before they write it.
    for (const auto& [key, pd] : task_contribution(t.start, t.end, t.estimate, t.employees, absences, effective,
                                                   t.weights))
      desired[key] += pd;
  }
}

std::vector<PlanPinCleared> cleared_entries(const ClearedCounts& counts) {
  std::vector<PlanPinCleared> out;
  for (const auto& [k, count] : counts) out.push_back({std::get<0>(k), std::get<1>(k), count, std::get<2>(k)});
  return out;  // the map's order is task, employee, reason
}

}  // namespace

// Rebuilds the project's planned effort from scratch. Existing rows are matched against the
// desired cells, and a matched cell is erased from desired, so what remains needs a new row. Rows
// that no task supports any longer are set to zero, not deleted. Stale pins are deleted on the way
// and returned as counts.
std::vector<PlanPinCleared> recompute_project_assignment_pd(db::Session& s, std::int64_t project_id) {
  auto tasks = task_inputs(model::tasks::effort_rows_of_project(s, project_id),
                           model::assignments::assignees_in_project(s, project_id));
  auto absences = absences_of(s, tasks);
  ClearedCounts cleared_counts;
  Contribution desired;
  derive(s, tasks, pin_rows_by_task(pins_table::in_project(s, project_id)), absences, desired, &cleared_counts);

  for (const auto& [key, row] : monthly_rows(s, project_id)) {
    double target = 0.0;
    if (auto it = desired.find(key); it != desired.end()) {
      target = core::round_half_even(it->second, 2);
      desired.erase(it);
    }
    if (target != row.assignment_pd) alloc::set_assignment_pd(s, row.id, target);
  }
  for (const auto& [key, pd] : desired) {
    double value = core::round_half_even(pd, 2);
    if (value != 0.0) insert_plan_row(s, project_id, key, value);
  }
  recompute_project_issue_actuals(s, project_id);
  return cleared_entries(cleared_counts);
}

// Runs the derivation without deleting pins. Taken ahead of a change, the result can serve as the
// before argument of recompute_tasks_assignment_pd.
Contribution tasks_contribution(db::Session& s, const std::vector<std::int64_t>& task_ids) {
  auto tasks = load_task_inputs(s, task_ids);
  Contribution out;
  derive(s, tasks, pin_rows_by_task(pins_table::of_tasks(s, task_ids)), absences_of(s, tasks), out, nullptr);
  return out;
}

// Adjusts rows by difference, leaving the parts of other tasks in the same cells alone: stored
// 7.5, before 3 and now 5 gives 9.5. The before values must describe the same tasks as the rows
// last counted them, or the error stays in the rows. Unlike the project-wide recompute, this does
// not refresh issue actuals.
std::vector<PlanPinCleared> recompute_tasks_assignment_pd(db::Session& s, std::int64_t project_id,
                                                          const std::vector<std::int64_t>& task_ids,
                                                          const Contribution& before) {
  auto tasks = load_task_inputs(s, task_ids);
  ClearedCounts cleared_counts;
  Contribution delta;
  derive(s, tasks, pin_rows_by_task(pins_table::of_tasks(s, task_ids)), absences_of(s, tasks), delta,
         &cleared_counts);
  for (const auto& [key, pd] : before) delta[key] -= pd;
  std::erase_if(delta, [](const auto& kv) { return kv.second == 0.0; });
  if (!delta.empty()) {
    std::set<std::int64_t> people;
    for (const auto& [key, d] : delta) people.insert(std::get<0>(key));
    std::map<CellKey, LaneRow> rows;
    for (const auto& c :
         alloc::plan_lane_of_employees(s, project_id, std::vector<std::int64_t>(people.begin(), people.end())))
      rows.emplace(cell(c.employee_id, c.year, c.month), LaneRow{c.id, c.assignment_pd.value_or(0.0)});
    // Rows first, then new cells, each in cell order: the writes the absolute recompute makes.
    std::vector<std::pair<CellKey, double>> fresh;
    for (const auto& [key, d] : delta) {
      auto it = rows.find(key);
      if (it == rows.end()) {
        fresh.emplace_back(key, d);
        continue;
      }
      double value = core::round_half_even(it->second.assignment_pd + d, 2);
      if (value != it->second.assignment_pd) alloc::set_assignment_pd(s, it->second.id, value);
    }
    for (const auto& [key, d] : fresh) {
      double value = core::round_half_even(d, 2);
      if (value != 0.0) insert_plan_row(s, project_id, key, value);
    }
  }
  return cleared_entries(cleared_counts);
}

// Applies a difference the caller has already worked out, without deriving anything or touching
// pins. A cell found on one side counts as zero on the other, so a cell that is just in before
// loses that amount.
void apply_contribution_change(db::Session& s, std::int64_t project_id, const Contribution& before,
                               const Contribution& after) {
  std::map<CellKey, double> delta;
  for (const auto& [k, v] : after) delta[k] += v;
  for (const auto& [k, v] : before) delta[k] -= v;
  std::erase_if(delta, [](const auto& kv) { return kv.second == 0.0; });
  if (delta.empty()) return;
  auto rows = monthly_rows(s, project_id);
  for (const auto& [key, d] : delta) {
    if (auto it = rows.find(key); it != rows.end()) {
      double value = core::round_half_even(it->second.assignment_pd + d, 2);
      if (value != it->second.assignment_pd) alloc::set_assignment_pd(s, it->second.id, value);
    } else {
      insert_plan_row(s, project_id, key, core::round_half_even(d, 2));
    }
  }
}

std::vector<PlanPinCleared> delete_employees_and_recompute(db::Session& s,
                                                           const std::vector<std::int64_t>& employee_ids) {
  if (employee_ids.empty()) return {};
  // The affected projects are looked up before the removal, while the assignments still name the
  // employees.
  auto projects = model::assignments::projects_of_employees(s, employee_ids);
  for (auto id : employee_ids) model::employees::remove(s, id);
  std::vector<PlanPinCleared> out;
  for (auto p : projects) {
    auto cleared = recompute_project_assignment_pd(s, p);
    out.insert(out.end(), cleared.begin(), cleared.end());
  }
  return out;
}

// ---- actuals ----

double direct_actual(std::optional<double> actual_pd, double issue_actual_pd) {
  // The stored actual is a total that includes the issue part: 5 with 2 from issues leaves 3. A
  // missing total, or one below the issue part, gives zero.
  return std::max(actual_pd.value_or(0.0) - issue_actual_pd, 0.0);
}

// Replaces the direct part and returns the new total, issue part included. For a missing row it
// writes nothing and returns 0.
double set_direct_actual(db::Session& s, std::int64_t allocation_row_id, double value) {
  auto row = alloc::actuals_of(s, allocation_row_id);
  if (!row) return 0.0;
  auto [stored, issue] = *row;
  double wanted = core::round_half_even(value + issue.value_or(0.0), 4);
  if (!stored || *stored != wanted) alloc::set_actual_pd(s, allocation_row_id, wanted);
  return wanted;
}

// Brings the issue part in line with the summed task actuals and keeps the direct part. A row with
// actual 5, of which 2 from issues, and a new sum of 3.5 keeps 3 direct and ends at 6.5. A row
// whose cell has no sum any longer drops to an issue part of 0.
void recompute_project_issue_actuals(db::Session& s, std::int64_t project_id) {
  std::map<CellKey, double> desired;
  for (const auto& c : model::task_actuals::sums_by_cell_in_project(s, project_id))
    desired[{c.employee_id, c.year, static_cast<unsigned>(c.month)}] = core::round_half_even(c.pd, 4);
  for (const auto& r : alloc::actual_lane(s, project_id)) {
    CellKey key = cell(r.employee_id, r.year, r.month);
    double wanted = 0.0;
    if (auto it = desired.find(key); it != desired.end()) {
      wanted = it->second;
      desired.erase(it);
    }
    double issue = r.issue_actual_pd.value_or(0.0);
    if (wanted == issue) continue;
    double total = core::round_half_even(direct_actual(r.actual_pd, issue) + wanted, 4);
    // The total can stay the same although the issue part changes: actual 1 with issue 2 has no
    // direct part, and a new sum of 1 gives a total of 1 again. Then the issue part alone is
    // written.
    if (!r.actual_pd || *r.actual_pd != total)
      alloc::set_actuals(s, r.id, total, wanted);
    else
      alloc::set_issue_actual_pd(s, r.id, wanted);
  }
  for (const auto& [key, pd] : desired) {
    // What is left has no row yet, and sums of zero or below get none.
    if (pd <= 0.0) continue;
    alloc::insert_issue_cell(s, project_id, std::get<0>(key), std::get<1>(key), static_cast<int>(std::get<2>(key)), pd);
  }
}

}  // namespace scheduling::effort
