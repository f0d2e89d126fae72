/*
 * Registers a start-up repair that recomputes every project's assignment effort, ends the undo
 * entries recorded so far and writes a marker, all in one write session.
 */
#include "planning/effort_wiring.h"

#include "core/clock.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "history/undo.h"
#include "model/projects.h"
#include "scheduling/effort.h"

namespace planning {

namespace eff = scheduling::effort;

namespace {

const core::log::Logger kLog("db.schema");

void repair_assignment_pd(db::Pool& pool) {
  db::Session s(pool, db::Access::Write);
  const auto projects = model::projects::all_ids(s);
  for (auto p : projects) eff::recompute_project_assignment_pd(s, p);
  std::int64_t barriered = history::barrier_all_undo_entries(s);
  // The marker goes in with the recomputed figures under one commit, so a repair that fails midway
  // leaves no marker and can be tried again at the next start.
  db::write_marker(s, kAssignmentPdRepairMarker, core::utc_iso(core::clock().now()));
  s.commit();
  kLog.info("Data migration: assignment effort recomputed for {} projects; {} undo entries ended", projects.size(),
            barriered);
}

}  // namespace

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
