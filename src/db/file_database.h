#pragma once
// Database files handled directly, outside the pool: backup copies being finished, uploaded files
// being judged before a restore, and the page-by-page copy of one file into another. An uploaded
// file is untrusted, so these connections run with schema-embedded functions and extension
// loading off, like the pool's.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.h"

namespace db {

class Session;

class FileDatabase {
 public:
  enum class Mode { ReadOnly, ReadWrite, Create };
  // Opens an existing file (Create: makes it when missing). Throws DbError when it cannot be opened.
  FileDatabase(const std::filesystem::path& path, Mode mode);
  ~FileDatabase();
  FileDatabase(const FileDatabase&) = delete;
  FileDatabase& operator=(const FileDatabase&) = delete;

  // One statement with positional parameters; returns the rows. Throws DbError.
  std::vector<std::vector<Value>> query(std::string_view sql, const std::vector<Value>& params = {});
  void exec(std::string_view sql, const std::vector<Value>& params = {});
  // From the given moment on, statements are interrupted (DbError with SQLITE_INTERRUPT).
  void set_deadline(std::chrono::steady_clock::time_point at);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Copies every page of the source file into the destination file with SQLite's online backup
// facility: the source opened read-only, the destination waiting up to busy_timeout_ms for other
// connections. The destination keeps its journal mode. Throws DbError.
void copy_database(const std::filesystem::path& source, const std::filesystem::path& destination,
                   int busy_timeout_ms = 5000);

// The bytes of the SQLite file header ("SQLite format 3" and a zero byte).
inline constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

}  // namespace db
