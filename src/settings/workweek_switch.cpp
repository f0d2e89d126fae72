/*
 * Decides whether a write switches the working-week mode by reading both values through
 * mode_from_value.
 */
#include "settings/workweek_switch.h"

#include "calendar/workweek.h"
#include "settings/keys.h"

namespace settings {

bool workweek_mode_changes(const std::optional<std::string>& stored, const std::string& new_value) {
  // A missing row counts as the setting's default.
  std::optional<std::string> before = stored ? stored : std::optional<std::string>(default_value(calendar::workweek::kSettingKey));
  return calendar::workweek::mode_from_value(before) != calendar::workweek::mode_from_value(new_value);
}

}  // namespace settings
