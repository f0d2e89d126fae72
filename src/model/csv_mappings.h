#pragma once
// Every statement on the csv_import_mappings table (named column maps of the CSV import, shared by
// every scenario), and the table's registration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Session;
}

namespace model {

namespace table {
inline constexpr std::string_view kCsvImportMappings = "csv_import_mappings";
}

// Registers csv_import_mappings with the database layer. Idempotent.
void register_csv_mapping_tables();

namespace csv_mappings {

struct Mapping {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string column_map = "{}";  // JSON object text
  std::string created_at;         // "YYYY-MM-DD HH:MM:SS.ffffff", UTC
  std::string updated_at;
};

// Every mapping by name, then id.
std::vector<Mapping> all(db::Session& s);
std::optional<Mapping> find(db::Session& s, std::int64_t id);
// The id of the mapping with exactly this name.
std::optional<std::int64_t> id_named(db::Session& s, const std::string& name);

// Inserts the row and stores its new id in it.
void insert(db::Session& s, Mapping& row);
// Writes name, description, column_map and updated_at.
void update(db::Session& s, const Mapping& row);
void remove(db::Session& s, std::int64_t id);

}  // namespace csv_mappings
}  // namespace model
