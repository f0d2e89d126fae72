// The undo recorder: every flush window of an operation becomes reverse operations merged per
// entity, persisted as the operation's one entry in the transaction of the change.
#include <algorithm>
#include <set>

#include "core/text.h"
#include "core/clock.h"
#include "core/log.h"
#include "db/change.h"
#include "db/migrations.h"
#include "db/registry.h"
#include "db/session.h"
#include "history/detail.h"
#include "history/tables.h"
#include "history/undo.h"
#include "history/values.h"
#include "model/scenarios.h"

namespace history {

namespace {

using core::UndoGroup;
using core::UndoGroupState;
using detail::TypeClass;

// Turns the row changes of each flush into the operations that would take them back, and stores
// them as one entry per undo group. The recorder object holds no data itself; everything lives in
// the current group, where capture_row builds operations, merge folds them by key, and persist
// writes the entry within the running transaction. Snapshots taken at begin and at savepoints let
// a rollback restore the group along with the database. Groups that carry out an undo or redo use
// the same capture, but persist_apply then moves their target entry instead of adding one. Capture
// errors make the group a barrier and do not stop the change.
const core::log::Logger kLog("history.undo");

// A group may arrive without state; creating it on first use lets callers skip the test.
UndoGroupState& state_of(UndoGroup& g) {
  if (!g.state) g.state = std::make_shared<UndoGroupState>();
  return *g.state;
}

// Row operations use an empty rel, giving for example "Assignment|12|". Each collection of the
// same row gets its own key, so the two kinds never merge with each other.
std::string op_key(std::string_view type, std::int64_t id, std::string_view rel) {
  return std::string(type) + "|" + std::to_string(id) + "|" + std::string(rel);
}

// Accepts keys that are not integers, so such rows can be labelled too. merge rebuilds the key
// from a plain number, so for integer keys both forms must give the same text.
std::string label_key(std::string_view type, const db::Value& pk) {
  return std::string(type) + "|" + pk.debug_string();
}

std::string action_of(db::ChangeKind k) {
  switch (k) {
    case db::ChangeKind::New:
      return "create";
    case db::ChangeKind::Deleted:
      return "delete";
    default:
      return "update";
  }
}

// name, else title, else filename (cut to 80); an assignment by its two ids; else #id.
std::string label_text(db::Session& s, const db::RowChange& r) {
  // An empty text counts as missing and the next column is tried.
  for (const char* col : {"name", "title", "filename"}) {
    auto v = detail::row_value(s, r, col);
    if (v && v->if_text() && !v->if_text()->empty()) return std::string(core::cut(*v->if_text(), 80));
  }
  auto text = [](const db::Value* v) { return v && !v->is_null() ? v->debug_string() : std::string("?"); };
  // Gives for instance "employee #4 on task #9", with a question mark in place of an id that is
  // null or unavailable.
  if (r.type_name() == "Assignment")
    return "employee #" + text(r.current("employee_id")) + " on task #" + text(r.current("task_id"));
  if (const auto* s = r.pk.if_text()) return "#" + *s;
  return "#" + r.pk.debug_string();
}

// The first change of a row fixes its label, so a row created and then renamed in one operation
// still reads as created, under its first name.
void record_label(db::Session& s, UndoGroup& g, const db::RowChange& r) {
  auto& d = state_of(g).data;
  auto key = label_key(r.type_name(), r.pk);
  if (auto it = d.label_index.find(key); it != d.label_index.end()) {
    auto& l = d.labels[it->second];
    // The row was created and deleted earlier in this operation and now changes again. The label
    // counts once more with the new action, but keeps its old text.
    if (l.dropped) {
      l.dropped = false;
      l.action = action_of(r.kind);
      g.dirty = true;
    }
    return;
  }
  // The size before the push is the index of the new label. Labels are flagged as dropped rather
  // than removed, which keeps these positions valid.
  d.label_index.emplace(key, d.labels.size());
  d.labels.push_back({key, r.type_name(), action_of(r.kind), label_text(s, r), false});
  g.dirty = true;
}

// Looks across the row operation and its collections. A null operation is one that merge has
// cancelled.
bool has_live_op(const UndoGroupState::Data& d, std::string_view type, std::int64_t id) {
  return std::any_of(d.ops.begin(), d.ops.end(),
                     [&](const auto& o) { return !o.op.is_null() && o.type == type && o.id == id; });
}

// Folds a new operation into the one already held for its key (earlier first).
void merge(UndoGroup& g, const std::string& type, std::int64_t id, const std::string& rel, Json later) {
  // In the stored form "set" is the state before the whole operation and "was" the state after it.
  // When two updates meet, the earlier "set" and the later "was" must therefore win.
  auto& d = state_of(g).data;
  g.dirty = true;
  auto key = op_key(type, id, rel);
  auto it = d.index.find(key);
  if (it == d.index.end() || d.ops[it->second].op.is_null()) {
    // emplace leaves an existing key alone, so an entry that points to a cancelled slot has to go
    // first. The new operation is appended rather than put into the old slot.
    if (it != d.index.end()) d.index.erase(it);
    d.index.emplace(key, d.ops.size());
    d.ops.push_back({type, id, rel, std::move(later)});
    return;
  }
  Json& earlier = d.ops[it->second].op;
  const std::string e = earlier["op"].get<std::string>();
  const std::string l = later["op"].get<std::string>();
  // Example: name goes from A to B, then to C. The first operation has set A, was B; the second
  // has set B, was C; the merged one has set A, was C.
  if (e == "update" && l == "update") {
    for (auto& [col, v] : later["set"].items()) {
      if (!earlier["set"].contains(col)) earlier["set"][col] = v;
    }
    for (auto& [col, v] : later["was"].items()) earlier["was"][col] = v;
  } else if (e == "delete" && l == "update") {
    for (auto& [col, v] : later["was"].items()) earlier["was"][col] = v;
  } else if (e == "delete" && l == "insert") {
    // Created and deleted within the operation: nothing to take back.
    earlier = nullptr;
    // The slot is set to null instead of erased, because the index stores positions and removing
    // an element would shift those behind it.
    d.index.erase(key);
    // The label stays if another operation for the row, such as a collection change, is still
    // live.
    if (!has_live_op(d, type, id)) {
      if (auto li = d.label_index.find(type + "|" + std::to_string(id)); li != d.label_index.end())
        d.labels[li->second].dropped = true;
    }
  } else if (e == "update" && l == "insert") {
    Json row = later["row"];
    for (auto& [col, v] : earlier["set"].items()) row[col] = v;
    later["row"] = std::move(row);
    earlier = std::move(later);
  } else if (e == "assoc" && l == "assoc") {
    earlier["was"] = later["was"];
  }
}

// Operations are built field by field: a braced initializer copies every nested value, and a
// cascade builds thousands of these.
Json make_op(const char* op, const std::string& type) {
  Json out = Json::object();
  out["op"] = op;
  out["t"] = type;
  return out;
}

// Gives false for a cancelled operation, whose JSON is null, because find on a value that is no
// object reaches the end.
bool op_is(const Json& op, std::string_view kind) {
  auto it = op.find("op");
  return it != op.end() && it->is_string() && it->get_ref<const std::string&>() == kind;
}

// Values are matched to columns by position, so they must follow the table's column order. If the
// list is shorter, the remaining columns are left out.
Json row_json(const db::TableDef& t, const std::vector<db::Value>& values) {
  Json out = Json::object();
  for (std::size_t i = 0; i < t.columns.size() && i < values.size(); ++i)
    out[t.columns[i].name] = json_form(t.columns[i], values[i]);
  return out;
}

std::vector<std::int64_t> sorted_ids(std::set<std::int64_t> s) { return {s.begin(), s.end()}; }

// The collection as it stood before the window: the link table now holds the state after it.
std::set<std::int64_t> before_set(db::Session& s, const db::RowChange& r, const db::AssociationDelta& a,
                                  std::int64_t owner) {
  // Reverses the window's delta on the current links. With links 2 and 3 now, 3 added and 1
  // removed, the result is 1 and 2.
  std::set<std::int64_t> out;
  const db::TableDef* link = nullptr;
  // Holds the table definition after the loop, so that the raw link pointer stays valid.
  std::shared_ptr<const db::TableDef> keep;
  for (const auto& t : db::all_tables()) {
    if (t->association && t->association->owner_table == r.table_name() && t->association->relationship == a.relationship) {
      keep = t;
      link = t.get();
      break;
    }
  }
  // Thrown to on_flush, which makes the whole operation a barrier. Leaving the collection out
  // instead would store an entry that takes back only part of the change.
  if (!link) throw std::runtime_error("no link table for " + r.type_name() + "." + a.relationship);
  for (const auto& row : s.query("SELECT " + link->association->member_column + " FROM " + link->name + " WHERE " +
                                     link->association->owner_column + " = ?",
                                 owner))
    out.insert(row.get<std::int64_t>(0));
  for (const auto& m : a.added) {
    auto id = detail::as_int(&m);
    // Skipping a member without a key would give a wrong earlier state, so the capture fails as a
    // whole.
    if (!id) throw std::runtime_error("collection member without a known key");
    out.erase(*id);
  }
  for (const auto& m : a.removed) {
    auto id = detail::as_int(&m);
    if (!id) throw std::runtime_error("collection member without a known key");
    out.insert(*id);
  }
  return out;
}

// A lower bound of the serialised size of the operations one flush adds, so capture can stop once
// the entry is sure to be past the size cap. Only counted when the flush deletes nothing: a
// deletion can cancel an operation taken earlier and shrink the entry again.
struct CaptureBudget {
  // False turns the count off for the whole flush, leaving the size check to persist_capture.
  bool counting = false;
  std::size_t floor = 0;
  bool over = false;
};

CaptureBudget budget_for(const db::ChangeSet& cs) {
  CaptureBudget b;
  b.counting = std::none_of(cs.rows.begin(), cs.rows.end(),
                            [](const db::RowChange& r) { return r.kind == db::ChangeKind::Deleted; });
  return b;
}

// Every operation is an object with "op", "t" and "id"; each column adds its quoted name, a colon
// and a value of at least one character (twice for an update: "set" and "was").
std::size_t op_floor(const db::RowChange& r) {
  // The estimate has to stay below the real size, or an entry within the cap would become a
  // barrier. Example: an update of the column name on an Assignment gives 20 + 10 + 2 * (4 + 4) =
  // 46.
  std::size_t n = 20 + r.type_name().size();
  if (r.kind == db::ChangeKind::New) {
    for (const auto& c : r.table->columns) n += c.name.size() + 4;
  } else {
    for (const auto& c : r.changes) n += 2 * (c.column.size() + 4);
  }
  return n;
}

// Handles one changed row. The checks run from cheap to costly, and paths that record no operation
// mostly still add a label, because a barrier entry needs a summary as well.
void capture_row(db::Session& s, UndoGroup& g, const db::RowChange& r, CaptureBudget& budget) {
  auto cls = detail::classify(r.type_name());
  if (cls.cls == TypeClass::Ignored) return;
  auto& st = state_of(g);
  // Done before the returns below, so that rows captured later can find their scenario through
  // this one even if it yields no operation.
  st.data.parents.remember(r);
  // The first row that leads to a scenario decides for the whole group. Later rows do not change
  // it, and a pinned scenario is left as it is.
  if (!g.scenario_pinned && !g.scenario_id) {
    if (auto sid = detail::resolve_scenario(s, r, st.data.parents)) {
      g.scenario_id = sid;
      g.dirty = true;
    }
  }
  if (cls.cls == TypeClass::Barrier) {
    g.mark_non_undoable(cls.reason);
    record_label(s, g, r);
    return;
  }
  auto id = detail::as_int(&r.pk);
  // Operations address rows by an integer id, and the applier accepts no other kind.
  if (!id) return;
  // The operations of a barrier are not stored, so building more of them would be wasted work.
  if (!g.undoable || budget.over) {
    record_label(s, g, r);
    return;
  }
  const auto& t = *r.table;
  const std::string& type = r.type_name();
  // Only keys not yet held are counted, since a merge into an existing operation need not make the
  // entry longer.
  if (budget.counting && !state_of(g).data.index.count(op_key(type, *id, ""))) {
    budget.floor += op_floor(r);
    if (budget.floor > kUndoMaxBytes) {
      budget.over = true;
      record_label(s, g, r);
      return;
    }
  }
  switch (r.kind) {
    // A created row is taken back by a delete. The full row serves as fingerprint, so a later
    // change to a recorded column blocks the undo.
    case db::ChangeKind::New: {
      record_label(s, g, r);
      Json op = make_op("delete", type);
      op["id"] = *id;
      op["was"] = row_json(t, r.new_row);
      merge(g, type, *id, "", std::move(op));
      break;
    }
    case db::ChangeKind::Modified: {
      record_label(s, g, r);
      // Empty when only collections of the row changed; then no row operation is recorded.
      if (!r.changes.empty()) {
        Json set = Json::object(), was = Json::object();
        for (const auto& c : r.changes) {
          const db::ColumnDef* col = t.column(c.column);
          // The applier refuses an entry that names an unregistered column, so one such column
          // would make all of it unusable.
          if (!col) continue;
          set[c.column] = json_form(*col, c.before);
          was[c.column] = json_form(*col, c.after);
        }
        Json op = make_op("update", type);
        op["id"] = *id;
        op["set"] = std::move(set);
        op["was"] = std::move(was);
        merge(g, type, *id, "", std::move(op));
      }
      auto& d = st.data;
      auto cur = d.index.find(op_key(type, *id, ""));
      // A row created in this operation is taken back by its delete alone. An assoc operation for
      // it would fail in the applier, whose last phase requires the owner to exist.
      bool created_here = cur != d.index.end() && op_is(d.ops[cur->second].op, "delete");
      if (!created_here) {
        for (const auto& a : r.associations) {
          auto before = before_set(s, r, a, *id);
          auto after = before;
          // The ids can be dereferenced because before_set has already thrown for a member without
          // one.
          for (const auto& m : a.removed) after.erase(*detail::as_int(&m));
          for (const auto& m : a.added) after.insert(*detail::as_int(&m));
          // Equal sets mean the window's additions and removals had no net effect, so there is
          // nothing to take back.
          if (before == after) continue;
          merge(g, type, *id, a.relationship,
                Json{{"op", "assoc"}, {"t", type}, {"id", *id}, {"rel", a.relationship},
                     {"set", sorted_ids(before)}, {"was", sorted_ids(after)}});
        }
      }
      break;
    }
    case db::ChangeKind::Deleted: {
      record_label(s, g, r);
      // Before merging: the deletion of a row this operation created drops both.
      Json op = make_op("insert", type);
      op["row"] = row_json(t, r.old_row);
      merge(g, type, *id, "", std::move(op));
      auto& d = st.data;
      // Looked up after the merge: an insert here means the row existed before the operation, so
      // its links must return too. If the row was created in the same operation, the merge has
      // removed the key and nothing more is recorded.
      auto cur = d.index.find(op_key(type, *id, ""));
      if (cur != d.index.end() && op_is(d.ops[cur->second].op, "insert")) {
        for (const auto& a : r.associations) {
          auto before = before_set(s, r, a, *id);
          if (before.empty()) continue;
          merge(g, type, *id, a.relationship,
                Json{{"op", "assoc"}, {"t", type}, {"id", *id}, {"rel", a.relationship},
                     {"set", sorted_ids(before)}, {"was", Json::array()}});
        }
      }
      break;
    }
  }
}

// The first live label supplies the text, the others only a count. Three live labels could give:
// Created assignment "employee #4 on task #9" (+2 more changes).
std::string summary_of(const UndoGroupState::Data& d) {
  std::vector<const UndoGroupState::Label*> live;
  for (const auto& l : d.labels) {
    if (!l.dropped) live.push_back(&l);
  }
  if (live.empty()) return "Untracked change";
  const auto& first = *live.front();
  std::string verb = first.action == "create" ? "Created" : first.action == "update" ? "Updated"
                     : first.action == "delete" ? "Deleted" : "Changed";
  std::string type;
  // The cast matters for bytes outside ASCII: tolower is undefined for negative values other than
  // EOF.
  for (char c : first.type) type.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::string out = verb + " " + type + " \"" + first.text + "\"";
  std::size_t more = live.size() - 1;
  if (more == 1) out += " (+1 more change)";
  if (more > 1) out += " (+" + std::to_string(more) + " more changes)";
  return std::string(core::cut(out, 300));
}

// The same text as dumping one array of the live operations, without copying them into one.
std::string serialise_ops(const UndoGroupState::Data& d) {
  std::string out = "[";
  for (const auto& o : d.ops) {
    if (o.op.is_null()) continue;
    // The text is longer than the opening bracket once an operation has been written, so the first
    // gets no comma. If all are cancelled the result is exactly "[]", which persist_capture tests
    // for.
    if (out.size() > 1) out += ',';
    out += o.op.dump();
  }
  out += ']';
  return out;
}

bool scenario_exists(db::Session& s, std::int64_t id) {
  return model::scenarios::exists(s, id);
}

std::int64_t insert_entry(db::Session& s, std::int64_t scenario, const std::string& key, const std::string& actor,
                          const std::optional<std::string>& tool, const std::string& summary, const std::string& ops,
                          bool undoable, const std::string& reason) {
  // A new change ends the redo side. The undone entries were recorded against a state that no
  // longer holds once this change is in.
  s.exec("DELETE FROM undo_entries WHERE scenario_id = ? AND state = 'undone'", scenario);
  s.exec(
      "INSERT INTO undo_entries (scenario_id, created_at, group_key, actor_kind, tool_name, summary, ops_json, "
      "redo_ops_json, undoable, reason, state, bytes_size) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, 'done', ?)",
      scenario, core::utc_timestamp(core::clock().now()), std::string(core::cut(key, 64)), std::string(core::cut(actor, 20)), tool, std::string(core::cut(summary, 300)), ops,
      undoable, reason.empty() ? db::Value() : db::Value(std::string(core::cut(reason, 120))), static_cast<std::int64_t>(ops.size()));
  std::int64_t id = s.last_insert_id();
  // Keeps the highest ids of the scenario up to the limit, so the oldest entries fall away first.
  s.exec(
      "DELETE FROM undo_entries WHERE scenario_id = ? AND id NOT IN (SELECT id FROM undo_entries WHERE scenario_id = ? "
      "ORDER BY id DESC LIMIT ?)",
      scenario, scenario, kUndoMaxEntries);
  return id;
}

// Runs after each flush with changes, so the entry is rewritten as the operation grows and
// entry_id ties the writes together. For a barrier the list stays "[]", but the entry is still
// written to block the undo of older ones.
void persist_capture(db::Session& s, UndoGroup& g) {
  auto& d = state_of(g).data;
  std::string ops = "[]";
  if (g.undoable) {
    ops = serialise_ops(d);
    if (ops.size() > kUndoMaxBytes) {
      g.mark_non_undoable("too_large");
      ops = "[]";
    } else if (ops == "[]") {
      // Nothing to take back (yet); an entry written by an earlier window of this operation (a
      // row created, then deleted again) goes too.
      if (g.entry_id) {
        s.exec("DELETE FROM undo_entries WHERE id = ?", *g.entry_id);
        g.entry_id.reset();
      }
      g.dirty = false;
      return;
    }
  }
  // The group stays dirty, so the entry can still be written once a later row or a pin supplies
  // the scenario.
  if (!g.scenario_id) return;
  std::string summary = summary_of(d);
  if (g.entry_id) {
    auto n = s.exec(
        "UPDATE undo_entries SET scenario_id = ?, group_key = ?, actor_kind = ?, tool_name = ?, summary = ?, "
        "ops_json = ?, undoable = ?, reason = ?, bytes_size = ? WHERE id = ?",
        *g.scenario_id, std::string(core::cut(g.group_key, 64)), std::string(core::cut(g.actor_kind, 20)), g.tool_name, std::string(core::cut(summary, 300)), ops, g.undoable,
        g.reason.empty() ? db::Value() : db::Value(g.reason), static_cast<std::int64_t>(ops.size()), *g.entry_id);
    // No row updated means the entry is gone from the table, so the id is dropped and a new entry
    // is inserted below.
    if (n > 0) {
      g.dirty = false;
      return;
    }
    g.entry_id.reset();
  }
  // The operation may have deleted the scenario itself, which leaves no stack to add to.
  if (!scenario_exists(s, *g.scenario_id)) return;
  g.entry_id = insert_entry(s, *g.scenario_id, g.group_key, g.actor_kind, g.tool_name, summary, ops, g.undoable,
                            g.reason);
  g.dirty = false;
}

// An undo or redo never pushes: it moves its target between the two sides of the stack.
void persist_apply(db::Session& s, UndoGroup& g) {
  // Whole-scenario steps set no target, as they move their entry themselves.
  if (!g.target_entry_id) return;
  // Redo only flips the state. The original ops_json remains valid, because redo leads back to the
  // state it was recorded for, and the next undo writes redo_ops_json anew.
  if (g.mode == "redo") {
    s.exec("UPDATE undo_entries SET state = 'done' WHERE id = ?", *g.target_entry_id);
  } else if (!g.undoable) {
    s.exec("UPDATE undo_entries SET state = 'undone', redo_ops_json = NULL, reason = ? WHERE id = ?",
           g.reason.empty() ? std::string("capture_failed") : g.reason, *g.target_entry_id);
  } else {
    // These were captured from the undo's own writes, so they describe how to reverse what it
    // really did.
    std::string ops = serialise_ops(state_of(g).data);
    if (ops.size() > kUndoMaxBytes) {
      s.exec("UPDATE undo_entries SET state = 'undone', redo_ops_json = NULL, reason = 'too_large' WHERE id = ?",
             *g.target_entry_id);
    } else {
      s.exec("UPDATE undo_entries SET state = 'undone', redo_ops_json = ? WHERE id = ?", ops, *g.target_entry_id);
    }
  }
  g.dirty = false;
}

// An error is logged and swallowed so that the user's change can go through. The group then stays
// dirty, which gives the commit hook another attempt.
void persist(db::Session& s, UndoGroup& g) {
  if (!g.dirty) return;
  try {
    if (g.is_undo) {
      persist_apply(s, g);
    } else {
      persist_capture(s, g);
    }
  } catch (const std::exception& e) {
    kLog.exception("undo recorder failed to persist entry — change still committed", e);
  }
}

// Must cover the same fields as restore. The data is copied by value, since sharing it would let
// later captures alter the snapshot.
UndoGroupState::Snapshot snapshot(UndoGroup& g) {
  UndoGroupState::Snapshot sn;
  sn.scenario_id = g.scenario_id;
  sn.scenario_pinned = g.scenario_pinned;
  sn.undoable = g.undoable;
  sn.reason = g.reason;
  sn.entry_id = g.entry_id;
  sn.dirty = g.dirty;
  sn.data = state_of(g).data;
  return sn;
}

void restore(UndoGroup& g, const UndoGroupState::Snapshot& sn) {
  g.scenario_id = sn.scenario_id;
  g.scenario_pinned = sn.scenario_pinned;
  g.undoable = sn.undoable;
  g.reason = sn.reason;
  g.entry_id = sn.entry_id;
  g.dirty = sn.dirty;
  state_of(g).data = sn.data;
}

// One instance serves all sessions. Every hook looks up the current group first and does nothing
// without one.
class UndoRecorder final : public db::Recorder {
 public:
  void on_flush(db::Session& s, const db::ChangeSet& cs) override {
    UndoGroup* g = core::current_undo_group();
    if (!g) return;
    try {
      // With changes missing from the set, the remaining operations would take back only part of
      // the flush.
      if (cs.capture_failed) g->mark_non_undoable("capture_failed");
      CaptureBudget budget = budget_for(cs);
      for (const auto& r : cs.rows) capture_row(s, *g, r, budget);
      // What persisting would have found anyway: the entry is past the cap.
      if (budget.over) g->mark_non_undoable("too_large");
    } catch (const std::exception& e) {
      kLog.exception("undo capture failed — the operation becomes a barrier", e);
      g->mark_non_undoable("capture_failed");
    }
    // Outside the try block, so the entry is also written when the capture has failed, then as a
    // barrier.
    persist(s, *g);
  }
  // Picks up what changed in the group after the last flush, such as a scenario pinned late.
  void before_commit(db::Session& s) override {
    if (UndoGroup* g = core::current_undo_group()) persist(s, *g);
  }
  void on_begin(db::Session&) override {
    if (UndoGroup* g = core::current_undo_group()) {
      auto& st = state_of(*g);
      // The starting point for a full rollback. Savepoint snapshots of an earlier transaction no
      // longer apply and are cleared.
      st.at_begin = snapshot(*g);
      st.at_savepoint.clear();
    }
  }
  void on_savepoint(db::Session&, int depth) override {
    if (UndoGroup* g = core::current_undo_group()) state_of(*g).at_savepoint[depth] = snapshot(*g);
  }
  void on_rollback(db::Session&, db::RollbackPoint p) override {
    UndoGroup* g = core::current_undo_group();
    if (!g || !g->state) return;
    auto& st = *g->state;
    if (p.full()) {
      // This also puts back entry_id. An entry inserted in the transaction vanishes with the
      // rollback, and its id must not be used for later updates.
      if (st.at_begin) restore(*g, *st.at_begin);
      st.at_begin.reset();
      st.at_savepoint.clear();
      return;
    }
    auto it = st.at_savepoint.find(p.savepoint_depth);
    if (it != st.at_savepoint.end()) {
      // Moved out first, because the erase destroys the slot it lives in. The erase also drops the
      // slots that follow it.
      auto sn = std::move(it->second);
      st.at_savepoint.erase(it, st.at_savepoint.end());
      restore(*g, sn);
    }
  }
  // Committed work can no longer be rolled back, so the old snapshots must not be restored by a
  // later rollback.
  void after_commit(db::Session&) override {
    if (UndoGroup* g = core::current_undo_group(); g && g->state) {
      g->state->at_begin.reset();
      g->state->at_savepoint.clear();
    }
  }
};

}  // namespace

namespace detail {

// Lets the applier write the group's result while its scope is still open, ahead of the commit
// hook.
void persist_active_group(db::Session& s) {
  if (UndoGroup* g = core::current_undo_group()) persist(s, *g);
}

}  // namespace detail

// The static keeps one shared instance, created on the first call, so each call returns the same
// recorder.
std::shared_ptr<db::Recorder> undo_recorder() {
  static const std::shared_ptr<db::Recorder> r = std::make_shared<UndoRecorder>();
  return r;
}

void register_undo_recorder() { db::register_recorder(undo_recorder()); }

std::shared_ptr<UndoGroup> make_undo_group(const UndoScopeOptions& o) {
  auto g = std::make_shared<UndoGroup>();
  std::string key = o.group_key.value_or("");
  // An absent and an empty key are treated alike. The generated one has 32 characters once the
  // dashes are gone, well within the cut at 64.
  if (key.empty()) {
    key = core::uuid4();
    std::erase(key, '-');
  }
  g->group_key = std::string(core::cut(key, 64));
  g->actor_kind = o.actor_kind;
  g->tool_name = o.tool_name;
  // A scenario given by the caller is pinned, so captured rows cannot replace it.
  if (o.scenario_id) {
    g->scenario_id = o.scenario_id;
    g->scenario_pinned = true;
  }
  g->is_undo = o.is_undo;
  g->mode = o.mode;
  g->target_entry_id = o.target_entry_id;
  g->state = std::make_shared<UndoGroupState>();
  return g;
}

UndoGroupScope::UndoGroupScope(UndoScopeOptions options) : group_(make_undo_group(options)) {
  // The actor stays as it is; only the undo slot is replaced.
  scope_ = std::make_unique<core::OperationScope>(core::current_context().actor, group_);
}

UndoGroupScope::~UndoGroupScope() = default;

void mark_group_non_undoable(std::string_view reason) {
  if (UndoGroup* g = core::current_undo_group()) g->mark_non_undoable(std::string(reason));
}

// An empty id changes nothing and does not lift an earlier pin. The dirty flag makes the next
// persist store the entry under the new scenario even if no further row changes.
void pin_group_scenario(std::optional<std::int64_t> scenario_id) {
  UndoGroup* g = core::current_undo_group();
  if (!g || !scenario_id) return;
  g->scenario_id = scenario_id;
  g->scenario_pinned = true;
  g->dirty = true;
}

// Serves an operation that also affects a scenario other than its own. If the group belongs to
// scenario 3 and this is called for 5, the stack of 5 gets a barrier at once, and insert_entry
// clears its redo side.
void write_barrier_entry(db::Session& s, std::optional<std::int64_t> scenario_id, std::string_view reason,
                         std::string_view summary) {
  if (!scenario_id) return;
  UndoGroup* g = core::current_undo_group();
  if (g && g->scenario_id == scenario_id) return;  // that stack gets its barrier from the ordinary persist
  try {
    // Reuses the group's key when there is one, so that the barrier and the operation's own entry
    // carry the same key.
    std::string key = g ? g->group_key : [] {
      std::string k = core::uuid4();
      std::erase(k, '-');
      return k;
    }();
    insert_entry(s, *scenario_id, key, g ? g->actor_kind : std::string("user"), g ? g->tool_name : std::nullopt,
                 std::string(summary), "[]", false, std::string(core::cut(reason, 120)));
  } catch (const std::exception& e) {
    kLog.exception("writing a barrier entry failed", e);
  }
}

std::int64_t barrier_all_undo_entries(db::Session& s, std::string_view reason) {
  // Schema upkeep may run before the history tables exist: then there is nothing to end.
  if (!db::table_exists(s, kUndoTable)) return 0;
  // Entry by entry: the stack summaries keep their operation lists.
  auto rows = s.query("SELECT id FROM undo_entries WHERE undoable = 1 ORDER BY id");
  for (const auto& r : rows)
    s.exec("UPDATE undo_entries SET undoable = 0, reason = ? WHERE id = ?", std::string(reason), r.get<std::int64_t>(0));
  return static_cast<std::int64_t>(rows.size());
}

}  // namespace history
