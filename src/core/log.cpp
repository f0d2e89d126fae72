/*
 * Filters log records by level and delivers them to a console, to files and to capture callbacks.
 * A Logger asks enabled first and then calls emit, which masks URL passwords, makes sure some
 * destination exists and writes to each one in turn. Destinations and captures live in one
 * process-wide State: functions that change it take its lock exclusively, while delivery shares
 * it. The level is atomic, so a filtered record costs no lock.
 */
#include "core/log.h"
#include "core/text.h"

#include <cxxabi.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeinfo>
#include <vector>

#include "core/context.h"

namespace core::log {

namespace {

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warning: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Critical: return spdlog::level::critical;
  }
  return spdlog::level::info;
}

const char* spd_name(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "INFO";
  }
}

// Upper-case level name padded to 7 characters (console format).
class PaddedLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string s = spd_name(msg.level);
    if (s.size() < 7) s.append(7 - s.size(), ' ');
    dest.append(s.data(), s.data() + s.size());
  }
  // The formatter library clones custom flags when it copies a pattern formatter, so each flag
  // class has to supply its own copy.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<PaddedLevelFlag>(); }
};

// Upper-case level name as it is (file format).
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view s = spd_name(msg.level);
    dest.append(s.data(), s.data() + s.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The trace id of the thread that logs (sinks are synchronous, so this is the caller's).
class TraceFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string& t = current_trace_id();
    dest.append(t.data(), t.data() + t.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<TraceFlag>(); }
};

struct Destination {
  spdlog::sink_ptr sink;
  std::optional<std::string> file_path;
};

struct State {
  // Guards destinations, captures, next_capture and configured; level is read without it.
  std::shared_mutex mu;
  std::vector<Destination> destinations;
  std::map<int, CaptureFn> captures;
  int next_capture = 1;
  std::atomic<int> level{static_cast<int>(Level::Info)};
  // Set once any destination has been chosen, by default or explicitly; from then on no default
  // console is added.
  bool configured = false;
};

State& state() {
  static State* s = new State();  // never destroyed: logging may run during static destruction
  return *s;
}

std::unique_ptr<spdlog::formatter> console_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  // Flags must be registered before set_pattern, which compiles the pattern using the handlers
  // known at that moment.
  f->add_flag<PaddedLevelFlag>('*').add_flag<TraceFlag>('&');
  f->set_pattern("%Y-%m-%d %H:%M:%S %* [%&] %n: %v");
  return f;
}

std::unique_ptr<spdlog::formatter> file_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  f->add_flag<LevelFlag>('*');
  f->set_pattern("%Y-%m-%d %H:%M:%S,%e %n %* %v");
  return f;
}

