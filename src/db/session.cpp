/*
 * Runs SQL on one SQLite connection borrowed from a pool and hands the rows its writes changed to
 * the registered recorders. The first step of a Statement passes through the session's checks,
 * which open the write transaction, issue waiting savepoints and refresh the schema before SQLite
 * runs anything. Captured changes sit in one buffer, and the window start, the savepoint marks and
 * the statement marks are positions in it, so undoing work means cutting the buffer back.
 * Committing closes the last window, lets recorders add writes, then commits; rollback() and the
 * destructor both go through full_rollback().
 */
#include "db/session.h"

#include <algorithm>
#include <utility>

#include "core/error.h"
#include "core/log.h"
#include "db/error.h"
#include "db/internal.h"
#include "db/sql_text.h"

namespace db {

namespace {
const core::log::Logger& sql_log() {
  static const core::log::Logger logger{std::string(core::log::kSqlLogger)};
  return logger;
}

[[noreturn]] void misuse(const std::string& what) { throw core::Error(core::ErrorKind::Internal, what); }

// Calls f on a copied list of shared pointers, so a callback that changes the registry cannot
// disturb the loop or destroy the recorder being called. An exception from one recorder is logged
// and the next one still gets its turn; if the list itself cannot be fetched, nobody is called.
template <typename F>
void each_recorder(const char* phase, F&& f) noexcept {
  std::vector<std::shared_ptr<Recorder>> recorders;
  try {
    recorders = registered_recorders();
  } catch (...) {
    return;
  }
  for (const auto& r : recorders) {
    try {
      f(*r);
    } catch (const std::exception& e) {
      sql_log().exception(std::string("recorder failed in ") + phase + " — change kept", e);
    } catch (...) {
      sql_log().exception(std::string("recorder failed in ") + phase + " — change kept");
    }
  }
}

// While the flag is up, run_window() returns at once and commit() and rollback() refuse, so a
// callback cannot end the transaction it is being told about.
struct ProcessingGuard {
  explicit ProcessingGuard(bool& f) : flag(f) { flag = true; }
  ~ProcessingGuard() { flag = false; }
  bool& flag;
};
}  // namespace

namespace detail {

SessionImpl::~SessionImpl() = default;

// Looks the text up in the connection's statement cache first; a hit skips the checks below
// because the text passed them when it was first compiled. If the cached copy is in use, a second
// one is compiled that lives only until release_statement() deletes it.
CachedStatement* SessionImpl::prepare(std::string_view sql) {
  if (!conn) misuse("The session has no connection");
  auto it = conn->statements.find(sql);
  if (it != conn->statements.end() && !it->second->in_use) {
    it->second->in_use = true;
    return it->second.get();
  }
  if (is_transaction_control(sql)) {
    misuse("Transactions are controlled by the session (commit(), rollback(), savepoint()): " + std::string(sql));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(conn->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              &tail);
  if (rc != SQLITE_OK) throw_db_error(conn->db, rc);
  if (stmt == nullptr) misuse("Empty SQL statement");
  if (tail) {
    auto rest = tokenize_sql(std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail)));
    // all_of is true for an empty list, so "SELECT 1;" passes with nothing left over and "SELECT
    // 1;;" passes with one semicolon left. "SELECT 1; SELECT 2" leaves real tokens and is refused.
    bool only_semicolons = std::all_of(rest.begin(), rest.end(), [](const auto& t) { return t.text == ";"; });
    if (!only_semicolons) {
      sqlite3_finalize(stmt);
      misuse("One statement at a time: " + std::string(sql));
    }
  }
  auto cs = std::make_unique<CachedStatement>();
  cs->stmt = stmt;
  cs->info = analyse_statement(sql);
  // SQLite's own verdict replaces whatever the text analysis found, because this flag decides
  // whether before_first_step() opens a write transaction.
  cs->info.readonly = sqlite3_stmt_readonly(stmt) != 0;
  cs->in_use = true;
  if (it == conn->statements.end()) {
    // Taken before the move empties cs; the object stays at the same heap address under the map's
    // ownership.
    auto* raw = cs.get();
    conn->statements.emplace(std::string(sql), std::move(cs));
    return raw;
  }
  cs->cached = false;  // the cached one is busy (nested use of the same text)
  return cs.release();
}

// Bindings are cleared as well as reset, because borrowed ones are bare pointers into the caller's
// values and must not survive in a cached statement. The reset also ends a read that was left
// halfway through its rows.
void SessionImpl::release_statement(CachedStatement* st) noexcept {
  if (!st) return;
  sqlite3_reset(st->stmt);
  sqlite3_clear_bindings(st->stmt);
  if (st->cached) {
    st->in_use = false;
  } else {
    sqlite3_finalize(st->stmt);
    delete st;
  }
}

void SessionImpl::raw_exec(const char* sql) {
  int rc = sqlite3_exec(conn->db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_db_error(conn->db, rc);
}

void SessionImpl::before_first_step(CachedStatement& st) {
  // sqlite3_interrupt() only reaches statements already running, so later ones are stopped here.
  // ROLLBACK goes straight to sqlite3_exec and skips this check, which is why a cancelled session
  // can still be rolled back.
  if (cancelled.load(std::memory_order_acquire)) throw DbError(SQLITE_INTERRUPT, "interrupted");
  if (!st.info.conflict_clause.empty() && untracked == 0) {
    auto def = find_table(st.info.conflict_table);
    if (def && def->captured()) {
      // REPLACE shows up as delete + insert and fires the parent's ON DELETE actions; FAIL and
      // ROLLBACK break the rule that a failed statement leaves nothing behind.
      misuse(st.info.conflict_clause + " is not allowed on table " + def->name +
             " (use INSERT … ON CONFLICT … DO UPDATE or read-then-write)");
    }
  }
  // Must return before the lazy begin() below, since SQLite refuses VACUUM inside a transaction.
  if (st.info.vacuum) {
    if (txn_open) misuse("VACUUM cannot run inside a transaction: commit or roll back first");
    return;
  }
  if (st.info.readonly) return;
  if (read_txn) misuse("A read session cannot write: open the session for writing");
  // The order matters. SAVEPOINT outside a transaction would open a deferred one by itself, so
  // BEGIN IMMEDIATE goes first; the schema is checked last, when the write lock keeps other
  // connections from changing it.
  if (!txn_open) begin();
  materialize_savepoints();
  ensure_live_schema();
}

// Reached only when the statement ran to SQLITE_DONE. It just marks the schema as stale;
// ensure_live_schema() does the reload before the next writing statement.
void SessionImpl::after_done(CachedStatement& st) {
  if (st.info.ddl) {
    conn->schema_stale = true;
    pool->invalidate_schema();
  }
}

void SessionImpl::fail(CachedStatement* st, int rc, std::size_t mark) {
  // Code and message are copied before the reset and the recorder callbacks, since further SQLite
  // calls on this connection can replace them.
  int code = sqlite3_extended_errcode(conn->db);
  // The low byte of an extended code is its primary code: 2067 (unique constraint) & 0xFF is 19,
  // the general constraint error. If the low bytes differ, the stored code does not belong to this
  // failure and rc is used instead.
  if ((code & 0xFF) != (rc & 0xFF)) code = rc;
  std::string msg = sqlite3_errmsg(conn->db);
  DbError err(code, msg, constraint_name_from(conn->db, code, msg));
  if (st) sqlite3_reset(st->stmt);
  // The hook already saw the rows the statement wrote before it failed; they never happened.
  truncate(mark);
  if (txn_open && sqlite3_get_autocommit(conn->db)) {
    // The driver rolled back the whole transaction (I/O error, full disk, ...).
    txn_open = false;
    read_txn = false;
    ++txn_id;
    end_transaction_state();
    notify_rollback(RollbackPoint{0});
  }
  throw err;
}

// raw_exec() throws before txn_open is set, so when the write lock cannot be had the session still
// counts as having no transaction and the next write tries again.
void SessionImpl::begin() {
  raw_exec("BEGIN IMMEDIATE");
  txn_open = true;
  ProcessingGuard g(processing);
  each_recorder("on_begin", [&](Recorder& r) { r.on_begin(*facade); });
}

// Both generations are read before the load, so a change arriving during it leaves the remembered
// numbers behind and causes another reload. They are stored only after the load, so one that
// throws is repeated too.
void SessionImpl::ensure_live_schema() {
  auto reg = registry_generation();
  auto sch = pool->schema_generation();
  if (!conn->schema_stale && conn->seen_registry == reg && conn->seen_schema == sch) return;
  load_live_schema(*conn);
  conn->seen_registry = reg;
  conn->seen_schema = sch;
  conn->schema_stale = false;
}

// Goes from the outermost savepoint inwards, so SQLite's stack nests like the vector. The flag is
// set one by one, so a failure partway does not issue the earlier ones twice.
void SessionImpl::materialize_savepoints() {
  for (auto& sp : savepoints) {
    if (sp.materialized) continue;
    raw_exec(("SAVEPOINT " + sp.name).c_str());
    sp.materialized = true;
  }
}

// Drops every change from position mark on. With 10 changes, window_start 8 and mark 6, entries 6
// to 9 go and window_start becomes 6. The image map remembers only the newest index for a row, so
// it cannot fall back to an older one; it is emptied and rebuilt from the start on the next
// lookup.
void SessionImpl::truncate(std::size_t mark) {
  if (buffer.size() > mark) buffer.erase(buffer.begin() + static_cast<long>(mark), buffer.end());
  window_start = std::min(window_start, mark);
  if (images_upto > mark) {
    images.clear();
    images_upto = 0;
  }
}

void SessionImpl::end_transaction_state() {
  buffer.clear();
  window_start = 0;
  savepoints.clear();
  images.clear();
  images_upto = 0;
  capture_failed = false;
}

void SessionImpl::notify_rollback(RollbackPoint p) noexcept {
  bump_watch_generation();  // rows a cache saw may be gone again
  // A savepoint can be rolled back from inside a recorder callback, so the earlier value is
  // restored afterwards; plain false would lift the outer callback's protection.
  bool was = processing;
  processing = true;
  each_recorder("on_rollback", [&](Recorder& r) { r.on_rollback(*facade, p); });
  processing = was;
}

void SessionImpl::run_window() {
  if (processing) return;  // a recorder's own statements never open a nested window
  // A failed capture keeps the window going even when no new row is in the buffer.
  if (window_start >= buffer.size() && !capture_failed) return;
  if (!any_recorder()) {
    // Nobody listens: the images stay in the buffer (row_image), but no change set is built.
    window_start = buffer.size();
    capture_failed = false;
    return;
  }
  if (capture_failed) sql_log().warning("change capture failed for part of this window; recorders are told");
  ChangeSet cs = build_change_set(buffer, window_start, buffer.size(), capture_failed);
  // Moved forward before the recorders run, so rows they write during the callback lie beyond this
  // point and belong to the next window.
  window_start = buffer.size();
  capture_failed = false;
  if (cs.empty()) return;
  ProcessingGuard g(processing);
  each_recorder("flush", [&](Recorder& r) { r.on_flush(*facade, cs); });
}

// Depth counts from 1: depth 2 uses index 1, and the resize to 1 drops it together with anything
// nested inside. A savepoint that was never materialized has no write after it, so there is
// nothing for SQLite to undo.
void SessionImpl::rollback_to(int depth) {
  auto& sp = savepoints[static_cast<std::size_t>(depth - 1)];
  if (sp.materialized) {
    raw_exec(("ROLLBACK TO " + sp.name).c_str());
    // ROLLBACK TO undoes the work but leaves the savepoint on SQLite's stack; RELEASE takes it off
    // so that stack matches the vector again.
    raw_exec(("RELEASE " + sp.name).c_str());
  }
  truncate(sp.mark);
  savepoints.resize(static_cast<std::size_t>(depth - 1));
  notify_rollback(RollbackPoint{depth});
}

// The buffer is left alone, so the captured changes now belong to the enclosing savepoint or
// transaction and vanish only if that is undone.
void SessionImpl::release_to(int depth) {
  auto& sp = savepoints[static_cast<std::size_t>(depth - 1)];
  if (sp.materialized) raw_exec(("RELEASE " + sp.name).c_str());
  savepoints.resize(static_cast<std::size_t>(depth - 1));
}

void SessionImpl::full_rollback() noexcept {
  // Read before the fields are reset. Recorders hear of a rollback only for a write transaction,
  // as ending a read snapshot undoes nothing.
  bool had = txn_open && !read_txn;
  read_txn = false;
  // SQLite may already have ended the transaction after an error; autocommit is then back on and
  // another ROLLBACK would fail.
  if (txn_open && conn && !sqlite3_get_autocommit(conn->db)) {
    if (sqlite3_exec(conn->db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sql_log().error("ROLLBACK failed: {}", sqlite3_errmsg(conn->db));
    }
  }
  txn_open = false;
  ++txn_id;
  end_transaction_state();
  if (had) notify_rollback(RollbackPoint{0});
}

// Picks up where the last call stopped. Later entries overwrite earlier ones: an insert at index 0
// and an update of the same row at index 3 leave 3 in the map. Tables without a primary key have
// nothing to look a row up by and are skipped.
void SessionImpl::update_images() const {
  for (; images_upto < buffer.size(); ++images_upto) {
    const auto& c = buffer[images_upto];
    if (c.def->primary_key.empty()) continue;
    images[RowKey{c.def.get(), pk_of(c)}] = images_upto;
  }
}

}  // namespace detail

// ---- Row ----

const Value& Row::operator[](std::size_t i) const {
  if (i >= values_.size()) misuse("Column index out of range: " + std::to_string(i));
  return values_[i];
}

// Compares names from left to right, so when two result columns share a name the first one is
// returned.
const Value& Row::operator[](std::string_view name) const {
  if (names_) {
    for (std::size_t i = 0; i < names_->size(); ++i) {
      if ((*names_)[i] == name) return values_[i];
    }
  }
  misuse("No column named " + std::string(name) + " in the result");
}

// ---- Statement ----

Statement::Statement(detail::SessionImpl* s, detail::CachedStatement* st) : s_(s), st_(st) {}

// The source loses both pointers, so its destructor releases nothing and the compiled statement
// goes back exactly once.
Statement::Statement(Statement&& o) noexcept
    : s_(std::exchange(o.s_, nullptr)),
      st_(std::exchange(o.st_, nullptr)),
      mark_(o.mark_),
      started_(o.started_),
      names_(std::move(o.names_)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (s_) s_->release_statement(st_);
    s_ = std::exchange(o.s_, nullptr);
    st_ = std::exchange(o.st_, nullptr);
    mark_ = o.mark_;
    started_ = o.started_;
    names_ = std::move(o.names_);
  }
  return *this;
}

Statement::~Statement() {
  if (s_) s_->release_statement(st_);
}

namespace {

// keep decides who owns text and blob memory: SQLITE_TRANSIENT makes SQLite copy the bytes,
// SQLITE_STATIC makes it keep the pointer. Booleans go in as 0 or 1 because SQLite has no boolean
// storage class.
int bind_value(sqlite3_stmt* st, int index, const Value& v, sqlite3_destructor_type keep) {
  switch (v.type()) {
    case Value::Type::Null:
      return sqlite3_bind_null(st, index);
    case Value::Type::Integer:
      return sqlite3_bind_int64(st, index, *v.if_int());
    case Value::Type::Real:
      return sqlite3_bind_double(st, index, *v.if_double());
    case Value::Type::Text:
      return sqlite3_bind_text64(st, index, v.if_text()->data(), v.if_text()->size(), keep, SQLITE_UTF8);
    case Value::Type::Blob: {
      const auto& b = v.as_blob().bytes;
      return sqlite3_bind_blob64(st, index, b.data(), b.size(), keep);
    }
    case Value::Type::Boolean:
      return sqlite3_bind_int64(st, index, *v.if_bool() ? 1 : 0);
  }
  return SQLITE_OK;
}

}  // namespace

Statement& Statement::bind(int index, const Value& v) {
  int rc = bind_value(st_->stmt, index, v, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) detail::throw_db_error(s_->conn->db, rc);
  return *this;
}

// The count must match exactly, because SQLite would read an unbound parameter as NULL without
// complaint. The expected count is the largest parameter index, so a statement that uses only ?3
// takes three values.
Statement& Statement::bind_all(std::span<const Value> values) {
  int expected = sqlite3_bind_parameter_count(st_->stmt);
  if (static_cast<int>(values.size()) != expected) {
    misuse("The statement takes " + std::to_string(expected) + " parameters, got " + std::to_string(values.size()) +
           ": " + sqlite3_sql(st_->stmt));
  }
  for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
  return *this;
}

Statement& Statement::bind_all_borrowed(std::span<const Value> values) {
  int expected = sqlite3_bind_parameter_count(st_->stmt);
  if (static_cast<int>(values.size()) != expected) {
    misuse("The statement takes " + std::to_string(expected) + " parameters, got " + std::to_string(values.size()) +
           ": " + sqlite3_sql(st_->stmt));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    int rc = bind_value(st_->stmt, static_cast<int>(i + 1), values[i], SQLITE_STATIC);
    if (rc != SQLITE_OK) detail::throw_db_error(s_->conn->db, rc);
  }
  return *this;
}

void Statement::clear_bindings() { sqlite3_clear_bindings(st_->stmt); }

bool Statement::step() {
  if (!started_) {
    s_->before_first_step(*st_);
    // Taken after before_first_step(), because recorders called from begin() may write rows of
    // their own, and those must survive if this statement fails.
    mark_ = s_->buffer.size();
    started_ = true;
  }
  int rc = sqlite3_step(st_->stmt);
  if (rc == SQLITE_ROW) return true;
  // Cleared on success and on failure alike, so stepping again counts as a new run with all checks
  // and a new mark. fail() throws on every path, so control never passes the last line.
  started_ = false;
  if (rc == SQLITE_DONE) {
    s_->after_done(*st_);
    return false;
  }
  s_->fail(st_, rc, mark_);
}

// Rows produced by a RETURNING clause are discarded. The count covers rows the statement changed
// directly, not those changed by triggers or foreign-key actions.
std::int64_t Statement::run() {
  while (step()) {
  }
  return sqlite3_changes64(s_->conn->db);
}

void Statement::reset() {
  sqlite3_reset(st_->stmt);
  started_ = false;
}

int Statement::column_count() const { return sqlite3_column_count(st_->stmt); }

std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(st_->stmt, i);
  return n ? n : "";
}

