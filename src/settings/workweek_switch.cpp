#include "settings/workweek_switch.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "calendar/effort_hook.h"
#include "calendar/workweek.h"
#include "core/context.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/session.h"
#include "settings/keys.h"

namespace settings {

namespace {
const core::log::Logger kLog("settings.workweek");
std::mutex g_mu;
UndoBarrier g_barrier;

UndoBarrier barrier() {
  std::lock_guard lock(g_mu);
  return g_barrier;
}
}  // namespace

void set_undo_barrier(UndoBarrier fn) {
  std::lock_guard lock(g_mu);
  g_barrier = std::move(fn);
}

bool workweek_mode_changes(const std::optional<std::string>& stored, const std::string& new_value) {
  std::optional<std::string> before = stored ? stored : std::optional<std::string>(default_value(calendar::workweek::kSettingKey));
  return calendar::workweek::mode_from_value(before) != calendar::workweek::mode_from_value(new_value);
}

Json run_workweek_switch(db::Session& session, const std::string& new_value) {
  const auto& outer = core::current_context();
  try {
    session.flush();
    Json cleared = Json::array();
    std::int64_t recomputed = 0;
    {
      // Nothing of the switch is an undo entry: the recompute writes rows of every scenario.
      core::OperationContext detached{outer.trace_id, outer.actor, nullptr};
      core::ContextScope scope(std::move(detached));
      bool on = calendar::workweek::refresh(session);
      if (calendar::has_project_recompute() && db::table_exists(session, "projects")) {
        for (const auto& row : session.query("SELECT id FROM projects ORDER BY id")) {
          for (const auto& pin : calendar::recompute_project(session, row.get<std::int64_t>(0)))
            cleared.push_back(Json{{"task_id", pin.task_id},
                                   {"employee_id", pin.employee_id},
                                   {"count", pin.count},
                                   {"reason", pin.reason}});
          ++recomputed;
        }
      }
      if (auto b = barrier()) b(session, kWorkweekBarrierReason);
      session.commit();
      kLog.info("Working week switched: weekends {} workdays; {} projects recomputed", on ? "count as" : "are not",
                recomputed);
    }
    return Json{{"key", calendar::workweek::kSettingKey},
                {"value", new_value},
                {"recomputed_projects", recomputed},
                {"plan_overrides_cleared", cleared}};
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

}  // namespace settings
