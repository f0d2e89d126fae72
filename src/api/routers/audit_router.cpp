#include "api/routers/audit_router.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "shape/shape.h"
#include "api/typed_routes.h"
#include "core/date.h"
#include "core/text.h"
#include "db/session.h"
#include "history/audit.h"

namespace shape {

template <>
struct ShapeOf<history::AuditLogRow> {
  using T = history::AuditLogRow;
  template <class S>
  static Shape<S>& fields(Shape<S>& s) {
    return s.field("id", &T::id)
        .field("created_at", &T::created_at)
        .field("entity_type", &T::entity_type)
        .field("entity_id", &T::entity_id)
        .field("action", &T::action)
        .field("summary", &T::summary)
        .field("actor_kind", &T::actor_kind)
        .field("chat_session_id", &T::chat_session_id)
        .field("chat_message_id", &T::chat_message_id)
        .field("tool_name", &T::tool_name)
        .field("tool_use_id", &T::tool_use_id)
        .field("user_prompt", &T::user_prompt)
        .field("reasoning", &T::reasoning)
        .field("destructive_op_id", &T::destructive_op_id)
        .field("request_id", &T::request_id)
        .field("scenario_id", &T::scenario_id);
  }
  static const Shape<T>& get() {
    static const auto s = [] {
      Shape<T> sh("AuditLogRow");
      fields(sh);
      return sh;
    }();
    return s;
  }
};

template <>
struct ShapeOf<history::AuditPage> {
  using T = history::AuditPage;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("AuditPage")
                              .field("items", &T::items)
                              .field("total", &T::total)
                              .field("returned", &T::returned)
                              .field("offset", &T::offset)
                              .field("limit", &T::limit)
                              .field("has_more", &T::has_more);
    return s;
  }
};

template <>
struct ShapeOf<history::ChatBlocks> {
  using T = history::ChatBlocks;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ChatBlocks")
                              .field("provider", &T::provider, {.description = "As the chat stored it."})
                              .field("model", &T::model, {.description = "As the chat stored it."})
                              .field("count", &T::count);
    return s;
  }
};

template <>
struct ShapeOf<history::AuditChatMessage> {
  using T = history::AuditChatMessage;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("AuditChatMessage")
                              .describe("A message of the chat the row was written in, its columns as stored.")
                              .field("id", &T::id)
                              .field("seq", &T::seq)
                              .field("role", &T::role)
                              .field("content", &T::content)
                              .field("tool_calls_json", &T::tool_calls_json)
                              .field("tool_use_id", &T::tool_use_id)
                              .field("provider_blocks", &T::provider_blocks)
                              .field("created_at", &T::created_at);
    return s;
  }
};

template <>
struct ShapeOf<history::AuditLogRowDetail> {
  using T = history::AuditLogRowDetail;
  static const Shape<T>& get() {
    static const auto s = [] {
      Shape<T> sh("AuditLogRowDetail");
      ShapeOf<history::AuditLogRow>::fields(sh)
          .field("changes_json", &T::changes_json,
                 {.description = "What the row changed, as stored: old and new values of any column."})
          .field("entity_snapshot_json", &T::entity_snapshot_json,
                 {.description = "The entity as it was, as stored: values of any column."})
          .field("chat_messages", &T::chat_messages);
      return sh;
    }();
    return s;
  }
};

