#pragma once
// The dates a user writes, read the same way for every date argument of every tool: ISO days,
// "today", "in 3 weeks", "tomorrow + 2 days", "next friday", "Q2 2026", "30.06.2026", "5.6.",
// "5/6/26", "June 5, 2026", "5 June 2026", "June 2026" and "2026". Relative forms count from
// `today`; the tools pass the process clock's day (core::Date::today()).
#include <optional>
#include <string_view>

#include "core/date.h"

namespace tools {

// The day the text names; nothing for an empty text, an unreadable one, an impossible calendar
// date (30 February) or a day outside the years 1 to 9999. Words are read case-insensitively.
std::optional<core::Date> parse_date(std::string_view text, core::Date today);

}  // namespace tools
