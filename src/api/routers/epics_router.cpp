/*
 * Binds the epic functions in planning to the routes under /api/epics and defines the JSON shapes
 * those routes read and write. A handler receives a database session and an already parsed body or
 * query, calls a planning function and hands the result back as a struct for the typed route layer
 * to write out. The shapes for planning's own structs are specialisations in namespace shape;
 * EpicWriteOut and ReorderIn, which exist just for this router, carry a static shape() instead.
 * The specialisations stand above epics_router because C++ needs them declared before the route
 * templates first use them.
 */
#include "api/routers/epics_router.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/routers/dashboard_shapes.h"
#include "api/routers/issue_shapes.h"
#include "api/routers/planning_common.h"
#include "api/routers/validators.h"
#include "shape/shape.h"
#include "shape/shape_date.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "model/vocab.h"
#include "planning/epics.h"

namespace shape {

// Body of the create route. estimated_pd is declared with a type but no member, so a client that
// sends it is not turned away and the number reaches nothing. The check runs on the whole struct
// because the date rule needs both dates at once.
template <>
struct ShapeOf<planning::EpicCreate> {
  using T = planning::EpicCreate;
  static const Shape<T>& get() {
    static const auto s =
        Shape<T>("EpicCreate")
            .field("name", &T::name, {.max_length = 100})
            .field("project_id", &T::project_id)
            .field("description", &T::description)
            .field("color", &T::color, {.required = false})
            .field("start_date", &T::start_date)
            .field("end_date", &T::end_date)
            .field("dependencies", &T::dependencies)
            .dropped<double>("estimated_pd", {.description = "Ignored: an epic's Plan is derived from its tasks"})
            .field("status", &T::status, {.required = false, .one_of = model::vocab::kIssueStatuses})
            .field("priority", &T::priority, {.required = false, .one_of = model::vocab::kIssuePriorities})
            .check([](const T& v, const Loc& loc, Problems& p) {
              // The colour is handed over as it is here; the update shape below has to unwrap it
              // first.
              api::validators::hex_color(v.color, loc, p);
              api::validators::date_rule(v.start_date, v.end_date, loc, p);
            });
    return s;
  }
};

// Body of the update route, described to clients as EpicUpdate. Unlike the create body it has no
// project_id, so an epic cannot be moved to another project through it, and it adds sort_order,
// which create does not take.
template <>
struct ShapeOf<planning::EpicChanges> {
  using T = planning::EpicChanges;
  static const Shape<T>& get() {
    static const auto s =
        Shape<T>("EpicUpdate")
            .field("name", &T::name, {.max_length = 100})
            .field("description", &T::description)
            .field("color", &T::color)
            .field("sort_order", &T::sort_order)
            .field("start_date", &T::start_date)
            .field("end_date", &T::end_date)
            .field("dependencies", &T::dependencies)
            .dropped<double>("estimated_pd", {.description = "Ignored: an epic's Plan is derived from its tasks"})
            .field("status", &T::status, {.one_of = model::vocab::kIssueStatuses})
            .field("priority", &T::priority, {.one_of = model::vocab::kIssuePriorities})
            .check([](const T& v, const Loc& loc, Problems& p) {
              // The member of a change struct is a wrapper around the new value, so set_value
              // takes out what the body set before the same colour rule as on create is applied.
              api::validators::hex_color(api::validators::set_value(v.color), loc, p);
            });
    return s;
  }
};

// One entry of the reorder body: which epic, and the position it gets.
template <>
struct ShapeOf<planning::SortItem> {
  using T = planning::SortItem;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EpicSortItem").field("id", &T::id).field("sort_order", &T::sort_order);
    return s;
  }
};

// estimated_pd is an ordinary member here and is sent out, although the create and update bodies
// drop it: clients can read the figure but not write it.
template <>
struct ShapeOf<planning::EpicDetailHead> {
  using T = planning::EpicDetailHead;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EpicDetailHead")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("color", &T::color)
                              .field("description", &T::description)
                              .field("start_date", &T::start_date)
                              .field("end_date", &T::end_date)
                              .field("estimated_pd", &T::estimated_pd);
    return s;
  }
};

template <>
struct ShapeOf<planning::EpicProjectRef> {
  using T = planning::EpicProjectRef;
  static const Shape<T>& get() {
    static const auto s =
        Shape<T>("EpicProjectRef").field("id", &T::id).field("name", &T::name).field("color", &T::color);
    return s;
  }
};

// An epic's task is a project's task plus its assignees. The shared fields come from the
// ProjectDetailTask shape, so a field added there shows up in the epic dashboard too.
template <>
struct ShapeOf<planning::EpicDetailTask> {
  using T = planning::EpicDetailTask;
  static const Shape<T>& get() {
    // fields() appends to a shape that already exists, so the shape needs a name and a few
    // statements; the lambda allows that while the static is still initialised just once, on the
    // first call.
    static const auto s = [] {
      Shape<T> sh("EpicDetailTask");
      ShapeOf<planning::ProjectDetailTask>::fields(sh)
          .field("assignee_name", &T::assignee_name)
          .field("assignees", &T::assignees);
      return sh;
    }();
    return s;
  }
};

template <>
struct ShapeOf<planning::EpicMonthPd> {
  using T = planning::EpicMonthPd;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EpicMonthFigures")
                              .field("year", &T::year)
                              .field("month", &T::month)
                              .field("planned_pd", &T::planned_pd)
                              .field("actual_pd", &T::actual_pd);
    return s;
  }
};

