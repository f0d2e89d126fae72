#pragma once
// Backups of the one database file: copies into a configured folder (on demand and on an
// interval), a download copy, pruning, the sweep of crash leftovers, and the backup settings.
// Bookkeeping rows are written with plain untracked upserts: neither the undo nor the audit
// recorder ever sees them.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace db {
class Pool;
class Session;
}  // namespace db
namespace jobs {
class Loop;
}

namespace history::backup {

inline constexpr std::string_view kBackupPrefix = "quorvin-backup-";
inline constexpr std::string_view kDownloadPrefix = ".download-quorvin-backup-";
inline constexpr std::string_view kSafetyPrefix = "pre-restore-";
inline constexpr int kSafetyCopiesKept = 3;
inline constexpr std::int64_t kStalePartialSeconds = 3600;
inline constexpr std::size_t kFolderMaxChars = 500;

inline constexpr std::string_view kMetaVersionKey = "_backup_meta_app_version";
inline constexpr std::string_view kMetaCreatedKey = "_backup_meta_created_at";

// A refusal in the backup routes' body form: {"detail": {"code", "message", ...extra}}. Server
// failures (500) carry the exception being handled as their cause, so call those inside a catch.
[[noreturn]] void refuse(core::ErrorKind kind, std::string_view code, std::string message, const Json* extra = nullptr);

// The one process-wide lock of folder backups, downloads and restores, taken without waiting.
class BackupLock {
 public:
  BackupLock();  // tries to take it
  ~BackupLock();
  BackupLock(const BackupLock&) = delete;
  BackupLock& operator=(const BackupLock&) = delete;
  bool owns() const { return owns_; }
  // Refuses with backup_busy when the lock is held elsewhere.
  void require() const;

 private:
  bool owns_ = false;
};

// The folder of the live database file; nullopt for an in-memory database.
std::optional<std::filesystem::path> data_dir(const db::Pool& pool);
bool file_backed(const db::Pool& pool);
// Refuses with not_file_backed.
void require_file_backed(const db::Pool& pool);

// Local-time name part of a time point: "YYYYMMDD-HHMMSS".
std::string local_stamp(std::chrono::system_clock::time_point t);
// ISO 8601 UTC with seconds and "+00:00".
std::string iso_utc_seconds(std::chrono::system_clock::time_point t);
// Parses ISO 8601 ("T" or space, optional fraction, optional "Z" or ±HH:MM; no zone is UTC).
std::optional<std::chrono::system_clock::time_point> parse_iso(std::string_view text);

struct CreatedFile {
  std::string file;
  std::filesystem::path path;
  std::string created_at;  // ISO 8601 UTC, seconds
  std::int64_t size_bytes = 0;
};

// Writes a complete copy of the live database (rollback-journal mode, the two meta rows) into
// the folder as prefix + local stamp [+ "-n"] + ".db", through a partial file renamed into place.
// Throws whatever failed; the partial file is gone then.
CreatedFile create_backup_file(db::Pool& pool, const std::filesystem::path& folder, std::string_view prefix,
                               std::string_view app_version);

// Keeps the newest `keep` of the prefix's own backup names, deletes the rest and the prefix's
// partial files older than an hour. Nothing else is touched. Returns the deleted names.
std::vector<std::string> prune_folder(const std::filesystem::path& folder, std::string_view prefix, int keep);

// Deletes the download and upload leftovers and stray partial files of a crashed run from the
// data directory. Never throws; returns the number deleted.
int sweep_leftovers(const std::filesystem::path& data_dir);

struct BackupConfig {
  bool auto_enabled = false;
  std::string folder;
  std::int64_t interval_hours = 24;
  std::int64_t keep = 10;
};
BackupConfig read_config(db::Session& session);
// Judges the submitted configuration in its fixed order, stores it (untracked) and answers with
// what is stored. Does not commit.
BackupConfig write_config(db::Session& session, const BackupConfig& submitted);

struct BackupStatus {
  bool auto_enabled = false;
  std::string folder;
  std::int64_t interval_hours = 24;
  std::int64_t keep = 10;
  std::optional<std::string> last_at;
  std::optional<std::string> last_file;
  std::optional<std::string> last_error;
  std::optional<std::string> next_due_at;
  bool db_file_backed = true;
};
// The status from the stored backup_* rows (key → value).
BackupStatus status_from(const std::map<std::string, std::string>& rows, bool db_file_backed,
                         std::chrono::system_clock::time_point now);
std::map<std::string, std::string> backup_rows(db::Session& session);

struct BackupRun {
  std::string file;
  std::string path;
  std::string created_at;
  std::int64_t size_bytes = 0;
  std::vector<std::string> pruned;
};
// A folder backup as the run route and the automatic loop make it.
BackupRun run_folder_backup(db::Pool& pool, std::string_view app_version);

// A fresh copy in the data directory for a download; the caller sends it under send_name and
// deletes it afterwards.
struct DownloadCopy {
  std::filesystem::path path;
  std::string send_name;
  std::int64_t size_bytes = 0;
};
DownloadCopy make_download_copy(db::Pool& pool, std::string_view app_version);

// Whether an automatic backup is due now.
bool auto_backup_due(const std::map<std::string, std::string>& rows, std::chrono::system_clock::time_point now);
// One check of the automatic loop; never throws.
void auto_backup_check(db::Pool& pool, std::string_view app_version);

// The "auto-backup" loop: first check after 60 s, then every 900 s. The caller starts it.
using LoopWait = std::function<bool(const std::stop_token&, std::chrono::duration<double>)>;
std::unique_ptr<jobs::Loop> make_auto_backup_loop(std::shared_ptr<db::Pool> pool, std::string app_version,
                                                  LoopWait wait = {});

// While a restore replaces the database the pool is closed; the status route answers from the
// backup rows the restore carries over, published here for that time.
void publish_restore_rows(std::optional<std::map<std::string, std::string>> rows);
std::optional<std::map<std::string, std::string>> published_restore_rows();

}  // namespace history::backup
