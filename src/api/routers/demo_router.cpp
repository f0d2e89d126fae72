/*
 * Answers a single POST that opens the demo scenario or builds it. The handler reads the body
 * itself because it may be absent, passes the three optional texts to the demo module, and turns
 * the result into a response whose status tells whether something was built. Since the route is
 * registered without typed body or answer, both schemas are attached to its documentation by hand.
 * The body and answer structs come first, then their shapes in the shape namespace, then the
 * router, because a shape specialisation must be declared before the code that uses it.
 */
#include "api/routers/demo_router.h"

#include <optional>
#include <string>

#include "api/routers/scenario_shapes.h"
#include "api/routers/validators.h"
#include "shape/shape.h"
#include "api/typed_routes.h"
#include "demo/demo.h"
#include "db/session.h"

namespace api {

namespace {

// An empty optional means the caller did not give that value. A request without a body leaves all
// three empty, and they are handed on that way.
struct DemoBody {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> color;
};

// The created flag travels in the answer as well as in the status code. The counts are optional
// and are passed on as the demo module returns them, present or not.
struct DemoOut {
  ScenarioOut scenario;
  bool created = false;
  std::optional<demo::DemoCounts> counts;
};

}  // namespace
}  // namespace api

namespace shape {

template <>
struct ShapeOf<api::DemoBody> {
  using T = api::DemoBody;
  static const Shape<T>& get() {
    // The check runs on the whole struct, so it has to guard against a missing colour itself
    // before looking at the text. The name is limited to 100; the description has no limit here.
    static const auto s = Shape<T>("DemoScenarioIn")
                              .field("name", &T::name, {.max_length = 100})
                              .field("description", &T::description)
                              .field("color", &T::color)
                              .check([](const T& v, const Loc& loc, Problems& p) {
                                // An empty colour counts as absent.
                                if (v.color && !v.color->empty()) api::validators::hex_color(v.color, loc, p);
                              });
    return s;
  }
};

// Specialised from outside because the type belongs to the demo module and carries no shape() of
// its own. A count added there reaches the client only once it has a field line here.
template <>
struct ShapeOf<demo::DemoCounts> {
  using T = demo::DemoCounts;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("DemoCounts")
                              .field("scenarios", &T::scenarios)
                              .field("projects", &T::projects)
                              .field("employees", &T::employees)
                              .field("labels", &T::labels)
                              .field("epics", &T::epics)
                              .field("tasks", &T::tasks)
                              .field("subtasks", &T::subtasks)
                              .field("assignments", &T::assignments)
                              .field("project_allocations", &T::project_allocations)
                              .field("tasks_with_estimate", &T::tasks_with_estimate)
                              .field("assignment_pd_rows", &T::assignment_pd_rows)
                              .field("project_notes", &T::project_notes)
                              .field("baseline_snapshot_id", &T::baseline_snapshot_id)
                              .field("baseline_late", &T::baseline_late)
                              .field("baseline_early", &T::baseline_early)
                              .field("baseline_new", &T::baseline_new)
                              .field("baseline_epic_late", &T::baseline_epic_late)
                              .field("scenario_id", &T::scenario_id);
    return s;
  }
};

template <>
struct ShapeOf<api::DemoOut> {
  using T = api::DemoOut;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("DemoScenarioOut")
                              .field("scenario", &T::scenario)
                              .field("created", &T::created)
                              .field("counts", &T::counts);
    return s;
  }
};

}  // namespace shape

namespace api {

Router demo_router(std::shared_ptr<db::Pool> pool) {
  Router r("scenarios");
  // The body is optional: no body at all opens or builds with the defaults.
  auto& route = typed::post<typed::NoBody, typed::Raw>(
      r, pool, "/api/scenarios/demo",
      [](db::Session& s, const Request& req) {
        DemoBody body;
        // A null value means there is nothing to parse, so body keeps its empty optionals.
        // Anything else is read through the DemoBody shape.
        if (Json j = req.json(); !j.is_null()) body = shape::from_json<DemoBody>(j);
        auto out = demo::ensure_demo_scenario(s, {body.name, body.description, body.color});
        DemoOut answer{ScenarioOut::from(out.scenario), out.created, out.counts};
        // The status is chosen per call, which is why the handler returns a raw response: 201 when
        // this call built the scenario, 200 when it was already there. The fixed status in the
        // options below cannot express both.
        return typed::Raw{Response::json(shape::to_json(answer), out.created ? 201 : 200)};
      },
      {.summary = "Open the demo scenario, building it first when there is none",
       .status = 201,
       .response = typed::schema_fn<DemoOut>()});
  // The route is declared with no body so that an empty request is accepted; the schema is added
  // here so the documentation still describes the body a caller may send.
  route.doc.request_body = typed::schema_fn<DemoBody>();
  return r;
}

}  // namespace api
