/*
 * Registers the three tables for stored scenario documents with the database layer, and reads and
 * writes their rows. Listing and finding use a Head query that leaves the document out; its text
 * is fetched by id through data. A pin ties one scenario to one snapshot, and its foreign keys
 * cascade from both. Templates have no scenario column, so deleting a scenario does not reach
 * them.
 */
#include "model/snapshots.h"

#include <utility>

#include "db/refusals.h"
#include "db/registry.h"
#include "db/session.h"
#include "model/note_attachments.h"

namespace model {

namespace {

// Builds the definition shared by snapshots and templates, so both get the same undo and audit
// treatment. label_column relies on both tables having a name column.
db::TableDef stored_document(std::string_view name, std::string type_name, std::string ddl,
                             std::vector<std::string> indexes) {
  db::TableDef t;
  t.name = std::string(name);
  t.type_name = std::move(type_name);
  t.ddl = std::move(ddl);
  t.index_ddl = std::move(indexes);
  // A stored document is a whole-scenario copy: no row-level reverse operation describes what
  // writing or dropping one means to the plan, so the operation ends the undo stack.
  t.undo = db::UndoClass::Barrier;
  t.barrier_reason = "coarse_restore";
  t.audited = true;
  t.label_column = "name";
  return t;
}

}  // namespace

void register_snapshot_tables() {
  db::register_table(stored_document(
      table::kScenarioSnapshots, "ScenarioSnapshot",
      "CREATE TABLE scenario_snapshots (\n"
      "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "  scenario_id INTEGER NOT NULL REFERENCES scenarios (id) ON DELETE CASCADE,\n"
      "  name VARCHAR(200) NOT NULL,\n"
      "  created_at VARCHAR(32) NOT NULL,\n"
      "  kind VARCHAR(10) NOT NULL DEFAULT 'manual',\n"
      "  data TEXT NOT NULL\n"
      ")",
      {"CREATE INDEX IF NOT EXISTS ix_scenario_snapshots_scenario_id ON scenario_snapshots (scenario_id)"}));

  // The pin is a view preference: audited, but neither recorded on nor blocking the undo stack.
  db::TableDef pins;
  // The primary key allows one pin per scenario, the UNIQUE constraint one per snapshot. Deletion
  // of either is declared to cascade, so that no pin is left pointing at a missing document.
  pins.name = std::string(table::kScenarioBaselines);
  pins.type_name = "ScenarioBaseline";
  pins.ddl =
      "CREATE TABLE scenario_baselines (\n"
      "  scenario_id INTEGER NOT NULL PRIMARY KEY REFERENCES scenarios (id) ON DELETE CASCADE,\n"
      "  snapshot_id INTEGER NOT NULL REFERENCES scenario_snapshots (id) ON DELETE CASCADE,\n"
      "  pinned_at VARCHAR(32) NOT NULL,\n"
      "  CONSTRAINT uq_scenario_baselines_snapshot_id UNIQUE (snapshot_id)\n"
      ")";
  pins.undo = db::UndoClass::Ignored;
  pins.audited = true;
  // This table has no name column to serve as a label.
  pins.label_column = "";
  db::register_table(std::move(pins));

  // Without a scenario_id there is no lookup by scenario to index, hence the empty index list.
  // Names are unique across all templates, while snapshot names may repeat even within one
  // scenario.
  db::register_table(stored_document(table::kScenarioTemplates, "ScenarioTemplate",
                                     "CREATE TABLE scenario_templates (\n"
                                     "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
                                     "  name VARCHAR(200) NOT NULL,\n"
                                     "  description TEXT,\n"
                                     "  created_at VARCHAR(32) NOT NULL,\n"
                                     "  data TEXT NOT NULL,\n"
                                     "  CONSTRAINT uq_scenario_templates_name UNIQUE (name)\n"
                                     ")",
                                     {}));
  // Documents carry attachments by digest, whose bytes must then stay.
  note_attachments::register_digest_holder(std::string(table::kScenarioSnapshots), {"data"});
  note_attachments::register_digest_holder(std::string(table::kScenarioTemplates), {"data"});
  // Another writer took the name between the service's check and the insert.
  db::register_refusal({"uq_scenario_templates_name", "", core::ErrorKind::BadRequest, templates::kNameExists});
}

namespace snapshots {

namespace {
// head reads these columns by position, from 0 for id to 4 for kind, so a column added in the
// middle shifts the indexes there.
constexpr const char* kHead = "SELECT id, scenario_id, name, created_at, kind FROM scenario_snapshots";
Head head(const db::Row& r) {
  return Head{r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<std::string>(2), r.get<std::string>(3),
              r.get<std::string>(4)};
}
}  // namespace

std::vector<Head> of_scenario(db::Session& s, std::int64_t scenario_id) {
  std::vector<Head> out;
  // created_at sorts as text, so newest first holds while the timestamps share a format whose text
  // order is time order. Rows 7 and 8 with the same created_at come out as 8, 7.
  for (const auto& r : s.query(std::string(kHead) + " WHERE scenario_id = ? ORDER BY created_at DESC, id DESC",
                               scenario_id))
    out.push_back(head(r));
  return out;
}

std::optional<Head> find(db::Session& s, std::int64_t id) {
  auto r = s.query_one(std::string(kHead) + " WHERE id = ?", id);
  if (!r) return std::nullopt;
  return head(*r);
}

std::optional<std::string> data(db::Session& s, std::int64_t id) {
  auto v = s.query_value("SELECT data FROM scenario_snapshots WHERE id = ?", id);
  if (!v || v->is_null()) return std::nullopt;
  return v->as_text();
}

std::int64_t insert(db::Session& s, std::int64_t scenario_id, const std::string& name, const std::string& created_at,
                    const std::string& kind, const std::string& data) {
  s.exec("INSERT INTO scenario_snapshots (scenario_id, name, created_at, kind, data) VALUES (?, ?, ?, ?, ?)",
         scenario_id, name, created_at, kind, data);
  // Refers to the INSERT just above, so no other insert on this session may come between the two.
  return s.last_insert_id();
}

void remove(db::Session& s, std::int64_t id) { s.exec("DELETE FROM scenario_snapshots WHERE id = ?", id); }

std::vector<std::int64_t> auto_ids_newest_first(db::Session& s, std::int64_t scenario_id,
                                                std::optional<std::int64_t> keep) {
  std::vector<std::int64_t> out;
  // AUTOINCREMENT ids start at 1, so an absent `keep` becomes 0 and excludes no row. With
  // automatic snapshots 3, 5 and 9 created in that order, keep = 5 gives 9, 3.
  for (const auto& r : s.query("SELECT id FROM scenario_snapshots WHERE scenario_id = ? AND kind = 'auto' "
                               "AND id != ? ORDER BY created_at DESC, id DESC",
                               scenario_id, keep.value_or(0)))
    out.push_back(r.get<std::int64_t>(0));
  return out;
}

}  // namespace snapshots

namespace baselines {

namespace {
// A column name cannot be a bound parameter, so it is joined into the SQL; both callers pass a
// literal, and that must stay so. Both columns are unique, so at most one row matches.
std::optional<Pin> pin_where(db::Session& s, const char* column, std::int64_t id) {
  auto r = s.query_one(std::string("SELECT scenario_id, snapshot_id, pinned_at FROM scenario_baselines WHERE ") +
                           column + " = ?",
                       id);
  if (!r) return std::nullopt;
  return Pin{r->get<std::int64_t>(0), r->get<std::int64_t>(1), r->get<std::string>(2)};
}
}  // namespace

std::optional<Pin> of_scenario(db::Session& s, std::int64_t scenario_id) {
  return pin_where(s, "scenario_id", scenario_id);
}
std::optional<Pin> of_snapshot(db::Session& s, std::int64_t snapshot_id) {
  return pin_where(s, "snapshot_id", snapshot_id);
}

// For a scenario without a pin: a second row for it breaks the primary key, and an already pinned
// snapshot breaks the UNIQUE constraint. An existing pin is changed with move.
void insert(db::Session& s, const Pin& pin) {
  s.exec("INSERT INTO scenario_baselines (scenario_id, snapshot_id, pinned_at) VALUES (?, ?, ?)", pin.scenario_id,
         pin.snapshot_id, pin.pinned_at);
}

// Updates the scenario's row in place, so it never passes through a state without a pin. With no
// pin to move, it changes nothing and does not report that.
void move(db::Session& s, std::int64_t scenario_id, std::int64_t snapshot_id, const std::string& pinned_at) {
  s.exec("UPDATE scenario_baselines SET snapshot_id = ?, pinned_at = ? WHERE scenario_id = ?", snapshot_id, pinned_at,
         scenario_id);
}

bool remove(db::Session& s, std::int64_t scenario_id) {
  return s.exec("DELETE FROM scenario_baselines WHERE scenario_id = ?", scenario_id) > 0;
}

}  // namespace baselines

namespace templates {

namespace {
constexpr const char* kHead = "SELECT id, name, description, created_at FROM scenario_templates";
Head head(const db::Row& r) {
  return Head{r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::optional<std::string>>(2),
              r.get<std::string>(3)};
}
}  // namespace

std::vector<Head> all(db::Session& s) {
  std::vector<Head> out;
  for (const auto& r : s.query(std::string(kHead) + " ORDER BY created_at DESC, id DESC")) out.push_back(head(r));
  return out;
}

std::optional<Head> find(db::Session& s, std::int64_t id) {
  auto r = s.query_one(std::string(kHead) + " WHERE id = ?", id);
  if (!r) return std::nullopt;
  return head(*r);
}

// Compares exactly, so "Base" and "base" count as different names, as they do for the UNIQUE
// constraint.
bool name_taken(db::Session& s, const std::string& name) {
  return s.query_one("SELECT 1 FROM scenario_templates WHERE name = ?", name).has_value();
}

std::optional<std::string> data(db::Session& s, std::int64_t id) {
  auto v = s.query_value("SELECT data FROM scenario_templates WHERE id = ?", id);
  if (!v || v->is_null()) return std::nullopt;
  return v->as_text();
}

std::int64_t insert(db::Session& s, const std::string& name, const std::optional<std::string>& description,
                    const std::string& created_at, const std::string& data) {
  // Both arms are db::Value to give the conditional one type; an absent description is stored as
  // null, not as empty text.
  s.exec("INSERT INTO scenario_templates (name, description, created_at, data) VALUES (?, ?, ?, ?)", name,
         description ? db::Value(*description) : db::Value(), created_at, data);
  return s.last_insert_id();
}

void remove(db::Session& s, std::int64_t id) { s.exec("DELETE FROM scenario_templates WHERE id = ?", id); }

}  // namespace templates

}  // namespace model
