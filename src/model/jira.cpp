/*
 * Registers the four issue tracker tables and runs the SQL on them. A project has at most one
 * config, which owns an ordered list of filters; issue links and sync runs hang on the project
 * instead, so they outlive a deleted config. Rows become structs through readers that go by column
 * position, and inserts write the new id back into the struct passed in. Settings and sync results
 * share the config row but are written by separate functions, so that saving one leaves the other
 * alone.
 */
#include "model/jira.h"

#include <utility>

#include "db/migrations.h"
#include "db/registry.h"
#include "db/session.h"

namespace model {

// Each table is built in its own block, so every TableDef starts from defaults and nothing carries
// over from one that was moved away.
void register_jira_tables() {
  {
    db::TableDef t;
    t.name = "jira_configs";
    t.type_name = "JiraConfig";
    // The unique project_id is what lets config_of_project expect a single row; a second insert
    // for the same project fails. The last_sync columns are nullable because a new config has not
    // synced yet.
    t.ddl =
        "CREATE TABLE jira_configs (\n"
        "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  project_id INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,\n"
        "  deployment_type VARCHAR(20) NOT NULL DEFAULT 'datacenter',\n"
        "  base_url VARCHAR(500) NOT NULL,\n"
        "  pat VARCHAR(500) NOT NULL DEFAULT '',\n"
        "  cloud_email VARCHAR(500),\n"
        "  jql TEXT,\n"
        "  sync_interval VARCHAR(10) NOT NULL DEFAULT 'off',\n"
        "  tempo_enabled BOOLEAN NOT NULL DEFAULT 1,\n"
        "  tempo_pat VARCHAR(500),\n"
        "  api_version VARCHAR(3),\n"
        "  last_sync_at DATETIME,\n"
        "  last_sync_summary VARCHAR(500),\n"
        "  last_sync_error VARCHAR(500),\n"
        "  last_sync_warning VARCHAR(500),\n"
        "  created_at DATETIME NOT NULL,\n"
        "  updated_at DATETIME NOT NULL,\n"
        "  CONSTRAINT uq_jira_configs_project_id UNIQUE (project_id)\n"
        ")";
    t.index_ddl = {"CREATE INDEX IF NOT EXISTS ix_jira_configs_project_id ON jira_configs (project_id)"};
    // Bindings and their status are kept outside the undo history: an import is not undoable.
    t.undo = db::UndoClass::Ignored;
    t.audited = false;
    db::register_table(std::move(t));
  }
  {
    db::TableDef t;
    t.name = "jira_filters";
    t.type_name = "JiraFilter";
    // project_id repeats what the config already implies, and no constraint checks that the two
    // agree, so the caller of insert_filter must pass the project of that config.
    t.ddl =
        "CREATE TABLE jira_filters (\n"
        "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  config_id INTEGER NOT NULL REFERENCES jira_configs (id) ON DELETE CASCADE,\n"
        "  project_id INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,\n"
        "  label VARCHAR(100),\n"
        "  jql TEXT NOT NULL,\n"
        "  enabled BOOLEAN NOT NULL DEFAULT 1,\n"
        "  filter_order INTEGER NOT NULL DEFAULT 1\n"
        ")";
    t.index_ddl = {"CREATE INDEX IF NOT EXISTS ix_jira_filters_config_id ON jira_filters (config_id)",
                   "CREATE INDEX IF NOT EXISTS ix_jira_filters_project_id ON jira_filters (project_id)"};
    t.undo = db::UndoClass::Ignored;
    t.audited = false;
    db::register_table(std::move(t));
  }
  {
    db::TableDef t;
    t.name = "jira_issue_map";
    t.type_name = "JiraIssueMap";
    // The same key may be linked in two projects but only once within one. entity_id has no
    // foreign key, as entity_kind decides what it refers to; deleting the entity therefore leaves
    // its link until delete_link or delete_links_of_project removes it.
    t.ddl =
        "CREATE TABLE jira_issue_map (\n"
        "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  project_id INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,\n"
        "  jira_key VARCHAR(50) NOT NULL,\n"
        "  entity_kind VARCHAR(10) NOT NULL,\n"
        "  entity_id INTEGER NOT NULL,\n"
        "  CONSTRAINT uq_jira_issue_map_proj_key UNIQUE (project_id, jira_key)\n"
        ")";
    t.index_ddl = {"CREATE INDEX IF NOT EXISTS ix_jira_issue_map_project_id ON jira_issue_map (project_id)"};
    t.undo = db::UndoClass::Ignored;
    t.audited = false;
    db::register_table(std::move(t));
  }
  {
    db::TableDef t;
    t.name = "jira_sync_runs";
    t.type_name = "JiraSyncRun";
    // AUTOINCREMENT never reuses an id, so a higher id means a later insert. Both the trimming in
    // insert_run and the order in runs_of_project rely on that.
    t.ddl =
        "CREATE TABLE jira_sync_runs (\n"
        "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  project_id INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,\n"
        "  trigger VARCHAR(10) NOT NULL,\n"
        "  started_at DATETIME NOT NULL,\n"
        "  finished_at DATETIME NOT NULL,\n"
        "  summary VARCHAR(500),\n"
        "  error VARCHAR(500),\n"
        "  warning VARCHAR(500),\n"
        "  log TEXT NOT NULL DEFAULT ''\n"
        ")";
    t.index_ddl = {"CREATE INDEX IF NOT EXISTS ix_jira_sync_runs_project_id ON jira_sync_runs (project_id)"};
    t.undo = db::UndoClass::Ignored;
    t.audited = false;
    db::register_table(std::move(t));
  }
}

namespace jira {

namespace {

// Shared by all config queries and read by position in read_config, so both change together. The
// table's jql column is left out, and Config has no field for it.
constexpr const char* kConfigColumns =
    "id, project_id, deployment_type, base_url, pat, cloud_email, sync_interval, tempo_enabled, tempo_pat, "
    "api_version, last_sync_at, last_sync_summary, last_sync_error, last_sync_warning, created_at, updated_at";

// NULL in a column with a default falls back to the same value as in the table definition, for
// example "off" for the interval. Columns where absence has a meaning stay optional, so that a
// missing tempo_pat differs from an empty one.
Config read_config(const db::Row& r) {
  Config c;
  c.id = r.get<std::int64_t>(0);
  c.project_id = r.get<std::int64_t>(1);
  c.deployment_type = r.get<std::optional<std::string>>(2).value_or("datacenter");
  c.base_url = r.get<std::optional<std::string>>(3).value_or("");
  c.pat = r.get<std::optional<std::string>>(4).value_or("");
  c.cloud_email = r.get<std::optional<std::string>>(5);
  c.sync_interval = r.get<std::optional<std::string>>(6).value_or("off");
  // Booleans are stored as integers: 0 is false, any other number is true, and NULL counts as true
  // like the column default.
  c.tempo_enabled = r.get<std::optional<std::int64_t>>(7).value_or(1) != 0;
  c.tempo_pat = r.get<std::optional<std::string>>(8);
  c.api_version = r.get<std::optional<std::string>>(9);
  c.last_sync_at = r.get<std::optional<std::string>>(10);
  c.last_sync_summary = r.get<std::optional<std::string>>(11);
  c.last_sync_error = r.get<std::optional<std::string>>(12);
  c.last_sync_warning = r.get<std::optional<std::string>>(13);
  c.created_at = r.get<std::optional<std::string>>(14).value_or("");
  c.updated_at = r.get<std::optional<std::string>>(15).value_or("");
  return c;
}

constexpr const char* kFilterColumns = "id, config_id, project_id, label, jql, enabled, filter_order";

// The indexes follow kFilterColumns. A NULL enabled reads as true and a NULL filter_order as 1,
// while a missing label stays distinct from an empty one.
Filter read_filter(const db::Row& r) {
  Filter f;
  f.id = r.get<std::int64_t>(0);
  f.config_id = r.get<std::int64_t>(1);
  f.project_id = r.get<std::int64_t>(2);
  f.label = r.get<std::optional<std::string>>(3);
  f.jql = r.get<std::optional<std::string>>(4).value_or("");
  f.enabled = r.get<std::optional<std::int64_t>>(5).value_or(1) != 0;
  f.filter_order = r.get<std::optional<std::int64_t>>(6).value_or(1);
  return f;
}

}  // namespace

std::optional<Config> config_of_project(db::Session& s, std::int64_t project_id) {
  auto r = s.query_one(std::string("SELECT ") + kConfigColumns + " FROM jira_configs WHERE project_id = ?", project_id);
  if (!r) return std::nullopt;
  return read_config(*r);
}

// A config with the interval 'off' is skipped here but still returned by all_configs and
// config_of_project.
std::vector<Config> scheduled_configs(db::Session& s) {
  std::vector<Config> out;
  for (const auto& r : s.query(std::string("SELECT ") + kConfigColumns +
                               " FROM jira_configs WHERE sync_interval != 'off' ORDER BY project_id"))
    out.push_back(read_config(r));
  return out;
}

std::vector<Config> all_configs(db::Session& s) {
  std::vector<Config> out;
  for (const auto& r : s.query(std::string("SELECT ") + kConfigColumns + " FROM jira_configs ORDER BY project_id"))
    out.push_back(read_config(r));
  return out;
}

// jql is written as NULL, since the queries live in jira_filters. The last_sync columns are not
// named and so stay NULL until set_sync_status runs. The two timestamps have no default in the
// table and must be filled in by the caller.
void insert_config(db::Session& s, Config& c) {
  s.exec(
      "INSERT INTO jira_configs (project_id, deployment_type, base_url, pat, cloud_email, jql, sync_interval, "
      "tempo_enabled, tempo_pat, api_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, ?, ?)",
      c.project_id, c.deployment_type, c.base_url, c.pat, c.cloud_email, c.sync_interval,
      static_cast<std::int64_t>(c.tempo_enabled), c.tempo_pat, c.api_version, c.created_at, c.updated_at);
  c.id = s.last_insert_id();
}

// The last_sync fields of the struct are ignored, so saving a Config that was read before a sync
// does not overwrite the result of that sync. The caller sets updated_at beforehand.
void update_config(db::Session& s, const Config& c) {
  s.exec(
      "UPDATE jira_configs SET deployment_type = ?, base_url = ?, pat = ?, cloud_email = ?, sync_interval = ?, "
      "tempo_enabled = ?, tempo_pat = ?, api_version = ?, updated_at = ? WHERE id = ?",
      c.deployment_type, c.base_url, c.pat, c.cloud_email, c.sync_interval, static_cast<std::int64_t>(c.tempo_enabled),
      c.tempo_pat, c.api_version, c.updated_at, c.id);
}

// All four columns are replaced together: a run without an error clears the error of the previous
// one instead of leaving it beside a new summary. updated_at is not touched, so it keeps marking
// the last change of the settings.
void set_sync_status(db::Session& s, std::int64_t config_id, const std::string& at,
                     const std::optional<std::string>& summary, const std::optional<std::string>& error,
                     const std::optional<std::string>& warning) {
  s.exec(
      "UPDATE jira_configs SET last_sync_at = ?, last_sync_summary = ?, last_sync_error = ?, last_sync_warning = ? "
      "WHERE id = ?",
      at, summary, error, warning, config_id);
}

void delete_config(db::Session& s, std::int64_t config_id) {
  // Filters go before the config they reference. SQLite applies ON DELETE CASCADE only when
  // foreign keys are switched on for the connection, and the explicit delete works either way.
  s.exec("DELETE FROM jira_filters WHERE config_id = ?", config_id);
  s.exec("DELETE FROM jira_configs WHERE id = ?", config_id);
}

// Nothing makes filter_order unique within a config, so id decides between equal positions and
// keeps the order stable.
std::vector<Filter> filters_of(db::Session& s, std::int64_t config_id) {
  std::vector<Filter> out;
  for (const auto& r : s.query(std::string("SELECT ") + kFilterColumns +
                                   " FROM jira_filters WHERE config_id = ? ORDER BY filter_order, id",
                               config_id))
    out.push_back(read_filter(r));
  return out;
}

std::optional<Filter> find_filter(db::Session& s, std::int64_t id) {
  auto r = s.query_one(std::string("SELECT ") + kFilterColumns + " FROM jira_filters WHERE id = ?", id);
  if (!r) return std::nullopt;
  return read_filter(*r);
}

// Gives the position after the highest one in use and does not fill gaps: with orders 1, 2 and 5
// the result is 6. A config without filters starts at 1. Nothing is reserved, so two calls without
// an insert between them return the same number.
std::int64_t next_filter_order(db::Session& s, std::int64_t config_id) {
  auto v = s.query_value("SELECT filter_order FROM jira_filters WHERE config_id = ? ORDER BY filter_order DESC, id DESC "
                         "LIMIT 1",
                         config_id);
  if (!v || v->is_null()) return 1;
  return v->as_int() + 1;
}

void insert_filter(db::Session& s, Filter& f) {
  s.exec("INSERT INTO jira_filters (config_id, project_id, label, jql, enabled, filter_order) VALUES (?, ?, ?, ?, ?, ?)",
         f.config_id, f.project_id, f.label, f.jql, static_cast<std::int64_t>(f.enabled), f.filter_order);
  f.id = s.last_insert_id();
}

// config_id and project_id are not written, so a filter cannot be moved to another config this
// way.
void update_filter(db::Session& s, const Filter& f) {
  s.exec("UPDATE jira_filters SET label = ?, jql = ?, enabled = ?, filter_order = ? WHERE id = ?", f.label, f.jql,
         static_cast<std::int64_t>(f.enabled), f.filter_order, f.id);
}

void delete_filter(db::Session& s, std::int64_t id) { s.exec("DELETE FROM jira_filters WHERE id = ?", id); }

std::vector<Link> links_of_project(db::Session& s, std::int64_t project_id) {
  std::vector<Link> out;
  for (const auto& r : s.query("SELECT id, jira_key, entity_kind, entity_id FROM jira_issue_map WHERE project_id = ? "
                               "ORDER BY id",
                               project_id)) {
    out.push_back(Link{r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<std::int64_t>(3)});
  }
  return out;
}

// Plain insert: a key already linked in the project violates the unique constraint, so a link that
// should point elsewhere is deleted first.
void insert_link(db::Session& s, std::int64_t project_id, std::string_view key, std::string_view kind,
                 std::int64_t entity_id) {
  s.exec("INSERT INTO jira_issue_map (project_id, jira_key, entity_kind, entity_id) VALUES (?, ?, ?, ?)", project_id,
         std::string(key), std::string(kind), entity_id);
}

void delete_link(db::Session& s, std::int64_t link_id) { s.exec("DELETE FROM jira_issue_map WHERE id = ?", link_id); }

// When both ids are given, only the project counts and the scenario is ignored. With neither, the
// tasks of all projects are returned.
std::map<std::int64_t, std::string> task_keys(db::Session& s, std::optional<std::int64_t> scenario_id,
                                              std::optional<std::int64_t> project_id) {
  std::map<std::int64_t, std::string> out;
  // A database set up without the tracker tables (a bare schema) has nothing imported.
  if (!db::table_exists(s, "jira_issue_map")) return out;
  // The kind check matters because epics and tasks may share the same numeric id, and the map is
  // keyed by that id alone. Rows with the key '__no_epic__' are left out even if their kind is
  // 'task'.
  const std::string base = "SELECT m.entity_id, m.jira_key FROM jira_issue_map m WHERE m.entity_kind = 'task' AND m.jira_key != '__no_epic__'";
  std::vector<db::Row> rows;
  if (project_id) rows = s.query(base + " AND m.project_id = ?", *project_id);
  else if (scenario_id) rows = s.query(base + " AND m.project_id IN (SELECT id FROM projects WHERE scenario_id = ?)", *scenario_id);
  else rows = s.query(base);
  // emplace keeps the first key seen for a task id and drops later ones.
  for (const auto& r : rows) out.emplace(r.get<std::int64_t>(0), r.get<std::string>(1));
  return out;
}

void delete_links_of_project(db::Session& s, std::int64_t project_id) {
  s.exec("DELETE FROM jira_issue_map WHERE project_id = ?", project_id);
}

}  // namespace jira
namespace jira {

// Stores the run, then trims the history of its project to the newest rows. With keep at 20 and 20
// runs stored, the new run is the 21st and the one with the lowest id goes.
void insert_run(db::Session& s, Run& r, int keep) {
  s.exec("INSERT INTO jira_sync_runs (project_id, trigger, started_at, finished_at, summary, error, warning, log) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
         r.project_id, r.trigger, r.started_at, r.finished_at, r.summary, r.error, r.warning, r.log);
  r.id = s.last_insert_id();
  // Runs after the insert so that the new row counts towards the limit. The project id is bound
  // twice: the inner one picks the rows to keep, the outer one protects the runs of other
  // projects, whose ids are not in that list. A keep of 0 would delete the new run too, and SQLite
  // treats a negative LIMIT as no limit.
  s.exec("DELETE FROM jira_sync_runs WHERE project_id = ? AND id NOT IN (SELECT id FROM jira_sync_runs WHERE "
         "project_id = ? ORDER BY id DESC LIMIT ?)",
         r.project_id, r.project_id, keep);
}

// Ordered by id and not by started_at, which matches the order insert_run trims by. An absent
// summary, error or warning stays empty in the result, while a NULL log becomes an empty string.
std::vector<Run> runs_of_project(db::Session& s, std::int64_t project_id, int limit) {
  std::vector<Run> out;
  for (const auto& row : s.query("SELECT id, project_id, trigger, started_at, finished_at, summary, error, warning, log "
                                 "FROM jira_sync_runs WHERE project_id = ? ORDER BY id DESC LIMIT ?",
                                 project_id, limit)) {
    Run r;
    r.id = row.get<std::int64_t>(0);
    r.project_id = row.get<std::int64_t>(1);
    r.trigger = row.get<std::string>(2);
    r.started_at = row.get<std::string>(3);
    r.finished_at = row.get<std::string>(4);
    r.summary = row.get<std::optional<std::string>>(5);
    r.error = row.get<std::optional<std::string>>(6);
    r.warning = row.get<std::optional<std::string>>(7);
    r.log = row.get<std::optional<std::string>>(8).value_or("");
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace jira
}  // namespace model
