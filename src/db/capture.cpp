// Change capture: the preupdate hook copies row images into the session that holds the
// connection, and a flush window turns the buffered images into a ChangeSet for the recorders.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "core/log.h"
#include "db/internal.h"

namespace db::detail {

namespace {

// SQLite owns the value's bytes only while the hook runs, so text and blobs are copied out here.
// Anything outside the four cases, which leaves SQLITE_NULL, becomes an empty Value.
Value from_sqlite(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
      return Value(sqlite3_value_double(v));
    case SQLITE_TEXT:
      return Value(std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                               static_cast<std::size_t>(sqlite3_value_bytes(v))));
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
      int n = sqlite3_value_bytes(v);
      return Value(Blob{std::vector<std::uint8_t>(p, p + n)});
    }
    default:
      return Value();
  }
}

// A NOT NULL column added later with ALTER TABLE … DEFAULT reads NULL from rows written before
// it existed; the row really holds the default.
Value captured_value(const ColumnDef& col, sqlite3_value* v) {
  // Normalising to the column's kind matters later: finish compares before and after images with
  // ==.
  Value out = normalise(col.kind, from_sqlite(v));
  if (out.is_null() && col.not_null && col.default_value) return *col.default_value;
  return out;
}

// Lays one row image out in registry order. With live_to_def {0, 2, -1} and missing {1}, live
// value 0 goes to slot 0, live value 1 to slot 2, live value 2 is skipped, and slot 1 gets its
// default or stays NULL.
void copy_image(sqlite3* db, const LiveTable& lt, bool old_image, std::vector<Value>& out) {
  const auto& cols = lt.def->columns;
  out.clear();
  out.resize(cols.size());
  // Registered columns the live table lacks (not added yet) read as their default.
  for (int d : lt.missing) {
    const auto& c = cols[static_cast<std::size_t>(d)];
    if (c.not_null && c.default_value) out[static_cast<std::size_t>(d)] = *c.default_value;
  }
  for (std::size_t i = 0; i < lt.live_to_def.size(); ++i) {
    int d = lt.live_to_def[i];
    if (d < 0) continue;  // a column this build does not know (a newer database)
    sqlite3_value* v = nullptr;
    int rc = old_image ? sqlite3_preupdate_old(db, static_cast<int>(i), &v)
                       : sqlite3_preupdate_new(db, static_cast<int>(i), &v);
    if (rc != SQLITE_OK || v == nullptr) throw std::runtime_error("preupdate value unavailable");
    out[static_cast<std::size_t>(d)] = captured_value(cols[static_cast<std::size_t>(d)], v);
  }
}

// Whether a write touches a watched column: every insert and delete, an update only when the
// column's value differs (any doubt counts as a change).
bool watched_change(sqlite3* db, int op, int column) noexcept {
  if (op != SQLITE_UPDATE) return true;
  if (column >= sqlite3_preupdate_count(db)) return true;
  sqlite3_value* a = nullptr;
  sqlite3_value* b = nullptr;
  if (sqlite3_preupdate_old(db, column, &a) != SQLITE_OK || sqlite3_preupdate_new(db, column, &b) != SQLITE_OK || !a ||
      !b)
    return true;
  const int ta = sqlite3_value_type(a);
  if (ta != sqlite3_value_type(b)) return true;
  if (ta == SQLITE_NULL) return false;
  if (ta == SQLITE_INTEGER) return sqlite3_value_int64(a) != sqlite3_value_int64(b);
  if (ta == SQLITE_FLOAT) return sqlite3_value_double(a) != sqlite3_value_double(b);
  const int na = sqlite3_value_bytes(a);
  if (na != sqlite3_value_bytes(b)) return true;
  const void* pa = ta == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
  const void* pb = ta == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
  return na > 0 && (!pa || !pb || std::memcmp(pa, pb, static_cast<std::size_t>(na)) != 0);
}

// Runs on the writing thread in the middle of sqlite3_step: it may not run SQL and must not
// throw. Everything that is not a captured table of the main database leaves before any value is
// copied, so large blobs and recorder tables cost nothing here.
void preupdate_hook(void* ctx, sqlite3* db, int op, const char* zdb, const char* ztab, sqlite3_int64,
                    sqlite3_int64) noexcept {
  auto* conn = static_cast<Connection*>(ctx);
  SessionImpl* s = conn->owner;
  if (s == nullptr || std::strcmp(zdb, "main") != 0) return;
  auto it = conn->tables.find(std::string_view(ztab));
  if (it == conn->tables.end()) return;
  if (it->second.watched_live >= 0 && watched_change(db, op, it->second.watched_live)) bump_watch_generation();
  if (s->untracked > 0 || !any_recorder()) return;
  try {
    const LiveTable& lt = it->second;
    if (static_cast<std::size_t>(sqlite3_preupdate_count(db)) != lt.live_to_def.size()) {
      s->capture_failed = true;  // live schema out of step with this connection's map
      return;
    }
    Captured c;
    c.def = lt.def;
    c.pk_index = lt.pk_index;
    c.op = op;
    c.depth = sqlite3_preupdate_depth(db);
    if (op != SQLITE_INSERT) copy_image(db, lt, true, c.old_values);
    if (op != SQLITE_DELETE) copy_image(db, lt, false, c.new_values);
    s->buffer.push_back(std::move(c));
  } catch (...) {
    s->capture_failed = true;
  }
}

}  // namespace

