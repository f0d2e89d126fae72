/*
 * Forwards calls to a process-wide set of replaceable hooks guarded by one mutex. Each call copies
 * the set first and then tests and runs its hook from that copy, falling back to an empty result
 * or no action when the hook is unset. recompute alone bypasses the hooks.
 */
#include "planning/plan_lane.h"

#include <mutex>

namespace planning::plan_lane {

namespace {
std::mutex& mu() {
  static std::mutex m;
  return m;
}
Hooks& hooks() {
  static Hooks h;
  return h;
}
// Returning a copy releases the lock before a hook runs, so a hook may call back into this lane
// without deadlock, and an install meanwhile does not disturb a running call.
Hooks snapshot() {
  std::lock_guard lock(mu());
  return hooks();
}
}  // namespace

void install(Hooks h) {
  std::lock_guard lock(mu());
  hooks() = std::move(h);
}
void reset() { install(Hooks{}); }
bool has_contributions() { return static_cast<bool>(snapshot().contributions); }
bool has_live_plan() { return static_cast<bool>(snapshot().live_plan_by_employee); }
bool has_spread() { return static_cast<bool>(snapshot().spread); }

std::vector<Contribution> contributions(db::Session& s, const std::vector<TaskRange>& ranges) {
  auto h = snapshot();
  // One empty contribution per range, so callers can still match results to ranges by position.
  if (!h.contributions) return std::vector<Contribution>(ranges.size());
  return h.contributions(s, ranges);
}

void apply_change(db::Session& s, std::int64_t project_id, const Contribution& before, const Contribution& after) {
  auto h = snapshot();
  // Equal contributions have no delta, so the hook is spared the call.
  if (h.apply_change && before != after) h.apply_change(s, project_id, before, after);
}

std::optional<std::map<std::int64_t, double>> live_plan_by_employee(db::Session& s,
                                                                    const std::vector<std::int64_t>& task_ids) {
  auto h = snapshot();
  if (!h.live_plan_by_employee) return std::nullopt;
  return h.live_plan_by_employee(s, task_ids);
}

std::optional<Contribution> spread(db::Session& s, core::Date start, core::Date end, double estimate,
                                   std::int64_t employee_id) {
  auto h = snapshot();
  if (!h.spread) return std::nullopt;
  return h.spread(s, start, end, estimate, employee_id);
}

void recompute_issue_actuals(db::Session& s, std::int64_t project_id) {
  auto h = snapshot();
  if (h.recompute_issue_actuals) h.recompute_issue_actuals(s, project_id);
}

std::vector<calendar::PlanPinCleared> recompute(db::Session& s, std::int64_t project_id) {
  return calendar::recompute_project(s, project_id);
}

}  // namespace planning::plan_lane
