#pragma once
// Typed query strings: a query is described by a shape like a body, its text values converted to
// the types the shape's fields declare, every problem reported under ["query", name], and the
// route's query parameters documented from the same shape.
#include <string>
#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "shape/shape.h"

namespace api::typed {

// The query of a route that reads none.
struct NoQuery {};

namespace detail {

// The query as the JSON object the shape decodes: each parameter the schema names, converted by
// its declared type (integer, number, boolean, text; lists from repeated parameters). A value
// that is not of its type is left out and its problem added under ["query", name]; parameters
// the schema does not name are left out too.
Json query_object(const Request& req, const Json& object_schema, shape::Problems& problems);
std::vector<QueryParamDoc> query_docs(const Json& object_schema);
// Orders problems by the schema's parameters, keeping each parameter's own order: the list reads
// as if every parameter had been judged in turn.
void order_by_parameter(shape::Problems& problems, const Json& object_schema);

}  // namespace detail

template <class Q>
Q decode_query(const Request& req) {
  shape::SchemaSet set;
  const auto& sh = shape::shape_of<Q>();
  const Json schema = sh.schema(set);
  shape::Problems problems;
  Json object = detail::query_object(req, schema, problems);
  Q out{};
  sh.decode_into(object, out, {std::string("query")}, problems);
  if (!problems.empty()) {
    detail::order_by_parameter(problems, schema);
    throw core::ValidationError(std::move(problems));
  }
  return out;
}

template <class Q>
std::vector<QueryParamDoc> query_docs() {
  shape::SchemaSet set;
  return detail::query_docs(shape::shape_of<Q>().schema(set));
}

}  // namespace api::typed