Value Statement::column(int i) const {
  sqlite3_stmt* st = st_->stmt;
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
      // The text is fetched before its length, so the byte count is that of the UTF-8 form. Using
      // the length also keeps any zero bytes inside the text.
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return Value(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
    }
    case SQLITE_BLOB: {
      // SQLite returns a null pointer for a zero-length blob; with n at 0 that gives an empty
      // vector.
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      int n = sqlite3_column_bytes(st, i);
      return Value(Blob{std::vector<std::uint8_t>(p, p + n)});
    }
    default:
      return Value();
  }
}

// Checks the storage class first, so the text '12' gives nullopt instead of being converted to 12
// by SQLite.
std::optional<std::int64_t> Statement::column_int(int i) const {
  if (sqlite3_column_type(st_->stmt, i) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(st_->stmt, i));
}

std::optional<std::string_view> Statement::column_text(int i) const {
  if (sqlite3_column_type(st_->stmt, i) != SQLITE_TEXT) return std::nullopt;
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_->stmt, i));
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st_->stmt, i)));
}

// The name list is built with the first row and shared by the later ones, so a thousand rows carry
// one copy, which outlives the statement if a row does.
Row Statement::row() const {
  int n = column_count();
  if (!names_) {
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < n; ++i) names->push_back(column_name(i));
    names_ = std::move(names);
  }
  std::vector<Value> values;
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) values.push_back(column(i));
  return Row(names_, std::move(values));
}

