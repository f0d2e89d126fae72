/*
 * Serves the installation's figures, the log tail, a bug report and the LLM usage figures, and
 * resets the last of these. The diagnostics results are typed structs whose shapes are declared
 * first; the usage routes answer plain JSON and describe it with a schema assembled by hand. Query
 * structs bound their values and leave them optional, and the handlers fill in the defaults. All
 * handlers share one SystemDeps and pass its pool or environment on, without taking a database
 * session of their own.
 */
#include "api/routers/system_router.h"

#include <nlohmann/json.hpp>

#include "agent/usage_report.h"
#include "api/typed_routes.h"
#include "shape/shape.h"

namespace shape {

// Writes one ShapeOf specialisation per result type. The alias T lets the field list say T::name
// whatever the type is. The list comes in as variadic arguments because the preprocessor does not
// treat braces as grouping: the commas in a list such as one_of would split it into several
// arguments, and __VA_ARGS__ puts them back together. The shape is a local static, built on the
// first call to get().
#define QV_OUT_SHAPE(Type, Name, ...)                          \
  template <>                                                 \
  struct ShapeOf<Type> {                                      \
    using T = Type;                                           \
    static const Shape<T>& get() {                            \
      static const auto s = Shape<T>(Name) __VA_ARGS__;       \
      return s;                                               \
    }                                                         \
  };

// The nested types are specialised ahead of SystemMetrics itself, because a specialisation has to
// be declared before the first use that would instantiate the general template. Keep that order
// when adding a part.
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

// Both values may be left out; the log route then uses rank 10 and 500 records. The level names
// come from diagnostics, so the accepted values follow that list without a change here.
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

// Same bounds as LogQuery, but the count is called log_limit here and the defaults in the handler
// differ: 200 records and rank 20.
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

// The fallback covers two cases: no level given, and a name for which level_rank has no rank. With
// no level, rank_of(level, 10) is 10.
int rank_of(const std::optional<std::string>& level, int fallback) {
  if (!level) return fallback;
  return diagnostics::level_rank(*level).value_or(fallback);
}

// The range stops at 200, lower than for the log queries; without a limit the handler asks for 20
// records.
struct UsageQuery {
  std::optional<std::int64_t> limit;
  static const shape::Shape<UsageQuery>& shape() {
    static const auto s = shape::Shape<UsageQuery>("LlmUsageQuery").field("limit", &UsageQuery::limit, {.ge = 1, .le = 200});
    return s;
  }
};

// nullable("number") yields an anyOf of type number and type null. The key itself is still
// required wherever object_of lists it; only its value may be null.
Json nullable(const char* type) { return Json{{"anyOf", Json::array({Json{{"type", type}}, Json{{"type", "null"}}})}}; }

// Lists each property as required too, so a figure that can be unknown has to be described with
// nullable() and cannot simply be left out of the answer. Keys must not repeat: a second one would
// replace the property but stand twice in required.
Json object_of(std::initializer_list<std::pair<const char*, Json>> props) {
  Json p = Json::object(), req = Json::array();
  for (const auto& [k, v] : props) {
    p[k] = v;
    req.push_back(k);
  }
  return Json{{"type", "object"}, {"properties", p}, {"required", req}};
}

// The figures common to the totals and to the groups, plus the keys that identify a group. With no
// extras the object has 15 required properties; with provider and model it has 17.
Json usage_agg_schema(std::initializer_list<std::pair<const char*, Json>> extra) {
  const Json integer{{"type", "integer"}};
  Json s = object_of({{"calls", integer},
                      {"completed_calls", integer},
                      {"input_tokens", integer},
                      {"output_tokens", integer},
                      {"cache_read_tokens", integer},
                      {"cache_write_tokens", integer},
                      {"total_input_tokens", integer},
                      {"avg_input_tokens_per_call", nullable("number")},
                      {"cache_hit_ratio", nullable("number")},
                      {"avg_duration_ms", nullable("number")},
                      {"max_duration_ms", nullable("integer")},
                      {"avg_ttft_ms", nullable("number")},
                      {"load_ms_total", integer},
                      {"prompt_tokens_per_s", nullable("number")},
                      {"output_tokens_per_s", nullable("number")}});
  // An extra key needs both steps: the property describes it, and the entry in required keeps it
  // from being optional, as object_of does for the common figures.
  for (const auto& [k, v] : extra) {
    s["properties"][k] = v;
    s["required"].push_back(k);
  }
  return s;
}

// LlmUsageOut, as agent::build_llm_usage answers it.
Json usage_schema(shape::SchemaSet&) {
  // The SchemaSet parameter is there for the signature that .response expects; it stays unnamed
  // because the whole schema is spelled out inline and registers no named parts.
  const Json integer{{"type", "integer"}}, text{{"type", "string"}};
  // One entry of the recent list. The first-token, load and evaluation times and the two rates are
  // nullable, so a client must handle a call without them, while duration_ms and the token counts
  // are plain integers.
  Json record = object_of({{"ts", text},
                           {"source", text},
                           {"session_id", nullable("string")},
                           {"provider", text},
                           {"model", text},
                           {"input_tokens", integer},
                           {"output_tokens", integer},
                           {"cache_read_tokens", integer},
                           {"cache_write_tokens", integer},
                           {"total_input_tokens", integer},
                           {"duration_ms", integer},
                           {"iteration", nullable("integer")},
                           {"tool_calls", integer},
                           {"completed", Json{{"type", "boolean"}}},
                           {"error", nullable("string")},
                           {"ttft_ms", nullable("integer")},
                           {"load_ms", nullable("integer")},
                           {"prompt_eval_ms", nullable("integer")},
                           {"eval_ms", nullable("integer")},
                           {"prompt_tokens_per_s", nullable("number")},
                           {"output_tokens_per_s", nullable("number")}});
  // The estimate per call is a plain integer, while the three measured_first_call values may be
  // null, so a reader can rely on the estimate alone.
  Json overhead = object_of({{"system_prompt_chars", integer},
                             {"tools_chars", integer},
                             {"tool_count", integer},
                             {"catalog_tools_chars", integer},
                             {"catalog_tool_count", integer},
                             {"estimated_tokens_per_call", integer},
                             {"measured_first_call_tokens", nullable("integer")},
                             {"measured_first_call_cached_tokens", nullable("integer")},
                             {"measured_first_call_model", nullable("string")}});
  // totals takes no extra keys because it is a single group; by_model is told apart by provider
  // and model together, by_source by source alone.
  return object_of({{"since", text},
                    {"server_started_at", text},
                    {"totals", usage_agg_schema({})},
                    {"by_model", Json{{"type", "array"}, {"items", usage_agg_schema({{"provider", text}, {"model", text}})}}},
                    {"by_source", Json{{"type", "array"}, {"items", usage_agg_schema({{"source", text}})}}},
                    {"recent", Json{{"type", "array"}, {"items", record}}},
                    {"overhead", overhead}});
}

}  // namespace

