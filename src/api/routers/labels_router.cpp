/*
 * Serves the label endpoints by handing each request to a function of the planning layer and
 * sending its result back as JSON. The first half describes the planning structs to the shape
 * layer: the field names on the wire and the input rules. The second half registers the routes,
 * whose handlers get a database session and, once the input has passed its shape, call the
 * matching planning function. Plain labels leave as LabelOut, while the dashboards leave as the
 * planning structs themselves. The specializations stand before the routes because C++ wants an
 * explicit specialization declared before its first use.
 */
#include "api/routers/labels_router.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/routers/dashboard_shapes.h"
#include "api/routers/issue_shapes.h"
#include "api/routers/planning_common.h"
#include "api/routers/validators.h"
#include "shape/shape.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "planning/labels.h"

namespace shape {

// Rules for the body of a create request. A name of 50 characters passes and one of 51 is
// reported. The scenario_id carries no rule here, so whether that scenario exists is not decided
// at this level.
template <>
struct ShapeOf<planning::LabelCreate> {
  using T = planning::LabelCreate;
  // The shape is built on the first call and kept for the life of the process. Initialization of a
  // local static is thread-safe in C++, so concurrent first requests still build it once. The
  // other shapes below rely on the same pattern.
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LabelCreate")
                              .field("name", &T::name, {.max_length = 50})
                              .field("color", &T::color)
                              .field("scenario_id", &T::scenario_id)
                              .check([](const T& v, const Loc& loc, Problems& p) {
                                // Problems are added to p under loc rather than thrown, so a bad
                                // color can be reported together with other problems of the same
                                // body.
                                api::validators::hex_color(v.color, loc, p);
                              });
    return s;
  }
};

// Body of an update. It offers name and color but, unlike LabelCreate, no scenario_id, so the
// declared body has no way to move a label to another scenario. On the wire the shape is called
// LabelUpdate, not LabelChanges.
template <>
struct ShapeOf<planning::LabelChanges> {
  using T = planning::LabelChanges;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LabelUpdate")
                              .field("name", &T::name, {.max_length = 50})
                              .field("color", &T::color)
                              .check([](const T& v, const Loc& loc, Problems& p) {
                                // The color goes through set_value before it meets the hex check
                                // that create applies directly. Keep both checks in step, or a
                                // color refused on create could be stored by an update.
                                api::validators::hex_color(api::validators::set_value(v.color), loc, p);
                              });
    return s;
  }
};

template <>
struct ShapeOf<planning::LabelHead> {
  using T = planning::LabelHead;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LabelHead")
                              .describe("The label; the projects without labels show as \"Unlabeled\" without an id.")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("color", &T::color);
    return s;
  }
};

template <>
struct ShapeOf<planning::LabelProject> {
  using T = planning::LabelProject;
  // Adds the common project fields to a shape of any type S that inherits them from LabelProject.
  // It is a template so that LabelProject and LabelProjectPd share one list: a field added here
  // shows up in both. It returns the same shape, so the caller can go on chaining.
  template <class S>
  static Shape<S>& fields(Shape<S>& s) {
    return s.field("id", &T::id)
        .field("name", &T::name)
        .field("color", &T::color)
        .field("status", &T::status)
        .field("start_date", &T::start_date)
        .field("end_date", &T::end_date);
  }
  static const Shape<T>& get() {
    // The lambda gives the shape a name while it is built, because fields() takes a non-const
    // reference, which cannot bind to a temporary.
    static const auto s = [] {
      Shape<T> sh("LabelProject");
      fields(sh);
      return sh;
    }();
    return s;
  }
};

// The project fields plus two person-day figures, published as LabelProjectFigures. The name must
// differ from LabelProject because the two shapes have different fields.
template <>
struct ShapeOf<planning::LabelProjectPd> {
  using T = planning::LabelProjectPd;
  static const Shape<T>& get() {
    static const auto s = [] {
      Shape<T> sh("LabelProjectFigures");
      // The shared fields go in first, then the two figures are chained onto the reference that
      // fields() returns, which is sh itself.
      ShapeOf<planning::LabelProject>::fields(sh)
          .field("actual_pd", &T::actual_pd)
          .field("assignment_pd", &T::assignment_pd);
      return sh;
    }();
    return s;
  }
};

template <>
struct ShapeOf<planning::LabelStaffEntry> {
  using T = planning::LabelStaffEntry;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LabelStaffEntry")
                              .field("employee_id", &T::employee_id)
                              .field("employee_name", &T::employee_name)
                              .field("employee_role", &T::employee_role)
                              .field("daily_rate", &T::daily_rate)
                              .field("total_actual", &T::total_actual)
                              .field("assignment_pd", &T::assignment_pd);
    return s;
  }
};

// Same fields as LabelStaffEntry with capacity added. The two are listed separately, so a change
// to the common fields has to be made in both places.
template <>
struct ShapeOf<planning::LabelEmployeeEntry> {
  using T = planning::LabelEmployeeEntry;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LabelEmployeeEntry")
                              .field("employee_id", &T::employee_id)
                              .field("employee_name", &T::employee_name)
                              .field("employee_role", &T::employee_role)
                              .field("daily_rate", &T::daily_rate)
                              .field("capacity", &T::capacity)
                              .field("total_actual", &T::total_actual)
                              .field("assignment_pd", &T::assignment_pd);
    return s;
  }
};

