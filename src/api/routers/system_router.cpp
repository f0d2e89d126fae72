#include "api/routers/system_router.h"

#include <nlohmann/json.hpp>

#include "api/typed_routes.h"
#include "shape/shape.h"

namespace shape {

#define QV_OUT_SHAPE(Type, Name, ...)                          \
  template <>                                                 \
  struct ShapeOf<Type> {                                      \
    using T = Type;                                           \
    static const Shape<T>& get() {                            \
      static const auto s = Shape<T>(Name) __VA_ARGS__;       \
      return s;                                               \
    }                                                         \
  };

QV_OUT_SHAPE(diagnostics::SystemMetrics::App, "SystemAppOut",
             .field("version", &T::version)
                 .field("packaged", &T::packaged)
                 .field("started_at", &T::started_at, {.description = "UTC, whole seconds."})
                 .field("runtime_version", &T::runtime_version)
                 .field("os", &T::os)
                 .field("os_release", &T::os_release)
                 .field("machine", &T::machine)
                 .field("sqlite_version", &T::sqlite_version))
QV_OUT_SHAPE(diagnostics::SystemMetrics::Database, "SystemDatabaseOut",
             .field("kind", &T::kind, {.one_of = {"sqlite_file", "sqlite_memory", "other"}})
                 .field("location", &T::location)
                 .field("file_bytes", &T::file_bytes)
                 .field("journal_bytes", &T::journal_bytes)
                 .field("free_bytes", &T::free_bytes))
QV_OUT_SHAPE(diagnostics::SystemMetrics::Attachments, "SystemAttachmentsOut",
             .field("count", &T::count)
                 .field("perceived_bytes", &T::perceived_bytes)
                 .field("stored_bytes", &T::stored_bytes))
QV_OUT_SHAPE(diagnostics::SystemMetrics::Content, "SystemContentOut",
             .field("scenarios", &T::scenarios)
                 .field("projects", &T::projects)
                 .field("epics", &T::epics)
                 .field("tasks", &T::tasks)
                 .field("employees", &T::employees)
                 .field("notes", &T::notes))
QV_OUT_SHAPE(diagnostics::SystemMetrics::History, "SystemHistoryOut",
             .field("audit_entries", &T::audit_entries).field("undo_entries", &T::undo_entries))
QV_OUT_SHAPE(diagnostics::SystemMetrics, "SystemMetricsOut",
             .field("app", &T::app)
                 .field("database", &T::database)
                 .field("attachments", &T::attachments)
                 .field("content", &T::content)
                 .field("history", &T::history))
QV_OUT_SHAPE(diagnostics::LogEntry, "ServerLogEntryOut",
             .field("ts", &T::ts)
                 .field("level", &T::level, {.one_of = diagnostics::level_names()})
                 .field("logger", &T::logger)
                 .field("message", &T::message))
QV_OUT_SHAPE(diagnostics::LogTail, "ServerLogOut",
             .field("available", &T::available)
                 .field("file_name", &T::file_name)
                 .field("file_bytes", &T::file_bytes)
                 .field("truncated", &T::truncated)
                 .field("entries", &T::entries))
QV_OUT_SHAPE(diagnostics::BugReport, "BugReportOut",
             .field("generated_at", &T::generated_at)
                 .field("app_version", &T::app_version)
                 .field("recipient", &T::recipient)
                 .field("subject", &T::subject)
                 .field("filename", &T::filename)
                 .field("summary_text", &T::summary_text)
                 .field("text", &T::text)
                 .field("byte_size", &T::byte_size)
                 .field("log_available", &T::log_available)
                 .field("log_entry_count", &T::log_entry_count))

#undef QV_OUT_SHAPE

}  // namespace shape

namespace api {

namespace {

using typed::NoBody;

struct LogQuery {
  std::optional<std::string> min_level;
  std::optional<std::int64_t> limit;
  static const shape::Shape<LogQuery>& shape() {
    static const auto s =
        shape::Shape<LogQuery>("SystemLogQuery")
            .field("min_level", &LogQuery::min_level, {.one_of = diagnostics::level_names()})
            .field("limit", &LogQuery::limit, {.ge = 1, .le = 2000});
    return s;
  }
};

struct BugReportQuery {
  std::optional<std::int64_t> log_limit;
  std::optional<std::string> min_level;
  static const shape::Shape<BugReportQuery>& shape() {
    static const auto s =
        shape::Shape<BugReportQuery>("BugReportQuery")
            .field("log_limit", &BugReportQuery::log_limit, {.ge = 1, .le = 2000})
            .field("min_level", &BugReportQuery::min_level, {.one_of = diagnostics::level_names()});
    return s;
  }
};

int rank_of(const std::optional<std::string>& level, int fallback) {
  if (!level) return fallback;
  return diagnostics::level_rank(*level).value_or(fallback);
}

}  // namespace

Router system_router(SystemDeps deps) {
  Router r("system");
  auto shared = std::make_shared<SystemDeps>(std::move(deps));

  typed::get<NoBody, diagnostics::SystemMetrics>(
      r, shared->pool, "/api/system/metrics",
      [shared](const Request&) {
        return diagnostics::collect_metrics(*shared->pool, shared->env);
      },
      {.summary = "Storage and content figures of this installation"});

  typed::get<NoBody, diagnostics::LogTail, LogQuery>(
      r, shared->pool, "/api/system/logs",
      [shared](const LogQuery& q, const Request&) {
        return diagnostics::log_tail(*shared->pool, shared->env, rank_of(q.min_level, 10),
                                     static_cast<std::size_t>(q.limit.value_or(500)));
      },
      {.summary = "The newest records of the server log at or above a level, redacted"});

  typed::get<NoBody, diagnostics::BugReport, BugReportQuery>(
      r, shared->pool, "/api/system/bug-report",
      [shared](const BugReportQuery& q, const Request&) {
        return diagnostics::build_bug_report(*shared->pool, shared->env,
                                             static_cast<std::size_t>(q.log_limit.value_or(200)),
                                             rank_of(q.min_level, 20));
      },
      {.summary = "A redacted plain-text bug report with a short summary for the e-mail"});

  return r;
}

}  // namespace api
