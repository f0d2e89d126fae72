#pragma once
// Changing whether weekends count as workdays changes the derived effort of every project and
// makes recorded undo entries meaningless, so the change runs as one unit of work: reload the
// mode, recompute every project, end every undo stack.
#include <string>
#include <string_view>

#include "core/json.h"

namespace db {
class Session;
}

namespace planning {

inline constexpr std::string_view kWorkweekBarrierReason = "workweek_changed";

// Runs the switch after the new setting row was written through the session: flushes it,
// detaches the request's undo group, reloads the cache, recomputes every project in ascending id
// order, barriers the undo entries and commits. This is the one settings operation that commits
// itself, so that a failure can roll back, reload the cache from the unchanged row and restore
// the undo group in one place before the error propagates.
// Answers {"key", "value", "recomputed_projects", "plan_overrides_cleared"}.
Json run_workweek_switch(db::Session& session, const std::string& new_value);

}  // namespace planning
