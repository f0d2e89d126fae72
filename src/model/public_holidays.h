#pragma once
// Cached public holidays, one row per holiday date of a requested scope (country, and the
// subdivision asked for or none) and year. Not audited, not undoable, never exported.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Session;
}

namespace model {

namespace table {
inline constexpr std::string_view kPublicHolidays = "public_holidays";
inline constexpr std::string_view kHolidayFetches = "holiday_fetches";
}  // namespace table

// Registers public_holidays and holiday_fetches.
void register_holiday_tables();

// The scope a holiday row or a fetch marker belongs to. National scope has no subdivision (NULL
// in the tables, never an empty text).
struct HolidayScope {
  std::string country;
  std::optional<std::string> subdivision;
  bool operator==(const HolidayScope&) const = default;
};

struct HolidayRow {
  std::string date;  // YYYY-MM-DD
  std::string local_name;
  std::string english_name;
};

namespace public_holidays {

// Removes every cached row of the scope and year with one statement.
void delete_year(db::Session& s, const HolidayScope& scope, int year);
void insert(db::Session& s, const HolidayScope& scope, int year, const HolidayRow& row, const std::string& fetched_at);
// The scope's rows with start <= date <= end in date order, one per date (the first stored wins).
std::vector<HolidayRow> in_range(db::Session& s, const HolidayScope& scope, std::string_view start, std::string_view end);

}  // namespace public_holidays

}  // namespace model
