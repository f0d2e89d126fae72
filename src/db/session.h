#pragma once
// One unit of work on one pooled connection: the statement funnel, the lazy transaction, the
// savepoints and the change buffer the recorders read. A session never commits by itself; its
// destructor rolls back whatever was not committed.
//
// How a session's transaction begins (Access):
// - Write: BEGIN IMMEDIATE at once, so every row the work decides on is read under the write
//   lock. Two writers that read before locking would both act on stale copies (a lost update),
//   or act on a row deleted in between.
// - Read: one deferred transaction, so several queries see one snapshot. It never writes: a
//   snapshot that later writes fails under WAL with SQLITE_BUSY_SNAPSHOT without waiting.
// - Lazy: reads run in autocommit and the first write issues BEGIN IMMEDIATE; for work whose
//   reads do not decide its writes (schema upkeep, tests of the layer itself).
// commit() and rollback() are the only ways a transaction ends; BEGIN/COMMIT/ROLLBACK/SAVEPOINT/
// RELEASE text is refused. After commit() a Write session locks again at its next write.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db/change.h"
#include "db/value.h"

namespace db {

class Pool;
namespace detail {
struct SessionImpl;
struct CachedStatement;
}  // namespace detail

// One result row, detached from the statement.
class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  std::size_t size() const { return values_.size(); }
  const Value& operator[](std::size_t i) const;
  const Value& operator[](std::string_view name) const;  // throws when the column is unknown
  const std::vector<std::string>& names() const { return *names_; }
  const std::vector<Value>& values() const { return values_; }
  bool is_null(std::size_t i) const { return (*this)[i].is_null(); }
  bool is_null(std::string_view name) const { return (*this)[name].is_null(); }

  // T: std::int64_t, int, double, bool, std::string, Blob, Value, or std::optional of one of them
  // (NULL → nullopt). A NULL read as a non-optional type throws core::Error(Database).
  template <typename T>
  T get(std::size_t i) const { return convert<T>((*this)[i]); }
  template <typename T>
  T get(std::string_view name) const { return convert<T>((*this)[name]); }

  template <typename T>
  static T convert(const Value& v);

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <typename T>
T Row::convert(const Value& v) {
  if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) return std::nullopt;
    return convert<typename T::value_type>(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v.as_bool();
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(v.as_int());
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v.as_double());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.as_text();
  } else {
    static_assert(std::is_same_v<T, Blob>, "unsupported column type");
    return v.as_blob();
  }
}

// A prepared statement of a session. Positional parameters are 1-based as in SQL. Every step
// runs through the session's funnel (lazy BEGIN, refusal rules, buffer hygiene, error mapping).
// It must not outlive its session.
class Statement {
 public:
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, const Value& v);
  Statement& bind_all(std::span<const Value> values);  // parameters 1..n
  // The same without copying text and blobs: the values must outlive every step of this
  // statement (the session's own exec and query calls, whose arguments do).
  Statement& bind_all_borrowed(std::span<const Value> values);
  void clear_bindings();
  // True when a row is available.
  bool step();
  // Steps to the end; returns the number of rows changed.
  std::int64_t run();
  void reset();  // keeps bindings

  int column_count() const;
  std::string column_name(int i) const;
  Value column(int i) const;
  // Cheap reads for hot loops over many rows. column_int: the integer when the column holds one.
  // column_text: the text when the column holds text, valid until the next step.
  std::optional<std::int64_t> column_int(int i) const;
  std::optional<std::string_view> column_text(int i) const;
  Row row() const;

 private:
  friend class Session;
  Statement(detail::SessionImpl* session, detail::CachedStatement* stmt);
  detail::SessionImpl* s_ = nullptr;
  detail::CachedStatement* st_ = nullptr;
  std::size_t mark_ = 0;  // change-buffer size before the first step
  bool started_ = false;
  mutable std::shared_ptr<const std::vector<std::string>> names_;
};

// RAII savepoint. release() keeps its work; rollback() or destruction without release() undoes
// it (ROLLBACK TO + RELEASE) and drops the changes it captured. Savepoints nest LIFO.
class Savepoint {
 public:
  Savepoint(Savepoint&& o) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();
  void release();
  void rollback();
  int depth() const { return depth_; }
  bool active() const;