// ---- Savepoint ----

namespace {
// Depth alone cannot identify a savepoint, because a later one may take the same place. If number
// 5 at depth 2 is gone and number 6 now sits there, the handle for 5 finds "qv_sp_6" and gets -1.
// Handles left over after a commit fail the size check or the name check in the same way.
int find_savepoint(const detail::SessionImpl* s, int depth, std::uint64_t id) {
  if (!s || depth < 1 || static_cast<std::size_t>(depth) > s->savepoints.size()) return -1;
  return s->savepoints[static_cast<std::size_t>(depth - 1)].name == "qv_sp_" + std::to_string(id) ? depth : -1;
}
}  // namespace

Savepoint::Savepoint(Savepoint&& o) noexcept : s_(std::exchange(o.s_, nullptr)), depth_(o.depth_), id_(o.id_) {}

bool Savepoint::active() const { return find_savepoint(s_, depth_, id_) > 0; }

// A handle whose savepoint has already ended is ignored. s_ is cleared only after release_to()
// succeeds, so if that throws, the destructor still tries to roll back.
void Savepoint::release() {
  if (active()) s_->release_to(depth_);
  s_ = nullptr;
}

void Savepoint::rollback() {
  if (active()) s_->rollback_to(depth_);
  s_ = nullptr;
}

