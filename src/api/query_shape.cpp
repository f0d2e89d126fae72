/*
 * Turns the text values of a query string into a JSON object typed by a schema, and derives
 * parameter documentation from that same schema. decode_query first calls query_object, then lets
 * the shape decode the result into the same problem list, and finally has order_by_parameter sort
 * that list before throwing it. Conversion failures travel as a small internal exception from
 * convert to query_object, which adds the parameter's location.
 */
#include "api/query_shape.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace api::typed::detail {

namespace {

// The JSON type a property's schema declares (an optional one's non-null alternative).
std::string declared_type(const Json& s) {
  // An optional integer, anyOf integer and null, gives "integer". With no type found the answer is
  // "string", which leaves the text unconverted.
  if (s.contains("type") && s["type"].is_string()) return s["type"].get<std::string>();
  if (s.contains("anyOf"))
    for (const auto& alt : s["anyOf"])
      if (alt.contains("type") && alt["type"] != "null") return declared_type(alt);
  return "string";
}

// The result refers into s or to a static empty object, so s must outlive it. The empty object
// makes the items strings.
const Json& item_schema(const Json& s) {
  if (s.contains("items")) return s["items"];
  if (s.contains("anyOf"))
    for (const auto& alt : s["anyOf"])
      if (alt.contains("items")) return alt["items"];
  static const Json none = Json::object();
  return none;
}

struct NotOfType {
  const char* message;
  const char* type;
};

// Being noreturn, it lets the branches of convert end in a refusal without returning a value.
[[noreturn]] void refuse(const std::string&, const char* message, const char* type) { throw NotOfType{message, type}; }

Json convert(const std::string& name, const std::string& text, const std::string& type) {
  if (type == "integer") {
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be consumed and fit 64 bits: "12a", "+5" and an empty value are refused.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
      refuse(name, "Input should be a valid integer, unable to parse string as an integer", "int_parsing");
    return v;
  }
  if (type == "number") {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan" and turns "1e999" into infinity; isfinite refuses these,
    // which JSON cannot express.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v))
      refuse(name, "Input should be a valid number, unable to parse string as a number", "float_parsing");
    return v;
  }
  if (type == "boolean") {
    std::string v = core::lower_ascii(core::trim(text));
    for (const char* t : {"1", "true", "t", "yes", "y", "on"})
      if (v == t) return true;
    for (const char* f : {"0", "false", "f", "no", "n", "off"})
      if (v == f) return false;
    refuse(name, "Input should be a valid boolean, unable to interpret input", "bool_parsing");
  }
  return text;
}

}  // namespace

Json query_object(const Request& req, const Json& object_schema, shape::Problems& problems) {
  Json out = Json::object();
  if (!object_schema.contains("properties")) return out;
  for (const auto& [name, prop] : object_schema["properties"].items()) {
    std::vector<std::string> values = req.query_params(name);
    // An absent parameter is left out of the object, so the shape's decoder decides what its
    // absence means.
    if (values.empty()) continue;
    const std::string type = declared_type(prop);
    try {
      if (type == "array") {
        const std::string items = declared_type(item_schema(prop));
        Json list = Json::array();
        // The first bad element abandons the whole list: for integers, values 1, x, y give one
        // problem, for x, and no entry in the object.
        for (const auto& v : values) list.push_back(convert(name, v, items));
        out[name] = std::move(list);
      } else {
        // Where a single value is declared, the first of repeated ones counts.
        out[name] = convert(name, values.front(), type);
      }
    } catch (const NotOfType& e) {
      // Caught per parameter, so the remaining ones are still converted and one answer can report
      // several problems.
      problems.push_back(core::Problem{{std::string("query"), name}, e.message, e.type});
    }
  }
  return out;
}

void order_by_parameter(shape::Problems& problems, const Json& object_schema) {
  std::vector<std::string> order;
  if (object_schema.contains("properties"))
    for (const auto& [name, prop] : object_schema["properties"].items()) order.push_back(name);
  auto rank = [&](const core::Problem& p) -> std::size_t {
    // Problems whose location has no parameter name, or one the schema lacks, rank after all the
    // others.
    if (p.loc.size() < 2 || !std::holds_alternative<std::string>(p.loc[1])) return order.size();
    auto it = std::find(order.begin(), order.end(), std::get<std::string>(p.loc[1]));
    return static_cast<std::size_t>(it - order.begin());
  };
  // Conversion problems were added before decoding ones, so b's may precede a's; sorting puts a
  // first. It must be stable to keep the order within one parameter.
  std::stable_sort(problems.begin(), problems.end(),
                   [&](const core::Problem& a, const core::Problem& b) { return rank(a) < rank(b); });
}

std::vector<QueryParamDoc> query_docs(const Json& object_schema) {
  std::vector<QueryParamDoc> out;
  if (!object_schema.contains("properties")) return out;
  std::vector<std::string> required;
  if (object_schema.contains("required"))
    for (const auto& r : object_schema["required"]) required.push_back(r.get<std::string>());
  for (const auto& [name, prop] : object_schema["properties"].items()) {
    QueryParamDoc d;
    d.name = name;
    d.type = declared_type(prop);
    d.required = std::find(required.begin(), required.end(), name) != required.end();
    if (prop.contains("description")) d.description = prop["description"].get<std::string>();
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace api::typed::detail
