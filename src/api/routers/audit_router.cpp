/*
 * Gives access to the audit log: a filtered page of rows, one row in detail, statistics and a
 * purge on demand. The first half describes the history types to the shape layer from outside, so
 * the handlers can return the service's structs directly. The list handler carries the query into
 * an AuditFilter, checking the dates and trimming the search text on the way. The order of the
 * route registrations matters, since a fixed path and a parameter share the same position.
 */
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

// Comes before the specialisations that build on it: C++ requires an explicit specialisation to be
// declared before a use that would otherwise instantiate the general template.
template <>
struct ShapeOf<history::AuditLogRow> {
  using T = history::AuditLogRow;
  // A template on S so that the plain row and the detail row share one field list; a column added
  // here shows up in both. The member pointers belong to AuditLogRow, so S must be that type or
  // derive from it.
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
    // fields() needs a named Shape it can take by reference, so a lambda builds one and returns
    // it. The static makes this happen once.
    static const auto s = [] {
      Shape<T> sh("AuditLogRow");
      fields(sh);
      return sh;
    }();
    return s;
  }
};

// The page carries its own position: offset and limit stand beside the rows, together with the
// total and has_more.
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

// Describes stored blocks by provider, model and count; the content of the blocks is not among the
// fields.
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
      // Adds the shared row columns first and then chains the fields found on the detail alone.
      // fields() returns the same shape by reference, so the chain extends sh and not a copy.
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

// The retention settings appear next to their defaults, so a client can show both without knowing
// the defaults itself.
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

// The audit list's filters and page; the two dates are judged by day() as the list reads them.
struct AuditQuery {
  // Kept as text and not as core::Date, so that day() can refuse a bad value with its own message.
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> entity_type;
  std::optional<std::int64_t> entity_id;
  std::optional<std::string> actor_kind;
  std::optional<std::string> chat_session_id;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::string> q;
  // The shape restricts this to 1 through 500, which the list handler relies on when it casts the
  // value to int.
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  static const shape::Shape<AuditQuery>& shape() {
    static const auto s = shape::Shape<AuditQuery>("AuditQuery")
                              .field("from", &AuditQuery::from)
                              .field("to", &AuditQuery::to)
                              .field("entity_type", &AuditQuery::entity_type)
                              .field("entity_id", &AuditQuery::entity_id)
                              .field("actor_kind", &AuditQuery::actor_kind)
                              .field("chat_session_id", &AuditQuery::chat_session_id)
                              .field("scenario_id", &AuditQuery::scenario_id)
                              .field("q", &AuditQuery::q)
                              .field("limit", &AuditQuery::limit, {.ge = 1, .le = 500})
                              .field("offset", &AuditQuery::offset, {.ge = 0});
    return s;
  }
};

// Parsing alone is not enough: the date must also print back to the very same text. So 2024-02-30
// is refused whether the parser rejects it or rolls it over to March, and a looser spelling such
// as 2024-1-5 does not get through either. Nullopt comes back just for a missing value, so a bad
// date cannot quietly turn into no filter.
std::optional<std::string> day(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto d = core::Date::parse(*v);
  if (!d || d->iso() != *v)
    throw core::Error(core::ErrorKind::BadRequest, "Invalid date: '" + *v + "'. Use YYYY-MM-DD.");
  return *v;
}



// Rows removed for their age and rows removed for the row cap are counted apart.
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

  typed::get<NoBody, history::AuditPage, AuditQuery>(
      r, pool, "/api/audit",
      [](db::Session& s, const AuditQuery& q, const Request&) {
        history::AuditFilter f;
        f.from = day(q.from);
        f.to = day(q.to);
        f.entity_id = q.entity_id;
        f.scenario_id = q.scenario_id;
        // Assigned only when given, so that the defaults of AuditFilter stay in force otherwise.
        if (q.limit) f.limit = static_cast<int>(*q.limit);
        if (q.offset) f.offset = *q.offset;
        f.entity_type = q.entity_type;
        f.actor_kind = q.actor_kind;
        f.chat_session_id = q.chat_session_id;
        // A search text of blanks counts as no search: "  plan " filters by "plan", while "   "
        // leaves f.q unset.
        if (q.q) {
          std::string t(core::trim(*q.q));
          if (!t.empty()) f.q = t;
        }
        return history::list_audit_rows(s, f);
      },
      {.summary = "List audit rows"});

  // Must be registered before /api/audit/{row_id}. RouteTable takes the first fit, so in the other
  // order a GET for stats would land there with row_id set to "stats".
  typed::get<NoBody, history::AuditStats>(
      r, pool, "/api/audit/stats", [](db::Session& s, const Request&) { return history::audit_stats(s); },
      {.summary = "Audit log statistics"});

  // A POST because it deletes rows. It takes no body: what counts as expired is decided by the
  // service and not by the caller.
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
        // An unknown id yields an empty result and not an exception, so it is turned into a
        // not-found error here, before the dereference below.
        if (!row) throw core::Error(core::ErrorKind::NotFound, "Audit row not found");
        return *row;
      },
      {.summary = "One audit row with its changes"});

  return r;
}

}  // namespace api