Savepoint::~Savepoint() {
  if (!active()) return;
  try {
    s_->rollback_to(depth_);
  } catch (const std::exception& e) {
    sql_log().exception("rolling back to a savepoint failed", e);
  }
}

// ---- RowImage ----

const Value* RowImage::get(std::string_view column) const {
  // A null pointer means the table has no such column; a column holding SQL NULL gives a pointer
  // to a null Value.
  int i = table->column_index(column);
  return i < 0 ? nullptr : &values[static_cast<std::size_t>(i)];
}

// ---- Session ----

Session::Session(Pool& pool, Access access) : impl_(std::make_unique<detail::SessionImpl>()) {
  impl_->facade = this;
  impl_->pool = pool.shared_from_this();
  impl_->conn = impl_->pool->acquire();
  impl_->conn->owner = impl_.get();
  try {
    if (access == Access::Write) begin_write();
    if (access == Access::Read) begin_read();
  } catch (...) {
    // No destructor runs for a half-built session: give the connection back here.
    impl_->conn->owner = nullptr;
    impl_->pool->release(std::move(impl_->conn));
    throw;
  }
}

Session::~Session() {
  if (!impl_ || !impl_->conn) return;
  impl_->full_rollback();
  // A cached statement abandoned midway would otherwise go back to the pool still active on the
  // connection.
  for (auto& [sql, st] : impl_->conn->statements) sqlite3_reset(st->stmt);
  if (impl_->busy_timeout_override >= 0) sqlite3_busy_timeout(impl_->conn->db, 5000);
  impl_->conn->owner = nullptr;
  impl_->pool->release(std::move(impl_->conn));
}

