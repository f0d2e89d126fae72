#include "core/clock.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "history/tables.h"
#include "history/undo.h"
#include "model/allocations.h"

namespace history {

namespace {

const core::log::Logger kLog("db.schema");

// Allocation rows with a manual Plan from before the derived Plan existed: the user decides what
// becomes of them (the legacy Plan dialog); without any, the derived Plan takes over at once and
// the undo stacks recorded before it end here.
void detect_legacy_plan(db::Pool& pool) {
  db::Session s(pool, db::Access::Write);
  if (model::allocations::any_legacy_planned(s)) {
    db::write_marker(s, kLegacyPlanMarker, "pending");
    s.commit();
    kLog.info("Data migration: legacy Plan rows found — waiting for the user's decision");
    return;
  }
  std::int64_t barriered = barrier_all_undo_entries(s);
  db::write_marker(s, kLegacyPlanMarker, core::utc_iso(core::clock().now()));
  s.commit();
  kLog.info("Data migration: no legacy Plan rows; {} undo entries ended", barriered);
}

}  // namespace

void register_history_upkeep() {
  db::Repair r;
  r.order = "5";
  r.marker = std::string(kLegacyPlanMarker);
  r.guard_tables = {"project_allocations", "tasks"};
  r.failure_message = "Data migration: planned_pd detector failed — will retry on next startup";
  r.body = detect_legacy_plan;
  db::register_repair(std::move(r));
}

}  // namespace history
