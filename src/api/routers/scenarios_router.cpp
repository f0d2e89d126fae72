/*
 * Serves listing, creating, updating and deleting scenarios under /api/scenarios. Create and
 * update decode the body straight into a planning type, call one planning function and convert the
 * returned row with ScenarioOut::from. The update body's shape is defined here, the create body's
 * in scenario_shapes.h.
 */
#include "api/routers/scenarios_router.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/routers/validators.h"
#include "api/routers/planning_common.h"
#include "api/routers/scenario_shapes.h"
#include "shape/shape.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "planning/scenarios.h"

namespace shape {

// Absent and null both leave a field unchanged.
template <>
struct ShapeOf<planning::ScenarioChanges> {
  using T = planning::ScenarioChanges;
  static const Shape<T>& get() {
    // Unlike ScenarioCreate this accepts auto_snapshot_enabled, so through these routes the flag
    // can be set only on a scenario that already exists.
    static const auto s = Shape<T>("ScenarioUpdate")
                              .field("name", &T::name, {.max_length = 100})
                              .field("description", &T::description)
                              .field("color", &T::color)
                              .field("auto_snapshot_enabled", &T::auto_snapshot_enabled)
                              .check([](const T& v, const Loc& loc, Problems& p) {
                                api::validators::hex_color(v.color, loc, p);
                              });
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using shape::Shape;
using typed::NoBody;

}  // namespace

Router scenarios_router(std::shared_ptr<db::Pool> pool) {
  Router r("scenarios");

  typed::get<NoBody, std::vector<ScenarioOut>>(
      r, pool, "/api/scenarios",
      [](db::Session& s, const Request&) {
        std::vector<ScenarioOut> out;
        // Keeps the order in which planning::list_scenarios returns the rows; without rows the
        // answer is an empty list.
        for (const auto& row : planning::list_scenarios(s)) out.push_back(ScenarioOut::from(row));
        return out;
      },
      {.summary = "List scenarios"});

  typed::post<planning::ScenarioCreate, ScenarioOut>(
      r, pool, "/api/scenarios",
      [](db::Session& s, const planning::ScenarioCreate& in, const Request&) {
        return ScenarioOut::from(planning::create_scenario(s, in));
      },
      {.summary = "Create a scenario", .status = 201});

  // The path alone decides which scenario is changed, as the body's shape has no id.
  typed::put<planning::ScenarioChanges, ScenarioOut>(
      r, pool, "/api/scenarios/{sid}",
      [](db::Session& s, const planning::ScenarioChanges& in, const Request& req) {
        return ScenarioOut::from(planning::update_scenario(s, req.path_int("sid"), in));
      },
      {.summary = "Rename or recolour a scenario"});

  // Takes the planning function itself as a pointer, so this route has no handler lambda.
  planning_common::add_delete_route(r, pool, "/api/scenarios/{sid}", "Delete a scenario and everything it holds",
                                    &planning::delete_scenario);

  return r;
}

}  // namespace api
