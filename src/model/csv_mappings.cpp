/*
 * Keeps named CSV column maps in one table and offers plain reads and writes on it through the
 * caller's db::Session. Full reads share one column list and one row reader. The caller supplies
 * both timestamps, as the table has no default for them, and a name already in use makes the
 * database reject the write.
 */
#include "model/csv_mappings.h"

#include <utility>

#include "db/registry.h"
#include "db/session.h"

namespace model {

void register_csv_mapping_tables() {
  db::TableDef t;
  t.name = std::string(table::kCsvImportMappings);
  t.type_name = "CsvImportMapping";
  t.ddl =
      "CREATE TABLE csv_import_mappings (\n"
      "  id INTEGER NOT NULL PRIMARY KEY,\n"
      "  name VARCHAR(200) NOT NULL,\n"
      "  description TEXT,\n"
      "  column_map TEXT NOT NULL,\n"
      "  created_at DATETIME NOT NULL,\n"
      "  updated_at DATETIME NOT NULL,\n"
      "  CONSTRAINT uq_csv_import_mappings_name UNIQUE (name)\n"
      ")";
  // Audited, never on an undo stack: a saved map belongs to no scenario.
  t.undo = db::UndoClass::Ignored;
  t.audited = true;
  t.label_column = "name";
  db::register_table(std::move(t));
}

namespace csv_mappings {

namespace {

constexpr const char* kColumns = "id, name, description, column_map, created_at, updated_at";

// Positions follow kColumns, so the two change together. A null column_map reads as an empty JSON
// object and null timestamps as empty text.
Mapping read(const db::Row& r) {
  Mapping m;
  m.id = r.get<std::int64_t>(0);
  m.name = r.get<std::string>(1);
  m.description = r.get<std::optional<std::string>>(2);
  m.column_map = r.get<std::optional<std::string>>(3).value_or("{}");
  m.created_at = r.get<std::optional<std::string>>(4).value_or("");
  m.updated_at = r.get<std::optional<std::string>>(5).value_or("");
  return m;
}

}  // namespace

std::vector<Mapping> all(db::Session& s) {
  std::vector<Mapping> out;
  for (const auto& r : s.query(std::string("SELECT ") + kColumns + " FROM csv_import_mappings ORDER BY name, id"))
    out.push_back(read(r));
  return out;
}

std::optional<Mapping> find(db::Session& s, std::int64_t id) {
  auto r = s.query_one(std::string("SELECT ") + kColumns + " FROM csv_import_mappings WHERE id = ?", id);
  if (!r) return std::nullopt;
  return read(*r);
}

// SQLite compares this column byte by byte, so "Budget" does not find "budget". The UNIQUE
// constraint allows at most one match.
std::optional<std::int64_t> id_named(db::Session& s, const std::string& name) {
  auto r = s.query_one("SELECT id FROM csv_import_mappings WHERE name = ?", name);
  if (!r) return std::nullopt;
  return r->get<std::int64_t>(0);
}

// row.id is ignored on input and overwritten with the id the database chose.
void insert(db::Session& s, Mapping& row) {
  s.exec("INSERT INTO csv_import_mappings (name, description, column_map, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
         row.name, row.description, row.column_map, row.created_at, row.updated_at);
  row.id = s.last_insert_id();
}

// created_at is left out, so a change to it in row is not stored. The affected-row count is not
// checked when the id is unknown.
void update(db::Session& s, const Mapping& row) {
  s.exec("UPDATE csv_import_mappings SET name = ?, description = ?, column_map = ?, updated_at = ? WHERE id = ?",
         row.name, row.description, row.column_map, row.updated_at, row.id);
}

void remove(db::Session& s, std::int64_t id) { s.exec("DELETE FROM csv_import_mappings WHERE id = ?", id); }

}  // namespace csv_mappings
}  // namespace model
