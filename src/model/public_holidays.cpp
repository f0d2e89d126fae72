/*
 * Deletes, inserts and reads cached holidays by scope. Refilling a year means delete_year first
 * and then one insert per row, because insert does not replace what is there.
 */
#include "model/public_holidays.h"

#include "db/session.h"

namespace model::public_holidays {

void delete_year(db::Session& s, const HolidayScope& scope, int year) {
  // IS also matches NULL against NULL, which the national scope relies on; with = its rows would
  // never be found.
  s.exec("DELETE FROM public_holidays WHERE country_code = ? AND subdivision IS ? AND year = ?", scope.country,
         scope.subdivision, year);
}

void insert(db::Session& s, const HolidayScope& scope, int year, const HolidayRow& row, const std::string& fetched_at) {
  s.exec(
      "INSERT INTO public_holidays (country_code, subdivision, year, holiday_date, local_name, english_name, fetched_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      scope.country, scope.subdivision, year, row.date, row.local_name, row.english_name, fetched_at);
}

// The bounds are compared as text, which follows the calendar only because dates are stored as
// YYYY-MM-DD.
std::vector<HolidayRow> in_range(db::Session& s, const HolidayScope& scope, std::string_view start, std::string_view end) {
  auto st = s.prepare(
      "SELECT holiday_date, local_name, english_name FROM public_holidays "
      "WHERE country_code = ? AND subdivision IS ? AND holiday_date >= ? AND holiday_date <= ? "
      "ORDER BY holiday_date, id");
  st.bind(1, scope.country).bind(2, scope.subdivision).bind(3, start).bind(4, end);
  std::vector<HolidayRow> out;
  while (st.step()) {
    auto date = st.column_text(0);
    if (!date) continue;
    // Rows of the same date are adjacent thanks to the sort, so comparing with the last kept row
    // is enough, and the lowest id wins.
    if (!out.empty() && out.back().date == *date) continue;
    HolidayRow r;
    r.date = std::string(*date);
    r.local_name = std::string(st.column_text(1).value_or(""));
    r.english_name = std::string(st.column_text(2).value_or(""));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace model::public_holidays
