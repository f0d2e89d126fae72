/*
 * Describes a scenario in JSON: ScenarioCreate as it comes in and ScenarioOut as it goes out. A
 * router decodes a body into the first, passes it to the planning code, and converts the
 * model::Scenario it gets back with ScenarioOut::from. The colour is checked on the way in only.
 */
#pragma once
// The scenario's request and response shapes, shared by the routers that create scenarios (the
// resource itself, clone, templates).
#include <cstdint>
#include <optional>
#include <string>

#include "api/routers/validators.h"
#include "shape/shape.h"
#include "model/rows.h"
#include "planning/scenarios.h"

namespace shape {

// Lives in a header because each translation unit that decodes a ScenarioCreate must see the
// specialisation before using it.
template <>
struct ShapeOf<planning::ScenarioCreate> {
  using T = planning::ScenarioCreate;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ScenarioCreate")
                              .field("name", &T::name, {.max_length = 100})
                              .field("description", &T::description)
                              .field("color", &T::color, {.required = false})
                              .check([](const T& v, const Loc& loc, Problems& p) {
                                api::validators::hex_color(v.color, loc, p);
                              });
    return s;
  }
};

}  // namespace shape

namespace api {

struct ScenarioOut {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> color;  // as stored, valid or not
  bool auto_snapshot_enabled = false;
  bool is_demo = false;

  // Fills by position, so the order must match the members above; the two bools at the end could
  // be swapped without a compile error.
  static ScenarioOut from(const model::Scenario& s) {
    return ScenarioOut{s.id, s.name, s.description, s.color, s.auto_snapshot_enabled, s.is_demo};
  }
  static const shape::Shape<ScenarioOut>& shape() {
    static const auto s = shape::Shape<ScenarioOut>("ScenarioOut")
                              .field("id", &ScenarioOut::id)
                              .field("name", &ScenarioOut::name)
                              .field("description", &ScenarioOut::description)
                              .field("color", &ScenarioOut::color)
                              .field("auto_snapshot_enabled", &ScenarioOut::auto_snapshot_enabled)
                              .field("is_demo", &ScenarioOut::is_demo);
    return s;
  }
};

}  // namespace api