// SQLite keeps the raw address of conn as the hook's context, so the Connection must stay at that
// address while the hook can still run.
void install_capture(Connection& conn) { sqlite3_preupdate_hook(conn.db, &preupdate_hook, &conn); }

void load_live_schema(Connection& conn) {
  conn.tables.clear();
  for (const auto& def : all_tables()) {
    if (!def->captured()) continue;
    std::string sql = "PRAGMA table_info(\"" + def->name + "\")";
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(conn.db, sql.c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) throw_db_error(conn.db, rc);
    LiveTable lt;
    lt.def = def;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      lt.live_to_def.push_back(def->column_index(name ? name : ""));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw_db_error(conn.db, rc);
    std::vector<char> present(def->columns.size(), 0);
    for (int d : lt.live_to_def)
      if (d >= 0) present[static_cast<std::size_t>(d)] = 1;
    for (std::size_t d = 0; d < present.size(); ++d)
      if (!present[d]) lt.missing.push_back(static_cast<int>(d));
    lt.pk_index = def->column_index(def->primary_key);
    if (!def->watched_column.empty()) {
      const int w = def->column_index(def->watched_column);
      for (std::size_t i = 0; i < lt.live_to_def.size(); ++i)
        if (w >= 0 && lt.live_to_def[i] == w) lt.watched_live = static_cast<int>(i);
    }
    if (!lt.live_to_def.empty()) conn.tables.emplace(def->name, std::move(lt));
  }
}

// An UPDATE is keyed by its old image, so one that changes the key is filed under the key the row
// had before.
Value pk_of(const Captured& c) {
  int i = c.pk_index;
  if (i < 0) return Value();
  const auto& img = c.op == SQLITE_INSERT ? c.new_values : c.old_values;
  return img[static_cast<std::size_t>(i)];
}

namespace {

// Net effect of one row's events: old_values holds the earliest before image, new_values the
// latest after image. None means only its links have been touched so far; Gone means created and
// deleted again.
struct Entry {
  enum State { None, New, Modified, Deleted, Gone };
  std::shared_ptr<const TableDef> def;
  Value pk;
  int depth = 0;
  State state = None;
  std::vector<Value> old_values;
  std::vector<Value> new_values;
  std::vector<AssociationDelta> assoc;
};

// Keeps a member in at most one of the two lists. Removing 7 puts it in removed; adding 7 again
// erases it there and returns, leaving both lists empty for finish to drop.
void add_member(Entry& e, const AssociationDef& a, const Value& member, bool added) {
  auto it = std::find_if(e.assoc.begin(), e.assoc.end(), [&](const auto& d) { return d.relationship == a.relationship; });
  if (it == e.assoc.end()) {
    e.assoc.push_back(AssociationDelta{a.relationship, a.member_table, {}, {}});
    it = e.assoc.end() - 1;
  }
  auto& same = added ? it->added : it->removed;
  auto& opposite = added ? it->removed : it->added;
  if (auto o = std::find(opposite.begin(), opposite.end(), member); o != opposite.end()) {
    opposite.erase(o);  // added and removed again within the window: no change
    return;
  }
  if (std::find(same.begin(), same.end(), member) == same.end()) same.push_back(member);
}

class Builder {
 public:
  Entry& entry(const std::shared_ptr<const TableDef>& def, const Value& pk, int depth) {
    // The index stores positions because entries_ reallocates as it grows. For the same reason the
    // returned reference holds only until the next call that adds an entry.
    auto [it, added] = index_.try_emplace(RowKey{def.get(), pk}, entries_.size());
    if (!added) return entries_[it->second];
    Entry e;
    e.def = def;
    e.pk = pk;
    e.depth = depth;
    entries_.push_back(std::move(e));
    return entries_.back();
  }

  // Turns a link row into deltas on its owner's entry. An UPDATE is a removal followed by an
  // addition: (1, 7) to (1, 8) gives owner 1 removed {7} and added {8}, while an unchanged pair
  // cancels in add_member.
  void association(const Captured& c) {
    const auto& a = *c.def->association;
    auto owner = owners_.find(a.owner_table);
    if (owner == owners_.end()) owner = owners_.emplace(a.owner_table, find_table(a.owner_table)).first;
    if (!owner->second) return;  // owner table unknown to this build
    int oc = c.def->column_index(a.owner_column), mc = c.def->column_index(a.member_column);
    auto apply = [&](const std::vector<Value>& img, bool added) {
      const ColumnDef* pkcol = owner->second->column(owner->second->primary_key);
      // The link column may be of another kind than the owner's key; without this the owner's own
      // row events could land in a separate entry.
      Value owner_pk = normalise(pkcol ? pkcol->kind : ValueKind::Any, img[static_cast<std::size_t>(oc)]);
      add_member(entry(owner->second, owner_pk, c.depth), a, img[static_cast<std::size_t>(mc)], added);
    };
    if (c.op != SQLITE_INSERT) apply(c.old_values, false);
    if (c.op != SQLITE_DELETE) apply(c.new_values, true);
  }