Router system_router(SystemDeps deps) {
  Router r("system");
  // The handlers outlive this call, so the dependencies move to the heap and each lambda holds its
  // own reference to them. deps is moved from here; use shared from this line on.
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
        // The cast to an unsigned size relies on the query shape, which keeps a given limit within
        // 1 to 2000, so no negative number can turn into a huge one.
        return diagnostics::log_tail(*shared->pool, shared->env, rank_of(q.min_level, 10),
                                     static_cast<std::size_t>(q.limit.value_or(500)));
      },
      {.summary = "The newest records of the server log at or above a level, redacted"});

  typed::get<NoBody, diagnostics::BugReport, BugReportQuery>(
      r, shared->pool, "/api/system/bug-report",
      [shared](const BugReportQuery& q, const Request&) {
        // The count comes before the rank here, the other way round from log_tail. Both are
        // integers, so a mix-up may well compile.
        return diagnostics::build_bug_report(*shared->pool, shared->env,
                                             static_cast<std::size_t>(q.log_limit.value_or(200)),
                                             rank_of(q.min_level, 20));
      },
      {.summary = "A redacted plain-text bug report with a short summary for the e-mail"});

  typed::get<NoBody, Json, UsageQuery>(
      r, shared->pool, "/api/system/llm-usage",
      [shared](const UsageQuery& q, const Request&) {
        return agent::build_llm_usage(static_cast<std::size_t>(q.limit.value_or(20)), shared->env.started_at);
      },
      {.summary = "LLM calls since the last reset: tokens, cache reads, times and the prompt overhead",
       .response = usage_schema});

  // The reset answers in the same schema as the usage route and passes 20, the default limit
  // there, so a client can read both answers with the same code.
  typed::post<NoBody, Json>(
      r, shared->pool, "/api/system/llm-usage/reset",
      [shared](const Request&) { return agent::reset_llm_usage(20, shared->env.started_at); },
      {.summary = "Zero the in-memory LLM usage figures", .response = usage_schema});

  return r;
}

}  // namespace api
