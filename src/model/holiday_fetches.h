#pragma once
// The marker that a holiday scope and year was fetched, so that a year without holidays and a
// year never asked for look different.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/public_holidays.h"

namespace model::holiday_fetches {

struct Marker {
  std::int64_t id = 0;
  int year = 0;
  std::string fetched_at;  // stored UTC timestamp
  int holiday_count = 0;
  std::string source;
};

// The scope's markers for years first..last, by year.
std::vector<Marker> for_years(db::Session& s, const HolidayScope& scope, int first, int last);
std::optional<Marker> find(db::Session& s, const HolidayScope& scope, int year);
// Creates or refreshes the scope-year marker. Looked up first rather than through an
// on-conflict rule: the unique constraint cannot see two national-scope rows (NULL subdivision).
void record(db::Session& s, const HolidayScope& scope, int year, int holiday_count, const std::string& fetched_at);

}  // namespace model::holiday_fetches