// The implementation keeps its address, so statements, savepoints and the connection's owner
// pointer stay valid. Only facade, the reference recorders receive, has to follow the move.
Session::Session(Session&& o) noexcept : impl_(std::move(o.impl_)) {
  if (impl_) impl_->facade = this;
}

Session& Session::operator=(Session&& o) noexcept {
  if (this != &o) {
    // Holds the current work until the end of this block, so its destructor rolls back and returns
    // the old connection after the new one is in place.
    Session old(std::move(*this));
    impl_ = std::move(o.impl_);
    if (impl_) impl_->facade = this;
  }
  return *this;
}

Statement Session::prepare(std::string_view sql) {
  if (!impl_) misuse("The session was moved from");
  return Statement(impl_.get(), impl_->prepare(sql));
}

std::int64_t Session::exec_values(std::string_view sql, std::span<const Value> params) {
  Statement st = prepare(sql);
  // Borrowing is fine here because st is destroyed before the caller's parameters, and its release
  // clears the pointers.
  st.bind_all_borrowed(params);
  return st.run();
}

std::vector<Row> Session::query_values(std::string_view sql, std::span<const Value> params) {
  Statement st = prepare(sql);
  st.bind_all_borrowed(params);
  std::vector<Row> rows;
  while (st.step()) rows.push_back(st.row());
  return rows;
}

