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
// A route without a body takes NoBody and its handler is (db::Session&, const Request&). A
// handler without the session parameter ((const Request&), (const In&, const Request&)) runs with
// no session: it calls out (the network, a backup) or opens its own units of work. A query shape
// Q (typed::get<NoBody, Out, Q>) is decoded from the query string and handed over after the body:
// (db::Session&, [const In&,] const Q&, const Request&). In a path, {name} is a whole-number id and
// {name:text} one segment of free text.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/query_shape.h"
#include "api/router.h"
#include "db/unit_of_work.h"
#include "shape/shape.h"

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
  // The session the handler works in; unset: read for GET, write otherwise (see `writes`). A
  // handler without a session parameter opens none whatever this says.
  std::optional<db::SessionKind> session;
  // Route attributes the frame reads (see Route).
  bool local_only = false;
  bool ungated = false;
  std::optional<UploadLimit> upload_limit;
};

// A route that may write takes the write lock before its first read, so every row it decides on
// is current and stays so until it commits; a read sees one snapshot across all its queries.
inline bool is_read_method(const std::string& method) { return method == "GET" || method == "HEAD"; }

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

// A multipart form body as it streams in (the frame counts its raw bytes against the route's
// upload limit). A form route reads it into a value of its own before the session opens, so no
// lock is held while a large upload arrives.
class Form {
 public:
  explicit Form(Request& req) : req_(req) {}
  // False when the body is no multipart form at all.
  bool present() const { return static_cast<bool>(req_.read_form); }
  // Each part is announced, then its bytes delivered; false when the client went away or the
  // form is malformed.
  bool read(const PartStart& start, const ChunkSink& sink) const { return req_.read_form(start, sink); }

 private:
  Request& req_;
};

