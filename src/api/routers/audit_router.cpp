#include "api/routers/audit_router.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "api/routers/json_schema.h"
#include "api/shape.h"
#include "api/typed_routes.h"
#include "core/date.h"
#include "db/session.h"
#include "history/audit.h"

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

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The columns of an audit row as listed; one row adds its changes and chat context.
Json row_schema() {
  using namespace json_schema;
  return object({{"id", integer()},
                 {"created_at", nullable(str())},
                 {"entity_type", str()},
                 {"entity_id", nullable(integer())},
                 {"action", str()},
                 {"summary", str()},
                 {"actor_kind", str()},
                 {"chat_session_id", nullable(str())},
                 {"chat_message_id", nullable(integer())},
                 {"tool_name", nullable(str())},
                 {"tool_use_id", nullable(str())},
                 {"user_prompt", nullable(str())},
                 {"reasoning", nullable(str())},
                 {"destructive_op_id", nullable(integer())},
                 {"request_id", nullable(str())},
                 {"scenario_id", nullable(integer())}});
}

Json list_schema() {
  using namespace json_schema;
  return object({{"items", array(row_schema())},
                 {"total", integer()},
                 {"returned", integer()},
                 {"offset", integer()},
                 {"limit", integer()},
                 {"has_more", boolean()}});
}

Json one_row_schema() {
  using namespace json_schema;
  Json message = object({{"id", any()},
                         {"seq", any()},
                         {"role", any()},
                         {"content", nullable(str())},
                         {"tool_calls_json", any()},
                         {"tool_use_id", any()},
                         {"provider_blocks", any()},
                         {"created_at", nullable(str())}});
  return extend(row_schema(), {{"changes_json", any()},
                               {"entity_snapshot_json", any()},
                               {"chat_messages", array(message)}});
}

Json stats_schema() {
  using namespace json_schema;
  return object({{"count", integer()},
                 {"oldest_created_at", nullable(str())},
                 {"retention_days", integer()},
                 {"retention_max_rows", integer()},
                 {"retention_days_default", integer()},
                 {"retention_max_rows_default", integer()}});
}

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

  typed::get<NoBody, Json>(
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
          auto t = trim(*q);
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
                 {"offset", "integer"}},
       .response = json_schema::fixed(list_schema())});

  typed::get<NoBody, Json>(
      r, pool, "/api/audit/stats", [](db::Session& s, const Request&) { return history::audit_stats(s); },
      {.summary = "Audit log statistics", .response = json_schema::fixed(stats_schema())});

  // The purge commits itself, and only when it deleted something.
  typed::post<NoBody, PurgeOut>(
      r, pool, "/api/audit/purge",
      [](db::Session& s, const Request&) {
        auto res = history::purge_expired_audit_rows(s);
        return PurgeOut{res.deleted_by_age, res.deleted_by_cap};
      },
      {.summary = "Purge expired audit rows now"});

  typed::get<NoBody, Json>(
      r, pool, "/api/audit/{row_id}",
      [](db::Session& s, const Request& req) {
        auto row = history::get_audit_row(s, req.path_int("row_id"));
        if (!row) throw core::Error(core::ErrorKind::NotFound, "Audit row not found");
        return *row;
      },
      {.summary = "One audit row with its changes", .response = json_schema::fixed(one_row_schema())});

  return r;
}

}  // namespace api
