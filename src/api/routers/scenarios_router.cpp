#include "api/routers/scenarios_router.h"

#include "api/db_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/routers/validators.h"
#include "api/routers/planning_common.h"
#include "api/shape.h"
#include "db/session.h"
#include "planning/scenarios.h"

namespace api {

namespace {

using shape::Shape;
using planning_common::schema_of;
using planning_common::OkOut;
using shape::Tri;

struct ScenarioOut {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> color;  // as stored, valid or not
  bool auto_snapshot_enabled = false;
  bool is_demo = false;

  static ScenarioOut from(const model::Scenario& s) {
    return ScenarioOut{s.id, s.name, s.description, s.color, s.auto_snapshot_enabled, s.is_demo};
  }
  static const Shape<ScenarioOut>& shape() {
    static const auto s = Shape<ScenarioOut>("ScenarioOut")
                              .field("id", &ScenarioOut::id)
                              .field("name", &ScenarioOut::name)
                              .field("description", &ScenarioOut::description)
                              .field("color", &ScenarioOut::color)
                              .field("auto_snapshot_enabled", &ScenarioOut::auto_snapshot_enabled)
                              .field("is_demo", &ScenarioOut::is_demo);
    return s;
  }
};

struct ScenarioCreate {
  std::string name;
  std::optional<std::string> description;
  std::string color = "#0891b2";

  static const Shape<ScenarioCreate>& shape() {
    static const auto s = Shape<ScenarioCreate>("ScenarioCreate")
                              .field("name", &ScenarioCreate::name, {.max_length = 100})
                              .field("description", &ScenarioCreate::description)
                              .field("color", &ScenarioCreate::color, {.required = false})
                              .check([](const ScenarioCreate& v, const shape::Loc& loc, shape::Problems& p) {
                                validators::hex_color(v.color, loc, p);
                              });
    return s;
  }
};

// Absent and null both leave a field unchanged.
struct ScenarioUpdate {
  Tri<std::string> name;
  Tri<std::string> description;
  Tri<std::string> color;
  Tri<bool> auto_snapshot_enabled;

  static const Shape<ScenarioUpdate>& shape() {
    static const auto s = Shape<ScenarioUpdate>("ScenarioUpdate")
                              .field("name", &ScenarioUpdate::name, {.max_length = 100})
                              .field("description", &ScenarioUpdate::description)
                              .field("color", &ScenarioUpdate::color)
                              .field("auto_snapshot_enabled", &ScenarioUpdate::auto_snapshot_enabled)
                              .check([](const ScenarioUpdate& v, const shape::Loc& loc, shape::Problems& p) {
                                validators::hex_color(v.color.as_optional(), loc, p);
                              });
    return s;
  }
};

}  // namespace

Router scenarios_router(std::shared_ptr<db::Pool> pool) {
  Router r("scenarios");

  r.get(
      "/api/scenarios",
      [pool](Request& req) {
        db::Session s = session_for(req, *pool);
        Json out = Json::array();
        for (const auto& row : planning::list_scenarios(s)) out.push_back(shape::to_json(ScenarioOut::from(row)));
        return Response::json(out);
      },
      RouteDoc{.summary = "List scenarios", .response = [](shape::SchemaSet& set) {
                 return Json{{"type", "array"}, {"items", ScenarioOut::shape().ref(set)}};
               }});

  r.post(
      "/api/scenarios",
      [pool](Request& req) {
        auto body = shape::from_json<ScenarioCreate>(req.json());
        db::Session s = session_for(req, *pool);
        planning::ScenarioCreate in;
        in.name = body.name;
        in.description = body.description;
        in.color = body.color;
        auto row = planning::create_scenario(s, in);
        s.commit();
        return Response::json(shape::to_json(ScenarioOut::from(row)), 201);
      },
      RouteDoc{.summary = "Create a scenario",
               .request_body = schema_of<ScenarioCreate>(),
               .response = schema_of<ScenarioOut>(),
               .success_status = 201});

  r.put(
      "/api/scenarios/{sid}",
      [pool](Request& req) {
        auto id = req.path_int("sid");
        auto body = shape::from_json<ScenarioUpdate>(req.json());
        db::Session s = session_for(req, *pool);
        planning::ScenarioChanges changes;
        changes.name = body.name.as_optional();
        changes.description = body.description.as_optional();
        changes.color = body.color.as_optional();
        changes.auto_snapshot_enabled = body.auto_snapshot_enabled.as_optional();
        auto row = planning::update_scenario(s, id, changes);
        s.commit();
        return Response::json(shape::to_json(ScenarioOut::from(row)));
      },
      RouteDoc{.summary = "Rename or recolour a scenario",
               .request_body = schema_of<ScenarioUpdate>(),
               .response = schema_of<ScenarioOut>()});

  r.del(
      "/api/scenarios/{sid}",
      planning_common::delete_handler(pool, "sid", &planning::delete_scenario),
      RouteDoc{.summary = "Delete a scenario and everything it holds", .response = schema_of<OkOut>()});

  return r;
}

}  // namespace api
