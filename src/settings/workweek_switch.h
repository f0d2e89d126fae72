#pragma once
// Whether a write of the working-week setting switches the mode. The switch itself recomputes
// every project and ends the undo stacks, which sits above the settings (planning/workweek_switch.h).
#include <optional>
#include <string>

namespace settings {

// Whether writing new_value over the stored value (nullopt: no row, so the default) changes the
// mode. Compares meanings, not text: a stored " 1" already is on.
bool workweek_mode_changes(const std::optional<std::string>& stored, const std::string& new_value);

}  // namespace settings