std::optional<Row> Session::query_one_values(std::string_view sql, std::span<const Value> params) {
  Statement st = prepare(sql);
  st.bind_all_borrowed(params);
  if (!st.step()) return std::nullopt;
  // Copied out before any further step, which would invalidate the current columns.
  Row r = st.row();
  // A writing statement (RETURNING) runs to its end so its work is complete when we return.
  if (!st.st_->info.readonly) {
    while (st.step()) {
    }
  }
  return r;
}

std::int64_t Session::last_insert_id() const { return sqlite3_last_insert_rowid(impl_->conn->db); }
std::int64_t Session::changes() const { return sqlite3_changes64(impl_->conn->db); }

void Session::write_blob(std::string_view table, std::string_view column, std::int64_t rowid,
                         std::span<const std::uint8_t> bytes, std::int64_t offset) {
  if (!impl_ || !impl_->conn) misuse("The session has no connection");
  if (!impl_->txn_open || impl_->read_txn) misuse("A blob is written in the write transaction that holds its row");
  sqlite3* db = impl_->conn->db;
  const std::string t(table), c(column);
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(db, "main", t.c_str(), c.c_str(), rowid, 1, &blob);
  // The length of one write is an int: large values go in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 24;
  // A piece is 16 MiB, so 40 MiB goes out as 16, 16 and 8 at relative positions 0, 16 and 32 MiB.
  // Empty input writes nothing but still opens the blob, so a missing row is reported.
  for (std::size_t at = 0; rc == SQLITE_OK && at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    rc = sqlite3_blob_write(blob, bytes.data() + at, static_cast<int>(n), static_cast<int>(offset + static_cast<std::int64_t>(at)));
  }
  if (rc != SQLITE_OK) {
    sqlite3_blob_close(blob);  // a null handle (the open failed) is a no-op
    detail::throw_db_error(db, rc);
  }
  rc = sqlite3_blob_close(blob);
  if (rc != SQLITE_OK) detail::throw_db_error(db, rc);
}

