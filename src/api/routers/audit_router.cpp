#include "api/routers/audit_router.h"

#include "api/db_session.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "api/shape.h"
#include "core/date.h"
#include "db/session.h"
#include "history/audit.h"

namespace api {

namespace {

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

}  // namespace

Router audit_router(std::shared_ptr<db::Pool> pool) {
  Router r("audit");

  r.get(
      "/api/audit",
      [pool](Request& req) {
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
        db::Session s = session_for(req, *pool);
        return Response::json(history::list_audit_rows(s, f));
      },
      RouteDoc{.summary = "List audit rows",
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

  r.get(
      "/api/audit/stats",
      [pool](Request& req) {
        db::Session s = session_for(req, *pool);
        return Response::json(history::audit_stats(s));
      },
      RouteDoc{.summary = "Audit log statistics"});

  r.post(
      "/api/audit/purge",
      [pool](Request& req) {
        db::Session s = session_for(req, *pool);
        auto res = history::purge_expired_audit_rows(s);
        return Response::json(Json{{"deleted_by_age", res.deleted_by_age}, {"deleted_by_cap", res.deleted_by_cap}});
      },
      RouteDoc{.summary = "Purge expired audit rows now"});

  r.get(
      "/api/audit/{row_id}",
      [pool](Request& req) {
        auto id = req.path_int("row_id");
        db::Session s = session_for(req, *pool);
        auto row = history::get_audit_row(s, id);
        if (!row) throw core::Error(core::ErrorKind::NotFound, "Audit row not found");
        return Response::json(*row);
      },
      RouteDoc{.summary = "One audit row with its changes"});

  return r;
}

}  // namespace api