// The caller must hold the state lock exclusively, because this may add a destination.
void ensure_default_console(State& s) {
  // Before set-up, records still go to the console so nothing early is lost.
  if (!s.configured && s.destinations.empty()) {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_formatter(console_formatter());
    s.destinations.push_back({sink, std::nullopt});
    s.configured = true;
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<Level> parse_level(std::string_view name) {
  // Case and surrounding whitespace are ignored, so " Warn " gives Warning; an unknown or empty
  // name gives nullopt.
  std::string n = lower(name);
  while (!n.empty() && std::isspace(static_cast<unsigned char>(n.back()))) n.pop_back();
  while (!n.empty() && std::isspace(static_cast<unsigned char>(n.front()))) n.erase(n.begin());
  if (n == "debug") return Level::Debug;
  if (n == "info") return Level::Info;
  if (n == "warning" || n == "warn") return Level::Warning;
  if (n == "error") return Level::Error;
  if (n == "critical" || n == "fatal") return Level::Critical;
  return std::nullopt;
}

Level level_from_env() {
  const char* v = std::getenv("QUORVIN_LOG_LEVEL");
  if (!v) return Level::Info;
  return parse_level(v).value_or(Level::Info);
}


bool enabled(Level level, std::string_view logger) {
  int configured = state().level.load(std::memory_order_relaxed);
  int effective = configured;
  // At Info (20) the two held loggers need max(20, 30) = 30, so their info records are dropped; at
  // Error (40) they follow the configured level, and at Debug the hold is lifted.
  if (configured > static_cast<int>(Level::Debug) &&
      (logger == kSqlLogger || logger == kHttpClientLogger)) {
    effective = std::max(configured, static_cast<int>(Level::Warning));
  }
  return static_cast<int>(level) >= effective;
}

// Does not test the level itself, so callers check enabled first. The masked text is kept in
// cleaned, declared outside the if, because message becomes a view of it and is used until the
// function ends.
void emit(Level level, std::string_view logger, std::string_view message) {
  // A URL's password never reaches a log line, whoever quoted the URL.
  std::string cleaned;
  if (message.find("://") != std::string_view::npos && message.find('@') != std::string_view::npos) {
    cleaned = core::hide_url_passwords(message, "***");
    message = cleaned;
  }
  State& s = state();
  {
    // The exclusive lock is released before the shared one is taken: a shared_mutex cannot be
    // downgraded, and locking it twice on one thread would deadlock.
    std::unique_lock lock(s.mu);
    ensure_default_console(s);
  }
  std::shared_lock lock(s.mu);
  spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(logger.data(), logger.size()),
                               to_spd(level), spdlog::string_view_t(message.data(), message.size()));
  for (auto& d : s.destinations) {
    try {
      d.sink->log(msg);
      // The log file is read back by diagnostics and after crashes: write it through at once.
      if (d.file_path || level >= Level::Error) d.sink->flush();
    } catch (...) {
      // a broken destination must never take the caller down
    }
  }
  // Callbacks run in the order they were added, with the shared lock still held. A callback must
  // therefore not log or add or remove captures, since those take the same lock exclusively. What
  // it throws is swallowed, so the remaining captures still get the record.
  for (auto& [id, fn] : s.captures) {
    try {
      fn(level, logger, current_trace_id(), message);
    } catch (...) {
    }
  }
}

void setup(Level level) {
  State& s = state();
  std::unique_lock lock(s.mu);
  std::vector<Destination> kept;
  // Copying a Destination shares its sink, so a kept file stays open and continues without a gap.
  for (auto& d : s.destinations)
    if (d.file_path) kept.push_back(d);
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(console_formatter());
  kept.push_back({sink, std::nullopt});
  s.destinations = std::move(kept);
  s.level.store(static_cast<int>(level));
  s.configured = true;
}

void add_file_destination(const std::string& path) {
  State& s = state();
  std::unique_lock lock(s.mu);
  // The false argument appends to an existing file instead of truncating it. If the file cannot be
  // opened the constructor throws, before the list of destinations has changed.
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
  sink->set_formatter(file_formatter());
  s.destinations.push_back({sink, path});
  // With configured set, a file added before the first record means no default console appears;
  // the console then arrives with setup.
  s.configured = true;
}

void remove_file_destination(const std::string& path) {
  State& s = state();
  std::unique_lock lock(s.mu);
  // Paths are compared as text, so pass the same spelling that was added; each destination with
  // that path goes.
  std::erase_if(s.destinations, [&](const Destination& d) { return d.file_path && *d.file_path == path; });
}

std::optional<std::string> first_file_destination() {
  State& s = state();
  std::shared_lock lock(s.mu);
  for (auto& d : s.destinations)
    if (d.file_path) return d.file_path;
  return std::nullopt;
}

int add_capture(CaptureFn fn) {
  State& s = state();
  std::unique_lock lock(s.mu);
  // Ids only count up and are not reused after removal, so a stale id cannot remove a later
  // capture.
  int id = s.next_capture++;
  s.captures.emplace(id, std::move(fn));
  return id;
}

void remove_capture(int id) {
  State& s = state();
  std::unique_lock lock(s.mu);
  // Waiting for the exclusive lock means no delivery is in progress here, so the callback will not
  // run again once this returns. An unknown id does nothing.
  s.captures.erase(id);
}

std::string exception_type_name(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // The demangled name is allocated with malloc and must be freed here; on failure dem is null,
  // the mangled name is used and free does nothing.
  char* dem = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = (status == 0 && dem) ? dem : mangled;
  std::free(dem);
  // Report the bare class name, as a user would recognise it.
  auto pos = out.rfind("::");
  // For example, "core::ValidationError" becomes "ValidationError"; a name without a namespace
  // stays whole.
  if (pos != std::string::npos) out = out.substr(pos + 2);
  return out;
}

void Logger::exception(std::string_view message, const std::exception& e) const {
  // emit does not filter, so the level is checked here, which also avoids building the text for a
  // dropped record.
  if (!enabled(Level::Error, name_)) return;
  std::string text(message);
  text += "\nTraceback: ";
  text += exception_type_name(e);
  text += ": ";
  text += e.what();
  emit(Level::Error, name_, text);
}

void Logger::exception(std::string_view message) const {
  if (!enabled(Level::Error, name_)) return;
  emit(Level::Error, name_, std::string(message) + "\nTraceback: unknown exception");
}

}  // namespace core::log
