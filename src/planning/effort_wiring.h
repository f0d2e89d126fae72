#pragma once
// The one-time start-up repair of the derived Plan lane.
#include <string_view>

namespace planning {

inline constexpr std::string_view kAssignmentPdRepairMarker = "assignment_pd_repair_v1";

// The assignment effort repair: once per database, every project's Plan lane is recomputed and
// the undo stacks recorded before it end.
void register_effort_upkeep();

}  // namespace planning
