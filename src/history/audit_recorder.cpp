// The audit recorder: one row per audited entity and flush window, written in the transaction of
// the change, with the actor of the operation.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/clock.h"
#include "core/log.h"
#include "db/change.h"
#include "db/registry.h"
#include "db/session.h"
#include "history/audit.h"
#include "history/audit_detail.h"
#include "history/detail.h"
#include "history/values.h"
#include "model/allocations.h"
#include "model/assignments.h"
#include "model/employee_absences.h"
#include "model/employees.h"
#include "model/epics.h"
#include "model/labels.h"
#include "model/plan_overrides.h"
#include "model/projects.h"
#include "model/scenarios.h"
#include "model/task_actuals.h"
#include "model/tasks.h"

namespace history {

namespace {

const core::log::Logger kLog("history.audit");

// Keys of settings whose value must not reach the log. The match is exact, so a new setting that
// holds a secret needs its key added here, or its value is logged as it is.
constexpr std::array<std::string_view, 3> kSensitiveSettings = {"anthropic_api_key", "openai_api_key",
                                                                "openrouter_api_key"};
constexpr const char* kRedacted = "<redacted>";

// A setting is recognised by its primary key, which is its name as text; a key that is not text
// does not match.
bool sensitive(const db::RowChange& r) {
  if (r.type_name() != "Setting") return false;
  const auto* key = r.pk.if_text();
  return key && std::find(kSensitiveSettings.begin(), kSensitiveSettings.end(), *key) != kSensitiveSettings.end();
}

// Columns kept out of the recorded changes. The snapshot does not ask this function, so it still
// shows them on create and delete.
bool left_out(const db::RowChange& r, const std::string& column) {
  return r.type_name() == "ProjectAllocation" && (column == "planned_pd" || column == "actual_pd");
}

// Lets recording be skipped quietly on a database that has no audit_log table, instead of failing
// on the insert.
bool audit_table_exists(db::Session& s) {
  return s.query_one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'audit_log'").has_value();
}

// Falls back to the table name when the table is not registered.
std::string member_type(const std::string& table) {
  auto def = db::find_table(table);
  return def ? def->type_name : table;
}

// Describes one side of an association as type, id and name. The name comes from the session's row
// image if it has one, otherwise from the table; if neither gives a text, the name is left out. A
// null id yields the type alone.
Json member(db::Session& s, const db::AssociationDelta& a, const db::Value& id) {
  Json m{{"type", member_type(a.member_table)}};
  if (id.is_null()) return m;
  m["id"] = db::to_json(id);
  std::optional<std::string> name;
  if (auto img = s.row_image(a.member_table, id)) {
    if (const db::Value* v = img->get("name"); v && v->if_text()) name = *v->if_text();
  }
  if (!name) {
    auto def = db::find_table(a.member_table);
    if (def && def->column("name")) {
      // Table and column names come from the registry and go into the SQL as text; the id is
      // bound.
      if (auto v = s.query_value("SELECT name FROM " + def->name + " WHERE " + def->primary_key + " = ?", id);
          v && v->if_text())
        name = *v->if_text();
    }
  }
  if (name) m["name"] = std::string(core::cut(*name, 100));
  return m;
}

// Builds one entry per relationship and drops empty sides. Attaching label 3 "Backend" gives
// {"labels": {"added": [{"type": "Label", "id": 3, "name": "Backend"}]}}.
Json associations(db::Session& s, const db::RowChange& r) {
  Json out = Json::object();
  for (const auto& a : r.associations) {
    Json d = Json::object();
    Json added = Json::array(), removed = Json::array();
    for (const auto& m : a.added) added.push_back(member(s, a, m));
    for (const auto& m : a.removed) removed.push_back(member(s, a, m));
    if (!added.empty()) d["added"] = added;
    if (!removed.empty()) d["removed"] = removed;
    if (!d.empty()) out[a.relationship] = d;
  }
  return out;
}

// Maps a column to its [before, after] pair, with collection changes under "_associations". An
// empty object means there is nothing to show, and record then leaves changes_json NULL.
Json changes_of(db::Session& s, const db::RowChange& r, bool redact) {
  Json out = Json::object();
  for (const auto& c : r.changes) {
    if (left_out(r, c.column)) continue;
    // The values of a deleted row are in its snapshot, so the columns are not repeated here; its
    // association changes are still collected below.
    if (r.kind == db::ChangeKind::Deleted) continue;
    // A column that starts out null says nothing about a new row.
    if (r.kind == db::ChangeKind::New && c.after.is_null()) continue;
    const db::ColumnDef* col = r.table->column(c.column);
    if (!col) continue;
    if (redact && c.column == "value") {
      // Both sides are masked, so the entry shows that the value was touched without telling
      // whether there was one before.
      out[c.column] = Json::array({kRedacted, kRedacted});
      continue;
    }
    out[c.column] = Json::array({json_form(*col, c.before), json_form(*col, c.after)});
  }
  Json assoc = associations(s, r);
  if (!assoc.empty()) out["_associations"] = assoc;
  return out;
}

// Takes the old image for a delete and the new one otherwise; an empty image gives no snapshot.
std::optional<std::string> snapshot_of(const db::RowChange& r, bool redact) {
  const auto& img = r.kind == db::ChangeKind::Deleted ? r.old_row : r.new_row;
  if (img.empty()) return std::nullopt;
  Json out = Json::object();
  // Images are positional: value i belongs to column i of the table definition. The second bound
  // covers an image shorter than the definition.
  for (std::size_t i = 0; i < r.table->columns.size() && i < img.size(); ++i) {
    const auto& col = r.table->columns[i];
    out[col.name] = redact && col.name == "value" ? Json(kRedacted) : json_form(col, img[i]);
  }
  // The cut can fall inside the JSON. The reading side then shows the raw text, because it no
  // longer parses.
  return std::string(core::cut(out.dump(), 4000));
}

// An absent text is stored as NULL, not as an empty string. The ellipsis variant is used for
// prose, where a reader should notice the cut.
db::Value opt_text(const std::optional<std::string>& v, std::size_t n, bool ellipsis = false) {
  if (!v) return db::Value();
  return db::Value(ellipsis ? core::cut_ellipsis(*v, n) : std::string(core::cut(*v, n)));
}

db::Value opt_int(const std::optional<std::int64_t>& v) { return v ? db::Value(*v) : db::Value(); }

struct AuditRow {
  std::string entity_type;
  db::Value entity_id;
  std::string action;
  std::string summary;
  std::optional<std::string> changes;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::string> snapshot;
};

// The column order here is the order in which append_params pushes its values; change both
// together, and kColumns with them.
constexpr const char* kInsertHead =
    "INSERT INTO audit_log (created_at, entity_type, entity_id, action, summary, changes_json, actor_kind, "
    "chat_session_id, chat_message_id, tool_name, tool_use_id, user_prompt, reasoning, destructive_op_id, "
    "request_id, scenario_id, entity_snapshot_json) VALUES ";
// Placeholders per row. It must equal the number of columns named above and of values pushed by
// append_params, or the statement and its parameters no longer match.
constexpr std::size_t kColumns = 17;
// Rows per statement: a cascade writes thousands of rows, and one statement per row would cost
// more than the rows themselves. 17 × 32 parameters stay far below SQLite's limit.
constexpr std::size_t kBatch = 32;

// Appends the 17 values of one row and applies the length limits. The actor fields are the same
// for the whole flush; the rest comes from the row.
void append_params(std::vector<db::Value>& out, const std::string& at, const core::ActorContext& actor,
                   const AuditRow& row) {
  out.emplace_back(at);
  out.emplace_back(std::string(core::cut(row.entity_type, 40)));
  out.push_back(row.entity_id);
  out.emplace_back(row.action);
  out.emplace_back(core::cut_ellipsis(row.summary, 300));
  out.push_back(row.changes ? db::Value(std::string(core::cut(*row.changes, 8000))) : db::Value());
  out.emplace_back(std::string(core::cut(actor.actor_kind, 20)));
  out.push_back(actor.chat_session_id ? db::Value(*actor.chat_session_id) : db::Value());
  out.push_back(opt_int(actor.chat_message_id));
  out.push_back(opt_text(actor.tool_name, 60));
  out.push_back(opt_text(actor.tool_use_id, 100));
  out.push_back(opt_text(actor.user_prompt, 1000, true));
  out.push_back(opt_text(actor.reasoning, 2000, true));
  out.push_back(opt_int(actor.destructive_op_id));
  out.push_back(opt_text(actor.request_id, 36));
  out.push_back(opt_int(row.scenario_id));
  out.push_back(opt_text(row.snapshot, 4000));
}

// Repeats the placeholder group once per row: two rows give two groups, 34 parameters in total.
std::string insert_sql(std::size_t rows) {
  std::string sql = kInsertHead;
  std::string one = "(?";
  for (std::size_t i = 1; i < kColumns; ++i) one += ", ?";
  one += ")";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) sql += ", ";
    sql += one;
  }
  return sql;
}

