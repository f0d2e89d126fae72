#pragma once
// The live restore: an uploaded database file is spooled to disk, judged, and copied into the
// live file while the maintenance gate holds every other request off. The current data is saved
// first and put back when anything after the copy fails. The settings that belong to this
// installation (backup settings, the release-notes marker, the provider keys) survive it.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
  // Test seam: runs after the copy into the live file, before the schema upkeep.
  std::function<void()> after_copy;
};

struct Result {
  std::string restored_from;
  std::string safety_copy;
  std::string safety_copy_path;
  std::optional<std::string> backup_app_version;
};

// Steps 3 onward of a restore of an already spooled file: validation, the lock, the gate, the
// safety copy, the copy, upkeep, carried-over settings, barriers, the audit row, and the way
// back on failure. The gate is open again whatever happens.
Result restore_file(db::Pool& pool, const std::filesystem::path& upload, std::string_view upload_name,
                    const Options& options);

// The name of the uploaded file without any folders.
std::string base_name(std::string_view name);

}  // namespace history::restore
