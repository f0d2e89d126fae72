#pragma once
// A pool of connections to one database. Any thread may take a connection; a connection is used
// by one session (so one thread) at a time. The pool can be closed and reopened at run time so a
// live restore can replace the file underneath it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/url.h"

namespace db {

namespace detail {
struct Connection;
}

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Parses the URL (core::Error(BadRequest) when malformed) and opens one connection at once so a
  // file that cannot be opened fails here, not at the first request.
  static std::shared_ptr<Pool> open(const std::string& url);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Closes idle connections and refuses new sessions (core::Error(Unavailable)). Connections held
  // by sessions are closed when they come back.
  void close();
  void reopen();
  bool is_open() const;
  const std::string& url() const { return url_; }
  const DatabaseLocation& location() const { return location_; }
  std::size_t connections_in_use() const;

  // Called after the schema changed behind the connections' backs (upkeep, restore): every
  // connection re-reads its live column maps before its next write.
  void invalidate_schema();
  // From the given moment on, every statement on this pool's connections is interrupted (it
  // fails as SQLITE_INTERRUPT); nullopt lifts the bound. Used where untrusted content runs.
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> at);
  std::uint64_t schema_generation() const;
  // Moves whenever a row of a table with a watched column (TableDef::watched_column) is inserted
  // or deleted or that column changes, on any connection of any pool; also when a transaction or
  // savepoint rolls back, a pool opens or the schema is invalidated. A cache derived from such a
  // column is valid while this stays where it was when the cache was built.
  static std::uint64_t watch_generation();

  // Internal: used by Session.
  std::unique_ptr<detail::Connection> acquire();
  void release(std::unique_ptr<detail::Connection> conn) noexcept;

 private:
  struct Private {};

 public:
  Pool(Private, std::string url, DatabaseLocation location);

 private:
  std::unique_ptr<detail::Connection> connect();

  std::string url_;
  DatabaseLocation location_;
  std::string open_name_;  // what sqlite3_open_v2 receives
  mutable std::mutex mu_;
  bool open_ = true;
  std::uint64_t generation_ = 1;  // bumped by close(): older connections are not reused
  std::vector<std::unique_ptr<detail::Connection>> idle_;
  std::size_t in_use_ = 0;
  std::unique_ptr<detail::Connection> memory_anchor_;
  std::shared_ptr<std::atomic<std::int64_t>> deadline_ = std::make_shared<std::atomic<std::int64_t>>(0);  // keeps a shared in-memory database alive
};

}  // namespace db