// Writes the rows in order, many per statement.
void insert_rows(db::Session& s, const std::string& at, const core::ActorContext& actor,
                 const std::vector<AuditRow>& rows) {
  // Built once and reused, since a full batch has the same text each time; a shorter last batch
  // gets its own statement.
  static const std::string full = insert_sql(kBatch);
  std::vector<db::Value> params;
  params.reserve(kColumns * std::min(rows.size(), kBatch));
  for (std::size_t from = 0; from < rows.size(); from += kBatch) {
    // 70 rows go out as 32, 32 and 6.
    std::size_t n = std::min(kBatch, rows.size() - from);
    params.clear();
    for (std::size_t i = from; i < from + n; ++i) append_params(params, at, actor, rows[i]);
    s.exec_values(n == kBatch ? full : insert_sql(n), params);
  }
}

void insert_row(db::Session& s, const std::string& at, const core::ActorContext& actor, const AuditRow& row) {
  insert_rows(s, at, actor, std::vector<AuditRow>{row});
}

// Turns a change set into audit rows: it works out changes, summary, snapshot and scenario per
// audited row, then inserts the lot at the end. An exception in the loop therefore leaves no row
// of this change set written. Callers must catch, as nothing is caught here.
void record(db::Session& s, const db::ChangeSet& cs) {
    // Spares flushes without audited tables the lookup in sqlite_master.
    if (std::none_of(cs.rows.begin(), cs.rows.end(), [](const auto& r) { return r.table->audited; })) return;
    if (!audit_table_exists(s)) return;
    const core::ActorContext& actor = core::current_actor();
    // One timestamp serves the whole flush, so its rows tie on created_at and readers need the id
    // to order them.
    const std::string at = core::utc_timestamp(core::clock().now());
    core::UndoGroup* group = core::current_undo_group();
    detail::ParentCache local;
    // Inside an undo group that has state, the parent cache is the group's and outlives this
    // flush; otherwise a local one lasts for this call.
    detail::ParentCache& parents = group && group->state ? group->state->data.parents : local;
    std::vector<AuditRow> rows;
    for (const auto& r : cs.rows) {
      if (!r.table->audited) continue;
      // The local cache is filled as the loop goes, before the row's own scenario is resolved. The
      // group's cache is not fed here.
      if (&parents == &local) local.remember(r);
      const bool redact = sensitive(r);
      AuditRow row;
      row.entity_type = r.type_name();
      // A key that is not an integer, such as a setting's name, leaves entity_id NULL.
      row.entity_id = r.pk.if_int() ? r.pk : db::Value();
      row.action = r.kind == db::ChangeKind::New ? "create" : r.kind == db::ChangeKind::Deleted ? "delete" : "update";
      Json changes = changes_of(s, r, redact);
      // Skips a modification only when the change set itself lists nothing. An update whose
      // columns were all left out by left_out still gets a row, just without changes.
      if (r.kind == db::ChangeKind::Modified && changes.empty() && r.changes.empty() && r.associations.empty()) continue;
      row.summary = detail::audit_summary(s, r, row.action, changes, redact);
      if (!changes.empty()) row.changes = changes.dump();
      // An update is described by its before and after pairs, so snapshots are kept for creates
      // and deletes.
      if (r.kind != db::ChangeKind::Modified) row.snapshot = snapshot_of(r, redact);
      // The scenario is taken from the first source that has one: the row's own column, the actor,
      // the parents, and for a scenario row its own id.
      row.scenario_id = r.table->column("scenario_id") ? detail::as_int(r.current("scenario_id")) : std::nullopt;
      if (!row.scenario_id) row.scenario_id = actor.scenario_id;
      // Rows without a scenario column (tasks, epics, allocations, notes) are found by scenario too.
      if (!row.scenario_id) row.scenario_id = detail::resolve_scenario(s, r, parents);
      // Comes last, so a scenario named by the actor takes precedence over the row's own id.
      if (!row.scenario_id && r.type_name() == "Scenario") row.scenario_id = detail::as_int(&r.pk);
      rows.push_back(std::move(row));
    }
    insert_rows(s, at, actor, rows);
}

