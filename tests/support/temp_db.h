#pragma once
// Test fixtures for the database layer: a fresh file database per test (WAL needs a real file),
// throw-away table registrations and recorders that are removed again when the test ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/change.h"
#include "db/pool.h"
#include "db/registry.h"
#include "db/session.h"

namespace qvtest {

// A fresh directory under the system temp directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file database in its own directory with an open pool. Nothing is created in it: tests
// register the tables they need and call db::run_migrations or create them by hand.
class TempDb {
 public:
  TempDb();
  ~TempDb();
  const std::string& url() const { return url_; }
  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  db::Pool& pool() { return *pool_; }
  std::shared_ptr<db::Pool> pool_ptr() { return pool_; }
  db::Session session() { return db::Session(*pool_); }

 private:
  TempDir dir_;
  std::filesystem::path file_;
  std::string url_;
  std::shared_ptr<db::Pool> pool_;
};

// Registers tables for the life of the object and unregisters them afterwards.
class ScopedTables {
 public:
  ScopedTables() = default;
  ~ScopedTables();
  ScopedTables(const ScopedTables&) = delete;
  ScopedTables& operator=(const ScopedTables&) = delete;
  std::shared_ptr<const db::TableDef> add(db::TableDef def);
  // Shorthand: a tracked, audited table from its DDL (name and type name given).
  std::shared_ptr<const db::TableDef> add(const std::string& name, const std::string& type_name,
                                          const std::string& ddl,
                                          db::UndoClass undo = db::UndoClass::Tracked);

 private:
  std::vector<std::string> names_;
};

// A recorder that keeps every change set it was given and every rollback it was told about;
// optional callbacks let a test write from inside a window or throw.
class CollectingRecorder : public db::Recorder {
 public:
  std::vector<db::ChangeSet> windows;
  std::vector<db::RollbackPoint> rollbacks;
  int before_commits = 0;
  std::function<void(db::Session&, const db::ChangeSet&)> on_flush_fn;
  std::function<void(db::Session&)> before_commit_fn;

  void on_flush(db::Session& s, const db::ChangeSet& cs) override;
  void before_commit(db::Session& s) override;
  void on_rollback(db::Session& s, db::RollbackPoint p) override;
  // Every row of every window, in order.
  std::vector<db::RowChange> all_rows() const;
};

// Registers a recorder for the life of the object.
class ScopedRecorder {
 public:
  explicit ScopedRecorder(std::shared_ptr<db::Recorder> r);
  ~ScopedRecorder();
  ScopedRecorder(const ScopedRecorder&) = delete;
  ScopedRecorder& operator=(const ScopedRecorder&) = delete;

 private:
  std::shared_ptr<db::Recorder> r_;
};

// Sets an environment variable for the life of the object (restores the previous value).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace qvtest
