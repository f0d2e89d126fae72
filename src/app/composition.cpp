#include "app/composition.h"

#include "api/routers/absences_router.h"
#include "api/routers/scenarios_router.h"
#include "api/routers/settings_router.h"
#include "api/server.h"
#include "calendar/workweek.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "launcher/launcher_router.h"
#include "model/tables.h"
#include "settings/upkeep.h"

namespace app {

void register_schema() {
  // Tables of each subsystem register here, before the first connection is opened.
  model::register_core_tables();
  model::register_core_upkeep();
  settings::register_settings_upkeep();
}

void fill_lifecycle(Lifecycle& lc) {
  lc.on_startup(StartupSlot::Migrations, "schema upkeep", [](AppContext& ctx) { db::run_migrations(*ctx.pool); });
  lc.on_startup(StartupSlot::WorkingWeek, "working week", [](AppContext& ctx) {
    // Monday to Friday stands unless the setting says otherwise, also when reading it fails.
    calendar::workweek::set_include_weekends(false);
    db::Session s(*ctx.pool);
    bool on = calendar::workweek::refresh(s);
    core::log::Logger("app.startup").info("Working week: weekends {} workdays", on ? "count as" : "are not");
  });
}

void add_resource_routers(api::Server& server, AppContext& ctx) {
  // In this order: scenarios and templates, employees, projects, tasks, assignments, Gantt, saved
  // Gantt filters, epics, settings, portfolio, labels, chat, CSV import, allocations import,
  // planning agent, audit, backup, local AI, Jira import, notes, holidays, absences, undo, bulk,
  // system, utilization editing, utilization export, launcher, updates, release notes,
  // onboarding, legacy Plan.
  server.add_router(api::scenarios_router(ctx.pool));
  server.add_router(api::settings_router(ctx.pool));
  server.add_router(api::absences_router(ctx.pool));
  // Launcher slot: the routes share the process-wide presence tracker with the launcher's watchdog.
  server.add_router(launcher::launcher_router());
}

}  // namespace app