// Shields the change from its recording: an exception is logged and swallowed, so the flush goes
// on without audit rows.
class AuditRecorder final : public db::Recorder {
 public:
  void on_flush(db::Session& s, const db::ChangeSet& cs) override {
    try {
      record(s, cs);
    } catch (const std::exception& e) {
      kLog.exception("audit recorder failed in before_flush — change still committed", e);
    }
  }
};

std::vector<std::int64_t> absence_ids(db::Session& s, std::int64_t scenario_id) {
  return model::employee_absences::ids_in_scenario(s, scenario_id);
}
std::vector<std::int64_t> label_ids(db::Session& s, std::int64_t scenario_id) {
  return model::labels::ids_in_scenario(s, scenario_id);
}

// What a scenario's deletion takes along, per audited type: (type, table, the ids in id order).
struct Cascaded {
  const char* type;
  const char* table;
  std::vector<std::int64_t> (*ids)(db::Session&, std::int64_t scenario_id);
};
// The coarse rows are written in this order, after the scenario's own row. The type is what the
// log shows; the table is used to look up whether it is audited. A new kind of scenario content
// goes unrecorded on deletion until it is listed here.
constexpr Cascaded kScenarioContents[] = {
    {"Project", "projects", model::projects::ids_in_scenario},
    {"Epic", "epics", model::epics::ids_in_scenario},
    {"Task", "tasks", model::tasks::ids_in_scenario},
    {"Assignment", "assignments", model::assignments::ids_in_scenario},
    {"TaskPlanOverride", "task_plan_overrides", model::plan_overrides::ids_in_scenario},
    {"TaskActual", "task_actuals", model::task_actuals::ids_in_scenario},
    {"ProjectAllocation", "project_allocations", model::allocations::ids_in_scenario},
    {"Employee", "employees", model::employees::ids_in_scenario},
    {"EmployeeAbsence", "employee_absences", absence_ids},
    {"Label", "labels", label_ids},
};

}  // namespace