template <>
struct ShapeOf<planning::LabelDetailTask> {
  using T = planning::LabelDetailTask;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LabelDetailTask")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("task_type", &T::task_type)
                              .field("start_date", &T::start_date)
                              .field("end_date", &T::end_date)
                              .field("progress", &T::progress)
                              .field("epic_id", &T::epic_id)
                              .field("project_id", &T::project_id);
    return s;
  }
};

template <>
struct ShapeOf<planning::LabelDetailEpic> {
  using T = planning::LabelDetailEpic;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LabelDetailEpic")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("color", &T::color)
                              .field("estimated_pd", &T::estimated_pd)
                              .field("spent_pd", &T::spent_pd)
                              .field("task_count", &T::task_count)
                              .field("project_name", &T::project_name);
    return s;
  }
};

// The answer of both detail routes, for a real label and for the projects without labels. Its
// label field is described by LabelHead, which has to cover a head without an id.
template <>
struct ShapeOf<planning::LabelDetail> {
  using T = planning::LabelDetail;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LabelDetail")
                              .field("label", &T::label)
                              .field("projects", &T::projects)
                              .field("employees", &T::employees)
                              .field("monthly_totals", &T::monthly_totals)
                              .field("tasks", &T::tasks)
                              .field("milestones", &T::milestones)
                              .field("epics", &T::epics)
                              .field("task_count", &T::task_count)
                              .field("milestone_count", &T::milestone_count)
                              .field("progress_pct", &T::progress_pct)
                              .field("plan_cost", &T::plan_cost)
                              .field("ist_cost", &T::ist_cost);
    return s;
  }
};

template <>
struct ShapeOf<planning::LabelEmployeeDetail> {
  using T = planning::LabelEmployeeDetail;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LabelEmployeeDetail")
                              .field("label", &T::label)
                              .field("employees", &T::employees)
                              .field("projects", &T::projects)
                              .field("monthly_totals", &T::monthly_totals)
                              .field("plan_cost", &T::plan_cost)
                              .field("ist_cost", &T::ist_cost);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using planning_common::LabelOut;
using planning_common::ScenarioQuery;
using typed::NoBody;

}  // namespace

// The pool is handed to each route registration, and the typed helpers give the handlers their
// Session, so no handler here opens or closes one itself.
Router labels_router(std::shared_ptr<db::Pool> pool) {
  Router r("labels");

  typed::get<NoBody, std::vector<LabelOut>, ScenarioQuery>(
      r, pool, "/api/labels",
      [](db::Session& s, const ScenarioQuery& q, const Request& req) {
        // A scenario without labels gives an empty array, not an error.
        std::vector<LabelOut> out;
        for (const auto& l : planning::list_labels(s, q.scenario_id)) out.push_back(LabelOut::from(l));
        return out;
      },
      {.summary = "List labels"});

  typed::post<planning::LabelCreate, LabelOut>(
      r, pool, "/api/labels",
      [](db::Session& s, const planning::LabelCreate& in, const Request&) {
        return LabelOut::from(planning::create_label(s, in));
      },
      {.summary = "Create a label", .status = 201});

  // This path also fits the pattern /api/labels/{lid}/detail further down, where "unlabeled" could
  // not be read as an integer id. Keep it registered ahead of that route unless the router is
  // known to prefer literal segments.
  typed::get<NoBody, planning::LabelDetail, ScenarioQuery>(
      r, pool, "/api/labels/unlabeled/detail",
      [](db::Session& s, const ScenarioQuery& q, const Request& req) {
        // An empty label id selects the projects without labels. The same function serves the
        // route with an id, so both answers have the same structure.
        return planning::label_detail(s, std::nullopt, q.scenario_id);
      },
      {.summary = "Dashboard of the projects without labels"});

  typed::put<planning::LabelChanges, LabelOut>(
      r, pool, "/api/labels/{lid}",
      [](db::Session& s, const planning::LabelChanges& in, const Request& req) {
        return LabelOut::from(planning::update_label(s, req.path_int("lid"), in));
      },
      {.summary = "Update a label"});

  // The helper takes the planning function itself, so there is no handler body here to hold extra
  // steps for a delete.
  planning_common::add_delete_route(r, pool, "/api/labels/{lid}", "Delete a label", &planning::delete_label);

  typed::get<NoBody, planning::LabelDetail, ScenarioQuery>(
      r, pool, "/api/labels/{lid}/detail",
      [](db::Session& s, const ScenarioQuery& q, const Request& req) {
        return planning::label_detail(s, req.path_int("lid"), q.scenario_id);
      },
      {.summary = "Dashboard of a label's projects"});

  // The view by employee exists for a label with an id; there is no "unlabeled" counterpart to
  // this route.
  typed::get<NoBody, planning::LabelEmployeeDetail, ScenarioQuery>(
      r, pool, "/api/labels/{lid}/employee-detail",
      [](db::Session& s, const ScenarioQuery& q, const Request& req) {
        return planning::label_employee_detail(s, req.path_int("lid"), q.scenario_id);
      },
      {.summary = "Dashboard of a label's resources"});

  return r;
}

}  // namespace api
