#include "db/pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "db/internal.h"

namespace db {

namespace {
constexpr std::size_t kMaxIdle = 8;
std::atomic<std::uint64_t> g_schema_generation{1};
std::atomic<std::uint64_t> g_watch_generation{1};
std::atomic<int> g_memory_counter{0};

// The order matters: foreign keys first (a no-op inside a transaction, so before anything runs),
// then the journal and sync settings, then the wait for a busy writer. Restored files are
// untrusted, so schema-embedded functions stay off. The page cache holds a whole cascade's dirty
// pages (thousands of rows plus their audit rows); the default 2 MB makes SQLite spill them to
// the log in the middle of the transaction. Pages are only allocated as they are used.
constexpr const char* kConnectionSettings[] = {
    "PRAGMA foreign_keys = ON",
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    "PRAGMA busy_timeout = 5000",
    "PRAGMA trusted_schema = OFF",
    "PRAGMA cache_size = -16384",
};
}  // namespace

namespace detail {
Connection::~Connection() {
  for (auto& [sql, st] : statements) sqlite3_finalize(st->stmt);
  statements.clear();
  if (db) sqlite3_close_v2(db);
}
}  // namespace detail

Pool::Pool(Private, std::string url, DatabaseLocation location)
    : url_(std::move(url)), location_(std::move(location)) {
  detail::bump_watch_generation();  // a new pool may sit where a destroyed one did
  if (location_.in_memory) {
    open_name_ = "file:quorvin_mem_" + std::to_string(++g_memory_counter) + "?mode=memory&cache=shared";
  } else {
    open_name_ = location_.path;
  }
}

Pool::~Pool() = default;

std::shared_ptr<Pool> Pool::open(const std::string& url) {
  auto location = parse_database_url(url);
  register_builtin_tables();
  auto pool = std::make_shared<Pool>(Private{}, url, std::move(location));
  auto first = pool->connect();
  std::lock_guard lock(pool->mu_);
  if (pool->location_.in_memory) {
    pool->memory_anchor_ = std::move(first);
  } else {
    pool->idle_.push_back(std::move(first));
  }
  return pool;
}

// The plan is private to its owner: the file is created owner-only before SQLite opens it, and
// SQLite gives the -wal and -shm files the mode of the database file.
static void create_owner_only(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno == EEXIST) return;
  throw core::Error(core::ErrorKind::Unavailable,
                    "Cannot create the database file " + path + ": " + std::strerror(errno));
}

std::unique_ptr<detail::Connection> Pool::connect() {
  auto conn = std::make_unique<detail::Connection>();
  if (!location_.in_memory) create_owner_only(open_name_);
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (location_.in_memory) flags |= SQLITE_OPEN_URI;
  int rc = sqlite3_open_v2(open_name_.c_str(), &conn->db, flags, nullptr);
  if (rc != SQLITE_OK) detail::throw_db_error(conn->db, rc);
  sqlite3_extended_result_codes(conn->db, 1);
  // A restored file is untrusted: its schema must never load code into the process.
  sqlite3_db_config(conn->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  for (const char* sql : kConnectionSettings) {
    rc = sqlite3_exec(conn->db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) detail::throw_db_error(conn->db, rc);
  }
  detail::install_capture(*conn);
  conn->deadline = deadline_;
  detail::install_deadline(conn->db, conn->deadline.get());
  std::lock_guard lock(mu_);
  conn->pool_generation = generation_;
  return conn;
}

void Pool::set_deadline(std::optional<std::chrono::steady_clock::time_point> at) {
  deadline_->store(at ? detail::deadline_ticks(*at) : 0);
}

std::unique_ptr<detail::Connection> Pool::acquire() {
  {
    std::lock_guard lock(mu_);
    if (!open_) throw core::Error(core::ErrorKind::Unavailable, "The database is closed");
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      ++in_use_;
      return c;
    }
    ++in_use_;
  }
  try {
    return connect();
  } catch (...) {
    std::lock_guard lock(mu_);
    --in_use_;
    throw;
  }
}

void Pool::release(std::unique_ptr<detail::Connection> conn) noexcept {
  if (!conn) return;
  std::unique_ptr<detail::Connection> discard;
  {
    std::lock_guard lock(mu_);
    if (in_use_ > 0) --in_use_;
    if (open_ && conn->pool_generation == generation_ && idle_.size() < kMaxIdle) {
      idle_.push_back(std::move(conn));
    } else {
      discard = std::move(conn);
    }
  }
}

void Pool::close() {
  std::vector<std::unique_ptr<detail::Connection>> closing;
  std::unique_ptr<detail::Connection> anchor;
  {
    std::lock_guard lock(mu_);
    open_ = false;
    ++generation_;
    closing.swap(idle_);
    anchor = std::move(memory_anchor_);
  }
}

void Pool::reopen() {
  {
    std::lock_guard lock(mu_);
    if (open_) return;
    open_ = true;
  }
  invalidate_schema();
  if (location_.in_memory) {
    auto anchor = connect();
    std::lock_guard lock(mu_);
    memory_anchor_ = std::move(anchor);
  }
}

bool Pool::is_open() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::size_t Pool::connections_in_use() const {
  std::lock_guard lock(mu_);
  return in_use_;
}

void Pool::invalidate_schema() {
  g_schema_generation.fetch_add(1);
  detail::bump_watch_generation();
}
std::uint64_t Pool::watch_generation() { return g_watch_generation.load(std::memory_order_acquire); }

namespace detail {
void bump_watch_generation() noexcept { g_watch_generation.fetch_add(1, std::memory_order_acq_rel); }
}  // namespace detail
std::uint64_t Pool::schema_generation() const { return g_schema_generation.load(); }

}  // namespace db
