#pragma once
// Typed routes: a handler takes a session and its decoded body and returns a value with a
// shape; the builder checks the path's ids, decodes the body, opens the session (a write route
// locks before its first read, a read route sees one snapshot), commits once, encodes, and
// describes the route's request and response in the API description from the same shapes.
//
//   typed::post<planning::ProjectCreate, ProjectOut>(r, pool, "/api/projects",
//       [](db::Session& s, const planning::ProjectCreate& in, const Request&) { return ...; },
//       {.summary = "Create a project", .status = 201});
//
// A route without a body takes NoBody and its handler is (db::Session&, const Request&). In a
// path, {name} is a whole-number id and {name:text} one segment of free text.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/db_session.h"
#include "api/router.h"
#include "shape/shape.h"
#include "db/error.h"

namespace api::typed {

// The body of a route that reads none.
struct NoBody {};

// A response the handler builds itself (a streamed or pre-written view, a file): the builder
// passes it through and the route's description names its schema in Doc::response.
struct Raw {
  Response response;
};

struct Doc {
  std::string summary;
  int status = 200;
  std::vector<QueryParamDoc> query;
  // The response schema when the result cannot describe itself: Raw responses and plain Json
  // results whose shape is known here.
  SchemaFn response;
  std::string media_type = "application/json";
  // A read that writes (missing defaults first), so it locks like a write.
  bool writes = false;
  // The sentence a database failure answers with (a 500 whose cause is logged); empty: the
  // failure answers for itself.
  std::string storage_failure;
};

template <class T>
SchemaFn schema_fn() {
  return [](shape::SchemaSet& set) { return shape::Codec<T>::schema(shape::Rules{}, set); };
}

// The names of the whole-number ids in a path pattern, in order.
inline std::vector<std::string> id_params(const std::string& pattern) {
  std::vector<std::string> out;
  for (const auto& seg : split_path(pattern)) {
    if (seg.size() < 2 || seg.front() != '{' || seg.back() != '}') continue;
    std::string name = seg.substr(1, seg.size() - 2);
    if (name.find(':') == std::string::npos) out.push_back(name);
  }
  return out;
}

namespace detail {

// The client gets the route's sentence; the database failure travels along as its cause, so the
// log says what went wrong.
template <class Out, class F>
Out with_storage_failure(const std::string& sentence, F&& f) {
  if (sentence.empty()) return f();
  try {
    return f();
  } catch (const db::DbError& e) {
    if (e.kind() == core::ErrorKind::Busy) throw;
    std::throw_with_nested(core::Error(core::ErrorKind::Internal, sentence));
  }
}

}  // namespace detail

template <class In, class Out, class Fn>
Route& add(Router& r, std::string method, std::string path, std::shared_ptr<db::Pool> pool, Fn fn, Doc doc) {
  std::vector<std::string> ids = id_params(path);
  Handler h = [pool = std::move(pool), fn = std::move(fn), ids, status = doc.status, writes = doc.writes,
               storage_failure = doc.storage_failure](Request& req) -> Response {
    // Ids and body are judged before the session opens: a malformed request never waits for the lock.
    for (const auto& name : ids) req.path_int(name);
    std::optional<In> in;
    if constexpr (!std::is_same_v<In, NoBody>) in.emplace(shape::from_json<In>(req.json()));
    db::Session s = writes ? db::Session(*pool, db::Access::Write) : session_for(req, *pool);
    Out out = detail::with_storage_failure<Out>(storage_failure, [&]() -> Out {
      Out o = [&]() -> Out {
        if constexpr (std::is_same_v<In, NoBody>) {
          return fn(s, static_cast<const Request&>(req));
        } else {
          return fn(s, static_cast<const In&>(*in), static_cast<const Request&>(req));
        }
      }();
      // An undo refused on a conflict has already committed its barrier and leaves no transaction open.
      if (s.in_transaction()) s.commit();
      return o;
    });
    if constexpr (std::is_same_v<Out, Raw>) {
      return std::move(out.response);
    } else {
      return Response::json(shape::to_json(out), status);
    }
  };
  RouteDoc rd;
  rd.summary = std::move(doc.summary);
  rd.success_status = doc.status;
  rd.query = std::move(doc.query);
  rd.response_media_type = doc.media_type;
  rd.integer_params = std::move(ids);
  if constexpr (!std::is_same_v<In, NoBody>) rd.request_body = schema_fn<In>();
  if constexpr (std::is_same_v<Out, Raw> || std::is_same_v<Out, Json>) {
    rd.response = std::move(doc.response);
  } else {
    rd.response = doc.response ? std::move(doc.response) : schema_fn<Out>();
  }
  return r.add(std::move(method), std::move(path), std::move(h), std::move(rd));
}

template <class In, class Out, class Fn>
Route& get(Router& r, std::shared_ptr<db::Pool> pool, std::string path, Fn fn, Doc doc) {
  return add<In, Out>(r, "GET", std::move(path), std::move(pool), std::move(fn), std::move(doc));
}
template <class In, class Out, class Fn>
Route& post(Router& r, std::shared_ptr<db::Pool> pool, std::string path, Fn fn, Doc doc) {
  return add<In, Out>(r, "POST", std::move(path), std::move(pool), std::move(fn), std::move(doc));
}
template <class In, class Out, class Fn>
Route& put(Router& r, std::shared_ptr<db::Pool> pool, std::string path, Fn fn, Doc doc) {
  return add<In, Out>(r, "PUT", std::move(path), std::move(pool), std::move(fn), std::move(doc));
}
template <class In, class Out, class Fn>
Route& del(Router& r, std::shared_ptr<db::Pool> pool, std::string path, Fn fn, Doc doc) {
  return add<In, Out>(r, "DELETE", std::move(path), std::move(pool), std::move(fn), std::move(doc));
}

}  // namespace api::typed
