#pragma once
// Field rules shared by the write shapes of several resources.
#include <optional>
#include <string>

#include "shape/shape.h"
#include "model/rules.h"

namespace api::validators {

// Adds the hex colour refusal for a colour that is given and no hex literal.
inline void hex_color(const std::optional<std::string>& color, const shape::Loc& loc, shape::Problems& p) {
  if (!color || model::is_hex_color(*color)) return;
  shape::Loc l = loc;
  l.push_back(std::string("color"));
  shape::add_problem(p, l, "Value error, " + std::string(model::kHexColorMessage), "value_error");
}

// The value a partial update's field sets, if it sets one (absent and null set none).
template <class T>
std::optional<T> set_value(const std::optional<std::optional<T>>& field) {
  return field ? *field : std::nullopt;
}

// Adds the date rule refusal when both dates are given and the end lies before the start.
inline void date_rule(const std::optional<core::Date>& start, const std::optional<core::Date>& end,
                      const shape::Loc& loc, shape::Problems& p) {
  if (!model::ends_before_start(start, end)) return;
  shape::add_problem(p, loc, "Value error, " + model::date_rule_message(start->iso(), end->iso()), "value_error");
}

}  // namespace api::validators
