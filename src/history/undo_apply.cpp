// The undo applier: fingerprints first, then five phases in an order the foreign keys allow,
// inside an undo scope so that the recorder captures the redo operations from the real effect.
#include "history/undo_apply.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/json.h"
#include "core/error.h"
#include "core/log.h"
#include "db/registry.h"
#include "db/session.h"
#include "history/audit.h"
#include "history/detail.h"
#include "history/undo.h"
#include "history/values.h"

namespace history {

namespace {

// Takes one stored entry of a scenario's undo stack and writes its operations back to the
// database, in either direction. The head row is chosen by state and id, its JSON list is parsed
// into Op values, then every fingerprint is checked before run_phases makes the first write. A
// list holding a single document operation branches off to apply_document_step. Writes run inside
// an actor scope and an undo group, so the recorder can build the opposite operations and flip the
// entry's state. Failures roll back, then mark the entry in a commit of their own; busy errors
// pass through unmarked.
const core::log::Logger kLog("history.undo");

using Kind = UndoRefusal::Kind;
using TablePtr = std::shared_ptr<const db::TableDef>;

// Code after a call relies on this not returning, for instance where a null pointer was just ruled
// out. In apply the thrown refusal becomes the mark reason "conflict".
[[noreturn]] void conflict(std::string text) { throw UndoRefusal(Kind::Conflict, std::move(text)); }

// Wraps the name without touching quotes inside it, so callers must pass names that are known to
// the registry.
std::string ident(std::string_view name) { return "\"" + std::string(name) + "\""; }

// start_date first and end_date last, the rest in recorded order: the date rule looks at each
// assignment as it happens.
std::vector<std::string> column_order(const Json& obj) {
  // Example: the keys end_date, name, start_date come out as start_date, name, end_date. A date
  // column missing from the object is not added.
  std::vector<std::string> out;
  if (obj.contains("start_date")) out.push_back("start_date");
  for (const auto& [k, v] : obj.items()) {
    if (k != "start_date" && k != "end_date") out.push_back(k);
  }
  if (obj.contains("end_date")) out.push_back("end_date");
  return out;
}

// One parsed operation. The json pointer refers into the array that apply holds, so that array
// must outlive the Op and stay unchanged; link is likewise borrowed from a registry table.
struct Op {
  std::string op;
  std::string t;
  TablePtr table;
  std::int64_t id = 0;
  const Json* json = nullptr;
  const db::TableDef* link = nullptr;  // assoc only
};

// Matches owner table and relationship together, because two owners may use the same relationship
// name. Null means no such link, which parse_op turns into a conflict.
const db::TableDef* link_table(const db::TableDef& owner, std::string_view rel) {
  for (const auto& t : db::all_tables()) {
    if (t->association && t->association->owner_table == owner.name && t->association->relationship == rel)
      return t.get();
  }
  return nullptr;
}

// Every column the entry names must be a registered column of its table: the entry text reaches
// SQL only through names found in the registry.
void check_columns(const Op& o, const Json& obj) {
  // A missing "row", "set" or "was" arrives here as null through the callers' default value, so
  // absence is refused as malformed too.
  if (!obj.is_object()) conflict("Malformed " + o.t + " operation in recorded entry");
  for (const auto& [k, v] : obj.items()) {
    if (!o.table->column(k)) conflict("Unknown column '" + k + "' on " + o.t + " in recorded operation");
  }
}

// Checks the shape only and reads nothing from the database. The later steps index "row", "set",
// "was" and "rel" without testing for them, so each key they use must be proved present here.
Op parse_op(const Json& j) {
  Op o;
  o.json = &j;
  if (!j.is_object() || !j.contains("t") || !j["t"].is_string()) conflict("Unknown entity type '' in recorded operation");
  o.t = j["t"].get<std::string>();
  o.table = detail::operation_table(o.t);
  if (!o.table) conflict("Unknown entity type '" + o.t + "' in recorded operation");
  o.op = j.value("op", std::string());
  if (o.op == "insert") {
    check_columns(o, j.value("row", Json()));
    // An insert has no "id" of its own; the key comes out of the recorded row. Without it the row
    // could not return under its old id, which other operations of the entry may refer to.
    const Json& pk = j["row"].contains(o.table->primary_key) ? j["row"][o.table->primary_key] : Json();
    if (!pk.is_number_integer()) conflict("Malformed " + o.t + " operation in recorded entry");
    o.id = pk.get<std::int64_t>();
    return o;
  }
  if (!j.contains("id") || !j["id"].is_number_integer()) conflict("Malformed " + o.t + " operation in recorded entry");
  o.id = j["id"].get<std::int64_t>();
  if (o.op == "update") {
    // Both sides are needed: "set" holds the values to write, "was" the values the row must still
    // have.
    check_columns(o, j.value("set", Json()));
    check_columns(o, j.value("was", Json()));
  } else if (o.op == "delete") {
    check_columns(o, j.value("was", Json()));
  } else if (o.op == "assoc") {
    std::string rel = j.value("rel", std::string());
    o.link = link_table(*o.table, rel);
    if (!o.link) conflict("Unknown relationship '" + rel + "' on " + o.t + " in recorded operation");
    for (const char* side : {"set", "was"}) {
      // check_preconditions compares "was" with the link table and run_phases writes "set", both
      // converting members to integers without a further test.
      if (!j.contains(side) || !j[side].is_array()) conflict("Malformed " + o.t + " operation in recorded entry");
      for (const auto& m : j[side]) {
        if (!m.is_number_integer()) conflict("Malformed " + o.t + " operation in recorded entry");
      }
    }
  } else {
    conflict("Unknown operation '" + o.op + "' in recorded operation");
  }
  return o;
}

// Selects the registered columns by name, so that callers can look values up by column name. Gives
// nullopt when the row is gone.
std::optional<db::Row> fetch(db::Session& s, const db::TableDef& t, std::int64_t id) {
  std::string cols;
  for (const auto& c : t.columns) cols += (cols.empty() ? "" : ", ") + ident(c.name);
  return s.query_one("SELECT " + cols + " FROM " + ident(t.name) + " WHERE " + ident(t.primary_key) + " = ?", id);
}

bool exists(db::Session& s, const db::TableDef& t, std::int64_t id) {
  return s.query_one("SELECT 1 FROM " + ident(t.name) + " WHERE " + ident(t.primary_key) + " = ?", id).has_value();
}

// Used in conflict texts. With a non-empty name the result reads like Assignment 'Draft',
// otherwise like Assignment #7. The row must come from fetch, since the name is looked up in it.
std::string label_of(const Op& o, const db::Row& row) {
  if (o.table->column("name")) {
    const db::Value& v = row["name"];
    if (v.if_text() && !v.if_text()->empty()) return o.t + " '" + *v.if_text() + "'";
  }
  return o.t + " #" + std::to_string(o.id);
}

// The result is sorted by the query itself, which lets check_preconditions compare it directly
// with a sorted copy of the recorded members.
std::vector<std::int64_t> members(db::Session& s, const db::TableDef& link, std::int64_t owner) {
  std::vector<std::int64_t> out;
  const auto& a = *link.association;
  for (const auto& r : s.query("SELECT " + ident(a.member_column) + " FROM " + ident(link.name) + " WHERE " +
                                   ident(a.owner_column) + " = ? ORDER BY 1",
                               owner))
    out.push_back(r.get<std::int64_t>(0));
  return out;
}

// Falls back to the table name, so a conflict text can still be built for a table the registry
// does not know.
std::string type_of_table(const std::string& table) {
  auto def = db::find_table(table);
  return def ? def->type_name : table;
}

// Compares the recorded "was" side of the whole entry with the database as it is now. It only
// reads, so a conflict found at the last operation leaves nothing half written.
void check_preconditions(db::Session& s, const std::vector<Op>& ops) {
  // Rows that the entry itself brings back. They are collected up front because an assoc operation
  // may stand before or after the insert of its owner.
  std::set<std::pair<std::string, std::int64_t>> restored;
  for (const auto& o : ops) {
    if (o.op == "insert") restored.insert({o.t, o.id});
  }
  for (const auto& o : ops) {
    const Json& j = *o.json;
    const std::string ref = o.t + " #" + std::to_string(o.id);
    if (o.op == "insert") {
      // The insert reuses the old key, so a row already holding that key would collide with it.
      if (exists(s, *o.table, o.id)) conflict(ref + " already exists — it was re-created since");
    } else if (o.op == "update" || o.op == "delete") {
      auto row = fetch(s, *o.table, o.id);
      if (!row) conflict(ref + " no longer exists — it was deleted since");
      // Only recorded columns are compared. If "was" holds name B and the row now has C, the entry
      // is refused; if name is still B, a later change to an unrecorded column does not stop it.
      for (const auto& [col, want] : j["was"].items()) {
        const db::ColumnDef* c = o.table->column(col);
        // The stored value is put into the same JSON form the recorder used, so that equal values
        // compare equal.
        if (json_form(*c, (*row)[col]) != want) conflict(label_of(o, *row) + " was changed since (" + col + " differs)");
      }
    } else if (o.op == "assoc") {
      const std::string rel = j["rel"].get<std::string>();
      auto row = fetch(s, *o.table, o.id);
      if (!row) {
        // A missing owner is accepted only when this entry restores it and the recorded collection
        // was empty, which is how the recorder describes the links of a deleted row.
        if (!(j["was"].empty() && restored.count({o.t, o.id}))) conflict(ref + " no longer exists — it was deleted since");
      } else {
        auto cur = members(s, *o.link, o.id);
        std::vector<std::int64_t> was = j["was"].get<std::vector<std::int64_t>>();
        // The order of the recorded members carries no meaning; sorting makes the comparison with
        // the ordered query result one of content.
        std::sort(was.begin(), was.end());
        if (cur != was) conflict(label_of(o, *row) + " had its " + rel + " changed since");
      }
      auto member_def = db::find_table(o.link->association->member_table);
      for (const auto& m : j["set"]) {
        std::int64_t mid = m.get<std::int64_t>();
        if (!member_def || !exists(s, *member_def, mid))
          conflict(type_of_table(o.link->association->member_table) + " #" + std::to_string(mid) +
                   " no longer exists — it was deleted since");
      }
    }
  }
}

// Writes the named columns and no others, in the order given. Each name must be a key of values
// and a registered column of the table.
void write_columns(db::Session& s, const Op& o, const Json& values, const std::vector<std::string>& cols) {
  // Phase one often has no column to write, and an UPDATE with an empty SET list would not be
  // valid SQL.
  if (cols.empty()) return;
  std::string set;
  std::vector<db::Value> args;
  for (const auto& c : cols) {
    set += (set.empty() ? "" : ", ") + ident(c) + " = ?";
    args.push_back(from_json_form(*o.table->column(c), values[c]));
  }
  // The id goes last because its placeholder stands in the WHERE clause, after those of the SET
  // list.
  args.emplace_back(o.id);
  s.exec_values("UPDATE " + ident(o.table->name) + " SET " + set + " WHERE " + ident(o.table->primary_key) + " = ?",
                args);
}

// The recorded row includes the primary key, so the row comes back under its former id. Column
// list, placeholders and arguments grow in one loop and must stay in step.
void insert_row(db::Session& s, const Op& o) {
  const Json& row = (*o.json)["row"];
  std::string cols, marks;
  std::vector<db::Value> args;
  for (const auto& c : column_order(row)) {
    cols += (cols.empty() ? "" : ", ") + ident(c);
    marks += marks.empty() ? "?" : ", ?";
    args.push_back(from_json_form(*o.table->column(c), row[c]));
  }
  s.exec_values("INSERT INTO " + ident(o.table->name) + " (" + cols + ") VALUES (" + marks + ")", args);
}

// Rows of one table that reference each other (sub-tasks) go parent first; a cycle keeps the
// recorded order for what remains.
std::vector<const Op*> parent_first(std::vector<const Op*> batch) {
  // Expects rows of a single table, as the self references are read from the first one only.
  // Example: for row 5 with parent 9 and row 9, the first round releases 9, the second releases 5.
  if (batch.empty()) return batch;
  std::vector<std::string> self_refs;
  for (const auto& p : batch.front()->table->parents) {
    if (p.table == batch.front()->table->name) self_refs.push_back(p.column);
  }
  if (self_refs.empty()) return batch;
  std::vector<const Op*> out;
  while (!batch.empty()) {
    // Rebuilt each round from the rows still left, so a parent released in one round no longer
    // blocks its children in the next.
    std::set<std::int64_t> waiting;
    for (const auto* o : batch) waiting.insert(o->id);
    std::vector<const Op*> ready, rest;
    for (const auto* o : batch) {
      bool blocked = false;
      for (const auto& col : self_refs) {
        const Json& v = (*o->json)["row"].value(col, Json());
        // A parent outside the batch does not block, as no round would ever release it. Nor does a
        // row that points to itself, which would otherwise wait for itself forever.
        if (v.is_number_integer() && v.get<std::int64_t>() != o->id && waiting.count(v.get<std::int64_t>())) blocked = true;
      }
      (blocked ? rest : ready).push_back(o);
    }
    // A round that releases nothing would repeat without end, so the remaining rows are appended
    // as they stand.
    if (ready.empty()) {
      out.insert(out.end(), rest.begin(), rest.end());
      break;
    }
    out.insert(out.end(), ready.begin(), ready.end());
    batch = std::move(rest);
  }
  return out;
}

// Expects operations that passed check_preconditions. The result counts operations, not rows or
// statements, and leaves out the detach wave because phase four counts the same updates. The flush
// after each phase hands its changes on before the next phase starts.
std::int64_t run_phases(db::Session& s, const std::vector<Op>& ops) {
  std::int64_t applied = 0;
  // 1. Detach wave: children moved into a parent that this entry deletes go back first, so the
  // parent's delete does not take them along.
  std::set<std::pair<std::string, std::int64_t>> deleted;
  for (const auto& o : ops) {
    // Keyed by table name rather than type name, since the parent references compared below name
    // tables.
    if (o.op == "delete") deleted.insert({o.table->name, o.id});
  }
  for (const auto& o : ops) {
    if (o.op != "update") continue;
    const Json& j = *o.json;
    std::vector<std::string> cols;
    // "was" is the parent the child has now. Example: with "was" 8 and "set" 3, and an entry that
    // deletes row 8 of the parent table, the child is pointed to 3 before that delete runs.
    for (const auto& [col, was] : j["was"].items()) {
      if (!was.is_number_integer() || !j["set"].contains(col)) continue;
      for (const auto& p : o.table->parents) {
        if (p.column == col && deleted.count({p.table, was.get<std::int64_t>()})) cols.push_back(col);
      }
    }
    write_columns(s, o, j["set"], cols);
  }
  s.flush();
  // 2. Deletes, child types first.
  std::vector<const Op*> dels, ins;
  for (const auto& o : ops) {
    if (o.op == "delete") dels.push_back(&o);
    if (o.op == "insert") ins.push_back(&o);
  }
  // A higher rank goes first, the reverse of the order for inserts. The stable sort keeps the
  // recorded order within a rank.
  std::stable_sort(dels.begin(), dels.end(),
                   [](const Op* a, const Op* b) { return detail::type_rank(a->t) > detail::type_rank(b->t); });
  for (const auto* o : dels) {
    // Adds one when a row was removed and zero when it was already gone, for instance taken along
    // by an earlier delete.
    applied += s.exec("DELETE FROM " + ident(o->table->name) + " WHERE " + ident(o->table->primary_key) + " = ?",
                      o->id) > 0;
  }
  s.flush();
  // 3. Inserts, parent types first, under their old keys.
  std::stable_sort(ins.begin(), ins.end(),
                   [](const Op* a, const Op* b) { return detail::type_rank(a->t) < detail::type_rank(b->t); });
  // Takes one run of neighbouring operations of the same type at a time, because parent_first
  // works on one table. With five inserts of which the first three share a type and the last two
  // another, i goes 0, 3, 5.
  for (std::size_t i = 0; i < ins.size();) {
    std::size_t j = i;
    while (j < ins.size() && ins[j]->t == ins[i]->t) ++j;
    for (const auto* o : parent_first({ins.begin() + static_cast<long>(i), ins.begin() + static_cast<long>(j)})) {
      insert_row(s, *o);
      ++applied;
    }
    i = j;
  }
  s.flush();
  // 4. Updates.
  for (const auto& o : ops) {
    if (o.op != "update") continue;
    // The earlier phases may have removed the row since the check. An UPDATE that matches no row
    // reports no error, so the loss would go unnoticed without this test.
    if (!exists(s, *o.table, o.id)) conflict(o.t + " #" + std::to_string(o.id) + " disappeared mid-undo");
    // Writes the full "set", including columns the detach wave has already written; repeating them
    // does not change the values.
    write_columns(s, o, (*o.json)["set"], column_order((*o.json)["set"]));
    ++applied;
  }
  s.flush();
  // 5. Collections, through the link table so the recorder sees the inverse.
  for (const auto& o : ops) {
    if (o.op != "assoc") continue;
    if (!exists(s, *o.table, o.id)) conflict(o.t + " #" + std::to_string(o.id) + " disappeared mid-undo");
    const auto& a = *o.link->association;
    auto member_def = db::find_table(a.member_table);
    std::set<std::int64_t> want;
    for (const auto& m : (*o.json)["set"]) {
      std::int64_t mid = m.get<std::int64_t>();
      // Tested again because the deletes above ran after the first check and may have removed a
      // member.
      if (!member_def || !exists(s, *member_def, mid))
        conflict("a " + type_of_table(a.member_table) + " referenced by the recorded operation no longer exists");
      want.insert(mid);
    }
    // Read after the other phases, so only real differences are written. With current members 1,
    // 2, 3 and wanted 2, 4, links 1 and 3 are deleted, 4 is inserted and 2 stays untouched.
    auto cur = members(s, *o.link, o.id);
    for (auto m : cur) {
      if (!want.count(m))
        s.exec("DELETE FROM " + ident(o.link->name) + " WHERE " + ident(a.owner_column) + " = ? AND " +
                   ident(a.member_column) + " = ?",
               o.id, m);
    }
    for (auto m : want) {
      if (std::find(cur.begin(), cur.end(), m) == cur.end())
        s.exec("INSERT INTO " + ident(o.link->name) + " (" + ident(a.owner_column) + ", " + ident(a.member_column) +
                   ") VALUES (?, ?)",
               o.id, m);
    }
    // One collection counts once, however many link rows changed, even if none did.
    ++applied;
  }
  s.flush();
  return applied;
}

UndoHead head_of(const db::Row& r) {
  const db::Value& created = r["created_at"];
  return UndoHead{r["id"].as_int(),
                  r.get<std::optional<std::string>>("summary"),
                  r.get<std::optional<std::string>>("actor_kind"),
                  r.get<std::optional<std::string>>("tool_name"),
                  created.is_null() ? std::nullopt : std::optional(iso_from_storage(created.as_text())),
                  r["undoable"].as_bool(),
                  r.get<std::optional<std::string>>("reason")};
}

// head_of, ops_of and apply look columns up by name in the row this list produces, so a column
// they read has to be listed here.
constexpr const char* kHeadColumns =
    "id, summary, actor_kind, tool_name, created_at, undoable, reason, ops_json, redo_ops_json, state";

// Example: with entries 1 and 2 done and 3 and 4 undone, undo gets 2 and redo gets 3. Both
// directions work outward from the border between the two states, which keeps the changes in
// sequence.
std::optional<db::Row> head(db::Session& s, std::int64_t sid, bool redo) {
  return s.query_one(std::string("SELECT ") + kHeadColumns + " FROM undo_entries WHERE scenario_id = ? AND state = ? " +
                         (redo ? "ORDER BY id ASC" : "ORDER BY id DESC") + " LIMIT 1",
                     sid, redo ? "undone" : "done");
}

// The operations of a direction, or an empty array when they are missing or unreadable.
Json ops_of(const db::Row& r, bool redo) {
  // An empty result makes apply refuse the entry and undo_state report the direction as
  // unavailable.
  const db::Value& v = r[redo ? "redo_ops_json" : "ops_json"];
  if (v.is_null() || !v.if_text()) return Json::array();
  Json j = core::parse_json(*v.if_text());
  return j.is_array() ? j : Json::array();
}

// A busy database says nothing about the entry itself, so callers rethrow such errors instead of
// turning the entry into a barrier.
bool is_busy(const std::exception& e) {
  const auto* err = dynamic_cast<const core::Error*>(&e);
  return err && err->kind() == core::ErrorKind::Busy;
}

// A whole-scenario step: the scenario's current document is kept for the other direction, then
// the stored one is applied in its place. The apply bypasses row capture, so the entry is moved
// here rather than by the recorder.
UndoApplied apply_document_step(db::Session& s, std::int64_t sid, std::int64_t entry, bool redo, const Json& op,
                                const std::string& summary) {
  const std::string dir = redo ? "redo" : "undo";
  const Json* document = op.contains("document") ? &op["document"] : nullptr;
  // Refused before any scope is opened or anything is written, so the entry keeps its state.
  if (!document || !document->is_object()) throw UndoRefusal(Kind::NotUndoable, "no_recorded_operations");
  // Carries the failure out of the block, so that the entry is marked after both scopes have ended
  // and the rollback is done.
  std::optional<std::string> failure;
  {
    core::ActorContext actor;
    actor.actor_kind = dir;
    actor.scenario_id = sid;
    ActorScope actor_scope(actor);
    UndoScopeOptions o;
    o.actor_kind = dir;
    o.is_undo = true;
    o.mode = dir;
    UndoGroupScope scope(o);  // no target: the recorder leaves the entry to this function
    try {
      // Must be read before the stored document is applied, because it becomes the content of the
      // opposite step.
      auto current = scenario_document(s, sid);
      if (!current || !detail::apply_document(s, sid, document->dump()))
        throw UndoRefusal(Kind::NotUndoable, "no_document_restore");
      s.flush();
      // A document over the limit is not kept. The step still succeeds, but the way back is
      // closed: a redone entry becomes a barrier with reason too_large, an undone one has no redo
      // operations.
      const bool keep = current->size() <= kDocumentStepMaxBytes;
      const std::string other = keep ? detail::document_step_ops(*current) : std::string();
      if (redo) {
        s.exec("UPDATE undo_entries SET state = 'done', ops_json = ?, undoable = ?, reason = ? WHERE id = ?",
               keep ? db::Value(other) : db::Value(std::string("[]")), keep,
               keep ? db::Value() : db::Value(std::string("too_large")), entry);
      } else {
        s.exec("UPDATE undo_entries SET state = 'undone', redo_ops_json = ? WHERE id = ?",
               keep ? db::Value(other) : db::Value(), entry);
      }
    } catch (const UndoRefusal&) {
      // A refusal raised in this block, such as no_document_restore, undoes the partial work but
      // leaves the entry unmarked, unlike the general failure below.
      s.rollback();
      throw;
    } catch (const std::exception& e) {
      s.rollback();
      if (is_busy(e)) throw;
      kLog.exception("applying a whole-scenario undo step failed", e);
      failure = "Could not " + dir + ": " + e.what();
    }
  }
  if (failure) {
    // Committed before the throw, because a caller that rolls back on the refusal would otherwise
    // lose the mark.
    s.exec("UPDATE undo_entries SET undoable = 0, reason = 'apply_failed' WHERE id = ?", entry);
    s.commit();
    throw UndoRefusal(Kind::Conflict, *failure);
  }
  return UndoApplied{true, 1, summary, undo_state(s, sid)};
}

// Shared path of both directions, which differ in the head entry, the operations column and what a
// failure leaves behind. On success nothing is committed here; that is left to the caller.
UndoApplied apply(db::Session& s, std::int64_t sid, bool redo) {
  const std::string dir = redo ? "redo" : "undo";
  auto h = head(s, sid, redo);
  if (!h) throw UndoRefusal(Kind::NothingToDo, redo ? "Nothing to redo." : "Nothing to undo.");
  const std::int64_t entry = (*h)["id"].as_int();
  auto reason_or = [&](const char* fallback) {
    const db::Value& r = (*h)["reason"];
    return r.if_text() && !r.if_text()->empty() ? *r.if_text() : std::string(fallback);
  };
  // A barrier at the head stops the direction. It is not skipped, since older operations were
  // recorded against a state that the barrier's change has altered.
  if (!(*h)["undoable"].as_bool()) throw UndoRefusal(Kind::NotUndoable, reason_or("unknown"));
  Json ops_json = ops_of(*h, redo);
  if (ops_json.empty()) throw UndoRefusal(Kind::NotUndoable, reason_or("no_recorded_operations"));
  const std::string summary = (*h)["summary"].is_null() ? std::string() : (*h)["summary"].as_text();
  // Only a document operation standing alone takes this path; in a longer list it would reach
  // parse_op, which does not know that kind.
  if (ops_json.size() == 1 && ops_json[0].is_object() && ops_json[0].value("op", std::string()) == "document")
    return apply_document_step(s, sid, entry, redo, ops_json[0], summary);

  std::optional<std::string> failure;
  std::string mark_reason;
  std::int64_t applied = 0;
  {
    core::ActorContext actor;
    actor.actor_kind = dir;
    actor.scenario_id = sid;
    ActorScope actor_scope(actor);
    UndoScopeOptions o;
    o.actor_kind = dir;
    o.is_undo = true;
    o.mode = dir;
    // The target tells the recorder to move this entry to the other side instead of pushing a new
    // one.
    o.target_entry_id = entry;
    UndoGroupScope scope(o);
    scope.group().dirty = true;  // the entry's state flips even when nothing needs writing
    try {
      std::vector<Op> ops;
      ops.reserve(ops_json.size());
      // The whole list is parsed before the first check, so a malformed last operation is found
      // while nothing has been written.
      for (const auto& j : ops_json) ops.push_back(parse_op(j));
      check_preconditions(s, ops);
      applied = run_phases(s, ops);
      s.flush();
      // The group ends with this block and the caller commits later, when the commit hook would no
      // longer find it. The state change and the redo operations therefore have to be written now.
      detail::persist_active_group(s);
    } catch (const UndoRefusal& r) {
      s.rollback();
      failure = r.text();
      mark_reason = "conflict";
    } catch (const std::exception& e) {
      s.rollback();
      // The rollback has run and the entry is unmarked, so the same step can be tried again.
      if (is_busy(e)) throw;
      kLog.exception("applying an undo entry failed", e);
      failure = "Could not " + dir + ": " + e.what();
      mark_reason = "apply_failed";
    }
  }
  if (failure) {
    // The entry becomes the barrier at the head of its side; a redo entry loses its operations so
    // it does not stay there conflicting forever. Committed here, as the refusal that follows makes
    // the route roll back.
    if (redo) {
      s.exec("UPDATE undo_entries SET undoable = 0, reason = ?, redo_ops_json = NULL WHERE id = ?", mark_reason, entry);
    } else {
      s.exec("UPDATE undo_entries SET undoable = 0, reason = ? WHERE id = ?", mark_reason, entry);
    }
    s.commit();
    throw UndoRefusal(Kind::Conflict, *failure);
  }
  const char* expected = redo ? "done" : "undone";
  // The recorder logs its own persist errors instead of throwing them, so the move to the other
  // side is verified here. Otherwise the same entry could be applied a second time.
  auto state = s.query_value("SELECT state FROM undo_entries WHERE id = ?", entry);
  if (state && state->if_text() && *state->if_text() != expected) {
    kLog.warning("undo entry {} did not move to '{}' — setting it", entry, expected);
    s.exec("UPDATE undo_entries SET state = ? WHERE id = ?", expected, entry);
  }
  return UndoApplied{true, applied, summary, undo_state(s, sid)};
}

}  // namespace

// Uses the same tests as apply: undoable and a non-empty operation list. The head is returned even
// when its direction is blocked, so a caller can show the reason.
UndoState undo_state(db::Session& s, std::int64_t sid) {
  auto u = head(s, sid, false);
  auto r = head(s, sid, true);
  bool can_undo = u && (*u)["undoable"].as_bool() && !ops_of(*u, false).empty();
  bool can_redo = r && (*r)["undoable"].as_bool() && !ops_of(*r, true).empty();
  return UndoState{can_undo, can_redo, u ? std::optional(head_of(*u)) : std::nullopt,
                   r ? std::optional(head_of(*r)) : std::nullopt};
}

UndoApplied apply_undo(db::Session& s, std::int64_t sid) { return apply(s, sid, false); }
UndoApplied apply_redo(db::Session& s, std::int64_t sid) { return apply(s, sid, true); }

}  // namespace history
