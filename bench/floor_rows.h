#pragma once
// The plain-SQL floors' reading of a result: every row of a statement as a JSON object keyed by
// column name, the least any view must do to answer the same rows.
#include <sqlite3.h>

#include <cstdint>
#include <nlohmann/json.hpp>

namespace bench {

// Resets the statement, binds `bound` to its first parameter when it has one, and reads all rows.
inline nlohmann::json rows_json(sqlite3_stmt* st, std::int64_t bound = 0) {
  sqlite3_reset(st);
  if (sqlite3_bind_parameter_count(st) > 0) sqlite3_bind_int64(st, 1, bound);
  nlohmann::json out = nlohmann::json::array();
  const int n = sqlite3_column_count(st);
  while (sqlite3_step(st) == SQLITE_ROW) {
    nlohmann::json row = nlohmann::json::object();
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(st, i);
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: row[name] = sqlite3_column_int64(st, i); break;
        case SQLITE_FLOAT: row[name] = sqlite3_column_double(st, i); break;
        case SQLITE_NULL: row[name] = nullptr; break;
        default: row[name] = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace bench
