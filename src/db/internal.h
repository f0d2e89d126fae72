#pragma once
// Private to src/db: the connection and session internals shared by the pool, the session and
// change capture. The only header that includes sqlite3.h.
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#endif
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/change.h"
#include "db/pool.h"
#include "db/registry.h"
#include "db/session.h"

namespace db::detail {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// What the funnel needs to know about a statement's text, worked out once per prepare.
struct StatementInfo {
  bool readonly = true;
  bool ddl = false;                // CREATE / ALTER / DROP: the live schema changes
  bool vacuum = false;             // runs outside any transaction
  std::string conflict_clause;     // "OR REPLACE", "REPLACE", "OR FAIL", "OR ROLLBACK" or empty
  std::string conflict_table;      // the table such a clause writes to
};

struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  StatementInfo info;
  bool in_use = false;
  bool cached = true;  // false: finalised when its Statement ends
};

// A captured table as this connection's live schema lays it out.
struct LiveTable {
  std::shared_ptr<const TableDef> def;
  std::vector<int> live_to_def;  // live column position → registry column index, -1 = unknown
  std::vector<int> missing;      // registry columns the live table lacks
  int pk_index = -1;             // registry index of the primary key, -1 for composite keys
  int watched_live = -1;         // live position of the definition's watched column, -1 = none
};

struct SessionImpl;

// A row of a captured table in a transaction: its definition (stable while the transaction
// runs) and its key.
struct RowKey {
  const TableDef* def = nullptr;
  Value pk;
  bool operator==(const RowKey& o) const { return def == o.def && pk == o.pk; }
};
struct RowKeyHash {
  std::size_t operator()(const RowKey& k) const noexcept;
};

// The steady-clock tick after which statements are interrupted (SQLITE_INTERRUPT); 0: none.
using Deadline = std::atomic<std::int64_t>;
// The progress handler that enforces a deadline; the deadline must outlive the connection.
void install_deadline(sqlite3* db, Deadline* deadline);
std::int64_t deadline_ticks(std::chrono::steady_clock::time_point t);

struct Connection {
  sqlite3* db = nullptr;
  std::shared_ptr<Deadline> deadline;  // the pool's, kept alive with the connection
  std::uint64_t pool_generation = 0;
  std::uint64_t seen_registry = 0;
  std::uint64_t seen_schema = 0;
  bool schema_stale = true;
  StringMap<LiveTable> tables;  // only captured tables
  StringMap<std::unique_ptr<CachedStatement>> statements;
  SessionImpl* owner = nullptr;  // the preupdate hook's context
  ~Connection();
};

// One preupdate event, values normalised and laid out in registry column order.
struct Captured {
  std::shared_ptr<const TableDef> def;
  int pk_index = -1;
  int op = 0;  // SQLITE_INSERT / SQLITE_UPDATE / SQLITE_DELETE
  int depth = 0;
  std::vector<Value> old_values;
  std::vector<Value> new_values;
};

struct SavepointState {
  std::string name;
  std::size_t mark = 0;  // buffer size when opened
  bool materialized = false;
};

struct SessionImpl {
  Session* facade = nullptr;  // for recorder callbacks; updated on move
  std::shared_ptr<Pool> pool;
  std::unique_ptr<Connection> conn;
  bool txn_open = false;
  bool read_txn = false;  // the open transaction is a read snapshot
  std::uint64_t txn_id = 1;  // bumped whenever a transaction ends
  int untracked = 0;
  bool processing = false;  // inside recorder callbacks
  bool capture_failed = false;
  std::vector<Captured> buffer;
  std::size_t window_start = 0;
  std::vector<SavepointState> savepoints;
  int savepoint_counter = 0;
  int busy_timeout_override = -1;
  std::atomic<bool> cancelled{false};  // set by Session::cancel from any thread

  // Row images of the transaction, built lazily from the buffer.
  // Key → position of the row's last capture in the buffer.
  mutable std::unordered_map<RowKey, std::size_t, RowKeyHash> images;
  mutable std::size_t images_upto = 0;

  ~SessionImpl();
  CachedStatement* prepare(std::string_view sql);
  void release_statement(CachedStatement* st) noexcept;
  // The funnel: called before the first step of a statement.
  void before_first_step(CachedStatement& st);
  [[noreturn]] void fail(CachedStatement* st, int rc, std::size_t mark);
  void after_done(CachedStatement& st);
  void begin();
  void ensure_live_schema();
  void materialize_savepoints();
  void raw_exec(const char* sql);  // internal control statements, no capture bookkeeping
  void truncate(std::size_t mark);
  void end_transaction_state();  // buffer, savepoints, images cleared
  void notify_rollback(RollbackPoint p) noexcept;
  void run_window();
  void rollback_to(int depth);  // depth is 1-based
  void release_to(int depth);
  void full_rollback() noexcept;
  void update_images() const;
};

// Throws DbError for a driver failure on this connection.
[[noreturn]] void throw_db_error(sqlite3* db, int rc);
std::string constraint_name_from(sqlite3* db, int rc, const std::string& message);

// Change capture (capture.cpp).
void install_capture(Connection& conn);
void bump_watch_generation() noexcept;
void load_live_schema(Connection& conn);  // PRAGMA table_info for every captured table
ChangeSet build_change_set(const std::vector<Captured>& buffer, std::size_t from, std::size_t to,
                           bool capture_failed);
Value pk_of(const Captured& c);

// Statement text analysis (statement_text.cpp).
StatementInfo analyse_statement(std::string_view sql);
bool is_transaction_control(std::string_view sql);

}  // namespace db::detail
