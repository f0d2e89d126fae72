#pragma once
// Connects the Plan derivation to the write paths that sit below it (task writes, absences, the
// working-week switch, the scheduling moves) and registers its one-time start-up repair.
#include <string_view>

namespace planning {

inline constexpr std::string_view kAssignmentPdRepairMarker = "assignment_pd_repair_v1";

// Installs the plan lane hooks and the calendar's project recompute. Idempotent.
void install_effort_hooks();
// The assignment effort repair: once per database, every project's Plan lane is recomputed and
// the undo stacks recorded before it end.
void register_effort_upkeep();

}  // namespace planning
