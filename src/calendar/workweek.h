#pragma once
// The working week: Monday to Friday, or all seven days when the setting
// workdays_include_weekends is on. The mode is one process-wide flag, loaded at start-up and
// changed only by the settings switch; every date rule and effort calculation asks it.
#include <optional>
#include <string>

#include "core/date.h"

namespace db {
class Session;
}

namespace calendar::workweek {

inline constexpr const char* kSettingKey = "workdays_include_weekends";

// The mode a stored setting value means: "1" after trimming is on; missing or anything else off.
bool mode_from_value(const std::optional<std::string>& stored);

// Reads the setting through the session, stores the mode in the cache and returns it. A missing
// table or row means Monday to Friday.
bool refresh(db::Session& session);
void set_include_weekends(bool on);
bool include_weekends();

bool is_workday(core::Date d);
// The first workday strictly after d.
core::Date next_workday(core::Date d);
// d when it is a workday, else the next one.
core::Date roll_to_workday(core::Date d);
// Workdays in the inclusive range; 0 when start is after end. Constant time.
long long workday_count(core::Date start, core::Date end);
// The n-th workday counting start as the first (start counts only when it is a workday); n of 0
// or less gives start itself. Constant time.
core::Date advance_workdays(core::Date start, long long n);

}  // namespace calendar::workweek
