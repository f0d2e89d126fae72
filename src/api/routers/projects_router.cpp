/*
 * Builds the /api/projects routes: list, create, update and delete, the bulk actions, label links,
 * allocation totals and the project dashboard. The ShapeOf specializations describe the planning
 * structs that travel as bodies and answers, including limits and checks on input, and the small
 * structs in the unnamed namespace do the same for the bulk requests. The handlers stay thin: they
 * take the parsed body, query or path id, call one planning function with the session they are
 * handed, and wrap its result. Rules that need stored data are therefore left to planning.
 */
#include "api/routers/projects_router.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/routers/dashboard_shapes.h"
#include "api/routers/issue_shapes.h"
#include "api/routers/note_shapes.h"
#include "api/routers/planning_common.h"
#include "api/routers/validators.h"
#include "shape/shape.h"
#include "shape/shape_date.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "planning/projects.h"

namespace shape {

// Body of the create route. Fields marked required = false may be left out, in which case the
// struct keeps the value its own initializer gives it. The budget bounds are inclusive, so 0 and
// model::kMaxBudget are both accepted.
template <>
struct ShapeOf<planning::ProjectCreate> {
  using T = planning::ProjectCreate;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ProjectCreate")
                              .field("name", &T::name, {.max_length = 100})
                              .field("description", &T::description)
                              .field("color", &T::color, {.required = false})
                              .field("scenario_id", &T::scenario_id)
                              .field("status", &T::status, {.required = false, .max_length = 20})
                              .field("start_date", &T::start_date)
                              .field("end_date", &T::end_date)
                              .field("manager_id", &T::manager_id)
                              .field("ignored", &T::ignored, {.required = false})
                              .field("budget", &T::budget, {.ge = 0.0, .le = model::kMaxBudget})
                              .check([](const T& v, const Loc& loc, Problems& p) {
                                // Both validators report through the same Problems object and not
                                // through a return value, so a bad color and a bad date range can
                                // be reported for one request.
                                api::validators::hex_color(v.color, loc, p);
                                api::validators::date_rule(v.start_date, v.end_date, loc, p);
                              });
    return s;
  }
};

// Body of the update route. It has no scenario_id, so an update cannot name another scenario for
// the project. The check sees only this body and not the stored project, and a body may carry just
// one of the two dates.
template <>
struct ShapeOf<planning::ProjectChanges> {
  using T = planning::ProjectChanges;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ProjectUpdate")
                              .field("name", &T::name, {.max_length = 100})
                              .field("description", &T::description)
                              .field("color", &T::color)
                              .field("status", &T::status, {.max_length = 20})
                              .field("start_date", &T::start_date)
                              .field("end_date", &T::end_date)
                              .field("manager_id", &T::manager_id)
                              .field("ignored", &T::ignored)
                              .field("budget", &T::budget, {.ge = 0.0, .le = model::kMaxBudget})
                              .check([](const T& v, const Loc& loc, Problems& p) {
                                // The color is wrapped here because a change may leave it out;
                                // set_value unwraps it into the form hex_color takes.
                                api::validators::hex_color(api::validators::set_value(v.color), loc, p);
                              });
    return s;
  }
};

template <>
struct ShapeOf<planning::ProjectAllocationTotals> {
  using T = planning::ProjectAllocationTotals;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ProjectAllocationTotals")
                              .field("project_id", &T::project_id)
                              .field("actual_pd", &T::actual_pd)
                              .field("assignment_pd", &T::assignment_pd)
                              .field("monthly", &T::monthly)
                              .field("employee_ids", &T::employee_ids);
    return s;
  }
};

// The dashboard's heading block, a smaller set of fields than the project body accepts: dates,
// manager and description are not part of it.
template <>
struct ShapeOf<planning::ProjectDetailHead> {
  using T = planning::ProjectDetailHead;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ProjectDetailHead")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("color", &T::color)
                              .field("status", &T::status)
                              .field("budget", &T::budget);
    return s;
  }
};

template <>
struct ShapeOf<planning::ProjectStaffEntry> {
  using T = planning::ProjectStaffEntry;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ProjectStaffEntry")
                              .field("employee_id", &T::employee_id)
                              .field("employee_name", &T::employee_name)
                              .field("employee_role", &T::employee_role)
                              .field("total_actual", &T::total_actual)
                              .field("assignment_pd", &T::assignment_pd)
                              .field("daily_rate", &T::daily_rate)
                              .field("preliminary_pd", &T::preliminary_pd)
                              .field("monthly", &T::monthly);
    return s;
  }
};

