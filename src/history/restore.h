#pragma once
// The live restore: an uploaded database file is spooled to disk, judged, and copied into the
// live file while the maintenance gate holds every other request off. The current data is saved
// first. Everything the restore writes (schema upkeep, the settings that belong to this
// installation — backup settings, the release-notes marker, the provider keys —, the undo
// barrier and the audit row) is written into the uploaded copy before it goes in, and the copy
// goes in with one transaction: a kill at any moment leaves the old content or the complete new
// one. The saved data is put back when the copy itself fails.
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Pool;
}

namespace history::restore {

inline constexpr std::uint64_t kMaxUploadBytes = 2147483648ULL;
inline constexpr std::size_t kChunkBytes = 1048576;
inline constexpr std::string_view kRestoredReason = "backup_restored";
inline constexpr const char* kRequiredTables[] = {"scenarios", "projects", "tasks", "employees", "settings"};

// The uploaded file on its way to disk: `.restore-upload-<32 hex>.db` in the data directory,
// written in 1 MiB blocks and deleted (with any companion files) when this object ends.
class UploadSpool {
 public:
  explicit UploadSpool(const std::filesystem::path& data_dir);
  ~UploadSpool();
  UploadSpool(const UploadSpool&) = delete;
  UploadSpool& operator=(const UploadSpool&) = delete;
  // Refuses with 413 too_large once more than the largest restorable file arrived.
  void write(const char* data, std::size_t size);
  void finish();  // flushes and closes; throws when the disk refused the bytes
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  std::uint64_t size_ = 0;
  void flush_buffer();
};

// Compares versions as tuples of the leading digits of each dot-separated part (none: 0).
int compare_versions(std::string_view a, std::string_view b);

struct Validated {
  std::optional<std::string> backup_app_version;
};
// The checks in their fixed order: header, read-only open, integrity check, required tables,
// version, page size. Refuses with the first that fails.
Validated validate_file(const std::filesystem::path& file, std::string_view app_version, std::int64_t live_page_size);

struct Options {
  std::string app_version;
  std::filesystem::path configured_data_dir;  // where the secrets key lives (see settings::secrets)
  double drain_timeout_s = 10.0;
  // The bound on the statements run on the uploaded copy before it is copied in (removal of
  // foreign schema objects, upkeep, carried-over state): past it they are interrupted and the
  // restore fails with the live data untouched.
  double prepare_timeout_s = 120.0;
  // Test seam: runs after the copy into the live file, before the working week is reloaded.
  std::function<void()> after_copy;
};

struct Result {
  std::string restored_from;
  std::string safety_copy;
  std::string safety_copy_path;
  std::optional<std::string> backup_app_version;
};

// Removes from a database file what the schema of this program never holds and what would run
// or be read in the live database: every trigger and view, and every table the table registry
// does not know (SQLite's own tables stay). Tables of older versions are registered tables, so
// the upkeep can still bring them up to date. Returns the removed objects as "type name".
std::vector<std::string> strip_foreign_schema(const std::filesystem::path& file,
                                              std::chrono::steady_clock::time_point deadline);

// Steps 3 onward of a restore of an already spooled file: validation, the lock, the gate, the
// safety copy, the copy, upkeep, carried-over settings, barriers, the audit row, and the way
// back on failure. The gate is open again whatever happens.
Result restore_file(db::Pool& pool, const std::filesystem::path& upload, std::string_view upload_name,
                    const Options& options);

// The name of the uploaded file without any folders.
std::string base_name(std::string_view name);

}  // namespace history::restore
