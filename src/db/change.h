#pragma once
// What recorders receive: the rows of captured tables that a window of work created, changed or
// deleted, merged per row, in capture order (a parent before the rows its deletion cascaded to).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/registry.h"
#include "db/value.h"

namespace db {

class Session;

enum class ChangeKind { New, Modified, Deleted };

struct ColumnChange {
  std::string column;
  Value before;  // NULL for new rows
  Value after;   // NULL for deleted rows
};

// Members added to or removed from an owner's collection (e.g. Project.labels) through its
// link table, from either side, including link rows removed by cascades.
struct AssociationDelta {
  std::string relationship;
  std::string member_table;
  std::vector<Value> added;
  std::vector<Value> removed;
  bool empty() const { return added.empty() && removed.empty(); }
};

struct RowChange {
  std::shared_ptr<const TableDef> table;
  ChangeKind kind = ChangeKind::Modified;
  Value pk;
  int depth = 0;  // 0: the statement's own row; 1 and more: a foreign-key action
  // New: every column (before NULL). Deleted: every column (after NULL). Modified: only the
  // columns whose normalised value differs between the earliest before and the latest after.
  std::vector<ColumnChange> changes;
  // Full images in the order of table->columns; empty when not known (old_row for new rows,
  // new_row for deleted rows, both for an owner touched only through its link table).
  std::vector<Value> old_row;
  std::vector<Value> new_row;
  std::vector<AssociationDelta> associations;

  const std::string& table_name() const { return table->name; }
  const std::string& type_name() const { return table->type_name; }
  // The value before the window (nullptr when unknown or the column does not exist).
  const Value* before(std::string_view column) const;
  const Value* after(std::string_view column) const;
  // The after value when known and not NULL, else the before value.
  const Value* current(std::string_view column) const;
  const ColumnChange* change(std::string_view column) const;
  const AssociationDelta* association(std::string_view relationship) const;
};

struct ChangeSet {
  std::vector<RowChange> rows;  // capture order
  // Some change of the window could not be captured (out of memory, live schema out of step):
  // the rows are incomplete and undo must not trust them.
  bool capture_failed = false;

  bool empty() const { return rows.empty() && !capture_failed; }
  std::vector<const RowChange*> of_kind(ChangeKind kind) const;
  const RowChange* find(std::string_view table, const Value& pk) const;
};

// Where a rollback went back to: a savepoint depth (1 = outermost) or the whole transaction.
struct RollbackPoint {
  int savepoint_depth = 0;  // 0: the whole transaction
  bool full() const { return savepoint_depth == 0; }
};

// Consumers of captured changes (undo, audit). Every callback runs inside the session's
// transaction; whatever a recorder writes stands or falls with it. Exceptions thrown by a
// callback are caught and logged: they never stop the write or the commit.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // A flush window: session.flush() or the start of commit().
  virtual void on_flush(Session& session, const ChangeSet& changes) = 0;
  // After the last window of a commit, before COMMIT.
  virtual void before_commit(Session& session) {}
  virtual void after_commit(Session& session) {}
  // The transaction began (its first write is about to run).
  virtual void on_begin(Session& session) {}
  // A savepoint was opened at this depth (1 = outermost); state to restore on a rollback to it.
  virtual void on_savepoint(Session& session, int depth) {}
  virtual void on_rollback(Session& session, RollbackPoint point) {}
};

// Once per process; registering the same recorder again does nothing.
void register_recorder(std::shared_ptr<Recorder> recorder);
void unregister_recorder(const Recorder* recorder);
void clear_recorders();  // for tests
std::vector<std::shared_ptr<Recorder>> registered_recorders();
// Cheap enough for every captured row: with no recorder, nothing is captured at all.
bool any_recorder() noexcept;

}  // namespace db