// The row identifies a person by name and role and carries no employee id, so a client cannot link
// from it to an employee record.
template <>
struct ShapeOf<planning::EpicStaffEntry> {
  using T = planning::EpicStaffEntry;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EpicStaffEntry")
                              .field("employee_name", &T::employee_name)
                              .field("employee_role", &T::employee_role)
                              .field("total_planned", &T::total_planned)
                              .field("total_actual", &T::total_actual)
                              .field("assignment_pd", &T::assignment_pd);
    return s;
  }
};

// The whole dashboard answer. Its nested parts are written through shapes of their own, which must
// be declared before this one is instantiated; keep this specialisation below those for the head,
// project, task, month and staff rows.
template <>
struct ShapeOf<planning::EpicDetail> {
  using T = planning::EpicDetail;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EpicDetail")
                              .field("epic", &T::epic)
                              .field("project", &T::project)
                              .field("tasks", &T::tasks)
                              .field("milestones", &T::milestones)
                              .field("monthly_totals", &T::monthly_totals)
                              .field("progress_pct", &T::progress_pct)
                              .field("task_count", &T::task_count)
                              .field("milestone_count", &T::milestone_count)
                              .field("total_planned_pd", &T::total_planned_pd)
                              .field("total_actual_pd", &T::total_actual_pd)
                              .field("total_assignment_pd", &T::total_assignment_pd)
                              .field("employees", &T::employees);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using planning_common::EpicOut;
using planning_common::OkOut;
using planning_common::PlanOverrideClearedOut;
using shape::Shape;
using typed::NoBody;

// Answer of the update route: the epic's own fields with plan_overrides_cleared beside them at the
// top level, so a client that reads a plain EpicOut finds the same fields in the same places. The
// extra list tells it which plan overrides the update cleared.
struct EpicWriteOut : EpicOut {
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static EpicWriteOut from(const planning::EpicWrite& w) {
    EpicWriteOut out;
    // EpicOut::from yields just the base part. Assigning through a base reference fills that part
    // and leaves the derived list alone, which the next statement sets.
    static_cast<EpicOut&>(out) = EpicOut::from(w.epic);
    out.plan_overrides_cleared = PlanOverrideClearedOut::list(w.plan_overrides_cleared);
    return out;
  }
  static const Shape<EpicWriteOut>& shape() {
    static const auto s = [] {
      Shape<EpicWriteOut> sh("EpicWriteOut");
      // The base fields are appended to the derived shape instead of being nested under a key;
      // this is what keeps the JSON flat.
      EpicOut::fields(sh).field("plan_overrides_cleared", &EpicWriteOut::plan_overrides_cleared);
      return sh;
    }();
    return s;
  }
};

// The list is wrapped in an object, so a body looks like {"items": [{"id": 7, "sort_order": 0},
// {"id": 3, "sort_order": 1}]}.
struct ReorderIn {
  std::vector<planning::SortItem> items;
  static const Shape<ReorderIn>& shape() {
    static const auto s = Shape<ReorderIn>("EpicBulkReorder").field("items", &ReorderIn::items);
    return s;
  }
};

}  // namespace

// Registers the routes on a fresh router and returns it. The pool is shared with the
// registrations, which supply the session a handler works in. The name passed to path_int must
// match the one in braces in the path: the update route uses eid, the detail route epic_id.
Router epics_router(std::shared_ptr<db::Pool> pool) {
  Router r("epics");

  typed::get<NoBody, std::vector<EpicOut>, planning_common::ProjectScenarioQuery>(
      r, pool, "/api/epics",
      [](db::Session& s, const planning_common::ProjectScenarioQuery& q, const Request&) {
        const auto& project_id = q.project_id;
        const auto& scenario_id = q.scenario_id;
        std::vector<EpicOut> out;
        // The order of list_epics is kept in the answer; nothing is sorted here.
        for (const auto& v : planning::list_epics(s, project_id, scenario_id)) out.push_back(EpicOut::from(v));
        return out;
      },
      {.summary = "List epics"});

  typed::post<planning::EpicCreate, EpicOut>(
      r, pool, "/api/epics",
      [](db::Session& s, const planning::EpicCreate& in, const Request&) {
        // create_epic returns a result that holds the epic as a member, and just that member is
        // sent. The update route passes on its whole result, cleared overrides included.
        return EpicOut::from(planning::create_epic(s, in).epic);
      },
      {.summary = "Create an epic", .status = 201});

  // This fixed path has the same number of segments as /api/epics/{eid}, but it is a POST and the
  // route below is a PUT, so the two do not compete.
  typed::post<ReorderIn, OkOut>(
      r, pool, "/api/epics/bulk-reorder",
      [](db::Session& s, const ReorderIn& in, const Request&) {
        planning::bulk_reorder_epics(s, in.items);
        return OkOut{};
      },
      {.summary = "Reorder epics"});

  typed::put<planning::EpicChanges, EpicWriteOut>(
      r, pool, "/api/epics/{eid}",
      [](db::Session& s, const planning::EpicChanges& in, const Request& req) {
        return EpicWriteOut::from(planning::update_epic(s, req.path_int("eid"), in));
      },
      {.summary = "Update an epic"});

  // The helper builds the handler from the function pointer, so delete_epic must keep the
  // signature the helper expects.
  planning_common::add_delete_route(r, pool, "/api/epics/{eid}", "Delete an epic (its tasks stay)",
                                    &planning::delete_epic);

  // The planning struct goes out directly through its ShapeOf specialisation, with no separate
  // output type in between; a member added to EpicDetail stays invisible until its shape lists it.
  typed::get<NoBody, planning::EpicDetail>(
      r, pool, "/api/epics/{epic_id}/detail",
      [](db::Session& s, const Request& req) { return planning::epic_detail(s, req.path_int("epic_id")); },
      {.summary = "Epic dashboard"});

  return r;
}

}  // namespace api
