#pragma once
// Shape codec for calendar dates: ISO "YYYY-MM-DD" text on the wire.
#include "shape/shape.h"
#include "core/date.h"

namespace shape {

template <>
struct Codec<core::Date> {
  static bool decode(const Json& j, core::Date& out, const Loc& loc, Problems& p, const Rules&) {
    if (j.is_string()) {
      if (auto d = core::Date::parse(j.get_ref<const std::string&>())) {
        out = *d;
        return true;
      }
    }
    add_problem(p, loc, "Input should be a valid date", "date_parsing");
    return false;
  }
  static Json encode(const core::Date& v) { return v.iso(); }
  static Json schema(const Rules&, SchemaSet&) { return {{"type", "string"}, {"format", "date"}}; }
};

}  // namespace shape
