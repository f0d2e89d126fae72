#pragma once
// The read-only diagnostics of the running installation: storage and content figures, the
// redacted tail of the server's log and the plain-text bug report built from both. Nothing here
// writes to the database; every figure that cannot be read is null ("unavailable"), never a
// failure.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/log_tail.h"
#include "diagnostics/redact.h"

namespace db {
class Pool;
}

namespace diagnostics {

// What the composition root knows about the process.
struct Environment {
  std::string app_version;
  bool packaged = false;
  std::string started_at;            // UTC, whole seconds, "YYYY-MM-DDTHH:MM:SSZ"
  std::string distribution = "unknown";
  std::function<std::string()> launch_mode;  // "app", "browser" or "unknown"
  std::filesystem::path static_dir;
  std::filesystem::path configured_data_dir;  // as the secrets store takes it
  std::optional<std::string> home;
  std::string recipient;
  // The log file the process writes to; unset: the logging set-up's first file destination.
  std::function<std::optional<std::filesystem::path>()> log_file;
};

// "YYYY-MM-DDTHH:MM:SSZ" of the current time.
std::string utc_now_seconds();

struct SystemMetrics {
  struct App {
    std::string version;
    bool packaged = false;
    std::string started_at;
    std::string runtime_name, runtime_number;  // "GCC", "14.2.0"
    std::string runtime_version;                // both: "GCC 14.2.0"
    std::string os, os_release, machine;
    std::optional<std::string> sqlite_version;
  } app;
  struct Database {
    std::string kind;  // sqlite_file, sqlite_memory or other
    std::string location;
    std::optional<std::int64_t> file_bytes, journal_bytes, free_bytes;
  } database;
  struct Attachments {
    std::optional<std::int64_t> count, perceived_bytes, stored_bytes;
  } attachments;
  struct Content {
    std::optional<std::int64_t> scenarios, projects, epics, tasks, employees, notes;
  } content;
  struct History {
    std::optional<std::int64_t> audit_entries, undo_entries;
  } history;
};

SystemMetrics collect_metrics(db::Pool& pool, const Environment& env);

// The redactor over the current secrets (provider keys, tracker tokens, in clear and as stored)
// and the notes' text; without a readable database only the shapes and the home folder.
Redactor make_redactor(db::Pool& pool, const Environment& env);

std::optional<std::filesystem::path> log_file_of(const Environment& env);
LogTail log_tail(db::Pool& pool, const Environment& env, int min_rank, std::size_t limit);

struct BugReport {
  std::string generated_at;  // local time, to the second, no zone
  std::string app_version;
  std::string recipient;
  std::string subject;
  std::string filename;
  std::string summary_text;
  std::string text;
  std::int64_t byte_size = 0;  // UTF-8 length of text
  bool log_available = false;
  std::int64_t log_entry_count = 0;
};

BugReport build_bug_report(db::Pool& pool, const Environment& env, std::size_t log_limit, int min_rank);

// "<n> B" below 1024, else one decimal of KiB … TiB and " (<n> bytes)"; "(unavailable)" when absent.
std::string format_bytes(std::optional<std::int64_t> bytes);

}  // namespace diagnostics
