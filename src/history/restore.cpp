/*
 * Spools an uploaded database file to disk, checks it and puts it in place of the live data. The
 * upload passes through UploadSpool, whose finish() must run before the path is read, and then
 * restore_file takes over: it validates, takes the backup lock, drains requests and saves a safety
 * copy. The installation's own settings are read from the live database and written into a work
 * copy of the upload, which is then copied over the live file. Failures reach the caller as
 * refusals carrying a code, and once the live file may have changed, the safety copy is copied
 * back first.
 */
#include "history/restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "calendar/workweek.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/gate.h"
#include "core/log.h"
#include "core/text.h"
#include "db/file_database.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/registry.h"
#include "db/session.h"
#include "history/backup.h"
#include "model/settings.h"
#include "settings/keys.h"
#include "settings/secrets.h"
#include "settings/store.h"

namespace history::restore {

namespace fs = std::filesystem;
using backup::refuse;
using core::ErrorKind;

namespace {

const core::log::Logger kLog("history.restore");

// Takes the low four bits of one random draw per digit. The generator is per thread, so concurrent
// calls share no state, and the callers open with O_EXCL, so a repeated name fails instead of
// overwriting a file.
std::string hex32() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) out.push_back(digits[rng() & 15]);
  return out;
}

[[noreturn]] void not_sqlite(std::string message) { refuse(ErrorKind::BadRequest, "not_sqlite", std::move(message)); }
[[noreturn]] void corrupt(std::string message) { refuse(ErrorKind::BadRequest, "corrupt", std::move(message)); }