// Builds by hand the change set a tracked delete would have produced and sends it through record,
// then adds a coarse row per content type. It reads the scenario and the ids of its contents, so
// it depends on them still being there.
void record_scenario_deletion(db::Session& s, std::int64_t scenario_id) {
  try {
    if (!audit_table_exists(s)) return;
    auto def = db::find_table("scenarios");
    if (!def) return;
    std::string cols;
    // Selecting the columns in definition order makes position i of the result match column i,
    // which the loops below and snapshot_of rely on.
    for (const auto& c : def->columns) cols += (cols.empty() ? "" : ", ") + c.name;
    auto row = model::scenarios::stored_values(s, scenario_id, cols);
    if (!row) return;
    std::string name;
    db::ChangeSet cs;
    db::RowChange r;
    r.table = def;
    r.kind = db::ChangeKind::Deleted;
    r.pk = db::Value(scenario_id);
    r.old_row = *row;
    for (std::size_t i = 0; i < def->columns.size(); ++i)
      if (def->columns[i].name == "name" && !(*row)[i].is_null()) name = (*row)[i].as_text();
    // The after side stays null. changes_of skips these entries for a deleted row; the values
    // reach the log through old_row and the snapshot.
    for (std::size_t i = 0; i < def->columns.size(); ++i) r.changes.push_back({def->columns[i].name, r.old_row[i], {}});
    cs.rows.push_back(std::move(r));
    record(s, cs);
    for (const auto& c : kScenarioContents) {
      auto t = db::find_table(c.table);
      if (!t || !t->audited) continue;
      auto ids = c.ids(s, scenario_id);
      std::string type = c.type;
      // A type with no rows has a count of 0 and writes nothing.
      record_bulk_write(s, type, "delete", static_cast<std::int64_t>(ids.size()),
                        "Deleted " + std::to_string(ids.size()) + " " + type + " rows with scenario \"" + name + "\".",
                        scenario_id, ids, "scenario_delete");
    }
  } catch (const std::exception& e) {
    kLog.exception("recording a scenario deletion failed — the deletion still stands", e);
  }
}

// The same instance is handed out on each call.
std::shared_ptr<db::Recorder> audit_recorder() {
  static const std::shared_ptr<db::Recorder> r = std::make_shared<AuditRecorder>();
  return r;
}

void register_audit_recorder() { db::register_recorder(audit_recorder()); }

// Stores the count, the optional scope and the ids under "_bulk" in changes_json. The row names no
// single entity and has no snapshot, so entity_id and the snapshot stay NULL.
void record_bulk_write(db::Session& s, std::string_view entity_type, std::string_view action, std::int64_t count,
                       std::string_view summary, std::optional<std::int64_t> scenario_id,
                       const std::vector<std::int64_t>& entity_ids, std::optional<std::string> scope) {
  if (count <= 0) return;
  try {
    const core::ActorContext& actor = core::current_actor();
    Json bulk{{"matched", count}};
    if (scope) bulk["scope"] = *scope;
    if (!entity_ids.empty()) {
      Json ids = Json::array();
      // At most 50 ids are listed: for 120 ids the row holds the first 50, ids_truncated is true,
      // and "matched" still carries the full count.
      for (std::size_t i = 0; i < entity_ids.size() && i < 50; ++i) ids.push_back(entity_ids[i]);
      bulk["ids"] = ids;
      if (entity_ids.size() > 50) bulk["ids_truncated"] = true;
    }
    AuditRow row;
    row.entity_type = std::string(entity_type);
    row.action = std::string(action);
    row.summary = std::string(summary);
    row.changes = Json{{"_bulk", bulk}}.dump();
    // A scenario passed by the caller wins over the actor's.
    row.scenario_id = scenario_id ? scenario_id : actor.scenario_id;
    insert_row(s, core::utc_timestamp(core::clock().now()), actor, row);
  } catch (const std::exception& e) {
    kLog.exception("record_bulk_write failed — the bulk statement still stands", e);
  }
}

}  // namespace history