namespace detail {

// The route builder under every typed route: `decode` turns the request into the handler's
// input (In), before any session opens.
template <class In, class Out, class Q, class Decode, class Fn>
Route& add_with(Router& r, std::string method, std::string path, std::shared_ptr<db::Pool> pool, Decode decode,
                Fn fn, Doc doc, SchemaFn body_schema, std::string body_media_type) {
  std::vector<std::string> ids = id_params(path);
  // A handler without a session parameter works without one (the route opens none).
  constexpr bool kBody = !std::is_same_v<In, NoBody>;
  constexpr bool kQuery = !std::is_same_v<Q, NoQuery>;
  constexpr bool kTakesSession = [] {
    if constexpr (kBody && kQuery) return std::is_invocable_v<Fn&, db::Session&, In&, const Q&, const Request&>;
    else if constexpr (kBody) return std::is_invocable_v<Fn&, db::Session&, In&, const Request&>;
    else if constexpr (kQuery) return std::is_invocable_v<Fn&, db::Session&, const Q&, const Request&>;
    else return std::is_invocable_v<Fn&, db::Session&, const Request&>;
  }();
  db::Work work;
  work.storage_failure = doc.storage_failure;
  const std::optional<db::SessionKind> session = doc.writes ? std::optional(db::SessionKind::Write) : doc.session;
  Handler h = [pool = std::move(pool), decode = std::move(decode), fn = std::move(fn), ids, status = doc.status,
               session, work = std::move(work)](Request& req) mutable -> Response {
    // Ids and body are judged before the session opens: a malformed request never waits for the lock.
    for (const auto& name : ids) req.path_int(name);
    std::optional<In> in;
    if constexpr (kBody) in.emplace(decode(req));
    std::optional<Q> q;
    if constexpr (kQuery) q.emplace(typed::decode_query<Q>(req));
    db::Work w = work;
    w.session = session.value_or(is_read_method(req.method) ? db::SessionKind::Read : db::SessionKind::Write);
    auto call = [&](auto&&... s) -> decltype(auto) {
      const Request& r = req;
      if constexpr (kBody && kQuery) return fn(s..., *in, static_cast<const Q&>(*q), r);
      else if constexpr (kBody) return fn(s..., *in, r);
      else if constexpr (kQuery) return fn(s..., static_cast<const Q&>(*q), r);
      else return fn(s..., r);
    };
    Out out = [&]() -> Out {
      if constexpr (kTakesSession) {
        return db::run(*pool, w, [&](db::Session& s) { return call(s); });
      } else {
        w.session = db::SessionKind::None;
        return db::run(w, [&] { return call(); });
      }
    }();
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
  if constexpr (kQuery) {
    auto from_shape = typed::query_docs<Q>();
    rd.query.insert(rd.query.begin(), from_shape.begin(), from_shape.end());
  }
  rd.response_media_type = doc.media_type;
  rd.integer_params = std::move(ids);
  rd.request_body = std::move(body_schema);
  rd.request_media_type = std::move(body_media_type);
  if constexpr (std::is_same_v<Out, Raw> || std::is_same_v<Out, Json>) {
    rd.response = std::move(doc.response);
  } else {
    rd.response = doc.response ? std::move(doc.response) : schema_fn<Out>();
  }
  Route& route = r.add(std::move(method), std::move(path), std::move(h), std::move(rd));
  route.local_only = doc.local_only;
  route.ungated = doc.ungated;
  route.upload_limit = std::move(doc.upload_limit);
  return route;
}

}  // namespace detail

template <class In, class Out, class Q = NoQuery, class Fn>
Route& add(Router& r, std::string method, std::string path, std::shared_ptr<db::Pool> pool, Fn fn, Doc doc) {
  SchemaFn body;
  if constexpr (!std::is_same_v<In, NoBody>) body = schema_fn<In>();
  return detail::add_with<In, Out, Q>(
      r, std::move(method), std::move(path), std::move(pool),
      [](Request& req) {
        if constexpr (std::is_same_v<In, NoBody>) {
          return NoBody{};
        } else {
          return shape::from_json<In>(req.json());
        }
      },
      std::move(fn), std::move(doc), std::move(body), "application/json");
}

// A JSON-body route that decodes its body itself: `decode` (Request&) -> In (an empty body
// standing for defaults, say); documented with In's schema.
template <class In, class Out, class Decode, class Fn>
Route& custom_body(Router& r, std::shared_ptr<db::Pool> pool, std::string method, std::string path, Decode decode,
                   Fn fn, Doc doc) {
  return detail::add_with<In, Out, NoQuery>(r, std::move(method), std::move(path), std::move(pool), std::move(decode),
                                            std::move(fn), std::move(doc), schema_fn<In>(), "application/json");
}

// A route whose body is a streamed multipart form: `read` (Form, const Request&) -> Parsed runs
// first, without a session; then the handler as for any typed route, with Parsed as its input.
template <class Parsed, class Out, class Read, class Fn>
Route& form(Router& r, std::shared_ptr<db::Pool> pool, std::string method, std::string path, Read read, Fn fn,
            Doc doc, SchemaFn form_schema) {
  Route& route = detail::add_with<Parsed, Out, NoQuery>(
      r, std::move(method), std::move(path), std::move(pool),
      [read = std::move(read)](Request& req) -> Parsed { return read(Form(req), static_cast<const Request&>(req)); },
      std::move(fn), std::move(doc), std::move(form_schema), "multipart/form-data");
  route.streaming_body = true;
  return route;
}

template <class In, class Out, class Q = NoQuery, class Fn>
Route& get(Router& r, std::shared_ptr<db::Pool> pool, std::string path, Fn fn, Doc doc) {
  return add<In, Out, Q>(r, "GET", std::move(path), std::move(pool), std::move(fn), std::move(doc));
}
template <class In, class Out, class Q = NoQuery, class Fn>
Route& post(Router& r, std::shared_ptr<db::Pool> pool, std::string path, Fn fn, Doc doc) {
  return add<In, Out, Q>(r, "POST", std::move(path), std::move(pool), std::move(fn), std::move(doc));
}
template <class In, class Out, class Q = NoQuery, class Fn>
Route& put(Router& r, std::shared_ptr<db::Pool> pool, std::string path, Fn fn, Doc doc) {
  return add<In, Out, Q>(r, "PUT", std::move(path), std::move(pool), std::move(fn), std::move(doc));
}
template <class In, class Out, class Q = NoQuery, class Fn>
Route& del(Router& r, std::shared_ptr<db::Pool> pool, std::string path, Fn fn, Doc doc) {
  return add<In, Out, Q>(r, "DELETE", std::move(path), std::move(pool), std::move(fn), std::move(doc));
}

}  // namespace api::typed
