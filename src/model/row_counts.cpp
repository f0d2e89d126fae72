/*
 * Answers two diagnostic questions with single-value queries, checking table names against the
 * registry first.
 */
#include "model/row_counts.h"

#include "core/error.h"
#include "db/registry.h"
#include "db/session.h"

namespace model {

std::int64_t count_rows(db::Session& s, std::string_view table) {
  auto def = db::find_table(table);
  if (!def) throw core::Error(core::ErrorKind::NotFound, "No table " + std::string(table));
  // A table name cannot be a bound parameter, so the registry's own spelling is quoted into the
  // text.
  auto v = s.query_value("SELECT COUNT(*) FROM \"" + def->name + "\"");
  return v ? v->as_int() : 0;
}

std::string sqlite_version(db::Session& s) {
  auto v = s.query_value("SELECT sqlite_version()");
  return v ? v->as_text() : std::string();
}

}  // namespace model