void Session::flush() {
  if (!impl_ || !impl_->conn) misuse("The session has no connection");
  impl_->run_window();
}

void Session::commit() {
  auto* s = impl_.get();
  if (!s || !s->conn) misuse("The session has no connection");
  if (s->processing) misuse("commit() inside a recorder callback");
  if (s->read_txn) {
    // Nothing was written: the snapshot just ends.
    int rc = sqlite3_exec(s->conn->db, "COMMIT", nullptr, nullptr, nullptr);
    s->txn_open = false;
    s->read_txn = false;
    ++s->txn_id;
    s->end_transaction_state();
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(s->conn->db)) s->full_rollback();
    return;
  }
  // Recorders get the remaining changes before before_commit, and what they write in either
  // callback still lands in this transaction.
  s->run_window();
  {
    ProcessingGuard g(s->processing);
    each_recorder("before_commit", [&](Recorder& r) { r.before_commit(*this); });
  }
  // Tested after the callbacks because a recorder's own write may have opened the transaction just
  // now.
  if (s->txn_open) {
    int rc = sqlite3_exec(s->conn->db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      int code = sqlite3_extended_errcode(s->conn->db);
      std::string msg = sqlite3_errmsg(s->conn->db);
      // Autocommit being on means SQLite dropped the transaction along with the failed COMMIT.
      // Otherwise, as with a busy database, it is still open and its state is kept, so the caller
      // can commit again or roll back.
      if (sqlite3_get_autocommit(s->conn->db)) {
        s->txn_open = false;
        ++s->txn_id;
        s->end_transaction_state();
        s->notify_rollback(RollbackPoint{0});
      }
      throw DbError(code, msg);
    }
  }
  // Everything is cleared before after_commit, so recorders find the transaction closed and the
  // buffer empty.
  s->txn_open = false;
  ++s->txn_id;
  s->end_transaction_state();
  ProcessingGuard g(s->processing);
  each_recorder("after_commit", [&](Recorder& r) { r.after_commit(*this); });
}

