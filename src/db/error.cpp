/*
 * Turns SQLite result codes into DbError, choosing the error kind and, for constraint failures,
 * the constraint's name. throw_db_error settles on a code, reads the connection's message, has
 * constraint_name_from parse it and throws. It must run before another call on the connection
 * replaces that error state.
 */
#include "db/error.h"

#include <cctype>

#include "core/text.h"
#include "db/internal.h"

namespace db {

namespace {
// The low byte is the primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
core::ErrorKind kind_for(int code) {
  int primary = code & 0xFF;
  return (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) ? core::ErrorKind::Busy
                                                               : core::ErrorKind::Database;
}
}  // namespace

DbError::DbError(int sqlite_code, std::string driver_message, std::string constraint)
    : core::Error(kind_for(sqlite_code), driver_message,
                  kind_for(sqlite_code) == core::ErrorKind::Busy ? "db_busy" : ""),
      sqlite_code_(sqlite_code),
      driver_message_(std::move(driver_message)),
      constraint_(std::move(constraint)) {}

bool DbError::is_constraint() const noexcept { return (sqlite_code_ & 0xFF) == SQLITE_CONSTRAINT; }

const char* DbError::type_name() const noexcept {
  return is_constraint() ? "IntegrityError" : "OperationalError";
}

namespace detail {

namespace {
bool is_identifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

}  // namespace

// SQLite names a failed CHECK by its constraint name, but a failed UNIQUE only by its columns
// ("UNIQUE constraint failed: t.a, t.b"); the registry knows which named constraint or unique
// index covers exactly those columns.
std::string constraint_name_from(sqlite3*, int rc, const std::string& message) {
  if ((rc & 0xFF) != SQLITE_CONSTRAINT) return {};
  auto colon = message.find(": ");
  if (colon == std::string::npos) return {};
  std::string detail(core::trim(std::string_view(message).substr(colon + 2)));
  // An unnamed CHECK is reported by its expression, such as "price > 0", which is no identifier
  // and so gives an empty name.
  if (rc == SQLITE_CONSTRAINT_CHECK) return is_identifier(detail) ? detail : std::string();
  if (rc != SQLITE_CONSTRAINT_UNIQUE && rc != SQLITE_CONSTRAINT_PRIMARYKEY) return {};
  std::string table;
  std::vector<std::string> columns;
  std::string_view rest = detail;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string item(core::trim(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    auto dot = item.find('.');
    if (dot == std::string::npos) return {};
    if (table.empty()) table = item.substr(0, dot);
    columns.push_back(item.substr(dot + 1));
  }
  auto def = find_table(table);
  if (!def) return {};
  for (const auto& u : def->uniques) {
    // The comparison is order-sensitive: columns a, b do not match a constraint declared over b,
    // a.
    if (u.columns == columns) return u.name;
  }
  return {};
}

void throw_db_error(sqlite3* db, int rc) {
  int code = db ? sqlite3_extended_errcode(db) : rc;
  // The connection's extended code describes its latest failure. If its primary part differs from
  // rc it belongs to another call, so rc wins; otherwise it only adds detail.
  if ((code & 0xFF) != (rc & 0xFF)) code = rc;
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  std::string constraint = constraint_name_from(db, code, msg);
  throw DbError(code, std::move(msg), std::move(constraint));
}

}  // namespace detail
}  // namespace db