template <>
struct ShapeOf<planning::ProjectDetailEpic> {
  using T = planning::ProjectDetailEpic;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ProjectDetailEpic")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("color", &T::color)
                              .field("estimated_pd", &T::estimated_pd)
                              .field("spent_pd", &T::spent_pd)
                              .field("task_count", &T::task_count);
    return s;
  }
};

// The whole dashboard in one answer. The heading, staff and epic shapes are specialized above;
// shapes for the other nested rows must come from the included shape headers, so dropping one of
// those includes can break this type. The string literals are the field names clients see, so a
// renamed member needs its literal kept.
template <>
struct ShapeOf<planning::ProjectDetail> {
  using T = planning::ProjectDetail;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ProjectDetail")
                              .field("project", &T::project)
                              .field("employees", &T::employees)
                              .field("monthly_totals", &T::monthly_totals)
                              .field("tasks", &T::tasks)
                              .field("milestones", &T::milestones)
                              .field("epics", &T::epics)
                              .field("notes", &T::notes)
                              .field("task_count", &T::task_count)
                              .field("milestone_count", &T::milestone_count)
                              .field("progress_pct", &T::progress_pct)
                              .field("plan_cost", &T::plan_cost)
                              .field("ist_cost", &T::ist_cost);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using planning_common::OkOut;
using planning_common::ProjectOut;
using planning_common::ScenarioQuery;
using shape::Shape;
using typed::NoBody;

// One flag goes with the whole list and sets a state; it does not toggle. Ignoring some projects
// and including others takes two requests.
struct BulkIgnoreIn {
  std::vector<std::int64_t> project_ids;
  bool ignored = false;
  static const Shape<BulkIgnoreIn>& shape() {
    static const auto s = Shape<BulkIgnoreIn>("BulkIgnoreRequest")
                              .field("project_ids", &BulkIgnoreIn::project_ids)
                              .field("ignored", &BulkIgnoreIn::ignored);
    return s;
  }
};

struct BulkDeleteIn {
  std::vector<std::int64_t> project_ids;
  static const Shape<BulkDeleteIn>& shape() {
    static const auto s = Shape<BulkDeleteIn>("BulkDeleteRequest").field("project_ids", &BulkDeleteIn::project_ids);
    return s;
  }
};

// The two lists are independent and need not have the same length. They are passed on whole, and
// planning::bulk_add_labels combines them.
struct BulkLabelsIn {
  std::vector<std::int64_t> project_ids;
  std::vector<std::int64_t> label_ids;
  static const Shape<BulkLabelsIn>& shape() {
    static const auto s = Shape<BulkLabelsIn>("BulkAddLabelsRequest")
                              .field("project_ids", &BulkLabelsIn::project_ids)
                              .field("label_ids", &BulkLabelsIn::label_ids);
    return s;
  }
};

// Shared by the bulk-ignore and bulk-add-labels routes. The handlers fill it by position, as in
// UpdatedOut{true, n}, so ok has to stay the first member.
struct UpdatedOut {
  bool ok = true;
  std::int64_t updated = 0;
  static const Shape<UpdatedOut>& shape() {
    static const auto s =
        Shape<UpdatedOut>("BulkUpdatedOut").field("ok", &UpdatedOut::ok).field("updated", &UpdatedOut::updated);
    return s;
  }
};

// Separate from UpdatedOut so that the count is published as "deleted". It is also filled by
// position, with ok first.
struct DeletedOut {
  bool ok = true;
  std::int64_t deleted = 0;
  static const Shape<DeletedOut>& shape() {
    static const auto s =
        Shape<DeletedOut>("BulkDeletedOut").field("ok", &DeletedOut::ok).field("deleted", &DeletedOut::deleted);
    return s;
  }
};

// Converts planning's views to the API form, keeping their order; no views give an empty list.
std::vector<ProjectOut> outs(const std::vector<planning::ProjectView>& views) {
  std::vector<ProjectOut> out;
  for (const auto& v : views) out.push_back(ProjectOut::from(v));
  return out;
}

}  // namespace

