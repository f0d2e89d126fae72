/*
 * Answers lookups in a finished ChangeSet and keeps the process-wide list of recorders. Lookups
 * return pointers into the object they are called on, so it must outlive them unchanged; nullptr
 * means not found. g_mu guards the list, and g_any mirrors whether it is non-empty so that the
 * capture hook can test it without locking.
 */
#include "db/change.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace db {

namespace {
std::mutex g_mu;
std::vector<std::shared_ptr<Recorder>> g_recorders;
std::atomic<bool> g_any{false};

const Value* image_value(const TableDef& t, const std::vector<Value>& row, std::string_view column) {
  if (row.empty()) return nullptr;
  int i = t.column_index(column);
  return i < 0 ? nullptr : &row[static_cast<std::size_t>(i)];
}
}  // namespace

const Value* RowChange::before(std::string_view column) const { return image_value(*table, old_row, column); }
const Value* RowChange::after(std::string_view column) const { return image_value(*table, new_row, column); }

// A column cleared from 'x' to NULL still yields 'x'. For a new row there is no before image, so
// its NULL is returned as it is.
const Value* RowChange::current(std::string_view column) const {
  const Value* a = after(column);
  if (a && !a->is_null()) return a;
  const Value* b = before(column);
  return b ? b : a;
}

const ColumnChange* RowChange::change(std::string_view column) const {
  for (const auto& c : changes) {
    if (c.column == column) return &c;
  }
  return nullptr;
}

const AssociationDelta* RowChange::association(std::string_view relationship) const {
  for (const auto& a : associations) {
    if (a.relationship == relationship) return &a;
  }
  return nullptr;
}

std::vector<const RowChange*> ChangeSet::of_kind(ChangeKind kind) const {
  std::vector<const RowChange*> out;
  for (const auto& r : rows) {
    if (r.kind == kind) out.push_back(&r);
  }
  return out;
}

const RowChange* ChangeSet::find(std::string_view table, const Value& pk) const {
  for (const auto& r : rows) {
    if (r.table->name == table && r.pk == pk) return &r;
  }
  return nullptr;
}

void register_recorder(std::shared_ptr<Recorder> recorder) {
  std::lock_guard lock(g_mu);
  if (std::find(g_recorders.begin(), g_recorders.end(), recorder) == g_recorders.end()) {
    g_recorders.push_back(std::move(recorder));
    g_any = true;
  }
}

void unregister_recorder(const Recorder* recorder) {
  std::lock_guard lock(g_mu);
  std::erase_if(g_recorders, [&](const auto& r) { return r.get() == recorder; });
  g_any = !g_recorders.empty();
}

void clear_recorders() {
  std::lock_guard lock(g_mu);
  g_recorders.clear();
  g_any = false;
}

// Relaxed order is enough because the flag publishes no other data; the list itself is read under
// g_mu.
bool any_recorder() noexcept { return g_any.load(std::memory_order_relaxed); }

// Returns a copy, so callers can run recorders without holding the lock, and each stays alive even
// if unregistered meanwhile.
std::vector<std::shared_ptr<Recorder>> registered_recorders() {
  std::lock_guard lock(g_mu);
  return g_recorders;
}

}  // namespace db