// Reads the leading digits of each dot-separated part, so "2.10-rc1" gives {2, 10} and an empty
// string gives {0}. Stopping after 18 digits keeps the number within long long.
std::vector<long long> version_tuple(std::string_view v) {
  std::vector<long long> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = v.find('.', start);
    std::string_view part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    long long n = 0;
    std::size_t i = 0;
    while (i < part.size() && part[i] >= '0' && part[i] <= '9' && i < 18) n = n * 10 + (part[i++] - '0');
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// A missing value gives 0, which no SQLite file has as its page size, so validate_file then
// refuses the upload.
std::int64_t live_page_size(db::Pool& pool) {
  db::Session s(pool, db::Access::Read);
  auto v = s.query_value("PRAGMA page_size");
  return v ? v->as_int() : 0;
}

fs::path live_path(const db::Pool& pool) { return fs::absolute(pool.location().path).lexically_normal(); }

// What belongs to this installation rather than to the data: read before the copy, written back
// after it.
struct InstallState {
  std::vector<std::pair<std::string, std::string>> rows;  // backup_* and the release-notes marker
  std::vector<std::pair<std::string, std::string>> keys;  // provider keys as stored, live ones only
};

constexpr const char* kWhatsNewMarker = "whats_new_seen_version";
constexpr const char* kMetaPrefix = "_backup_meta_";

// Must run while the live database still holds the current data, since write_install_state later
// replaces the uploaded file's rows with what is collected here.
InstallState read_install_state(db::Pool& pool, const fs::path& configured_data_dir) {
  InstallState st;
  db::Session s(pool, db::Access::Read);
  // In key order: every backup_ key sorts before the marker.
  for (auto& [k, v] : model::settings::with_prefix(s, "backup_")) st.rows.emplace_back(k, v);
  if (auto marker = model::settings::value(s, kWhatsNewMarker))
    st.rows.emplace_back(kWhatsNewMarker, marker->is_null() ? std::string() : marker->as_text());
  for (std::string_view key : settings::kSecretKeys) {
    // A key that cannot be opened here counts as not set: the backup's own may then stand.
    if (settings::secrets::read_secret(s, key, configured_data_dir).empty()) continue;
    if (auto stored = settings::get_raw(s, key)) st.keys.emplace_back(std::string(key), *stored);
  }
  return st;
}

// Clears the upload's own backup settings, marker and meta rows before writing the live ones, so a
// setting absent here does not survive from the upload. Provider keys are not cleared: a live key
// overwrites the uploaded one, and without a live key the uploaded one stays. The caller commits.
void write_install_state(db::Session& s, const InstallState& st, const std::string& summary) {
  db::UntrackedScope untracked(s);
  model::settings::remove_prefix(s, "backup_");
  model::settings::remove(s, kWhatsNewMarker);
  model::settings::remove_prefix(s, kMetaPrefix);
  for (const auto& [k, v] : st.rows) model::settings::put(s, k, v);
  for (const auto& [k, v] : st.keys) model::settings::put(s, k, v);
  s.exec("UPDATE undo_entries SET undoable = 0, reason = ? WHERE undoable = 1", kRestoredReason);
  std::optional<std::string> request_id;
  // The cuts to 36 and 300 match the declared widths of request_id and summary in audit_log.
  // Without an active trace the column stays NULL.
  if (const auto& trace = core::current_trace_id(); !trace.empty()) request_id = std::string(core::cut(trace, 36));
  s.exec(
      "INSERT INTO audit_log (created_at, entity_type, entity_id, action, summary, actor_kind, request_id) "
      "VALUES (?, 'Backup', NULL, 'restore', ?, 'user', ?)",
      core::utc_timestamp(core::clock().now()), std::string(core::cut(summary, 300)), request_id);
}

// Quotes an identifier for SQL by doubling embedded quotes, so a"b becomes "a""b". Names from an
// uploaded file can contain any character and cannot be bound as parameters.
std::string sql_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The uploaded copy made ready to be the live file: foreign schema objects gone, the upkeep run,
// the installation's own state, the barrier and the audit row written, rollback-journal mode (the
// copy reads it read-only). Every statement stops at the deadline.
void prepare_copy(const fs::path& file, const InstallState& install, const std::string& summary,
                  std::chrono::steady_clock::time_point deadline) {
  // Has to come before the upkeep and the state rows, or triggers in the uploaded file would fire
  // on those writes.
  for (const auto& removed : strip_foreign_schema(file, deadline))
    kLog.warning("Restore: removed {} from the uploaded file", removed);
  {
    auto prep = db::Pool::open("sqlite:///" + file.string());
    prep->set_deadline(deadline);
    db::run_migrations(*prep);
    {
      db::Session s(*prep, db::Access::Write);
      write_install_state(s, install, summary);
      s.commit();
    }
    // The pool has to be closed before the journal mode changes, because SQLite cannot leave WAL
    // mode while another connection has the file open.
    prep->close();
  }
  db::FileDatabase f(file, db::FileDatabase::Mode::ReadWrite);
  f.set_deadline(deadline);
  f.exec("PRAGMA journal_mode = DELETE");
}

// An empty owner-only database file, removed with its companions when done.
class WorkFile {
 public:
  explicit WorkFile(const fs::path& dir) : path_(dir / (".restore-upload-" + hex32() + ".db")) {
    // O_EXCL makes the call fail when the name already exists, and 0600 keeps the data from other
    // users from the moment the file appears.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw core::Error(ErrorKind::Internal, "Cannot prepare the restore: " + std::string(std::strerror(errno)));
    ::close(fd);
  }
  ~WorkFile() {
    // The error code overloads keep the destructor from throwing; a companion file that does not
    // exist is no error.
    std::error_code ec;
    fs::remove(path_, ec);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(path_.string() + suffix, ec);
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void reload_working_week(db::Pool& pool) {
  db::Session s(pool);
  calendar::workweek::refresh(s);
}

}  // namespace

UploadSpool::UploadSpool(const fs::path& data_dir) {
  path_ = data_dir / (".restore-upload-" + hex32() + ".db");
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw core::Error(ErrorKind::Internal, "Cannot store the uploaded file: " + std::string(std::strerror(errno)));
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    throw core::Error(ErrorKind::Internal, "Cannot store the uploaded file");
  }
  buffer_.reserve(kChunkBytes);
}

UploadSpool::~UploadSpool() {
  // The file is still open here when finish() was not reached, for example after a refused write.
  // It is closed before removal, and the close result no longer matters because the data is thrown
  // away.
  if (file_) std::fclose(file_);
  std::error_code ec;
  fs::remove(path_, ec);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(path_.string() + suffix, ec);
}

// Success means that stdio took the bytes; a disk error can still surface later, in finish().
// After a failure the buffer is kept and the exception ends the upload.
void UploadSpool::flush_buffer() {
  if (buffer_.empty()) return;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
    throw core::Error(ErrorKind::Internal, "Cannot store the uploaded file: " + std::string(std::strerror(errno)));
  buffer_.clear();
}

void UploadSpool::write(const char* data, std::size_t n) {
  // Checked before anything is stored or counted. A total of exactly kMaxUploadBytes is accepted,
  // one byte more is refused.
  if (size_ + n > kMaxUploadBytes) refuse(ErrorKind::TooLarge, "too_large", "The file is larger than 2 GB.");
  size_ += n;
  while (n > 0) {
    // Fills the block to its exact size before flushing. With 1,000,000 bytes buffered and 100,000
    // arriving, 48,576 complete the block and the remaining 51,424 start the next one.
    std::size_t take = std::min(n, kChunkBytes - buffer_.size());
    buffer_.append(data, take);
    data += take;
    n -= take;
    if (buffer_.size() >= kChunkBytes) flush_buffer();
  }
}

void UploadSpool::finish() {
  flush_buffer();
  if (!file_) return;
  bool ok = std::fflush(file_) == 0;
  // fclose stands first in the condition so that it runs even after a failed flush. The pointer is
  // then cleared, so neither the destructor nor a second finish() closes the file again.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok) throw core::Error(ErrorKind::Internal, "Cannot store the uploaded file");
}

// Pads the shorter tuple with zeros, so "1.2" equals "1.2.0", and compares numerically, so "1.10"
// is newer than "1.9". Returns -1, 0 or 1.
int compare_versions(std::string_view a, std::string_view b) {
  auto ta = version_tuple(a), tb = version_tuple(b);
  std::size_t n = std::max(ta.size(), tb.size());
  ta.resize(n, 0);
  tb.resize(n, 0);
  return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

// Splits at both kinds of slash, since the name may come from another system: C:\data\x.db gives
// x.db. A name ending in a slash gives an empty string.
std::string base_name(std::string_view name) {
  auto pos = name.find_last_of("/\\");
  return std::string(pos == std::string_view::npos ? name : name.substr(pos + 1));
}

Validated validate_file(const fs::path& file, std::string_view app_version, std::int64_t live_page) {
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) not_sqlite("The file could not be read.");
    char header[16] = {};
    in.read(header, 16);
    if (in.bad()) not_sqlite("The file could not be read.");
    // A file shorter than 16 bytes, even an empty one, fails on the count and gets the same answer
    // as a file of another type.
    if (in.gcount() != 16 || std::string_view(header, 16) != db::kSqliteHeader)
      not_sqlite("This file is not a Quorvin backup (not an SQLite database).");
  }
  std::unique_ptr<db::FileDatabase> f;
  try {
    f = std::make_unique<db::FileDatabase>(file, db::FileDatabase::Mode::ReadOnly);
    // Forces the first real read, so a file with a good header but an unreadable schema is
    // reported here as corrupt.
    f->query("PRAGMA schema_version");  // the open itself reads nothing yet
  } catch (const std::exception&) {
    corrupt("The backup file could not be opened — it may be damaged.");
  }
  try {
    auto rows = f->query("PRAGMA integrity_check");
    // SQLite reports a sound file as one row with the text "ok"; problems come back as other text,
    // often in several rows.
    bool ok = rows.size() == 1 && rows[0].size() == 1 && rows[0][0].if_text() && *rows[0][0].if_text() == "ok";
    if (!ok) corrupt("The backup file is damaged (integrity check failed).");
  } catch (const core::Error& e) {
    // Refusals raised inside the block carry a payload and pass through with their own code. An
    // error without one comes from the database layer and is turned into "corrupt".
    if (e.payload()) throw;
    corrupt("The backup file is damaged (integrity check failed).");
  }
  Validated out;
  try {
    std::set<std::string> tables;
    for (auto& r : f->query("SELECT name FROM sqlite_master WHERE type = 'table'"))
      if (r[0].if_text()) tables.insert(*r[0].if_text());
    std::string missing;
    for (const char* t : kRequiredTables) {
      if (tables.count(t)) continue;
      if (!missing.empty()) missing += ", ";
      missing += t;
    }
    if (!missing.empty())
      refuse(ErrorKind::BadRequest, "wrong_schema",
             "This SQLite file is not a Quorvin database (missing tables: " + missing + ").");
    std::vector<std::vector<db::Value>> meta;
    try {
      meta = f->query("SELECT value FROM settings WHERE key = ?", {db::Value(backup::kMetaVersionKey)});
    } catch (const core::Error&) {
      // A settings table without the usual columns holds no meta row either.
    }
    // A missing or null version row skips the version check and leaves backup_app_version empty,
    // so a plain database file without backup metadata can still be restored.
    if (!meta.empty() && !meta[0][0].is_null()) {
      std::string v = meta[0][0].if_text() ? *meta[0][0].if_text() : meta[0][0].debug_string();
      out.backup_app_version = v;
      // Equal and older versions pass; older schemas are brought up to date by the migrations in
      // prepare_copy.
      if (compare_versions(v, app_version) > 0)
        refuse(ErrorKind::BadRequest, "newer_version",
               "This backup was made by Quorvin " + v + "; update the app (currently " + std::string(app_version) +
                   ") before restoring it.");
    }
    auto ps = f->query("PRAGMA page_size");
    if (ps.empty() || ps[0][0].as_int() != live_page)
      refuse(ErrorKind::BadRequest, "incompatible_page_size",
             "This database file uses a different page size and cannot be restored into the running app.");
  } catch (const core::Error& e) {
    if (e.payload()) throw;
    corrupt("The backup file could not be opened — it may be damaged.");
  }
  return out;
}

