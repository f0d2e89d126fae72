#include "planning/effort_wiring.h"

#include <set>

#include "calendar/effort_hook.h"
#include "core/clock.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "history/undo.h"
#include "model/projects.h"
#include "planning/plan_lane.h"
#include "scheduling/effort.h"

namespace planning {

namespace eff = scheduling::effort;

namespace {

std::vector<plan_lane::Contribution> contributions(db::Session& s, const std::vector<plan_lane::TaskRange>& ranges) {
  std::set<std::int64_t> ids;
  for (const auto& r : ranges) ids.insert(r.task_id);
  auto inputs = eff::load_task_inputs(s, std::vector<std::int64_t>(ids.begin(), ids.end()));
  std::map<std::int64_t, const eff::TaskInput*> by_id;
  std::set<std::int64_t> employees;
  for (const auto& t : inputs) {
    by_id[t.id] = &t;
    employees.insert(t.employees.begin(), t.employees.end());
  }
  auto absences = calendar::absence_intervals(s, std::vector<std::int64_t>(employees.begin(), employees.end()));
  std::vector<plan_lane::Contribution> out;
  out.reserve(ranges.size());
  for (const auto& r : ranges) {
    auto it = by_id.find(r.task_id);
    if (it == by_id.end()) {
      out.emplace_back();
      continue;
    }
    out.push_back(eff::contribution_for_range(r.start, r.end, r.estimate, it->second->employees, absences));
  }
  return out;
}

plan_lane::Contribution spread(db::Session& s, core::Date start, core::Date end, double estimate,
                               std::int64_t employee_id) {
  auto absences = calendar::absence_intervals(s, std::vector<std::int64_t>{employee_id});
  return eff::contribution_for_range(start, end, estimate, {employee_id}, absences);
}

const core::log::Logger kLog("db.schema");

void repair_assignment_pd(db::Pool& pool) {
  db::Session s(pool, db::Access::Write);
  const auto projects = model::projects::all_ids(s);
  for (auto p : projects) eff::recompute_project_assignment_pd(s, p);
  std::int64_t barriered = db::table_exists(s, "undo_entries") ? history::barrier_all_undo_entries(s) : 0;
  db::write_marker(s, kAssignmentPdRepairMarker, core::utc_iso(core::clock().now()));
  s.commit();
  kLog.info("Data migration: assignment effort recomputed for {} projects; {} undo entries ended", projects.size(),
            barriered);
}

}  // namespace

void install_effort_hooks() {
  plan_lane::Hooks h;
  h.contributions = contributions;
  h.apply_change = eff::apply_contribution_change;
  h.live_plan_by_employee = eff::live_plan_by_employee;
  h.spread = spread;
  h.recompute_issue_actuals = eff::recompute_project_issue_actuals;
  plan_lane::install(std::move(h));
  calendar::set_project_recompute(eff::recompute_project_assignment_pd);
}

void register_effort_upkeep() {
  db::Repair r;
  r.order = "4";
  r.marker = std::string(kAssignmentPdRepairMarker);
  r.guard_tables = {"project_allocations"};
  r.failure_message = "Data migration: assignment effort repair failed — will retry on next startup";
  r.body = repair_assignment_pd;
  db::register_repair(std::move(r));
}

}  // namespace planning
