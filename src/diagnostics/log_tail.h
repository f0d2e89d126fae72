#pragma once
// The tail of the server's own log file: only its last MiB is read (never the whole file), the
// launcher's line format is parsed into records (continuation lines such as stack traces belong
// to the record before), records are filtered by level first and then the newest kept, and every
// message is redacted on the way out. The file itself is never changed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diagnostics {

class Redactor;

inline constexpr std::size_t kLogWindowBytes = 1048576;
inline constexpr std::size_t kMessageCap = 16384;

// DEBUG 10, INFO 20, WARNING 30, ERROR 40, CRITICAL 50; nullopt for anything else (exact names).
std::optional<int> level_rank(std::string_view name);
inline const std::vector<std::string>& level_names() {
  static const std::vector<std::string> names = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
  return names;
}

struct LogEntry {
  std::string ts;  // YYYY-MM-DDTHH:MM:SS.mmm
  std::string level;
  std::string logger;
  std::string message;
};

struct LogTail {
  bool available = false;
  std::optional<std::string> file_name;  // without folders
  std::optional<std::int64_t> file_bytes;
  bool truncated = false;
  std::vector<LogEntry> entries;  // oldest first
};

// A parsed record pointing into the text it was parsed from.
struct LogRecordView {
  std::string_view date, time, millis, logger, level;
  std::string_view first_line;  // the message on the header line
  std::string_view body;        // header message and continuation lines, as in the text
  int rank = 0;
};

// Every record of the text (lines split on line feeds, a trailing carriage return dropped; lines
// before the first header dropped).
std::vector<LogRecordView> parse_log(std::string_view text);

// The records at or above min_rank, then the last `limit`, oldest first, each message redacted
// and capped. A missing or unreadable file answers unavailable (with its name when known).
LogTail read_log_tail(const std::optional<std::filesystem::path>& file, int min_rank, std::size_t limit,
                      const Redactor& redactor, std::size_t window = kLogWindowBytes);

}  // namespace diagnostics