// Collects the objects first and drops them afterwards in one transaction, so a failure or a
// passed deadline leaves the schema as it was.
std::vector<std::string> strip_foreign_schema(const fs::path& file, std::chrono::steady_clock::time_point deadline) {
  db::FileDatabase f(file, db::FileDatabase::Mode::ReadWrite);
  f.set_deadline(deadline);
  struct Object {
    std::string type, name;
    bool is_virtual = false;
  };
  std::vector<Object> drop;
  for (auto& r : f.query("SELECT type, name, sql FROM sqlite_master WHERE type IN ('trigger', 'view', 'table')")) {
    const std::string type = r[0].if_text() ? *r[0].if_text() : std::string();
    const std::string name = r[1].if_text() ? *r[1].if_text() : std::string();
    // The exemption covers tables alone; a trigger or view is dropped even when its name matches a
    // registered table.
    if (type == "table" && (name.rfind("sqlite_", 0) == 0 || db::find_table(name))) continue;
    const std::string sql = r[2].if_text() ? core::lower_ascii(*r[2].if_text()) : std::string();
    drop.push_back({type, name, sql.rfind("create virtual table", 0) == 0});
  }
  // Triggers first (nothing fires while the rest goes), then views, then virtual tables, which
  // take their own shadow tables with them.
  auto rank = [](const Object& o) { return o.type == "trigger" ? 0 : o.type == "view" ? 1 : o.is_virtual ? 2 : 3; };
  std::stable_sort(drop.begin(), drop.end(), [&](const Object& a, const Object& b) { return rank(a) < rank(b); });
  std::vector<std::string> removed;
  if (drop.empty()) return removed;
  f.exec("BEGIN IMMEDIATE");
  try {
    for (const auto& o : drop) {
      const std::string kind = o.type == "trigger" ? "TRIGGER" : o.type == "view" ? "VIEW" : "TABLE";
      // IF EXISTS is needed because dropping a virtual table also removes its shadow tables, which
      // were collected as ordinary tables and come later in the list. They are still reported as
      // removed.
      f.exec("DROP " + kind + " IF EXISTS " + sql_name(o.name));
      removed.push_back(o.type + " " + o.name);
    }
    f.exec("COMMIT");
  } catch (...) {
    // A failing rollback is swallowed so that the caller sees the error that caused it.
    try {
      f.exec("ROLLBACK");
    } catch (const std::exception&) {
    }
    throw;
  }
  return removed;
}