 private:
  friend class Session;
  Savepoint(detail::SessionImpl* s, int depth, std::uint64_t id) : s_(s), depth_(depth), id_(id) {}
  detail::SessionImpl* s_;
  int depth_;
  std::uint64_t id_;
};

// The last known image of a row in the current transaction (new values of inserts and updates,
// old values of deletes), for resolving parents that are already gone from the database. Rows
// are only captured while a recorder is registered.
struct RowImage {
  std::shared_ptr<const TableDef> table;
  std::vector<Value> values;  // in the order of table->columns
  bool deleted = false;
  const Value* get(std::string_view column) const;
};

enum class Access { Lazy, Read, Write };

class Session {
 public:
  explicit Session(Pool& pool, Access access = Access::Lazy);
  ~Session();
  Session(Session&& o) noexcept;
  Session& operator=(Session&& o) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One SQL statement (a trailing semicolon is fine, a second statement is refused).
  Statement prepare(std::string_view sql);

  template <typename... A>
  std::int64_t exec(std::string_view sql, A&&... args) {
    std::array<Value, sizeof...(A)> v{Value(std::forward<A>(args))...};
    return exec_values(sql, v);
  }
  template <typename... A>
  std::vector<Row> query(std::string_view sql, A&&... args) {
    std::array<Value, sizeof...(A)> v{Value(std::forward<A>(args))...};
    return query_values(sql, v);
  }
  template <typename... A>
  std::optional<Row> query_one(std::string_view sql, A&&... args) {
    std::array<Value, sizeof...(A)> v{Value(std::forward<A>(args))...};
    return query_one_values(sql, v);
  }
  // The first column of the first row; nullopt when there is no row.
  template <typename... A>
  std::optional<Value> query_value(std::string_view sql, A&&... args) {
    auto row = query_one(sql, std::forward<A>(args)...);
    if (!row || row->size() == 0) return std::nullopt;
    return (*row)[0];
  }

  std::int64_t exec_values(std::string_view sql, std::span<const Value> params);
  std::vector<Row> query_values(std::string_view sql, std::span<const Value> params);
  std::optional<Row> query_one_values(std::string_view sql, std::span<const Value> params);

  std::int64_t last_insert_id() const;
  std::int64_t changes() const;

  // Writes bytes into a BLOB column of a row of this write transaction in place (incremental
  // I/O), so a large value reaches its pages without the whole extra copy an INSERT binding it
  // would build. The row holds a blob of at least offset + size bytes (insert it with
  // zeroblob(size)). Change capture never sees these writes: use it on tables it ignores.
  void write_blob(std::string_view table, std::string_view column, std::int64_t rowid,
                  std::span<const std::uint8_t> bytes, std::int64_t offset = 0);

  // A recorder window: the changes captured since the last window go to every recorder.
  void flush();
  // Last window, before_commit of every recorder, COMMIT. Without a transaction (nothing was
  // written) there is nothing to commit and only the recorders run.
  void commit();
  // Discards everything since the transaction began and tells the recorders.
  void rollback();
  bool in_transaction() const;
  // Takes the write lock now when no transaction is open (a no-op inside a write transaction).
  // Refused inside a read transaction.
  void begin_write();
  // Opens a read snapshot when no transaction is open.
  void begin_read();

  Savepoint savepoint();

  // Stops this session's work from another thread: the statement running now fails as
  // interrupted, and so does every statement started later; rolling back and closing still work.
  // The caller keeps the session alive while it calls this (it is not moved or destroyed meanwhile).
  void cancel() noexcept;
  bool cancelled() const noexcept;

  std::optional<RowImage> row_image(std::string_view table, const Value& pk) const;

  // Test hook: the busy timeout of this session's connection (restored when it goes back).
  void set_busy_timeout_for_tests(int milliseconds);

  Pool& pool() const;

 private:
  friend class UntrackedScope;
  std::unique_ptr<detail::SessionImpl> impl_;
};

// Statements run under this guard are invisible to change capture (set-based statements, schema
// upkeep, the marker upsert). Foreign-key actions they cause are invisible too.
class UntrackedScope {
 public:
  explicit UntrackedScope(Session& session);
  ~UntrackedScope();
  UntrackedScope(const UntrackedScope&) = delete;
  UntrackedScope& operator=(const UntrackedScope&) = delete;

 private:
  detail::SessionImpl* s_;
};

}  // namespace db
