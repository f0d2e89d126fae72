/*
 * Builds the SQL for employee absences from optional filters and turns the rows into typed values.
 * Each optional condition adds its text and its parameter together, since placeholders are bound
 * by position. Scenario filters go through the joined employee. Stored dates pass through one
 * parser that throws on bad text, so a single unreadable row fails the whole read.
 */
#include "model/employee_absences.h"

#include "core/error.h"
#include "db/session.h"

namespace model::employee_absences {

namespace {

// Keeps the first ten characters, so a stored value with a time after the date still parses. Bad
// text throws with the column name instead of yielding a default date.
core::Date date_of(const db::Row& row, const char* column) {
  const auto& text = row[column].as_text();
  if (auto d = core::Date::parse(text.size() > 10 ? std::string_view(text).substr(0, 10) : std::string_view(text)))
    return *d;
  throw core::Error(core::ErrorKind::Database, std::string("Stored date is not valid in column ") + column);
}

// The LEFT JOIN keeps an absence whose employee row is missing, with an empty name; a scenario
// filter then drops it, as null equals nothing.
constexpr const char* kSelect =
    "SELECT a.id, a.employee_id, COALESCE(e.name, '') AS employee_name, a.kind, a.start_date, a.end_date, a.note "
    "FROM employee_absences a LEFT JOIN employees e ON e.id = a.employee_id";

Absence absence_from(const db::Row& r) {
  Absence a;
  a.id = r.get<std::int64_t>("id");
  a.employee_id = r.get<std::int64_t>("employee_id");
  a.employee_name = r.get<std::string>("employee_name");
  auto kind = r.get<std::optional<std::string>>("kind");
  // Null and empty kinds both read as vacation, the value insert stores for an empty one.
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

std::vector<Range> ranges(db::Session& s, const std::optional<std::vector<std::int64_t>>& employee_ids,
                          std::optional<std::int64_t> scenario_id) {
  std::string sql = "SELECT a.employee_id, a.start_date, a.end_date FROM employee_absences a";
  std::vector<db::Value> params;
  std::vector<std::string> where;
  if (scenario_id) {
    sql += " JOIN employees e ON e.id = a.employee_id";
    where.push_back("e.scenario_id = ?");
    params.emplace_back(*scenario_id);
  }
  // No list means no filter, but an empty list builds IN (), which SQLite accepts and which
  // matches no rows.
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
  std::vector<Range> out;
  for (const auto& r : s.query_values(sql, params))
    out.push_back(Range{r.get<std::int64_t>(0), date_of(r, "start_date"), date_of(r, "end_date")});
  return out;
}

std::vector<Absence> list(db::Session& s, const Filter& f) {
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
  // The two date tests cross over to find overlap, with the end days included: a filter of day 10
  // to 12 finds an absence from day 1 to 10. Omitting one bound leaves that side open.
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
  for (const auto& r : s.query_values(sql, params)) out.push_back(absence_from(r));
  return out;
}

std::optional<Absence> find(db::Session& s, std::int64_t id) {
  auto row = s.query_one(std::string(kSelect) + " WHERE a.id = ?", id);
  if (!row) return std::nullopt;
  return absence_from(*row);
}

std::int64_t insert(db::Session& s, const NewAbsence& in) {
  s.exec("INSERT INTO employee_absences (employee_id, kind, start_date, end_date, note) VALUES (?, ?, ?, ?, ?)",
         in.employee_id, in.kind.empty() ? std::string("vacation") : in.kind, in.start_date.iso(), in.end_date.iso(),
         empty_as_null(in.note));
  return s.last_insert_id();
}

// Only kind and note are read from c; the caller must pass the final employee and dates, even when
// they do not change.
void write(db::Session& s, std::int64_t id, std::int64_t employee_id, core::Date start, core::Date end,
           const Changes& c) {
  std::string sql = "UPDATE employee_absences SET employee_id = ?, start_date = ?, end_date = ?";
  std::vector<db::Value> params{employee_id, start.iso(), end.iso()};
  if (c.kind && !c.kind->empty()) {
    sql += ", kind = ?";
    params.emplace_back(*c.kind);
  }
  // note_given separates clearing from leaving alone: true with an empty or absent note writes
  // null, false keeps the stored text.
  if (c.note_given) {
    sql += ", note = ?";
    params.emplace_back(empty_as_null(c.note));
  }
  sql += " WHERE id = ?";
  // The id fills the last placeholder, so it is appended after the optional values.
  params.emplace_back(id);
  s.exec_values(sql, params);
}

void remove(db::Session& s, std::int64_t id) { s.exec("DELETE FROM employee_absences WHERE id = ?", id); }

// The inner join leaves out absences without an employee row.
std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id) {
  std::vector<std::int64_t> out;
  for (const auto& r : s.query("SELECT a.id FROM employee_absences a JOIN employees e ON e.id = a.employee_id "
                               "WHERE e.scenario_id = ?1 ORDER BY a.id",
                               scenario_id))
    out.push_back(r.get<std::int64_t>(0));
  return out;
}

}  // namespace model::employee_absences
