#pragma once
// The history tables (undo stack and audit log) and the history steps of schema upkeep.
#include <string_view>

namespace history {

inline constexpr std::string_view kUndoTable = "undo_entries";
inline constexpr std::string_view kAuditTable = "audit_log";

// undo_entries and audit_log; both are invisible to change capture. Idempotent.
void register_history_tables();

// The legacy Plan detector (marker planned_pd_conversion_v1). Idempotent.
void register_history_upkeep();

inline constexpr std::string_view kLegacyPlanMarker = "planned_pd_conversion_v1";

}  // namespace history
