#pragma once
// Logging facade. Only log.cpp knows the logging library; everything else formats with fmt/core.h.
#include <fmt/core.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace core::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// A level name in any case ("debug", "INFO", "warning", "warn", "error", "critical", "fatal").
std::optional<Level> parse_level(std::string_view name);
// QUORVIN_LOG_LEVEL, defaulting (and falling back) to INFO.
Level level_from_env();

// Loggers of the persistence layer and the outbound HTTP client: held at WARNING unless the
// configured level is DEBUG.
inline constexpr std::string_view kSqlLogger = "db.sql";
inline constexpr std::string_view kHttpClientLogger = "net.http";

bool enabled(Level level, std::string_view logger);
void emit(Level level, std::string_view logger, std::string_view message);

// Server log set-up (once per process): every file destination already added is kept, every
// other destination is dropped, a console destination is added, and the level applies to all.
void setup(Level level);
// A file destination in the desktop launcher's own line format.
void add_file_destination(const std::string& path);
// Drops the file destination writing to path (tests, and a launcher that moves its log).
void remove_file_destination(const std::string& path);
// The path of the first file destination, if any.
std::optional<std::string> first_file_destination();

// Test hook: receives every record that passes the level filter. Returns an id for removal.
using CaptureFn = std::function<void(Level, std::string_view logger, std::string_view trace_id,
                                     std::string_view message)>;
int add_capture(CaptureFn fn);
void remove_capture(int id);

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  template <typename... A>
  void debug(fmt::format_string<A...> f, A&&... a) const { log(Level::Debug, f, std::forward<A>(a)...); }
  template <typename... A>
  void info(fmt::format_string<A...> f, A&&... a) const { log(Level::Info, f, std::forward<A>(a)...); }
  template <typename... A>
  void warning(fmt::format_string<A...> f, A&&... a) const { log(Level::Warning, f, std::forward<A>(a)...); }
  template <typename... A>
  void error(fmt::format_string<A...> f, A&&... a) const { log(Level::Error, f, std::forward<A>(a)...); }
  template <typename... A>
  void critical(fmt::format_string<A...> f, A&&... a) const { log(Level::Critical, f, std::forward<A>(a)...); }

  // Logs at ERROR with the exception's type and message appended as a trace block.
  void exception(std::string_view message, const std::exception& e) const;
  void exception(std::string_view message) const;  // inside a catch(...)

  template <typename... A>
  void log(Level level, fmt::format_string<A...> f, A&&... a) const {
    if (!enabled(level, name_)) return;
    emit(level, name_, fmt::format(f, std::forward<A>(a)...));
  }

 private:
  std::string name_;
};

// The demangled dynamic type name of an exception (for "type" in 500 bodies and logs).
std::string exception_type_name(const std::exception& e);

}  // namespace core::log
