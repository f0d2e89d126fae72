/*
 * Wires the server together in four passes: table and upkeep registration, the assistant's tool
 * registry, start-up and shutdown steps, and the HTTP routers. Steps and routers meet in one
 * AppContext, which holds the pool, the options, the running loops and the services made on first
 * need. The tracker sync and the on-device summaries are reached through helpers that create them
 * once, so a route and a background loop work on the same object. Table registration has to come
 * before the first connection, and within the router pass the tool registry must exist before the
 * chat and onboarding routes that use it.
 */
#include "app/composition.h"

#include <algorithm>
#include <stdexcept>

#include "api/routers/absences_router.h"
#include "api/routers/assignments_router.h"
#include "api/routers/audit_router.h"
#include "api/routers/backup_router.h"
#include "api/routers/legacy_plan_router.h"
#include "api/routers/bulk_router.h"
#include "api/routers/chat_router.h"
#include "api/routers/chat_tools_router.h"
#include "api/routers/demo_router.h"
#include "api/routers/documents_router.h"
#include "api/routers/employees_router.h"
#include "api/routers/epics_router.h"
#include "api/routers/exports_router.h"
#include "api/routers/plan_import_router.h"
#include "api/routers/gantt_filters_router.h"
#include "api/routers/planner_router.h"
#include "api/routers/gantt_router.h"
#include "api/routers/jira_router.h"
#include "api/routers/holidays_router.h"
#include "api/routers/imports_router.h"
#include "api/routers/portfolio_router.h"
#include "api/routers/slash_router.h"
#include "api/routers/labels_router.h"
#include "api/routers/launcher_router.h"
#include "api/routers/local_ai_router.h"
#include "api/routers/notes_router.h"
#include "api/routers/projects_router.h"
#include "api/routers/relocation_router.h"
#include "api/routers/scenarios_router.h"
#include "api/routers/settings_router.h"
#include "api/routers/shift_router.h"
#include "api/routers/system_router.h"
#include "api/routers/tasks_router.h"
#include "api/routers/undo_router.h"
#include "api/routers/updates_router.h"
#include "api/routers/utilization_router.h"
#include "api/launch_state.h"
#include "api/server.h"
#include "api/frame_routes.h"
#include "appsvc/build_settings.h"
#include "appsvc/onboarding.h"
#include "appsvc/updates.h"
#include "calendar/holidays.h"
#include "calendar/workweek.h"
#include "core/env.h"
#include "core/log.h"
#include "db/migrations.h"
#include "documents/document.h"
#include "db/pool.h"
#include "db/session.h"
#include "history/audit.h"
#include "history/backup.h"
#include "history/tables.h"
#include "history/undo.h"
#include "jobs/loop.h"
#include "localai/service.h"
#include "model/note_digests.h"
#include "notes/digests.h"
#include "llm/config.h"
#include "llm/ollama.h"
#include "llm/provider_gate.h"
#include "model/csv_mappings.h"
#include "model/gantt_filters.h"
#include "model/planning_drafts.h"
#include "model/jira.h"
#include "model/notes.h"
#include "model/public_holidays.h"
#include "model/snapshots.h"
#include "model/tables.h"
#include "notes/sweep.h"
#include "net/http_client.h"
#include "agent/chat_audit.h"
#include "agent/pending_waits.h"
#include "imports/issue_links.h"
#include "imports/jira_sync.h"
#include "planning/effort_wiring.h"
#include "settings/store.h"
#include "model/chat_store.h"
#include "model/tool_bookkeeping.h"
#include "tools/allocation_tools.h"
#include "tools/briefing.h"
#include "tools/crud_tools.h"
#include "tools/dispatcher.h"
#include "tools/query_tools.h"
#include "tools/tool_settings.h"
#include "settings/upkeep.h"