// The pool is shared with the routes registered here, and the handlers below capture nothing: what
// they need arrives as arguments, so no state passes from one request to the next.
Router projects_router(std::shared_ptr<db::Pool> pool) {
  Router r("projects");

  typed::get<NoBody, std::vector<ProjectOut>, ScenarioQuery>(
      r, pool, "/api/projects",
      [](db::Session& s, const ScenarioQuery& q, const Request& req) { return outs(planning::list_projects(s, q.scenario_id)); },
      {.summary = "List projects"});

  // Answers with the view create_project returns, so the client sees the project as planning
  // reports it and not an echo of its own body.
  typed::post<planning::ProjectCreate, ProjectOut>(
      r, pool, "/api/projects",
      [](db::Session& s, const planning::ProjectCreate& in, const Request&) {
        return ProjectOut::from(planning::create_project(s, in));
      },
      {.summary = "Create a project", .status = 201});

  // The fixed paths are registered ahead of /api/projects/{pid} for the same verb. Keep that
  // order: where routes are matched in turn, PUT /api/projects/bulk-ignore would otherwise be
  // taken as an update with "bulk-ignore" as its pid. The same holds for bulk-delete.
  typed::put<BulkIgnoreIn, UpdatedOut>(
      r, pool, "/api/projects/bulk-ignore",
      [](db::Session& s, const BulkIgnoreIn& in, const Request&) {
        return UpdatedOut{true, planning::bulk_ignore_projects(s, in.project_ids, in.ignored)};
      },
      {.summary = "Ignore or include projects"});

  typed::del<BulkDeleteIn, DeletedOut>(
      r, pool, "/api/projects/bulk-delete",
      [](db::Session& s, const BulkDeleteIn& in, const Request&) {
        // The count is the one planning returns, not the length of project_ids, so the two should
        // not be assumed equal.
        return DeletedOut{true, planning::bulk_delete_projects(s, in.project_ids)};
      },
      {.summary = "Delete projects"});

  typed::post<BulkLabelsIn, UpdatedOut>(
      r, pool, "/api/projects/bulk-add-labels",
      [](db::Session& s, const BulkLabelsIn& in, const Request&) {
        return UpdatedOut{true, planning::bulk_add_labels(s, in.project_ids, in.label_ids)};
      },
      {.summary = "Attach labels to projects"});

  typed::get<NoBody, std::vector<planning::ProjectAllocationTotals>, ScenarioQuery>(
      r, pool, "/api/projects/allocation-totals",
      [](db::Session& s, const ScenarioQuery& q, const Request& req) {
        return planning::project_allocation_totals(s, q.scenario_id);
      },
      {.summary = "Allocation totals per project"});

  // The project is chosen by the path alone, since the body's shape has no id field. The name
  // given to path_int must match the placeholder in the path.
  typed::put<planning::ProjectChanges, ProjectOut>(
      r, pool, "/api/projects/{pid}",
      [](db::Session& s, const planning::ProjectChanges& in, const Request& req) {
        return ProjectOut::from(planning::update_project(s, req.path_int("pid"), in));
      },
      {.summary = "Update a project"});

  // The helper takes a plain function pointer, so the function passed must have the form
  // void(db::Session&, std::int64_t); a lambda with captures would not convert.
  planning_common::add_delete_route(r, pool, "/api/projects/{pid}", "Delete a project and everything it holds",
                                    &planning::delete_project);

  // "pid" must repeat the placeholder in the owner path, because the helper looks up the owner's
  // id by that name. POST /api/projects/4/labels/9 ends in add_project_label(s, 4, 9). Attach
  // comes before detach, and both have the same type, so swapping them would still compile.
  planning_common::add_label_link_routes(r, pool, "/api/projects/{pid}", "pid", "project",
                                         &planning::add_project_label, &planning::remove_project_label);

  // This route calls its placeholder proj_id, not pid, and the handler reads it under that name.
  // The optional scenario_id is passed on unchanged, so planning::project_detail decides what it
  // means for the project.
  typed::get<NoBody, planning::ProjectDetail, ScenarioQuery>(
      r, pool, "/api/projects/{proj_id}/detail",
      [](db::Session& s, const ScenarioQuery& q, const Request& req) {
        return planning::project_detail(s, req.path_int("proj_id"), q.scenario_id);
      },
      {.summary = "Project dashboard"});

  return r;
}

}  // namespace api
