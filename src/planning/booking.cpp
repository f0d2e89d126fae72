/*
 * Turns monthly or flat person-day figures into one allocation task per project and employee, with
 * an assignment at allocation 100 and a pin for each given month. book makes its refusals first,
 * then writes task, assignment and pins, and last sees to the Plan recompute. add_to sits on top
 * of it and merges additions with what is already booked. convert_planned_pd sends legacy rows
 * through add_to and shares one PendingRecompute among a project's bookings, so that the recompute
 * can wait for settle.
 */
#include "planning/booking.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "core/log.h"
#include "core/number.h"
#include "core/text.h"
#include "db/session.h"
#include "model/allocations.h"
#include "model/assignments.h"
#include "model/plan_overrides.h"
#include "model/task_actuals.h"
#include "model/tasks.h"
#include "planning/tasks.h"
#include "scheduling/dependencies.h"

namespace planning {

namespace eff = scheduling::effort;
using model::Task;

namespace {

const core::log::Logger kLog("planning.booking");

constexpr std::size_t kTaskNameLimit = 100;

std::string month_text(const YearMonth& ym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", ym.first, ym.second);
  return buf;
}

model::Project load_project(db::Session& s, std::int64_t project_id) {
  auto p = model::Project::mapping().find(s, project_id);
  if (!p) throw core::Error(core::ErrorKind::NotFound, "Project not found");
  return *p;
}

void append(std::vector<scheduling::PlanPinCleared>& to, std::vector<scheduling::PlanPinCleared> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// A run of bookings on one project (the legacy conversion) leaves the project's Plan recompute
// to its end instead of running it after each booking: a booking that only creates or pins its
// own allocation task changes no other employee's cells, so the next booking reads the same
// figures either way, and one recompute over the whole project settles them all. Its cleared
// pins are put back in the order the bookings would have reported them.
struct PendingRecompute {
  std::int64_t project_id = 0;
  // Set when a booking has written its rows but left the project's Plan stale. settle clears it,
  // so a second call returns nothing and costs no recompute.
  bool pending = false;
  std::size_t booking = 0;  // the booking under way, counted from 0
  std::unordered_map<std::int64_t, std::size_t> booked_tasks;  // task id -> its booking

  std::vector<scheduling::PlanPinCleared> settle(db::Session& s) {
    std::vector<scheduling::PlanPinCleared> out;
    if (!pending) return out;
    pending = false;
    out = eff::recompute_project_assignment_pd(s, project_id);
    // Ranks a cleared pin by the booking that wrote its task; a task not booked in this run gets
    // the current number. After three pairs numbered 1 to 3 the converter raises the counter to 4,
    // so such pins land behind the booked ones. The stable sort keeps the recompute's own order
    // within one rank.
    auto rank = [&](std::int64_t task_id) {
      auto it = booked_tasks.find(task_id);
      return it == booked_tasks.end() ? booking : it->second;
    };
    std::stable_sort(out.begin(), out.end(),
                     [&](const auto& a, const auto& b) { return rank(a.task_id) < rank(b.task_id); });
    booked_tasks.clear();
    return out;
  }
};

}  // namespace

std::pair<core::Date, core::Date> month_bounds(int year, unsigned month) {
  core::Month m{year, month};
  return {m.first_day(), m.last_day()};
}

std::string allocation_task_name(std::string_view employee_name) {
  return std::string(core::cut("Allocation — " + std::string(employee_name), kTaskNameLimit));
}

std::optional<Task> find_allocation_task(db::Session& s, std::int64_t project_id, std::int64_t employee_id) {
  return model::tasks::allocation_task(s, project_id, employee_id);
}

// Asks the kernel for the task's contribution with this employee as the one assignee, using the
// pins stored now, so it has to run before a caller deletes the task or rewrites its pins. Cells
// of the same month are added up, and a month without a cell is missing from the map.
std::map<YearMonth, double> allocation_monthly(db::Session& s, const Task& task, std::int64_t employee_id) {
  auto pins = eff::plan_override_map(s, {task.id});
  auto absences = calendar::absence_intervals(s, std::vector<std::int64_t>{employee_id});
  static const eff::PinMap kNone;
  auto it = pins.find(task.id);
  std::map<YearMonth, double> out;
  for (const auto& [key, pd] : eff::task_contribution(task.start_date, task.end_date, task.estimated_pd, {employee_id},
                                                      absences, it == pins.end() ? kNone : it->second, {}))
    if (std::get<0>(key) == employee_id) out[{std::get<1>(key), std::get<2>(key)}] += pd;
  return out;
}

namespace {

BookingResult book(db::Session& s, std::int64_t project_id, std::int64_t employee_id, core::Date start,
                   core::Date end, const std::optional<std::map<YearMonth, double>>& monthly, double total,
                   PendingRecompute* run) {
  const auto project = load_project(s, project_id);
  auto employee = model::Employee::mapping().find(s, employee_id);
  if (!employee) throw core::Error(core::ErrorKind::NotFound, "Employee not found");

  if (end < start) throw BookingError("end " + end.iso() + " is before start " + start.iso() + ".");
  if (project.start_date && start < *project.start_date)
    throw BookingError("The window starts " + start.iso() + ", before project '" + project.name + "' starts (" +
                       project.start_date->iso() + "). Pick dates inside the project.");
  if (project.end_date && end > *project.end_date)
    throw BookingError("The window ends " + end.iso() + ", after project '" + project.name + "' ends (" +
                       project.end_date->iso() + "). Pick dates inside the project.");

  auto task = find_allocation_task(s, project_id, employee_id);
  // Checked before anything is written, because further down the task is rewritten as this one
  // employee's booking and its pins are dropped, which would take the plan of other assignees with
  // it.
  if (task && model::assignments::has_others(s, task->id, employee_id))
    throw BookingError("Allocation task #" + std::to_string(task->id) +
                       " has other assignees; edit it in the Gantt (a booking never removes them).");

  BookingResult result;
  if (monthly) {
    double sum = 0.0;
    for (const auto& [ym, v] : *monthly) sum += v;
    // Months that add up to nothing mean removal. Without a task there is nothing to remove, and
    // the result comes back with neither created nor deleted set. A flat booking doesn't come
    // here, even with a total of zero.
    if (sum <= eff::kBookingZero) {
      if (!task) return result;
      if (model::task_actuals::any_of_task(s, task->id))
        throw BookingError("Allocation task #" + std::to_string(task->id) +
                           " carries booked Actual PD; clear its actuals in the Gantt before removing the booking.");
      if (run) result.plan_overrides_cleared = run->settle(s);
      delete_task(s, task->id);
      // The recompute has to follow the delete, since it derives the Plan from the tasks that are
      // left.
      append(result.plan_overrides_cleared, eff::recompute_project_assignment_pd(s, project_id));
      result.deleted = true;
      return result;
    }
    auto months = eff::in_range_months(start, end);
    std::vector<std::string> dead;
    for (const auto& [ym, v] : *monthly)
      if (!months.count(ym)) dead.push_back(month_text(ym));
    if (!dead.empty()) {
      std::string list;
      for (const auto& m : dead) list += (list.empty() ? "" : ", ") + m;
      throw BookingError("No workday of " + list + " lies inside " + start.iso() + "–" + end.iso() + " (project '" +
                         project.name + "'); those months cannot be booked.");
    }
    for (const auto& [ym, v] : *monthly)
      if (v < 0) throw BookingError("Monthly values must not be negative.");
  }

  // From here on the booking writes. A booking that moves an existing task may move others with
  // it: the run's recompute is settled first and this booking's runs at once.
  if (run && task) result.plan_overrides_cleared = run->settle(s);
  const std::string name = allocation_task_name(employee->name);
  if (!task) {
    Task row;
    row.project_id = project_id;
    row.name = name;
    row.task_type = "task";
    row.start_date = start;
    row.end_date = end;
    row.estimated_pd = total;
    row.allocation_for_employee_id = employee_id;
    Task::mapping().insert(s, row);
    task = row;
    result.created = true;
  } else if (task->name != name || task->start_date != start || task->end_date != end || task->estimated_pd != total) {
    // Reached only when one of the four values differs, so repeating the same booking doesn't
    // write the task row. A changed employee name alone is enough to rename the task.
    task->name = name;
    task->start_date = start;
    task->end_date = end;
    task->estimated_pd = total;
    Task::mapping().update(s, *task);
  }
  // Dependents may shift with the task's dates, also in other projects. Those projects are kept in
  // a set, so each is recomputed once at the end however many of its tasks moved.
  std::set<std::int64_t> other_projects;
  bool moved_any = false;
  {
    std::vector<std::int64_t> moved;
    for (const auto& sh : scheduling::apply_for_task(s, task->id))
      if (sh.task_id != task->id) moved.push_back(sh.task_id);
    moved_any = !moved.empty();
    for (auto id : moved)
      if (auto t = Task::mapping().find(s, id); t && t->project_id != project_id) other_projects.insert(t->project_id);
  }

  auto assigned = model::assignments::find(s, task->id, employee_id);
  if (!assigned)
    model::assignments::add(s, task->id, employee_id, 100.0);
  else if (assigned->allocation != 100.0)
    model::assignments::set_allocation(s, assigned->id, 100.0);
  // Old pins go even when no monthly map is given: a flat booking has to leave none behind, or its
  // total would not spread freely. With a map, exactly its months are pinned, zeros included.
  model::plan_overrides::remove_of_task(s, task->id);
  if (monthly)
    for (const auto& [ym, v] : *monthly)
      model::plan_overrides::add(s, task->id, employee_id, ym.first, static_cast<int>(ym.second), v);

  // Waiting is allowed only while nothing but the booked task itself changed, since the next
  // booking of the run reads stored Plan figures. What counts is whether another task moved, not
  // whether this one existed before.
  if (run && !moved_any && run->project_id == project_id) {
    run->pending = true;
    run->booked_tasks[task->id] = run->booking;
  } else {
    if (run) append(result.plan_overrides_cleared, run->settle(s));
    append(result.plan_overrides_cleared, eff::recompute_project_assignment_pd(s, project_id));
  }
  for (auto p : other_projects) append(result.plan_overrides_cleared, eff::recompute_project_assignment_pd(s, p));
  result.task_id = task->id;
  result.task_name = task->name;
  return result;
}

}  // namespace

namespace {

// Builds the complete month map, because book replaces all pins: figures of months without an
// addition must be passed along or they would be lost. With 3 days booked in May, adding 2 gives
// 5, while replace gives 2.
BookingResult add_to(db::Session& s, std::int64_t project_id, std::int64_t employee_id, core::Date start,
                     core::Date end, const std::map<YearMonth, double>& additions, bool replace,
                     PendingRecompute* run) {
  const auto project = load_project(s, project_id);
  std::map<YearMonth, double> current;
  if (auto task = find_allocation_task(s, project_id, employee_id)) {
    current = allocation_monthly(s, *task, employee_id);
    // The window grows to cover the existing task and is then clipped to the project. If clipping
    // leaves the end before the start, book refuses it.
    start = std::min(start, task->start_date);
    end = std::max(end, task->end_date);
  }
  if (project.start_date) start = std::max(start, *project.start_date);
  if (project.end_date) end = std::min(end, *project.end_date);

  std::map<YearMonth, double> values;
  for (const auto& [ym, w] : eff::in_range_months(start, end)) {
    auto it = current.find(ym);
    values[ym] = it == current.end() ? 0.0 : it->second;
  }
  // A month outside the window gets an entry here too, which makes book refuse the call and name
  // that month instead of quietly dropping its figure, as long as the values don't add up to zero.
  for (const auto& [ym, v] : additions) {
    if (replace)
      values[ym] = v;
    else
      values[ym] += v;
  }
  // The total is taken from the rounded values, so the estimate agrees with the pins: 1.333 and
  // 2.667 are stored as 1.33 and 2.67 and give 4.0.
  double total = 0.0;
  for (auto& [ym, v] : values) total += (v = core::round_half_even(v, 2));
  return book(s, project_id, employee_id, start, end, values, core::round_half_even(total, 2), run);
}

}  // namespace

BookingResult book_allocation(db::Session& s, std::int64_t project_id, std::int64_t employee_id, core::Date start,
                              core::Date end, const std::optional<std::map<YearMonth, double>>& monthly,
                              double total) {
  return book(s, project_id, employee_id, start, end, monthly, total, nullptr);
}

BookingResult add_to_allocation(db::Session& s, std::int64_t project_id, std::int64_t employee_id, core::Date start,
                                core::Date end, const std::map<YearMonth, double>& additions, bool replace) {
  return add_to(s, project_id, employee_id, start, end, additions, replace, nullptr);
}

// For each project and employee, books the part of the legacy figures that other tasks don't
// already plan, then clears the legacy rows. Skipped pairs keep their rows and are reported with
// skipped set, so a later call meets them again.
ConversionResult convert_planned_pd(db::Session& s, const std::vector<std::int64_t>& project_ids) {
  ConversionResult out;
  std::set<std::int64_t> ids(project_ids.begin(), project_ids.end());
  for (auto project_id : ids) {
    auto project = model::Project::mapping().find(s, project_id);
    if (!project) continue;
    auto rows = model::allocations::legacy_planned(s, project_id);
    if (rows.empty()) continue;
    // The stored Plan is subtracted from the legacy figures further down, so it has to match the
    // current tasks before the first pair is worked out.
    append(out.plan_overrides_cleared, eff::recompute_project_assignment_pd(s, project_id));
    PendingRecompute run;
    run.project_id = project_id;

    std::map<std::int64_t, std::map<YearMonth, double>> planned_by_employee;
    for (const auto& r : rows) planned_by_employee[r.employee_id][{r.year, static_cast<unsigned>(r.month)}] += r.pd;

    for (const auto& [employee_id, planned] : planned_by_employee) {
      ++run.booking;
      PlannedConversion entry;
      entry.project_id = project_id;
      entry.employee_id = employee_id;
      entry.months = static_cast<std::int64_t>(planned.size());
      double total = 0.0;
      for (const auto& [ym, v] : planned) total += v;
      entry.planned_pd = core::round_half_even(total, 2);
      if (!model::Employee::mapping().find(s, employee_id)) {
        entry.skipped = true;
        out.pairs.push_back(entry);
        continue;
      }

      core::Date wstart = month_bounds(planned.begin()->first.first, planned.begin()->first.second).first;
      core::Date wend = month_bounds(planned.rbegin()->first.first, planned.rbegin()->first.second).second;
      if (project->start_date) wstart = std::max(wstart, *project->start_date);
      if (project->end_date) wend = std::min(wend, *project->end_date);
      // Planned months and project don't overlap. If the project ended earlier, its last month is
      // used: an end on 20 March with figures for May gives 1 to 20 March, or less if the project
      // starts later in that month. Otherwise the month of the project's start is used: a start on
      // 13 May with figures for January gives 13 to 31 May, cut at the project's end.
      if (wstart > wend) {
        if (project->end_date && *project->end_date < wstart) {
          auto [first, last] = month_bounds(project->end_date->year(), project->end_date->month());
          wstart = project->start_date ? std::max(first, *project->start_date) : first;
          wend = *project->end_date;
        } else {
          auto anchor = project->start_date.value_or(wstart);
          auto [first, last] = month_bounds(anchor.year(), anchor.month());
          wstart = anchor;
          wend = project->end_date ? std::min(last, *project->end_date) : last;
        }
      }
      auto valid = eff::in_range_months(wstart, wend);
      if (valid.empty()) {
        kLog.warning("Legacy Plan of employee {} on project {}: no workday in {}–{}; rows kept", employee_id,
                     project_id, wstart.iso(), wend.iso());
        entry.skipped = true;
        out.pairs.push_back(entry);
        continue;
      }

      auto task = find_allocation_task(s, project_id, employee_id);
      std::map<YearMonth, double> own;
      if (task) own = allocation_monthly(s, *task, employee_id);
      std::map<YearMonth, double> stored;
      for (const auto& r : model::allocations::plan_of_employee(s, project_id, employee_id))
        stored[{r.year, static_cast<unsigned>(r.month)}] += r.pd;

      // Numbers months without gaps, so distances work across years: December and the following
      // January are 1 apart.
      auto index = [](const YearMonth& ym) { return static_cast<long long>(ym.first) * 12 + ym.second - 1; };
      std::map<YearMonth, double> additions;
      for (const auto& [ym, amount] : planned) {
        // Stored Plan less the booking's own share is what other tasks plan. With 10 in the legacy
        // rows, 6 stored and 2 of those from the booking, other tasks cover 4 and the excess is 6.
        double by_tasks = std::max((stored.count(ym) ? stored[ym] : 0.0) - (own.count(ym) ? own[ym] : 0.0), 0.0);
        double excess = core::round_half_even(std::max(0.0, amount - by_tasks), 1);
        YearMonth target = ym;
        if (!valid.count(ym)) {
          long long best = -1;
          for (const auto& [v, w] : valid) {
            long long dist = std::llabs(index(v) - index(ym));
            if (best < 0 || dist < best) {  // ascending order: the earlier month wins a tie
              best = dist;
              target = v;
            }
          }
          if (excess > 0)
            kLog.info("Legacy Plan of employee {} on project {}: {} folded into {}", employee_id, project_id,
                      month_text(ym), month_text(target));
        }
        // Written even for an excess of 0, because the call below replaces: a booked month that
        // other tasks now cover in full must be set to 0.
        additions[target] = core::round_half_even(additions[target] + excess, 1);
      }
      double booked = 0.0;
      for (const auto& [ym, v] : additions) booked += v;
      entry.booked_pd = core::round_half_even(booked, 1);
      entry.covered_pd = core::round_half_even(total - entry.booked_pd, 2);
      // An existing booking goes through even with nothing to add, so its planned months are
      // brought to the excess. Replace is right here because the excess was worked out without the
      // booking's own figures. If all months end at zero, book removes the task and task_id stays
      // empty.
      if (entry.booked_pd > 0 || task) {
        auto res = add_to(s, project_id, employee_id, wstart, wend, additions, true, &run);
        entry.task_id = res.task_id;
        append(out.plan_overrides_cleared, std::move(res.plan_overrides_cleared));
      }
      model::allocations::clear_legacy_planned(s, project_id, employee_id);
      out.pairs.push_back(entry);
    }
    ++run.booking;
    append(out.plan_overrides_cleared, run.settle(s));
  }
  return out;
}

}  // namespace planning
