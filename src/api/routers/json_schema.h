#pragma once
// Schemas of responses that services build as JSON themselves (dashboards, history, settings):
// the routes answer that JSON as it is and describe it with these, so the API description stays
// complete until the services return structs with shapes of their own.
#include <initializer_list>
#include <string>
#include <utility>

#include "api/router.h"
#include "api/shape.h"

namespace api::json_schema {

inline Json str() { return {{"type", "string"}}; }
inline Json date() { return {{"type", "string"}, {"format", "date"}}; }
inline Json integer() { return {{"type", "integer"}}; }
inline Json number() { return {{"type", "number"}}; }
inline Json boolean() { return {{"type", "boolean"}}; }
inline Json any() { return Json::object(); }
inline Json nullable(Json s) { return {{"anyOf", Json::array({std::move(s), Json{{"type", "null"}}})}}; }
inline Json array(Json items) { return {{"type", "array"}, {"items", std::move(items)}}; }
// Values keyed by text (ids written as text, setting names).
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

// The same object with more properties after these.
inline Json extend(Json base, std::initializer_list<std::pair<std::string, Json>> more) {
  for (const auto& [name, schema] : more) {
    base["properties"][name] = schema;
    base["required"].push_back(name);
  }
  return base;
}

inline SchemaFn fixed(Json schema) {
  return [schema = std::move(schema)](shape::SchemaSet&) { return schema; };
}

}  // namespace api::json_schema
