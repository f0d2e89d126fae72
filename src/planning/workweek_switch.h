#pragma once
// Changing whether weekends count as workdays changes the derived effort of every project and
// makes recorded undo entries meaningless, so the change runs as one unit of work: reload the
// mode, recompute every project, end every undo stack, in the caller's transaction.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace planning {

inline constexpr std::string_view kWorkweekBarrierReason = "workweek_changed";

// Runs the switch after the new setting row was written through the session: flushes it,
// detaches the request's undo group, reloads the cache, recomputes every project in ascending id
// order and barriers the undo entries; the caller commits. A failure on the way rolls back and
// reloads the cache from the row as it then stands, so cache and database agree before the error
// propagates. (A failure of the caller's commit itself would leave the new mode cached until the
// next switch or start.)
struct WorkweekSwitch {
  std::string key;  // the working-week setting's
  std::string value;
  std::int64_t recomputed_projects = 0;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;  // in project id order
};
WorkweekSwitch run_workweek_switch(db::Session& session, const std::string& new_value);

}  // namespace planning
