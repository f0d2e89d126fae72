/*
 * Ties database test state to object lifetimes: constructors create a directory, open a pool,
 * register a recorder or set a variable, and destructors undo it. TempDb builds on TempDir, and
 * CollectingRecorder stores what the database layer reports before passing it to the test's
 * callbacks.
 */
#include "support/temp_db.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace qvtest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvin-test-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so pattern holds the real directory name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which matters inside a destructor.
  std::filesystem::remove_all(path_, ec);
}

TempDb::TempDb() {
  file_ = dir_.path() / "quorvin.db";
  url_ = "sqlite:///" + file_.string();
  pool_ = db::Pool::open(url_);
}

TempDb::~TempDb() {
  // Closed before the members are destroyed; dir_ is declared first and so removes the directory
  // last.
  if (pool_) pool_->close();
}

ScopedTables::~ScopedTables() {
  // Newest first, the reverse of registration.
  for (auto it = names_.rbegin(); it != names_.rend(); ++it) db::unregister_table(*it);
}

std::shared_ptr<const db::TableDef> ScopedTables::add(db::TableDef def) {
  // The name is copied before def is moved from on the next line.
  names_.push_back(def.name);
  return db::register_table(std::move(def));
}

std::shared_ptr<const db::TableDef> ScopedTables::add(const std::string& name, const std::string& type_name,
                                                      const std::string& ddl, db::UndoClass undo) {
  db::TableDef def;
  def.name = name;
  def.type_name = type_name;
  def.ddl = ddl;
  def.undo = undo;
  def.audited = undo != db::UndoClass::Ignored;
  return add(std::move(def));
}

void CollectingRecorder::on_flush(db::Session& s, const db::ChangeSet& cs) {
  windows.push_back(cs);
  if (on_flush_fn) on_flush_fn(s, cs);
}

void CollectingRecorder::before_commit(db::Session& s) {
  ++before_commits;
  if (before_commit_fn) before_commit_fn(s);
}

void CollectingRecorder::on_rollback(db::Session&, db::RollbackPoint p) { rollbacks.push_back(p); }

std::vector<db::RowChange> CollectingRecorder::all_rows() const {
  std::vector<db::RowChange> out;
  for (const auto& w : windows) out.insert(out.end(), w.rows.begin(), w.rows.end());
  return out;
}

ScopedRecorder::ScopedRecorder(std::shared_ptr<db::Recorder> r) : r_(std::move(r)) { db::register_recorder(r_); }
ScopedRecorder::~ScopedRecorder() { db::unregister_recorder(r_.get()); }

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) {
    // Tells a variable that was set but empty from one that was unset, which must be removed again
    // rather than restored.
    had_ = true;
    old_ = v;
  }
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace qvtest
