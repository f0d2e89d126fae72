/*
 * Reads and writes the rows of employee_absences and counts the workdays they cover.
 * absence_intervals loads the ranges into a map once, after which absent_weekdays,
 * available_workdays and is_absent work in memory without touching the database. The functions for
 * single absences build their SQL from the filters or changes given, bind the values by position,
 * and read rows back through one shared SELECT.
 */
#include "calendar/absences.h"

#include <algorithm>

#include "calendar/workweek.h"
#include "core/error.h"
#include "db/session.h"

namespace calendar {

namespace {

core::Date date_of(const db::Row& row, const char* column) {
  // The text may carry a time after the date, so just its first ten characters are parsed. A value
  // that still does not parse throws instead of passing as a wrong day.
  const auto& text = row[column].as_text();
  if (auto d = core::Date::parse(text.size() > 10 ? std::string_view(text).substr(0, 10) : std::string_view(text)))
    return *d;
  throw core::Error(core::ErrorKind::Database, std::string("Stored date is not valid in column ") + column);
}

// The left join keeps an absence whose employee row is missing, with an empty name. The callers'
// WHERE and ORDER BY clauses rely on the aliases a and e.
constexpr const char* kSelect =
    "SELECT a.id, a.employee_id, COALESCE(e.name, '') AS employee_name, a.kind, a.start_date, a.end_date, a.note "
    "FROM employee_absences a LEFT JOIN employees e ON e.id = a.employee_id";

Absence absence_from(const db::Row& r) {
  Absence a;
  a.id = r.get<std::int64_t>("id");
  a.employee_id = r.get<std::int64_t>("employee_id");
  a.employee_name = r.get<std::string>("employee_name");
  auto kind = r.get<std::optional<std::string>>("kind");
  // A null or empty kind reads as the same default that insert_absence stores.
  a.kind = kind && !kind->empty() ? *kind : "vacation";
  a.start_date = date_of(r, "start_date");
  a.end_date = date_of(r, "end_date");
  a.note = r.get<std::optional<std::string>>("note");
  return a;
}

std::optional<std::string> empty_as_null(const std::optional<std::string>& note) {
  if (note && note->empty()) return std::nullopt;
  return note;
}

}  // namespace

IntervalMap absence_intervals(db::Session& session, const std::optional<std::vector<std::int64_t>>& employee_ids,
                              std::optional<std::int64_t> scenario_id) {
  IntervalMap out;
  if (employee_ids && employee_ids->empty()) return out;
  std::string sql = "SELECT a.employee_id, a.start_date, a.end_date FROM employee_absences a";
  std::vector<db::Value> params;
  std::vector<std::string> where;
  if (scenario_id) {
    sql += " JOIN employees e ON e.id = a.employee_id";
    where.push_back("e.scenario_id = ?");
    // Values are added in the order of their conditions, since placeholders are matched by
    // position: the scenario first, then the ids.
    params.emplace_back(*scenario_id);
  }
  if (employee_ids) {
    std::string in = "a.employee_id IN (";
    for (std::size_t i = 0; i < employee_ids->size(); ++i) {
      in += i ? ", ?" : "?";
      params.emplace_back((*employee_ids)[i]);
    }
    where.push_back(in + ")");
  }
  for (std::size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
  sql += " ORDER BY a.employee_id, a.start_date, a.id";
  for (const auto& r : session.query_values(sql, params))
    out[r.get<std::int64_t>(0)].push_back(Interval{date_of(r, "start_date"), date_of(r, "end_date")});
  return out;
}

long long absent_weekdays(const std::vector<Interval>& intervals, std::optional<core::Date> start,
                          std::optional<core::Date> end) {
  if (intervals.empty() || !start || !end || *start > *end) return 0;
  // Clip to the window, merge overlaps, then count workdays of the merged runs in closed form:
  // the union of covered days without ever expanding a range into single days.
  std::vector<Interval> clipped;
  for (const auto& iv : intervals) {
    // A range outside the window ends up with s after e and is dropped: days 1 to 3 against a
    // window of 5 to 9 give 5 to 3.
    core::Date s = std::max(iv.start, *start), e = std::min(iv.end, *end);
    if (s <= e) clipped.push_back({s, e});
  }
  // The merge is a single pass that looks just at the next range, so it needs them by start.
  std::sort(clipped.begin(), clipped.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
  long long total = 0;
  std::size_t i = 0;
  while (i < clipped.size()) {
    core::Date s = clipped[i].start, e = clipped[i].end;
    // Days 1 to 5, 4 to 8 and 9 to 10 become one run from 1 to 10; the e + 1 lets touching ranges
    // join. The max keeps a range nested in a longer one from shortening the run.
    for (++i; i < clipped.size() && clipped[i].start <= e + 1; ++i) e = std::max(e, clipped[i].end);
    total += workweek::workday_count(s, e);
  }
  return total;
}

long long absent_weekdays(const IntervalMap& map, std::int64_t employee_id, core::Date start, core::Date end) {
  auto it = map.find(employee_id);
  return it == map.end() ? 0 : absent_weekdays(it->second, start, end);
}

long long available_workdays(const IntervalMap& map, std::int64_t employee_id, core::Date start, core::Date end) {
  // The difference holds because absent_weekdays clips to the same window and counts a day covered
  // twice once.
  return workweek::workday_count(start, end) - absent_weekdays(map, employee_id, start, end);
}

bool is_absent(const IntervalMap& map, std::int64_t employee_id, core::Date day) {
  auto it = map.find(employee_id);
  if (it == map.end()) return false;
  for (const auto& iv : it->second)
    if (iv.start <= day && day <= iv.end) return true;
  return false;
}

std::vector<Absence> list_absences(db::Session& session, const AbsenceFilter& f) {
  if (f.start && f.end && *f.end < *f.start)
    throw core::Error(core::ErrorKind::BadRequest, "'end' must not be earlier than 'start'.");
  std::string sql = kSelect;
  std::vector<db::Value> params;
  std::vector<std::string> where;
  if (f.scenario_id) {
    where.push_back("e.scenario_id = ?");
    params.emplace_back(*f.scenario_id);
  }
  if (f.employee_id) {
    where.push_back("a.employee_id = ?");
    params.emplace_back(*f.employee_id);
  }
  // Together the two bounds test for overlap: an absence from day 3 to 12 matches a window of 10
  // to 20 because 3 <= 20 and 12 >= 10. One bound alone leaves the other side open.
  if (f.end) {
    where.push_back("a.start_date <= ?");
    params.emplace_back(f.end->iso());
  }
  if (f.start) {
    where.push_back("a.end_date >= ?");
    params.emplace_back(f.start->iso());
  }
  for (std::size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
  sql += " ORDER BY a.start_date, a.id";
  std::vector<Absence> out;
  for (const auto& r : session.query_values(sql, params)) out.push_back(absence_from(r));
  return out;
}

std::optional<Absence> get_absence(db::Session& session, std::int64_t id) {
  auto row = session.query_one(std::string(kSelect) + " WHERE a.id = ?", id);
  if (!row) return std::nullopt;
  return absence_from(*row);
}

std::int64_t insert_absence(db::Session& session, const NewAbsence& in) {
  session.exec("INSERT INTO employee_absences (employee_id, kind, start_date, end_date, note) VALUES (?, ?, ?, ?, ?)",
               in.employee_id, in.kind.empty() ? std::string("vacation") : in.kind, in.start_date.iso(),
               in.end_date.iso(), empty_as_null(in.note));
  // Has to follow the insert directly, before another insert on this session can change the
  // answer.
  return session.last_insert_id();
}

void write_absence(db::Session& session, std::int64_t id, std::int64_t employee_id, core::Date start, core::Date end,
                   const AbsenceChanges& c) {
  std::string sql = "UPDATE employee_absences SET employee_id = ?, start_date = ?, end_date = ?";
  std::vector<db::Value> params{employee_id, start.iso(), end.iso()};
  // An empty kind counts as not given and leaves the stored one, unlike insert_absence, which
  // falls back to the default.
  if (c.kind && !c.kind->empty()) {
    sql += ", kind = ?";
    params.emplace_back(*c.kind);
  }
  // note_given separates leaving the note alone from clearing it: given but unset or empty writes
  // null.
  if (c.note_given) {
    sql += ", note = ?";
    params.emplace_back(empty_as_null(c.note));
  }
  sql += " WHERE id = ?";
  // Added last because its placeholder follows the optional ones.
  params.emplace_back(id);
  session.exec_values(sql, params);
}

void remove_absence(db::Session& session, std::int64_t id) {
  session.exec("DELETE FROM employee_absences WHERE id = ?", id);
}

}  // namespace calendar
