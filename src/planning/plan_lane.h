#pragma once
// The bridge from issue writes to the derived Plan lane (the assignment effort per project,
// employee and month) and to the issue-actual roll-up. Both are derived above this layer: the
// composition root installs them once they exist. Until then no derived figure exists that a write
// could keep in step, and every call here does nothing (it never makes figures up):
//   - contributions / apply_change: the plain per-task contribution and its delta to the stored lane;
//   - live_plan_by_employee: an epic's live Plan per employee honouring pins and weights;
//   - spread: the plain kernel for one employee (used by the epic dashboard's month split);
//   - recompute_issue_actuals: the project's issue-actual roll-up.
// A project's full recompute goes through calendar::recompute_project, the hook the calendar
// already uses.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "calendar/effort_hook.h"
#include "core/date.h"

namespace db {
class Session;
}

namespace planning::plan_lane {

// (employee id, year, month) → person-days.
using CellKey = std::tuple<std::int64_t, int, unsigned>;
using Contribution = std::map<CellKey, double>;

// A task over a date range with an estimate; its current assignees and their absences are the
// implementation's to load.
struct TaskRange {
  std::int64_t task_id = 0;
  core::Date start;
  core::Date end;
  std::optional<double> estimate;
};

struct Hooks {
  // One contribution per range, in the given order (one batch read of assignees and absences).
  std::function<std::vector<Contribution>(db::Session&, const std::vector<TaskRange>&)> contributions;
  // Adds after − before to the project's stored lane.
  std::function<void(db::Session&, std::int64_t project_id, const Contribution& before, const Contribution& after)>
      apply_change;
  // Employee id → live Plan over the tasks (pins and weights honoured).
  std::function<std::map<std::int64_t, double>(db::Session&, const std::vector<std::int64_t>& task_ids)>
      live_plan_by_employee;
  // The plain kernel for one employee with their absences.
  std::function<Contribution(db::Session&, core::Date start, core::Date end, double estimate, std::int64_t employee_id)>
      spread;
  std::function<void(db::Session&, std::int64_t project_id)> recompute_issue_actuals;
};

void install(Hooks hooks);  // replaces every hook; empty members stay unset
void reset();
bool has_contributions();
bool has_live_plan();
bool has_spread();

// Empty contributions while nothing is installed.
std::vector<Contribution> contributions(db::Session& s, const std::vector<TaskRange>& ranges);
void apply_change(db::Session& s, std::int64_t project_id, const Contribution& before, const Contribution& after);
// nullopt while nothing is installed (the dashboard then shows no live Plan).
std::optional<std::map<std::int64_t, double>> live_plan_by_employee(db::Session& s,
                                                                    const std::vector<std::int64_t>& task_ids);
std::optional<Contribution> spread(db::Session& s, core::Date start, core::Date end, double estimate,
                                   std::int64_t employee_id);
void recompute_issue_actuals(db::Session& s, std::int64_t project_id);
// The project's full recompute (calendar::recompute_project).
std::vector<calendar::PlanPinCleared> recompute(db::Session& s, std::int64_t project_id);

}  // namespace planning::plan_lane
