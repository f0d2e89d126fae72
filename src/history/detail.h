#pragma once
// Private to src/history: the state of an operation in the making, type classification and the
// scenario resolution shared by the undo and audit recorders.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "db/change.h"
#include "db/value.h"

namespace db {
class Session;
}

namespace history::detail {

enum class TypeClass { Tracked, Ignored, Barrier };

struct Classification {
  TypeClass cls;
  std::string reason;  // barriers only
};
// How undo treats a type name.
Classification classify(std::string_view type_name);
// The tracked types in parent-first order (inserts in this order, deletes reversed); -1 when the
// type is none of them.
int type_rank(std::string_view type_name);
// The registered table of a type that may appear in recorded operations, or null.
std::shared_ptr<const db::TableDef> operation_table(std::string_view type_name);

// Parent links of rows captured earlier in the same operation, so that a row whose parent was
// deleted before (in this transaction or an earlier one of the operation) still resolves.
class ParentCache {
 public:
  void remember(const db::RowChange& row);
  // scenario_id / project_id of a row of a parent table: cache, then the session's row images,
  // then the database.
  std::optional<std::int64_t> link(db::Session& s, std::string_view table, std::int64_t id, std::string_view column);

 private:
  struct Link {
    bool known = false;
    std::optional<std::int64_t> value;
  };
  struct Slot {
    Link scenario_id;
    Link project_id;
  };
  // The cached link for the column, or null for a column the cache does not keep.
  Link* find(std::string_view table, std::int64_t id, std::string_view column, bool create);
  std::map<std::string, std::unordered_map<std::int64_t, Slot>, std::less<>> rows_;
};

std::optional<std::int64_t> resolve_scenario(db::Session& s, const db::RowChange& row, ParentCache& cache);
std::optional<std::int64_t> as_int(const db::Value* v);
// A column of the row as captured; for an owner touched only through its link table (no images),
// read back from the database.
std::optional<db::Value> row_value(db::Session& s, const db::RowChange& row, std::string_view column);

// Writes the active operation's undo entry now, as its commit would. For an operation whose scope
// ends before the caller commits (an undo or a redo), so the entry still moves when no row did.
void persist_active_group(db::Session& s);

// Whole-scenario steps: the operations text of a step restoring `document`, and the apply through
// the registered documents layer (false when there is none).
std::string document_step_ops(const std::string& document);
bool apply_document(db::Session& s, std::int64_t scenario_id, const std::string& document);

}  // namespace history::detail

namespace core {

struct UndoGroupState {
  struct Op {
    std::string type;
    std::int64_t id = 0;
    std::string rel;
    Json op;  // null once dropped
  };
  struct Label {
    std::string key;  // type|pk
    std::string type;
    std::string action;  // create, update, delete
    std::string text;
    bool dropped = false;
  };
  struct Data {
    std::vector<Op> ops;  // first-capture order
    std::unordered_map<std::string, std::size_t> index;
    std::vector<Label> labels;
    std::unordered_map<std::string, std::size_t> label_index;
    history::detail::ParentCache parents;
  };
  // Everything a rollback restores: the group's own fields and the captured data.
  struct Snapshot {
    std::optional<std::int64_t> scenario_id;
    bool scenario_pinned = false;
    bool undoable = true;
    std::string reason;
    std::optional<std::int64_t> entry_id;
    bool dirty = false;
    Data data;
  };
  Data data;
  std::optional<Snapshot> at_begin;
  std::map<int, Snapshot> at_savepoint;
};

}  // namespace core
