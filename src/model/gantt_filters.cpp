/*
 * Registers the gantt_saved_filters table and runs the SQL that reads and writes its rows.
 * Registration describes the full current table, while the upkeep step describes the one column
 * that older databases lack, so both must agree on that column. The queries then turn rows into
 * Filter values through one shared column list and one reader. Reads are bound to a scenario,
 * whereas update and remove go by row id alone, so a caller that must stay within a scenario looks
 * the filter up with find_in_scenario first.
 */
#include "model/gantt_filters.h"

#include <utility>

#include "db/migrations.h"
#include "db/registry.h"
#include "db/session.h"

namespace model {

void register_gantt_filter_tables() {
  db::TableDef t;
  t.name = std::string(table::kGanttSavedFilters);
  t.type_name = "GanttSavedFilter";
  // The view column stands last because ALTER TABLE appends new columns at the end, which gives
  // new and upgraded databases the same layout.
  t.ddl =
      "CREATE TABLE gantt_saved_filters (\n"
      "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "  scenario_id INTEGER NOT NULL REFERENCES scenarios (id) ON DELETE CASCADE,\n"
      "  name VARCHAR(100) NOT NULL,\n"
      "  tags_json TEXT NOT NULL DEFAULT '[]',\n"
      "  text TEXT NOT NULL DEFAULT '',\n"
      "  created_at DATETIME NOT NULL,\n"
      "  view VARCHAR(20) NOT NULL DEFAULT 'gantt'\n"
      ")";
  t.index_ddl = {"CREATE INDEX IF NOT EXISTS ix_gantt_saved_filters_scenario_id ON gantt_saved_filters (scenario_id)"};
  t.undo = db::UndoClass::Tracked;
  t.audited = true;
  t.label_column = "name";
  db::register_table(std::move(t));
}

void register_gantt_filter_upkeep() {
  // Filters saved before the utilisation view had its own were all Gantt filters.
  db::ColumnAddition view;
  view.order = "c";
  view.tables = {std::string(table::kGanttSavedFilters)};
  // SQLite accepts a NOT NULL column on a table that already has rows only with a non-null
  // default. That default also becomes the value of the existing rows.
  view.columns = {{"view", "ALTER TABLE gantt_saved_filters ADD COLUMN view VARCHAR(20) NOT NULL DEFAULT 'gantt'"}};
  db::register_column_addition(std::move(view));
}

namespace gantt_filters {

namespace {

// The order here is the index order in read(): a column added in the middle shifts every later
// index there.
constexpr const char* kColumns = "id, scenario_id, name, tags_json, text, created_at, view";

Filter read(const db::Row& r) {
  Filter f;
  f.id = r.get<std::int64_t>(0);
  f.scenario_id = r.get<std::int64_t>(1);
  f.name = r.get<std::string>(2);
  f.tags_json = r.get<std::optional<std::string>>(3).value_or("[]");
  f.text = r.get<std::optional<std::string>>(4).value_or("");
  f.created_at = r.get<std::string>(5);
  f.view = r.get<std::optional<std::string>>(6).value_or("gantt");
  return f;
}

}  // namespace

// Without a view the filters of all views come back. created_at is fixed-width text, so sorting it
// as text sorts by time, and id settles equal timestamps.
std::vector<Filter> of_scenario(db::Session& s, std::int64_t scenario_id, std::optional<std::string_view> view) {
  std::vector<Filter> out;
  const std::string base = std::string("SELECT ") + kColumns + " FROM gantt_saved_filters WHERE scenario_id = ?";
  auto rows = view ? s.query(base + " AND view = ? ORDER BY created_at, id", scenario_id, std::string(*view))
                   : s.query(base + " ORDER BY created_at, id", scenario_id);
  for (const auto& r : rows) out.push_back(read(r));
  return out;
}

// An id that exists but belongs to another scenario gives nullopt, just like an unknown id.
std::optional<Filter> find_in_scenario(db::Session& s, std::int64_t scenario_id, std::int64_t id) {
  auto r = s.query_one(std::string("SELECT ") + kColumns + " FROM gantt_saved_filters WHERE id = ? AND scenario_id = ?",
                       id, scenario_id);
  if (!r) return std::nullopt;
  return read(*r);
}

std::vector<std::pair<std::int64_t, std::string>> names_in_scenario(db::Session& s, std::int64_t scenario_id) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const auto& r : s.query("SELECT id, name FROM gantt_saved_filters WHERE scenario_id = ? ORDER BY id", scenario_id))
    out.emplace_back(r.get<std::int64_t>(0), r.get<std::string>(1));
  return out;
}

void insert(db::Session& s, Filter& row) {
  s.exec("INSERT INTO gantt_saved_filters (scenario_id, name, tags_json, text, created_at, view) VALUES (?, ?, ?, ?, ?, ?)",
         row.scenario_id, row.name, row.tags_json, row.text, row.created_at, row.view);
  // Has to follow the INSERT directly on the same session, since another insert in between would
  // change the last id.
  row.id = s.last_insert_id();
}

// The scenario, view and creation time stay as inserted, even if they differ in the row passed in.
void update(db::Session& s, const Filter& row) {
  s.exec("UPDATE gantt_saved_filters SET name = ?, tags_json = ?, text = ? WHERE id = ?", row.name, row.tags_json,
         row.text, row.id);
}

void remove(db::Session& s, std::int64_t id) { s.exec("DELETE FROM gantt_saved_filters WHERE id = ?", id); }

}  // namespace gantt_filters
}  // namespace model
