/*
 * Registers the planning_drafts table and holds the statements that read and write its rows. Reads
 * share one column list and one row reader that are tied together by position, so the two must
 * change together. Inserting stamps both timestamps and fills in the new id, a full update
 * rewrites the editable columns, and a status change touches only the status, error and update
 * time without needing the loaded draft. Timestamps come from the application clock, not from
 * database defaults.
 */
#include "model/planning_drafts.h"

#include <utility>

#include "core/clock.h"
#include "db/registry.h"
#include "db/session.h"

namespace model {

void register_planning_draft_tables() {
  db::TableDef t;
  t.name = std::string(table::kPlanningDrafts);
  t.type_name = "PlanningDraft";
  // Deleting a scenario deletes its drafts, while deleting a project only clears project_id and
  // applied_project_id. target_project_id has no foreign key, so it keeps its number after that
  // project is gone, and code using it must be ready for an id that finds nothing. created_at and
  // updated_at have no default, so each insert has to supply them.
  t.ddl =
      "CREATE TABLE planning_drafts (\n"
      "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "  scenario_id INTEGER NOT NULL REFERENCES scenarios (id) ON DELETE CASCADE,\n"
      "  project_id INTEGER REFERENCES projects (id) ON DELETE SET NULL,\n"
      "  proposed_project_name VARCHAR(200),\n"
      "  proposed_project_budget FLOAT,\n"
      "  team_employee_ids TEXT,\n"
      "  proposed_start_date DATE,\n"
      "  proposed_end_date DATE,\n"
      "  markdown_input TEXT NOT NULL DEFAULT '',\n"
      "  plan_json TEXT,\n"
      "  status VARCHAR(20) NOT NULL DEFAULT 'draft',\n"
      "  notes TEXT,\n"
      "  applied_project_id INTEGER REFERENCES projects (id) ON DELETE SET NULL,\n"
      "  error_message TEXT,\n"
      "  created_at DATETIME NOT NULL,\n"
      "  updated_at DATETIME NOT NULL,\n"
      "  applied_at DATETIME,\n"
      "  target_project_id INTEGER\n"
      ")";
  t.index_ddl = {
      "CREATE INDEX IF NOT EXISTS ix_planning_drafts_scenario_id ON planning_drafts (scenario_id)",
      "CREATE INDEX IF NOT EXISTS ix_planning_drafts_project_id ON planning_drafts (project_id)",
      "CREATE INDEX IF NOT EXISTS ix_planning_drafts_applied_project_id ON planning_drafts (applied_project_id)"};
  // Draft changes leave no undo step and no audit entry.
  t.undo = db::UndoClass::Ignored;
  t.audited = false;
  db::register_table(std::move(t));
}

namespace planning_drafts {

namespace {

// The order is a contract with read(), which fetches by index: id is 0 and target_project_id is
// 17. A column put in the middle shifts every index after it.
constexpr const char* kColumns =
    "id, scenario_id, project_id, proposed_project_name, proposed_project_budget, team_employee_ids, "
    "proposed_start_date, proposed_end_date, markdown_input, plan_json, status, notes, applied_project_id, "
    "error_message, created_at, updated_at, applied_at, target_project_id";

Draft read(const db::Row& r) {
  Draft d;
  d.id = r.get<std::int64_t>(0);
  d.scenario_id = r.get<std::int64_t>(1);
  d.project_id = r.get<std::optional<std::int64_t>>(2);
  d.proposed_project_name = r.get<std::optional<std::string>>(3);
  d.proposed_project_budget = r.get<std::optional<double>>(4);
  d.team_employee_ids = r.get<std::optional<std::string>>(5);
  d.proposed_start_date = r.get<std::optional<std::string>>(6);
  d.proposed_end_date = r.get<std::optional<std::string>>(7);
  // A null here or in status falls back to the same value as the column's default in the table
  // definition, so callers get plain strings.
  d.markdown_input = r.get<std::optional<std::string>>(8).value_or("");
  d.plan_json = r.get<std::optional<std::string>>(9);
  d.status = r.get<std::optional<std::string>>(10).value_or("draft");
  d.notes = r.get<std::optional<std::string>>(11);
  d.applied_project_id = r.get<std::optional<std::int64_t>>(12);
  d.error_message = r.get<std::optional<std::string>>(13);
  d.created_at = r.get<std::string>(14);
  d.updated_at = r.get<std::string>(15);
  d.applied_at = r.get<std::optional<std::string>>(16);
  d.target_project_id = r.get<std::optional<std::int64_t>>(17);
  return d;
}

std::string now() { return core::utc_timestamp(core::clock().now()); }

}  // namespace

std::optional<Draft> find(db::Session& s, std::int64_t id) {
  auto r = s.query_one(std::string("SELECT ") + kColumns + " FROM planning_drafts WHERE id = ?", id);
  if (!r) return std::nullopt;
  return read(*r);
}

std::vector<Draft> of_scenario(db::Session& s, std::int64_t scenario_id) {
  std::vector<Draft> out;
  // The most recently changed draft comes first; of two with the same update time, the higher id
  // wins.
  for (const auto& r : s.query(std::string("SELECT ") + kColumns +
                                   " FROM planning_drafts WHERE scenario_id = ? ORDER BY updated_at DESC, id DESC",
                               scenario_id))
    out.push_back(read(r));
  return out;
}

// Overwrites whatever timestamps the caller had set, giving both the same instant. The columns are
// those of kColumns without the id, and the bound values must follow the same order.
void insert(db::Session& s, Draft& row) {
  row.created_at = row.updated_at = now();
  s.exec(
      "INSERT INTO planning_drafts (scenario_id, project_id, proposed_project_name, proposed_project_budget, "
      "team_employee_ids, proposed_start_date, proposed_end_date, markdown_input, plan_json, status, notes, "
      "applied_project_id, error_message, created_at, updated_at, applied_at, target_project_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      row.scenario_id, row.project_id, row.proposed_project_name, row.proposed_project_budget, row.team_employee_ids,
      row.proposed_start_date, row.proposed_end_date, row.markdown_input, row.plan_json, row.status, row.notes,
      row.applied_project_id, row.error_message, row.created_at, row.updated_at, row.applied_at,
      row.target_project_id);
  // Has to come right after the insert, because another insert on this session would replace the
  // value.
  row.id = s.last_insert_id();
}

// The scenario, creation time and target project are not in the statement, so changing them in the
// row has no effect on the stored draft. The row's updated_at is set even when no stored draft has
// its id, and that case is not reported.
void update(db::Session& s, Draft& row) {
  row.updated_at = now();
  s.exec(
      "UPDATE planning_drafts SET project_id = ?, proposed_project_name = ?, proposed_project_budget = ?, "
      "team_employee_ids = ?, proposed_start_date = ?, proposed_end_date = ?, markdown_input = ?, plan_json = ?, "
      "status = ?, notes = ?, applied_project_id = ?, error_message = ?, updated_at = ?, applied_at = ? WHERE id = ?",
      row.project_id, row.proposed_project_name, row.proposed_project_budget, row.team_employee_ids,
      row.proposed_start_date, row.proposed_end_date, row.markdown_input, row.plan_json, row.status, row.notes,
      row.applied_project_id, row.error_message, row.updated_at, row.applied_at, row.id);
}

// The error is written each time, so passing none clears an earlier message. applied_at is left as
// it was; setting it takes a full update().
bool set_status(db::Session& s, std::int64_t id, std::string_view status, const std::optional<std::string>& error) {
  s.exec("UPDATE planning_drafts SET status = ?, error_message = ?, updated_at = ? WHERE id = ?", std::string(status),
         error, now(), id);
  // Counts the rows the update matched, so false means that no draft has this id. It must be read
  // before another statement runs on the session.
  return s.changes() > 0;
}

// An id that matches no draft deletes nothing and is not reported.
void remove(db::Session& s, std::int64_t id) { s.exec("DELETE FROM planning_drafts WHERE id = ?", id); }

}  // namespace planning_drafts
}  // namespace model