namespace app {

namespace {

// The tracker sync of this server, made once: its routes and its coordinator share it.
std::shared_ptr<imports::jira::SyncService> jira_sync(AppContext& ctx) {
  // Whichever comes first, the coordinator step or the router set-up, creates the service; the
  // other gets the same pointer. The options are therefore read once, and a later change to
  // ctx.outside has no effect on it.
  if (!ctx.jira) {
    imports::jira::SyncOptions o;
    // An empty override is not copied, so the client keeps its own default base address instead of
    // an empty one.
    if (!ctx.outside.tempo_cloud_url.empty()) o.client.tempo_cloud_base = ctx.outside.tempo_cloud_url;
    o.client.policy.allow_loopback_http = ctx.outside.integrations_loopback_http;
    o.configured_data_dir = ctx.deployment.data_dir;
    ctx.jira = std::make_shared<imports::jira::SyncService>(ctx.pool, net::make_curl_client(), o);
  }
  return ctx.jira;
}

// The status report reads its marker and the project's digest from the note-digest side.
void connect_status_report(const std::shared_ptr<localai::LocalAi>& service) {
  // The hooks are handed to the briefing tools and may outlive the context. Holding the service
  // weakly keeps them from extending its life, so each hook that needs it must lock first and cope
  // with it being gone.
  std::weak_ptr<localai::LocalAi> weak = service;
  tools::briefing::DigestHooks h;
  h.read_marker = [](db::Session& s, std::int64_t project_id) -> std::optional<std::string> {
    // A project without a row and a row without a report time both come back as nullopt, so the
    // caller cannot tell them apart.
    auto row = model::note_digests::find(s, project_id);
    return row ? row->last_report_at : std::nullopt;
  };
  h.write_marker = [](db::Session& s, std::int64_t project_id, const std::string& at) {
    model::note_digests::set_last_report_at(s, project_id, at);
  };
  // Fills the summary in stages: stored choice, whether the feature can be offered, whether a
  // model is usable, then the digest. An early return leaves the later fields at their defaults,
  // so readers should check usable_model before relying on the label or the digest.
  h.local_summary = [weak](db::Session& s, std::int64_t project_id) {
    tools::briefing::LocalSummary out;
    out.choice = localai::stored_choice(s).value_or("");
    auto ai = weak.lock();
    if (!ai) return out;
    const bool runtime = ai->runtime_available();
    // Offered and usable differ: with the runtime present and a model available but none
    // installed, offered is true and usable_model is false, and the function returns before
    // looking for a digest.
    out.offered = runtime && ai->any_available();
    const auto installed = ai->installed();
    out.usable_model = runtime && installed.has_value();
    if (!out.usable_model) return out;
    out.model_label = installed->label;
    // The lookup goes by the installed model's id. A current text wins over a recorded error,
    // because the error is checked only when no such text is found; Pending covers both a project
    // without a row and a row without a recent error.
    if (auto text = notes::current_digest(s, project_id, installed->model_id())) {
      out.digest = tools::briefing::DigestStatus::Current;
      out.digest_text = *text;
    } else if (auto row = model::note_digests::find(s, project_id); row && notes::has_recent_error(*row)) {
      out.digest = tools::briefing::DigestStatus::Failed;
    } else {
      out.digest = tools::briefing::DigestStatus::Pending;
    }
    return out;
  };
  h.nudge = [weak](std::int64_t project_id) {
    // Once the service is gone a nudge silently does nothing.
    if (auto ai = weak.lock()) ai->nudge(project_id);
  };
  tools::briefing::set_digest_hooks(std::move(h));
}

// The on-device summaries of this server, made once: routes, worker and start-up share them.
std::shared_ptr<localai::LocalAi> local_ai(AppContext& ctx) {
  // Publishing the service process-wide and installing the report hooks happen inside this guard,
  // so repeated calls from steps and routers do not install them again.
  if (!ctx.local_ai) {
    localai::LocalAiOptions o;
    o.models_root = localai::models_root(ctx.models_dir, ctx.data_dir_env, history::backup::data_dir(*ctx.pool));
    o.http = net::make_curl_client();
    ctx.local_ai = std::make_shared<localai::LocalAi>(ctx.pool, std::move(o));
    localai::set_process_local_ai(ctx.local_ai);
    connect_status_report(ctx.local_ai);
  }
  return ctx.local_ai;
}

}  // namespace

// While this list is empty, every catalogue tool without an implementation stops
// make_tool_registry with an exception.
const std::vector<std::string>& pending_tools() {
  static const std::vector<std::string> pending;
  return pending;
}

// Registers the implementations first and only then asks the registry what is still missing; a new
// register call has to go above the check, or its tools would be reported as absent.
std::shared_ptr<const tools::Registry> make_tool_registry() {
  auto registry = std::make_shared<tools::Registry>();
  tools::register_crud_tools(*registry);
  tools::register_query_tools(*registry);
  tools::register_allocation_tools(*registry);
  std::string refused;
  std::string waiting;
  for (const auto& name : registry->missing()) {
    const auto& pending = pending_tools();
    // Picks the list by reference, so the next line appends to the right one. With "a" and "b"
    // missing and only "b" pending, refused becomes "a" and waiting becomes "b".
    std::string& list = std::find(pending.begin(), pending.end(), name) == pending.end() ? refused : waiting;
    list += (list.empty() ? "" : ", ") + name;
  }
  // Checked after the loop so that the exception names all refused tools at once; when it is
  // thrown, the warning about waiting tools is not logged.
  if (!refused.empty()) throw std::logic_error("assistant tools without an implementation: " + refused);
  if (!waiting.empty())
    core::log::Logger("app.startup").warning("Assistant tools not built yet (calls answer 'unknown tool'): {}", waiting);
  return registry;
}

// Takes neither pool nor context, so a registration cannot depend on a setting or an option. All
// of them must be in place before the Migrations step works on the database.
void register_schema() {
  // Tables of each subsystem register here, before the first connection is opened.
  model::register_core_tables();
  model::register_core_upkeep();
  settings::register_settings_upkeep();
  history::register_history_tables();
  model::register_holiday_tables();
  model::register_note_tables();
  model::register_note_digest_tables();
  model::register_gantt_filter_tables();
  model::register_tool_bookkeeping_tables();
  model::register_chat_tables();
  model::register_gantt_filter_upkeep();
  model::register_csv_mapping_tables();
  model::register_note_upkeep();
  model::register_snapshot_tables();
  model::register_jira_tables();
  model::register_planning_draft_tables();
  history::register_history_upkeep();
  planning::register_effort_upkeep();
  imports::register_issue_link_hooks();
  agent::register_audit_chat_reader();
}

// Only records the steps; their bodies run later with the context they are given. The slot, not
// the position of the call here, decides the order, which is why shutdown steps can stand next to
// the start-up steps they undo.
void fill_lifecycle(Lifecycle& lc) {
  lc.on_shutdown(ShutdownSlot::ChatTurns, "chat turns", [](AppContext&) { agent::pending_waits().interrupt_all(); });
  lc.on_shutdown(ShutdownSlot::OllamaClient, "ollama client", [](AppContext&) { llm::ollama::aclose_http_client(); });
  // Comes first because later steps open sessions and read settings, which need the tables brought
  // up to date.
  lc.on_startup(StartupSlot::Migrations, "schema upkeep", [](AppContext& ctx) { db::run_migrations(*ctx.pool); });
  lc.on_startup(StartupSlot::FreshInstallMarkers, "first-start markers", [](AppContext& ctx) {
    // Each marker commits on its own: a failed onboarding marker must not take the notes marker along.
    const core::log::Logger log("app.startup");
    // Carries the result of the first transaction to the second: onboarding is marked pending only
    // if the release-notes marker was seeded and committed.
    bool fresh = false;
    try {
      db::Session s(*ctx.pool, db::Access::Write);
      fresh = appsvc::seed_marker_if_fresh(s, api::kAppVersion);
      s.commit();
    } catch (const std::exception& e) {
      log.exception("Could not write the release-notes marker", e);
      // The seed call may already have returned true when the commit throws. Without this reset,
      // onboarding would be marked although the first marker was never stored.
      fresh = false;
    }
    if (!fresh) return;
    try {
      db::Session s(*ctx.pool, db::Access::Write);
      appsvc::mark_pending(s);
      s.commit();
    } catch (const std::exception& e) {
      log.exception("Could not write the onboarding marker", e);
    }
  });
  lc.on_startup(StartupSlot::WorkingWeek, "working week", [](AppContext& ctx) {
    // Monday to Friday stands unless the setting says otherwise, also when reading it fails.
    calendar::workweek::set_include_weekends(false);
    db::Session s(*ctx.pool);
    bool on = calendar::workweek::refresh(s);
    // Reads "weekends count as workdays" when the setting is on and "weekends are not workdays"
    // when it is off.
    core::log::Logger("app.startup").info("Working week: weekends {} workdays", on ? "count as" : "are not");
  });
  // This slot also runs when migrations are skipped and the other steps do not, so the step
  // ignores the context and must not come to rely on anything an earlier step prepares.
  lc.on_startup(StartupSlot::Recorders, "audit and undo recorders", [](AppContext&) {
    history::register_audit_recorder();
    history::register_undo_recorder();
    documents::register_document_steps();
  });
  lc.on_startup(StartupSlot::AuditRetention, "audit retention", [](AppContext& ctx) {
    auto loop = history::make_audit_retention_loop(ctx.pool);
    // Started before it is stored: if start throws, the local pointer destroys the loop and the
    // map gets no entry. Moving the unique_ptr afterwards leaves the running object at its
    // address.
    loop->start();
    ctx.loops["audit-retention"] = std::move(loop);
  });
  // The name must match the key used when the loop was stored, since it is the only link between
  // the two steps. The same holds for the other loops below.
  lc.on_shutdown(ShutdownSlot::CancelLoops, "audit retention", [](AppContext& ctx) { ctx.cancel_loop("audit-retention"); });
  lc.on_startup(StartupSlot::OrphanSweep, "attachment sweep", [](AppContext& ctx) {
    auto loop = notes::make_orphan_sweep(ctx.pool);
    loop->start();
    ctx.loops["orphan-blob-sweep"] = std::move(loop);
  });
  lc.on_shutdown(ShutdownSlot::CancelLoops, "attachment sweep", [](AppContext& ctx) { ctx.cancel_loop("orphan-blob-sweep"); });
  lc.on_startup(StartupSlot::JiraCoordinator, "issue tracker sync coordinator", [](AppContext& ctx) {
    // The flag is read in a scope of its own so that the session is closed before the coordinator
    // is built and started. It is read once per start; this step does not react to a later change
    // of the setting.
    bool on = false;
    {
      db::Session s(*ctx.pool);
      on = settings::jira_enabled(s, ctx.deployment);
    }
    if (!on) {
      core::log::Logger("app.startup")
          .info("jira_scheduler: disabled (packaged build or dev_jira_enabled=0) — not starting");
      return;
    }
    auto loop = jira_sync(ctx)->make_coordinator();
    loop->start();
    ctx.loops["jira-sync-coordinator"] = std::move(loop);
  });
  // Registered whether or not the coordinator was started, so with the sync disabled cancel_loop
  // is called for a name that has no entry.
  lc.on_shutdown(ShutdownSlot::CancelLoops, "issue tracker sync coordinator",
                 [](AppContext& ctx) { ctx.cancel_loop("jira-sync-coordinator"); });
  lc.on_shutdown(ShutdownSlot::JiraImports, "issue tracker syncs", [](AppContext& ctx) {
    // Tests the member instead of calling jira_sync, which would create the service during
    // shutdown merely to cancel nothing. The model download step below does the same with
    // local_ai.
    if (ctx.jira) ctx.jira->cancel_all();
  });
  lc.on_startup(StartupSlot::NoteDigest, "note digest worker", [](AppContext& ctx) {
    auto loop = local_ai(ctx)->coordinator().make_loop();
    loop->start();
    ctx.loops["note-digest-coordinator"] = std::move(loop);
  });
  lc.on_shutdown(ShutdownSlot::CancelLoops, "note digest worker",
                 [](AppContext& ctx) { ctx.cancel_loop("note-digest-coordinator"); });
  lc.on_shutdown(ShutdownSlot::ModelDownloads, "model download", [](AppContext& ctx) {
    if (ctx.local_ai) ctx.local_ai->shutdown();
  });
  lc.on_startup(StartupSlot::Backups, "backup leftovers and automatic backups", [](AppContext& ctx) {
    // Both sweeps run before the backup loop starts, so they cannot meet files that this loop is
    // still writing.
    local_ai(ctx)->sweep_installs();
    // Without a data directory only this sweep is skipped; the loop is still created and started.
    if (auto dir = history::backup::data_dir(*ctx.pool)) history::backup::sweep_leftovers(*dir);
    auto loop = history::backup::make_auto_backup_loop(ctx.pool, api::kAppVersion);
    loop->start();
    ctx.loops["auto-backup"] = std::move(loop);
  });
  lc.on_shutdown(ShutdownSlot::AutoBackup, "automatic backups", [](AppContext& ctx) { ctx.cancel_loop("auto-backup"); });
}

namespace {

// What the diagnostics say about this process: fixed at start-up, except the launch mode, which
// the launcher routes may change while the server runs.
diagnostics::Environment diagnostics_environment(const AppContext& ctx) {
  diagnostics::Environment env;
  env.app_version = api::kAppVersion;
  env.packaged = ctx.deployment.packaged;
  // Taken when the system router is built, so it marks the wiring of the routes, not the launch of
  // the process.
  env.started_at = diagnostics::utc_now_seconds();
  env.distribution = appsvc::detect_distribution(
      {ctx.outside.distribution, ctx.deployment.packaged, ctx.outside.snap_name});
  // A callable, not a value: the file is read again on each call, so a mode changed through the
  // routes shows up without a restart. It captures its own copy of the directory and does not
  // depend on the context staying alive. No directory or no readable file gives "unknown".
  env.launch_mode = [data_dir = ctx.launch.data_dir]() -> std::string {
    if (!data_dir) return "unknown";
    auto content = api::read_file_head(std::filesystem::path(*data_dir) / api::kLaunchModeFile, 64);
    if (!content) return "unknown";
    return api::launch_mode_word(api::parse_launch_mode(*content));
  };
  env.static_dir = ctx.static_dir;
  env.configured_data_dir = ctx.deployment.data_dir;
  env.home = core::env("HOME");
  env.recipient = appsvc::support_mailbox();
  return env;
}

}  // namespace

// Besides adding routes, this fills the context: the tool registry, the on-device summaries and
// the tracker sync are created here if no one has asked for them yet. An exception on the way
// leaves the server with only the routers added so far.
void add_resource_routers(api::Server& server, AppContext& ctx) {
  // In this order: scenarios and templates, employees, projects, tasks, assignments, Gantt, saved
  // Gantt filters, epics, settings, portfolio, labels, chat, CSV import, allocations import,
  // planning agent, audit, backup, local AI, Jira import, notes, holidays, absences, undo, bulk,
  // system, utilization editing, utilization export, launcher, updates, release notes,
  // onboarding, legacy Plan.
  // The demo route comes first: "/api/scenarios/demo" must not be read as a scenario id.
  server.add_router(api::demo_router(ctx.pool));
  server.add_router(api::scenarios_router(ctx.pool));
  server.add_router(api::documents_router(ctx.pool));
  server.add_router(api::exports_router(ctx.pool));
  server.add_router(api::plan_import_router(ctx.pool));
  server.add_router(api::employees_router(ctx.pool));
  // The shift routes follow the projects' and the epics' own routers, in those slots.
  server.add_router(api::projects_router(ctx.pool));
  server.add_router(api::project_shift_router(ctx.pool));
  server.add_router(api::tasks_router(ctx.pool));
  server.add_router(api::assignments_router(ctx.pool));
  server.add_router(api::gantt_router(ctx.pool));
  server.add_router(api::gantt_filters_router(ctx.pool));
  server.add_router(api::epics_router(ctx.pool));
  server.add_router(api::epic_shift_router(ctx.pool));
  // Relocation and the issue conversions sit under the projects', epics' and tasks' paths.
  server.add_router(api::relocation_router(ctx.pool));
  // The LLM clients take their time-outs and Ollama defaults from the environment and the
  // operator's provider switches from the static directory, once, before the first call.
  llm::configure(llm::config_from_env());
  llm::load_static_config(ctx.static_dir);
  tools::load_operator_config(ctx.static_dir);
  // A registry already placed in the context is kept. Otherwise a missing implementation throws
  // here, before the chat routes exist. The pointer is dereferenced further down for the update
  // and onboarding routes, so this line must stay above them.
  if (!ctx.tool_registry) ctx.tool_registry = make_tool_registry();
  server.add_router(api::chat_router({.pool = ctx.pool, .registry = ctx.tool_registry, .data_dir = ctx.deployment.data_dir}));
  server.add_router(api::chat_tools_router(ctx.pool));
  server.add_router(api::settings_router(ctx.pool, ctx.deployment));
  server.add_router(api::portfolio_router(ctx.pool));
  server.add_router(api::labels_router(ctx.pool));
  server.add_router(api::slash_router(ctx.pool));
  server.add_router(api::csv_import_router({ctx.pool, ctx.deployment}));
  server.add_router(api::allocations_import_router({ctx.pool, ctx.deployment}));
  server.add_router(api::planner_router(ctx.pool, ctx.deployment));
  server.add_router(api::audit_router(ctx.pool));
  server.add_router(api::backup_router({.pool = ctx.pool,
                                        .port_value = ctx.launch.port_value,
                                        .app_version = api::kAppVersion,
                                        .configured_data_dir = ctx.deployment.data_dir}));
  server.add_router(api::local_ai_router(ctx.pool, local_ai(ctx)));
  // The routes are added even when the sync is disabled; that setting decides only whether the
  // background coordinator starts.
  server.add_router(api::jira_router(ctx.pool, ctx.deployment, jira_sync(ctx)));
  server.add_router(api::notes_router(ctx.pool, ctx.launch.port_value));
  // One client shared by the holiday feed and the update checker; the tracker sync and the
  // on-device summaries make their own.
  auto http = net::make_curl_client();
  {
    calendar::holidays::FeedOptions feed;
    feed.base_url = ctx.outside.holidays_url.empty() ? appsvc::default_holidays_url() : ctx.outside.holidays_url;
    auto holidays = std::make_shared<calendar::holidays::HolidayService>(
        ctx.pool, calendar::holidays::HolidayFeed(http, feed), [](db::Session& s) {
          return calendar::holidays::StoredScope{settings::get(s, "holiday_country"),
                                                 settings::get(s, "holiday_subdivision")};
        });
    server.add_router(api::holidays_router(holidays));
  }
  server.add_router(api::absences_router(ctx.pool));
  server.add_router(api::undo_router(ctx.pool));
  server.add_router(api::bulk_router(ctx.pool));
  server.add_router(api::system_router({ctx.pool, diagnostics_environment(ctx)}));
  server.add_router(api::utilization_router(ctx.pool));
  server.add_router(api::utilization_export_router(ctx.pool));
  // Launcher slot: the routes share the process-wide presence tracker with the launcher's watchdog.
  server.add_router(api::launcher_router({.launch = ctx.launch}));
  {
    appsvc::ChannelSettings channels = appsvc::default_channels();
    // Passed on even when empty, unlike the holiday address above, where the fallback is chosen
    // here.
    channels.override_url = ctx.outside.update_url;
    // The same three clues, in the same order, that diagnostics_environment uses, so the update
    // channel and the diagnostics judge the distribution from equal input.
    appsvc::DistributionEnv env{ctx.outside.distribution, ctx.deployment.packaged, ctx.outside.snap_name};
    // The three routers below receive the same dependencies and so share one UpdateChecker through
    // its shared_ptr.
    api::AppServicesDeps deps{ctx.pool,
                              std::make_shared<appsvc::UpdateChecker>(http, channels, env, api::kAppVersion),
                              ctx.static_dir, ctx.launch.port_value, *ctx.tool_registry};
    server.add_router(api::updates_router(deps));
    server.add_router(api::whats_new_router(deps));
    server.add_router(api::onboarding_router(deps));
  }
  server.add_router(api::legacy_plan_router(ctx.pool));
}

}  // namespace app
