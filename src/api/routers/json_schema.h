#pragma once
// Schemas of the responses written out as text while they are built (the Gantt and utilisation
// views), which no shape encodes: their routes describe them with these.
#include <initializer_list>
#include <string>
#include <utility>

#include "api/router.h"
#include "shape/shape.h"

namespace api::json_schema {

inline Json str() { return {{"type", "string"}}; }
inline Json date() { return {{"type", "string"}, {"format", "date"}}; }
inline Json integer() { return {{"type", "integer"}}; }
inline Json number() { return {{"type", "number"}}; }
inline Json boolean() { return {{"type", "boolean"}}; }
inline Json any() { return Json::object(); }
inline Json nullable(Json s) { return {{"anyOf", Json::array({std::move(s), Json{{"type", "null"}}})}}; }
inline Json array(Json items) { return {{"type", "array"}, {"items", std::move(items)}}; }
// Values keyed by text (ids written as text).
inline Json map_of(Json values) { return {{"type", "object"}, {"additionalProperties", std::move(values)}}; }

// An object whose listed properties are always present, in this order.
inline Json object(std::initializer_list<std::pair<std::string, Json>> props) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& [name, schema] : props) {
    properties[name] = schema;
    required.push_back(name);
  }
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

inline SchemaFn fixed(Json schema) {
  return [schema = std::move(schema)](shape::SchemaSet&) { return schema; };
}

}  // namespace api::json_schema
