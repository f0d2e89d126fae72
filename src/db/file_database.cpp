#include "db/file_database.h"

#include "db/error.h"
#include "db/internal.h"

namespace db {

namespace {

void harden(sqlite3* db) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

sqlite3* open_file(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's own locking of the connection, so two threads must not use one handle
  // at the same time.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still hand back a handle. The message belongs to it, so it is copied
    // before the close.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    throw DbError(rc, msg);
  }
  harden(db);
  return db;
}

}  // namespace

namespace detail {
namespace {
int deadline_passed(void* arg) {
  const auto at = static_cast<Deadline*>(arg)->load(std::memory_order_relaxed);
  return at != 0 && std::chrono::steady_clock::now().time_since_epoch().count() > at ? 1 : 0;
}
}  // namespace

std::int64_t deadline_ticks(std::chrono::steady_clock::time_point t) {
  const auto ticks = static_cast<std::int64_t>(t.time_since_epoch().count());
  return ticks == 0 ? 1 : ticks;
}

void install_deadline(sqlite3* db, Deadline* deadline) {
  // Every thousand virtual machine steps: a load and, once a deadline is set, a clock read.
  sqlite3_progress_handler(db, 1000, &deadline_passed, deadline);
}
}  // namespace detail

namespace {

[[noreturn]] void fail(sqlite3* db, int rc) {
  int code = sqlite3_extended_errcode(db);
  throw DbError(code ? code : rc, sqlite3_errmsg(db));
}

// Positions count from 1. SQLITE_TRANSIENT makes SQLite copy text and blobs, so params need not
// outlive the call. Booleans are stored as 0 or 1 and read back as integers.
void bind(sqlite3* db, sqlite3_stmt* st, int i, const Value& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case Value::Type::Null: rc = sqlite3_bind_null(st, i); break;
    case Value::Type::Integer: rc = sqlite3_bind_int64(st, i, *v.if_int()); break;
    case Value::Type::Boolean: rc = sqlite3_bind_int64(st, i, *v.if_bool() ? 1 : 0); break;
    case Value::Type::Real: rc = sqlite3_bind_double(st, i, *v.if_double()); break;
    case Value::Type::Text: {
      const auto& t = *v.if_text();
      rc = sqlite3_bind_text(st, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      break;
    }
    case Value::Type::Blob: {
      const auto& b = v.as_blob().bytes;
      rc = sqlite3_bind_blob(st, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      break;
    }
  }
  if (rc != SQLITE_OK) fail(db, rc);
}

// Copies the data, since SQLite's pointers end with the next step or the finalise.
Value column(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return Value(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return Value(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      Blob b;
      b.bytes.assign(p, p + sqlite3_column_bytes(st, i));
      return Value(std::move(b));
    }
    default: return Value();
  }
}

}  // namespace

struct FileDatabase::Impl {
  sqlite3* db = nullptr;
  detail::Deadline deadline{0};
  ~Impl() {
    if (db) sqlite3_close_v2(db);
  }
};

FileDatabase::FileDatabase(const std::filesystem::path& path, Mode mode) : impl_(std::make_unique<Impl>()) {
  int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (mode == Mode::Create) flags |= SQLITE_OPEN_CREATE;
  impl_->db = open_file(path, flags);
  sqlite3_busy_timeout(impl_->db, 5000);
  detail::install_deadline(impl_->db, &impl_->deadline);
}

void FileDatabase::set_deadline(std::chrono::steady_clock::time_point at) {
  impl_->deadline.store(detail::deadline_ticks(at));
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
FileDatabase::~FileDatabase() = default;

std::vector<std::vector<Value>> FileDatabase::query(std::string_view sql, const std::vector<Value>& params) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(impl_->db, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) fail(impl_->db, rc);
  // Finalises the statement on every way out, including a throw from bind or fail.
  struct Finalize {
    sqlite3_stmt* st;
    ~Finalize() { sqlite3_finalize(st); }
  } guard{st};
  for (std::size_t i = 0; i < params.size(); ++i) bind(impl_->db, st, static_cast<int>(i + 1), params[i]);
  std::vector<std::vector<Value>> rows;
  for (;;) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(impl_->db, rc);
    std::vector<Value> row;
    int n = sqlite3_column_count(st);
    row.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) row.push_back(column(st, i));
    rows.push_back(std::move(row));
  }
  return rows;
}

void FileDatabase::exec(std::string_view sql, const std::vector<Value>& params) { query(sql, params); }

void copy_database(const std::filesystem::path& source, const std::filesystem::path& destination,
                   int busy_timeout_ms) {
  sqlite3* src = open_file(source, SQLITE_OPEN_READONLY);
  sqlite3* dst = nullptr;
  try {
    // Without the create flag, the destination must already exist. The guard below does not exist
    // yet, so src is closed by hand if this throws.
    dst = open_file(destination, SQLITE_OPEN_READWRITE);
  } catch (...) {
    sqlite3_close_v2(src);
    throw;
  }
  sqlite3_busy_timeout(dst, busy_timeout_ms);
  sqlite3_busy_timeout(src, busy_timeout_ms);
  struct Close {
    sqlite3* a;
    sqlite3* b;
    ~Close() {
      sqlite3_close_v2(a);
      sqlite3_close_v2(b);
    }
  } guard{src, dst};
  // SQLite records an init failure on the destination connection, hence fail reads dst.
  sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
  if (!b) fail(dst, sqlite3_errcode(dst));
  // All pages in one step: the destination's write lock is held once, for the whole copy, so no
  // reader ever sees a mix of the old and the new content.
  int rc = sqlite3_backup_step(b, -1);
  // Finish must run even after a failed step, to release the backup before the guard closes both
  // connections. The step's result is tested first because finish does not report a busy or locked
  // step.
  int fin = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    if (rc == SQLITE_OK) rc = fin;
    throw DbError(rc, std::string("Copying the database failed: ") + sqlite3_errstr(rc));
  }
  if (fin != SQLITE_OK) fail(dst, fin);
}

}  // namespace db