Result restore_file(db::Pool& pool, const fs::path& upload, std::string_view upload_name, const Options& options) {
  backup::require_file_backed(pool);
  // Runs before the lock and the gate, so an unsuitable file is turned away without holding up
  // other requests.
  Validated validated = validate_file(upload, options.app_version, live_page_size(pool));

  backup::BackupLock lock;
  lock.require();

  auto& gate = core::maintenance_gate();
  gate.close();
  // Opens the gate on every way out, including refusals. The published rows are withdrawn first,
  // so requests let in again do not meet them. It is declared after the lock and so ends before
  // it: the gate opens while the backup lock is still held.
  struct Reopen {
    core::MaintenanceGate& gate;
    ~Reopen() {
      backup::publish_restore_rows(std::nullopt);
      gate.open();
    }
  } reopen{gate};
  // The restore's own request is one of those in flight.
  if (!gate.wait_idle(1, options.drain_timeout_s))
    refuse(ErrorKind::Conflict, "restore_busy", "The app is still busy (for example a chat reply) — try again in a moment.");

  const fs::path dir = *backup::data_dir(pool);
  backup::CreatedFile safety;
  try {
    // Taken after the drain, so it includes what the finished requests wrote. If it fails, the
    // restore stops with the live data unchanged, as there would be nothing to go back to.
    safety = backup::create_backup_file(pool, dir, backup::kSafetyPrefix, options.app_version);
  } catch (const std::exception& e) {
    kLog.exception("Could not save a safety copy", e);
    refuse(ErrorKind::Internal, "safety_copy_failed", std::string("Could not save a safety copy of the current data: ") + e.what());
  }
  try {
    // Too many old copies do no harm to the restore, so a failure here is logged and the work goes
    // on.
    backup::prune_folder(dir, backup::kSafetyPrefix, backup::kSafetyCopiesKept);
  } catch (const std::exception& e) {
    kLog.exception("Pruning old safety copies failed", e);
  }

  const InstallState install = read_install_state(pool, options.configured_data_dir);
  {
    std::map<std::string, std::string> rows;
    // The release-notes marker shares this list but is no backup setting, so it is left out of the
    // published rows.
    for (const auto& [k, v] : install.rows)
      if (k.rfind("backup_", 0) == 0) rows[k] = v;
    backup::publish_restore_rows(std::move(rows));
  }

  Result result;
  result.restored_from = base_name(upload_name);
  result.safety_copy = safety.file;
  result.safety_copy_path = safety.path.string();
  result.backup_app_version = validated.backup_app_version;
  const fs::path live = live_path(pool);
  bool live_touched = false;
  try {
    // One deadline is shared by all preparation statements, and it starts before the upload is
    // copied, so the time for that copy counts too. The cast keeps fractions of a second.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(options.prepare_timeout_s));
    // The upload itself stays as it came: the work happens on a copy of it, named like an
    // upload so that a kill leaves nothing the start-up sweep does not remove.
    WorkFile work(dir);
    db::copy_database(upload, work.path());
    prepare_copy(work.path(), install,
                 "Restored from " + result.restored_from + " (safety copy: " + safety.file + ")", deadline);
    pool.close();
    // Set before the copy starts, so a copy that breaks off halfway also leads to the safety copy
    // being put back. Failures before this point leave the live file alone.
    live_touched = true;
    db::copy_database(work.path(), live);
    pool.reopen();
    // An exception from here on still counts as a failed restore, although the new data is already
    // in place, and brings the old data back.
    if (options.after_copy) options.after_copy();
    reload_working_week(pool);
  } catch (const std::exception& e) {
    kLog.exception("Restoring " + result.restored_from + " failed; putting the safety copy back", e);
    const std::string error = e.what();
    Json extra{{"safety_copy", safety.file}};
    try {
      if (live_touched) {
        // The failure may have come before or after the reopen above, so the pool is closed again
        // before the live file is overwritten.
        pool.close();
        db::copy_database(safety.path, live);
        pool.reopen();
        {
          // The safety copy carries its own meta rows; the data it stands for did not.
          db::Session s(pool, db::Access::Write);
          db::UntrackedScope untracked(s);
          model::settings::remove_prefix(s, kMetaPrefix);
          s.commit();
        }
      }
      // Runs even when the live file was not touched, so the working week matches the database in
      // use after either kind of failure.
      reload_working_week(pool);
    } catch (const std::exception& back) {
      kLog.exception("Putting the safety copy back failed", back);
      // Reopens the pool even though the old data could not be put back, so the app has a database
      // again. A failing reload is ignored here, because the refusal below has to reach the user
      // with the location of the safety copy.
      pool.reopen();
      try {
        reload_working_week(pool);
      } catch (const std::exception&) {
      }
      extra["safety_copy_path"] = safety.path.string();
      refuse(ErrorKind::Internal, "restore_failed",
             "Restoring failed and the previous data could not be put back automatically; it is saved in " +
                 safety.path.string() + ". (" + error + ")",
             &extra);
    }
    refuse(ErrorKind::Internal, "restore_failed", "Restoring failed; the previous data was put back. (" + error + ")",
           &extra);
  }
  kLog.info("Restored from {} (safety copy: {})", result.restored_from, safety.file);
  return result;
}

}  // namespace history::restore
