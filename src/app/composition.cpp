#include "app/composition.h"

#include "api/routers/absences_router.h"
#include "api/routers/assignments_router.h"
#include "api/routers/audit_router.h"
#include "api/routers/employees_router.h"
#include "api/routers/epics_router.h"
#include "api/routers/gantt_router.h"
#include "api/routers/portfolio_router.h"
#include "api/routers/labels_router.h"
#include "api/routers/launcher_router.h"
#include "api/routers/projects_router.h"
#include "api/routers/scenarios_router.h"
#include "api/routers/settings_router.h"
#include "api/routers/shift_router.h"
#include "api/routers/tasks_router.h"
#include "api/routers/undo_router.h"
#include "api/server.h"
#include "calendar/workweek.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "history/audit.h"
#include "history/tables.h"
#include "history/undo.h"
#include "jobs/loop.h"
#include "model/tables.h"
#include "planning/effort_wiring.h"
#include "settings/upkeep.h"

namespace app {

void register_schema() {
  // Tables of each subsystem register here, before the first connection is opened.
  model::register_core_tables();
  model::register_core_upkeep();
  settings::register_settings_upkeep();
  history::register_history_tables();
  history::register_history_upkeep();
  planning::register_effort_upkeep();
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
  lc.on_startup(StartupSlot::Recorders, "audit and undo recorders", [](AppContext&) {
    history::register_audit_recorder();
    history::register_undo_recorder();
  });
  lc.on_startup(StartupSlot::AuditRetention, "audit retention", [](AppContext& ctx) {
    auto loop = history::make_audit_retention_loop(ctx.pool);
    loop->start();
    ctx.loops["audit-retention"] = std::move(loop);
  });
  lc.on_shutdown(ShutdownSlot::CancelLoops, "audit retention", [](AppContext& ctx) { ctx.cancel_loop("audit-retention"); });
}

void add_resource_routers(api::Server& server, AppContext& ctx) {
  // In this order: scenarios and templates, employees, projects, tasks, assignments, Gantt, saved
  // Gantt filters, epics, settings, portfolio, labels, chat, CSV import, allocations import,
  // planning agent, audit, backup, local AI, Jira import, notes, holidays, absences, undo, bulk,
  // system, utilization editing, utilization export, launcher, updates, release notes,
  // onboarding, legacy Plan.
  server.add_router(api::scenarios_router(ctx.pool));
  server.add_router(api::employees_router(ctx.pool));
  // The shift routes follow the projects' and the epics' own routers, in those slots.
  server.add_router(api::projects_router(ctx.pool));
  server.add_router(api::project_shift_router(ctx.pool));
  server.add_router(api::tasks_router(ctx.pool));
  server.add_router(api::assignments_router(ctx.pool));
  server.add_router(api::gantt_router(ctx.pool));
  server.add_router(api::epics_router(ctx.pool));
  server.add_router(api::epic_shift_router(ctx.pool));
  server.add_router(api::settings_router(ctx.pool, ctx.deployment));
  server.add_router(api::portfolio_router(ctx.pool));
  server.add_router(api::labels_router(ctx.pool));
  server.add_router(api::audit_router(ctx.pool));
  server.add_router(api::absences_router(ctx.pool));
  server.add_router(api::undo_router(ctx.pool));
  // Launcher slot: the routes share the process-wide presence tracker with the launcher's watchdog.
  server.add_router(api::launcher_router({.launch = ctx.launch}));
}

}  // namespace app
