#pragma once
// The table registry: the one description of every table. Schema creation, change capture, the
// recorders and everything that needs column types or parent links read it. Owning modules
// register their tables explicitly (from a registration function the composition root calls;
// static initialisers in a static library would be dropped by the linker).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.h"

namespace db {

// How undo treats rows of a table. Ignored tables that are not audited are dropped by change
// capture before any value is copied (recorder tables, chat, blobs).
enum class UndoClass { Tracked, Ignored, Barrier };

// How a captured value is normalised, derived from the declared column type.
enum class ValueKind { Any, Integer, Real, Text, Blob, Boolean };

struct ColumnDef {
  std::string name;
  std::string declared_type;  // as written in the DDL, e.g. "VARCHAR(20)", "FLOAT", "BOOLEAN"
  bool not_null = false;
  bool primary_key = false;
  std::optional<std::string> default_literal;  // as written, e.g. "'gantt'", "0.0"
  // Derived at registration.
  ValueKind kind = ValueKind::Any;
  std::optional<Value> default_value;  // the literal as a normalised value, when it is a constant
};

struct ParentRef {
  std::string column;
  std::string table;
  std::string on_delete;  // "CASCADE", "SET NULL", ... or empty
};

// A link table that stands for a collection on its owner, e.g. project_labels = Project.labels.
struct AssociationDef {
  std::string owner_table;
  std::string owner_column;
  std::string member_table;
  std::string member_column;
  std::string relationship = "labels";
};

struct UniqueDef {
  std::string name;  // constraint or index name
  std::vector<std::string> columns;
};

struct TableDef {
  std::string name;
  std::string type_name;  // e.g. "Project"
  std::string ddl;        // CREATE TABLE ... with named constraints
  std::vector<std::string> index_ddl;
  UndoClass undo = UndoClass::Tracked;
  std::string barrier_reason;  // for UndoClass::Barrier
  bool audited = false;
  std::string label_column;  // e.g. "name", "title"
  std::optional<AssociationDef> association;
  // A column that in-process caches derive data from: inserting or deleting a row, or changing
  // this column, moves Pool::watch_generation(). Empty: none.
  std::string watched_column;

  // Derived from the DDL at registration (columns, primary key, parents, unique constraints);
  // anything set here beforehand is kept.
  std::vector<ColumnDef> columns;
  std::string primary_key;  // single-column key; empty for composite keys (link tables)
  std::vector<ParentRef> parents;
  std::vector<UniqueDef> uniques;

  int column_index(std::string_view column) const;  // -1 when unknown
  const ColumnDef* column(std::string_view column) const;
  // Whether change capture keeps rows of this table at all.
  bool captured() const { return undo != UndoClass::Ignored || audited; }
};

// Registers (or replaces, by name) a table. Throws core::Error(Internal) when the DDL cannot be
// read. Returns the stored definition.
std::shared_ptr<const TableDef> register_table(TableDef def);
void unregister_table(std::string_view name);  // for tests
std::shared_ptr<const TableDef> find_table(std::string_view name);
std::vector<std::shared_ptr<const TableDef>> all_tables();  // registration order
// Changes whenever the registry does; connections compare it to refresh their capture maps.
std::uint64_t registry_generation();

// The tables the database layer itself needs (settings, the marker store of schema upkeep).
// Idempotent.
void register_builtin_tables();

// Declared-type → normalisation kind ("BOOLEAN" → Boolean, "FLOAT"/"REAL" → Real,
// "DATE"/"DATETIME"/"VARCHAR(n)"/"TEXT" → Text, "INTEGER" → Integer, "BLOB" → Blob).
ValueKind value_kind_for(std::string_view declared_type);
// A value normalised to a column kind (an integer in a Real column becomes a double, 0/1 in a
// Boolean column a bool, numbers in a Text column their text).
Value normalise(ValueKind kind, Value v);

}  // namespace db