void Session::rollback() {
  if (!impl_ || !impl_->conn) misuse("The session has no connection");
  if (impl_->processing) misuse("rollback() inside a recorder callback");
  impl_->full_rollback();
}

void Session::cancel() noexcept {
  if (!impl_) return;
  // The flag goes up before the interrupt; in the other order a statement starting between the two
  // calls would notice neither.
  impl_->cancelled.store(true, std::memory_order_release);
  if (impl_->conn && impl_->conn->db) sqlite3_interrupt(impl_->conn->db);
}

bool Session::cancelled() const noexcept { return impl_ && impl_->cancelled.load(std::memory_order_acquire); }

bool Session::in_transaction() const { return impl_ && impl_->txn_open; }

void Session::begin_write() {
  auto* s = impl_.get();
  if (!s || !s->conn) misuse("The session has no connection");
  if (s->read_txn) misuse("A read session cannot write: open the session for writing");
  if (s->txn_open) return;
  s->begin();
  s->materialize_savepoints();
  s->ensure_live_schema();
}

void Session::begin_read() {
  auto* s = impl_.get();
  if (!s || !s->conn) misuse("The session has no connection");
  if (s->txn_open) return;
  // SQLite takes the snapshot at the first read after this, not at BEGIN itself.
  s->raw_exec("BEGIN DEFERRED");
  s->txn_open = true;
  s->read_txn = true;
  s->materialize_savepoints();
}

Savepoint Session::savepoint() {
  auto* s = impl_.get();
  if (!s || !s->conn) misuse("The session has no connection");
  std::uint64_t id = static_cast<std::uint64_t>(++s->savepoint_counter);
  detail::SavepointState st{"qv_sp_" + std::to_string(id), s->buffer.size(), false};
  if (s->txn_open) {
    s->raw_exec(("SAVEPOINT " + st.name).c_str());
    st.materialized = true;
  }
  // Without a transaction the savepoint waits for the first write: a SAVEPOINT would open a
  // deferred transaction, and its first write could then fail at once with BUSY_SNAPSHOT.
  s->savepoints.push_back(std::move(st));
  int depth = static_cast<int>(s->savepoints.size());
  {
    bool was = s->processing;
    s->processing = true;
    each_recorder("on_savepoint", [&](Recorder& r) { r.on_savepoint(*this, depth); });
    s->processing = was;
  }
  return Savepoint(s, depth, id);
}

std::optional<RowImage> Session::row_image(std::string_view table, const Value& pk) const {
  auto def = find_table(table);
  if (!def) return std::nullopt;
  const ColumnDef* pkcol = def->column(def->primary_key);
  Value key = normalise(pkcol ? pkcol->kind : ValueKind::Any, pk);
  impl_->update_images();
  auto it = impl_->images.find(detail::RowKey{def.get(), std::move(key)});
  // Nothing found means this transaction captured no change to the row; the row may well exist in
  // the database.
  if (it == impl_->images.end()) return std::nullopt;
  const auto& c = impl_->buffer[it->second];
  bool deleted = c.op == SQLITE_DELETE;
  return RowImage{c.def, deleted ? c.old_values : c.new_values, deleted};
}

void Session::set_busy_timeout_for_tests(int milliseconds) {
  sqlite3_busy_timeout(impl_->conn->db, milliseconds);
  impl_->busy_timeout_override = milliseconds;
}

Pool& Session::pool() const { return *impl_->pool; }

// A counter lets scopes nest: leaving an inner one does not end the outer one. While it is above
// zero, before_first_step() also lets conflict clauses through on captured tables.
UntrackedScope::UntrackedScope(Session& session) : s_(session.impl_.get()) { ++s_->untracked; }
UntrackedScope::~UntrackedScope() { --s_->untracked; }

}  // namespace db
