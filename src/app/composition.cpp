#include "app/composition.h"

#include "api/server.h"
#include "db/migrations.h"
#include "db/pool.h"

namespace app {

void register_schema() {
  // Tables of each subsystem register here, before the first connection is opened.
}

void fill_lifecycle(Lifecycle& lc) {
  lc.on_startup(StartupSlot::Migrations, "schema upkeep", [](AppContext& ctx) { db::run_migrations(*ctx.pool); });
}

void add_resource_routers(api::Server& server, AppContext& ctx) {
  // In this order: scenarios and templates, employees, projects, tasks, assignments, Gantt, saved
  // Gantt filters, epics, settings, portfolio, labels, chat, CSV import, allocations import,
  // planning agent, audit, backup, local AI, Jira import, notes, holidays, absences, undo, bulk,
  // system, utilization editing, utilization export, launcher, updates, release notes,
  // onboarding, legacy Plan.
  (void)server;
  (void)ctx;
}

}  // namespace app