  // Events must arrive in capture order, since each moves the state on from the last. INSERT then
  // UPDATE stays New with the updated image; UPDATE then DELETE becomes Deleted with the image
  // from before the UPDATE.
  void row(const Captured& c) {
    Entry& e = entry(c.def, pk_of(c), c.depth);
    switch (c.op) {
      case SQLITE_INSERT:
        if (e.state == Entry::Deleted) {
          e.state = Entry::Modified;  // deleted and written again under the same key
        } else if (e.state != Entry::Modified) {
          e.state = Entry::New;
        }
        e.new_values = c.new_values;
        break;
      case SQLITE_UPDATE:
        if (e.state == Entry::None || e.state == Entry::Gone) {
          e.state = Entry::Modified;
          e.old_values = c.old_values;
        }
        e.new_values = c.new_values;
        break;
      case SQLITE_DELETE:
        if (e.state == Entry::New) {
          e.state = Entry::Gone;  // created and deleted within the window: nothing happened
          e.new_values.clear();
          e.assoc.clear();
        } else {
          if (e.state == Entry::None) e.old_values = c.old_values;
          e.state = Entry::Deleted;
          e.new_values.clear();
        }
        break;
    }
  }

  // Call once per Builder: images and deltas are moved out of the entries.
  ChangeSet finish(bool capture_failed) {
    ChangeSet cs;
    cs.capture_failed = capture_failed;
    for (auto& e : entries_) {
      std::erase_if(e.assoc, [](const auto& d) { return d.empty(); });
      RowChange r;
      r.table = e.def;
      r.pk = e.pk;
      r.depth = e.depth;
      const auto& cols = e.def->columns;
      switch (e.state) {
        // A cascade may remove link rows after the row's own DELETE and refill assoc; skipping the
        // entry discards those deltas too.
        case Entry::Gone:
          continue;
        case Entry::None:
          if (e.assoc.empty()) continue;
          r.kind = ChangeKind::Modified;  // touched only through its link table
          break;
        case Entry::New:
          r.kind = ChangeKind::New;
          for (std::size_t i = 0; i < cols.size(); ++i) r.changes.push_back({cols[i].name, Value(), e.new_values[i]});
          break;
        case Entry::Deleted:
          r.kind = ChangeKind::Deleted;
          for (std::size_t i = 0; i < cols.size(); ++i) r.changes.push_back({cols[i].name, e.old_values[i], Value()});
          break;
        case Entry::Modified:
          r.kind = ChangeKind::Modified;
          // A value that went from a to b and back to a compares equal, and a row left with
          // neither changes nor deltas is not reported.
          for (std::size_t i = 0; i < cols.size(); ++i) {
            if (!(e.old_values[i] == e.new_values[i])) r.changes.push_back({cols[i].name, e.old_values[i], e.new_values[i]});
          }
          if (r.changes.empty() && e.assoc.empty()) continue;
          break;
      }
      r.old_row = std::move(e.old_values);
      r.new_row = std::move(e.new_values);
      r.associations = std::move(e.assoc);
      cs.rows.push_back(std::move(r));
    }
    return cs;
  }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<RowKey, std::size_t, RowKeyHash> index_;
  std::map<std::string, std::shared_ptr<const TableDef>> owners_;
};

}  // namespace

// Mixes in the table's address so that key 5 of two tables normally hashes differently.
std::size_t RowKeyHash::operator()(const RowKey& k) const noexcept {
  std::size_t h = std::hash<const void*>{}(k.def);
  std::size_t v = 0;
  if (const auto* i = k.pk.if_int()) {
    v = std::hash<std::int64_t>{}(*i);
  } else if (const auto* t = k.pk.if_text()) {
    v = std::hash<std::string>{}(*t);
  } else {
    v = std::hash<std::string>{}(k.pk.debug_string());
  }
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Covers from up to but not including to, cut off at the buffer's end. An empty range gives no
// rows but still carries capture_failed.
ChangeSet build_change_set(const std::vector<Captured>& buffer, std::size_t from, std::size_t to,
                           bool capture_failed) {
  Builder b;
  for (std::size_t i = from; i < to && i < buffer.size(); ++i) {
    const auto& c = buffer[i];
    if (c.def->association) {
      b.association(c);
    } else {
      b.row(c);
    }
  }
  return b.finish(capture_failed);
}

}  // namespace db::detail