template <>
struct ShapeOf<history::AuditStats> {
  using T = history::AuditStats;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("AuditStats")
                              .field("count", &T::count)
                              .field("oldest_created_at", &T::oldest_created_at)
                              .field("retention_days", &T::retention_days)
                              .field("retention_max_rows", &T::retention_max_rows)
                              .field("retention_days_default", &T::retention_days_default)
                              .field("retention_max_rows_default", &T::retention_max_rows_default);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using typed::NoBody;

std::optional<std::int64_t> query_int(const Request& req, const std::string& name, shape::Problems& p,
                                      std::optional<std::int64_t> lo = std::nullopt,
                                      std::optional<std::int64_t> hi = std::nullopt) {
  auto v = req.query_param(name);
  if (!v) return std::nullopt;
  std::int64_t out = 0;
  const std::string& t = *v;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  shape::Loc loc{std::string("query"), name};
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) {
    shape::add_problem(p, loc, "Input should be a valid integer, unable to parse string as an integer", "int_parsing");
    return std::nullopt;
  }
  if (lo && out < *lo) {
    shape::add_problem(p, loc, "Input should be greater than or equal to " + std::to_string(*lo), "greater_than_equal");
    return std::nullopt;
  }
  if (hi && out > *hi) {
    shape::add_problem(p, loc, "Input should be less than or equal to " + std::to_string(*hi), "less_than_equal");
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> day(const Request& req, const std::string& name) {
  auto v = req.query_param(name);
  if (!v) return std::nullopt;
  auto d = core::Date::parse(*v);
  if (!d || d->iso() != *v)
    throw core::Error(core::ErrorKind::BadRequest, "Invalid date: '" + *v + "'. Use YYYY-MM-DD.");
  return *v;
}

std::optional<std::string> text(const Request& req, const std::string& name) { return req.query_param(name); }


struct PurgeOut {
  std::int64_t deleted_by_age = 0;
  std::int64_t deleted_by_cap = 0;
  static const shape::Shape<PurgeOut>& shape() {
    static const auto s = shape::Shape<PurgeOut>("AuditPurgeOut")
                              .field("deleted_by_age", &PurgeOut::deleted_by_age)
                              .field("deleted_by_cap", &PurgeOut::deleted_by_cap);
    return s;
  }
};

}  // namespace

Router audit_router(std::shared_ptr<db::Pool> pool) {
  Router r("audit");

  typed::get<NoBody, history::AuditPage>(
      r, pool, "/api/audit",
      [](db::Session& s, const Request& req) {
        history::AuditFilter f;
        f.from = day(req, "from");
        f.to = day(req, "to");
        shape::Problems problems;
        f.entity_id = query_int(req, "entity_id", problems);
        f.scenario_id = query_int(req, "scenario_id", problems);
        auto limit = query_int(req, "limit", problems, 1, 500);
        auto offset = query_int(req, "offset", problems, 0);
        if (!problems.empty()) throw core::ValidationError(std::move(problems));
        if (limit) f.limit = static_cast<int>(*limit);
        if (offset) f.offset = *offset;
        f.entity_type = text(req, "entity_type");
        f.actor_kind = text(req, "actor_kind");
        f.chat_session_id = text(req, "chat_session_id");
        if (auto q = text(req, "q")) {
          std::string t(core::trim(*q));
          if (!t.empty()) f.q = t;
        }
        return history::list_audit_rows(s, f);
      },
      {.summary = "List audit rows",
       .query = {{"from", "string"},
                 {"to", "string"},
                 {"entity_type", "string"},
                 {"entity_id", "integer"},
                 {"actor_kind", "string"},
                 {"chat_session_id", "string"},
                 {"scenario_id", "integer"},
                 {"q", "string"},
                 {"limit", "integer"},
                 {"offset", "integer"}}});

  typed::get<NoBody, history::AuditStats>(
      r, pool, "/api/audit/stats", [](db::Session& s, const Request&) { return history::audit_stats(s); },
      {.summary = "Audit log statistics"});

  typed::post<NoBody, PurgeOut>(
      r, pool, "/api/audit/purge",
      [](db::Session& s, const Request&) {
        auto res = history::purge_expired_audit_rows(s);
        return PurgeOut{res.deleted_by_age, res.deleted_by_cap};
      },
      {.summary = "Purge expired audit rows now"});

  typed::get<NoBody, history::AuditLogRowDetail>(
      r, pool, "/api/audit/{row_id}",
      [](db::Session& s, const Request& req) {
        auto row = history::get_audit_row(s, req.path_int("row_id"));
        if (!row) throw core::Error(core::ErrorKind::NotFound, "Audit row not found");
        return *row;
      },
      {.summary = "One audit row with its changes"});

  return r;
}

}  // namespace api
