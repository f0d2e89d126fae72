/*
 * Stores and looks up the markers that tell which years were fetched for a holiday scope. Both
 * reads build their result through marker_of, and record goes through find to choose between
 * refreshing a marker and adding one.
 */
#include "model/holiday_fetches.h"

#include "db/session.h"

namespace model::holiday_fetches {

namespace {
// Columns are taken by name, so each query must select all five, in whatever order.
Marker marker_of(const db::Row& r) {
  Marker m;
  m.id = r.get<std::int64_t>("id");
  m.year = r.get<int>("year");
  m.fetched_at = r.get<std::optional<std::string>>("fetched_at").value_or("");
  m.holiday_count = r.get<std::optional<int>>("holiday_count").value_or(0);
  m.source = r.get<std::optional<std::string>>("source").value_or("");
  return m;
}
}  // namespace

std::vector<Marker> for_years(db::Session& s, const HolidayScope& scope, int first, int last) {
  std::vector<Marker> out;
  // Both years are included, and first above last finds nothing. IS lets a null subdivision match
  // the national rows.
  for (const auto& r : s.query(
           "SELECT id, year, fetched_at, holiday_count, source FROM holiday_fetches "
           "WHERE country_code = ? AND subdivision IS ? AND year BETWEEN ? AND ? ORDER BY year, id",
           scope.country, scope.subdivision, first, last))
    out.push_back(marker_of(r));
  return out;
}

std::optional<Marker> find(db::Session& s, const HolidayScope& scope, int year) {
  // Should several rows fit, the lowest id wins, so record keeps refreshing the same one.
  auto r = s.query_one(
      "SELECT id, year, fetched_at, holiday_count, source FROM holiday_fetches "
      "WHERE country_code = ? AND subdivision IS ? AND year = ? ORDER BY id LIMIT 1",
      scope.country, scope.subdivision, year);
  if (!r) return std::nullopt;
  return marker_of(*r);
}

void record(db::Session& s, const HolidayScope& scope, int year, int holiday_count, const std::string& fetched_at) {
  if (auto m = find(s, scope, year)) {
    s.exec("UPDATE holiday_fetches SET fetched_at = ?, holiday_count = ?, source = 'nager.date' WHERE id = ?", fetched_at,
           holiday_count, m->id);
    return;
  }
  s.exec(
      "INSERT INTO holiday_fetches (country_code, subdivision, year, fetched_at, holiday_count, source) "
      "VALUES (?, ?, ?, ?, ?, 'nager.date')",
      scope.country, scope.subdivision, year, fetched_at, holiday_count);
}

}  // namespace model::holiday_fetches
