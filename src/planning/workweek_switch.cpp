#include "planning/workweek_switch.h"

#include "calendar/workweek.h"
#include "core/context.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/session.h"
#include "history/undo.h"
#include "model/projects.h"
#include "scheduling/effort.h"

namespace planning {

namespace {
const core::log::Logger kLog("settings.workweek");
}  // namespace

WorkweekSwitch run_workweek_switch(db::Session& session, const std::string& new_value) {
  const auto& outer = core::current_context();
  try {
    session.flush();
    WorkweekSwitch out{std::string(calendar::workweek::kSettingKey), new_value, 0, {}};
    {
      // Nothing of the switch is an undo entry: the recompute writes rows of every scenario.
      core::OperationContext detached{outer.trace_id, outer.actor, nullptr};
      core::ContextScope scope(std::move(detached));
      bool on = calendar::workweek::refresh(session);
      if (db::table_exists(session, "projects")) {
        for (auto project_id : model::projects::all_ids(session)) {
          for (auto& pin : scheduling::effort::recompute_project_assignment_pd(session, project_id))
            out.plan_overrides_cleared.push_back(std::move(pin));
          ++out.recomputed_projects;
        }
      }
      history::barrier_all_undo_entries(session, kWorkweekBarrierReason);
      // The recorders see the recompute now, while no undo group is active.
      session.flush();
      kLog.info("Working week switched: weekends {} workdays; {} projects recomputed", on ? "count as" : "are not",
                out.recomputed_projects);
    }
    return out;
  } catch (...) {
    // Cache and database must never disagree: reload from the row as it now stands.
    try {
      session.rollback();
      calendar::workweek::refresh(session);
    } catch (const std::exception& e) {
      kLog.exception("Working week: restoring the mode after a failed switch failed", e);
    }
    throw;
  }
}

}  // namespace planning
