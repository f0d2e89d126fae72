#pragma once
// Changing whether weekends count as workdays changes the derived effort of every project and
// makes recorded undo entries meaningless, so the change runs as one unit of work: reload the
// mode, recompute every project, end every undo stack, commit.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace db {
class Session;
}

namespace settings {

// Marks every undoable entry of every scenario as a barrier with the given reason; returns how
// many changed. Installed by the undo subsystem; until it exists there are no entries to end.
using UndoBarrier = std::function<std::int64_t(db::Session&, std::string_view reason)>;
void set_undo_barrier(UndoBarrier fn);

inline constexpr std::string_view kWorkweekBarrierReason = "workweek_changed";

// Runs the switch after the new setting row was written through the session: flushes it,
// detaches the request's undo group, reloads the cache, recomputes every project in ascending id
// order, barriers the undo entries and commits. This is the one settings operation that commits
// itself, so that a failure can roll back, reload the cache from the unchanged row and restore
// the undo group in one place before the error propagates.
// Answers {"key", "value", "recomputed_projects", "plan_overrides_cleared"}.
Json run_workweek_switch(db::Session& session, const std::string& new_value);

// Whether writing new_value over the stored value (nullopt: no row, so the default) changes the
// mode. Compares meanings, not text: a stored " 1" already is on.
bool workweek_mode_changes(const std::optional<std::string>& stored, const std::string& new_value);

}  // namespace settings
