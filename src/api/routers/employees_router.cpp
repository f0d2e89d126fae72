/*
 * Offers the HTTP side of resource management: listing, creating, changing and deleting employees,
 * linking labels, allocation totals, a dashboard, and handing one person's work to others.
 * Requests are parsed into planning types or small local structs, the planning module does the
 * work on the session, and the result is returned in one of two ways. Dashboard, totals and
 * preview types go out directly through the shapes specialised at the top, while employee rows and
 * change reports are first copied into local answer structs. Operations that can clear plan
 * overrides report them in their answer.
 */
#include "api/routers/employees_router.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/routers/dashboard_shapes.h"
#include "api/routers/issue_shapes.h"
#include "api/routers/planning_common.h"
#include "shape/shape.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "model/rules.h"
#include "planning/employees.h"

namespace shape {

// Limits for a new employee are enforced while the body is parsed, before the planning module sees
// it. Capacity may be left out, in which case the default of the planning type stands; when given,
// it must lie between 0 and kMaxPercent, both included.
template <>
struct ShapeOf<planning::EmployeeCreate> {
  using T = planning::EmployeeCreate;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EmployeeCreate")
                              .field("name", &T::name, {.max_length = 100})
                              .field("email", &T::email, {.max_length = 120})
                              .field("role", &T::role, {.max_length = 100})
                              .field("capacity", &T::capacity,
                                     {.required = false, .ge = 0.0, .le = model::kMaxPercent})
                              .field("daily_rate", &T::daily_rate, {.ge = 0.0, .le = model::kMaxDailyRate})
                              .field("scenario_id", &T::scenario_id)
                              .field("resource_manager_id", &T::resource_manager_id);
    return s;
  }
};

// Uses the same limits as creation, so an update cannot store a value that creation would refuse;
// change the two together. There is no scenario_id field, so this body offers no way to set one.
template <>
struct ShapeOf<planning::EmployeeChanges> {
  using T = planning::EmployeeChanges;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EmployeeUpdate")
                              .field("name", &T::name, {.max_length = 100})
                              .field("email", &T::email, {.max_length = 120})
                              .field("role", &T::role, {.max_length = 100})
                              .field("capacity", &T::capacity, {.ge = 0.0, .le = model::kMaxPercent})
                              .field("daily_rate", &T::daily_rate, {.ge = 0.0, .le = model::kMaxDailyRate})
                              .field("resource_manager_id", &T::resource_manager_id);
    return s;
  }
};

// The scenario of a resolve comes from the query, not the body.
template <>
struct ShapeOf<planning::ResolveRequest> {
  using T = planning::ResolveRequest;
  static const Shape<T>& get() {
    // If split_mode is left out, the planning type's own default applies. The shape binds no
    // scenario field, and the route fills that member in afterwards.
    static const auto s = Shape<T>("ResolveRequest")
                              .field("source_employee_id", &T::source_employee_id)
                              .field("target_employee_ids", &T::target_employee_ids)
                              .field("year_month_from", &T::year_month_from)
                              .field("year_month_to", &T::year_month_to)
                              .field("split_mode", &T::split_mode, {.required = false})
                              .field("project_ids", &T::project_ids)
                              .field("custom_weights", &T::custom_weights);
    return s;
  }
};

// Describes one employee's totals; the allocation-totals route returns a list of these exactly as
// the planning module delivers them.
template <>
struct ShapeOf<planning::EmployeeAllocationTotals> {
  using T = planning::EmployeeAllocationTotals;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EmployeeAllocationTotals")
                              .field("employee_id", &T::employee_id)
                              .field("actual_pd", &T::actual_pd)
                              .field("assignment_pd", &T::assignment_pd)
                              .field("monthly", &T::monthly);
    return s;
  }
};

// The head of the dashboard has its own shape rather than reusing EmployeeOut: it leaves out the
// scenario and the resource manager.
template <>
struct ShapeOf<planning::EmployeeDetailHead> {
  using T = planning::EmployeeDetailHead;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EmployeeDetailHead")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("email", &T::email)
                              .field("role", &T::role)
                              .field("capacity", &T::capacity)
                              .field("daily_rate", &T::daily_rate)
                              .field("labels", &T::labels);
    return s;
  }
};

// Actual and assigned figures stand side by side for each project, so the client can compare them
// without joining two lists.
template <>
struct ShapeOf<planning::EmployeeProjectPd> {
  using T = planning::EmployeeProjectPd;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EmployeeProjectFigures")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("color", &T::color)
                              .field("status", &T::status)
                              .field("start_date", &T::start_date)
                              .field("end_date", &T::end_date)
                              .field("actual_pd", &T::actual_pd)
                              .field("assignment_pd", &T::assignment_pd);
    return s;
  }
};

// Nothing is computed on this side: totals and costs are sent as employee_detail returns them. A
// specialisation must be declared before code that needs it, so the shapes of the pieces belong
// above the types that contain them.
template <>
struct ShapeOf<planning::EmployeeDetail> {
  using T = planning::EmployeeDetail;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EmployeeDetail")
                              .field("employee", &T::employee)
                              .field("projects", &T::projects)
                              .field("monthly_totals", &T::monthly_totals)
                              .field("total_actual_pd", &T::total_actual_pd)
                              .field("total_assignment_pd", &T::total_assignment_pd)
                              .field("plan_cost", &T::plan_cost)
                              .field("ist_cost", &T::ist_cost);
    return s;
  }
};

// A task in the preview carries the project's id and name together, so the client can group and
// label tasks without another request.
template <>
struct ShapeOf<planning::ResolvePreviewTask> {
  using T = planning::ResolvePreviewTask;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ResolvePreviewTask")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("project_id", &T::project_id)
                              .field("project_name", &T::project_name)
                              .field("start_date", &T::start_date)
                              .field("end_date", &T::end_date)
                              .field("estimated_pd", &T::estimated_pd)
                              .field("is_allocation", &T::is_allocation);
    return s;
  }
};

// Has the project id but no project name, unlike the preview task above.
template <>
struct ShapeOf<planning::ResolvePreviewActual> {
  using T = planning::ResolvePreviewActual;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ResolvePreviewActual")
                              .field("project_id", &T::project_id)
                              .field("year", &T::year)
                              .field("month", &T::month)
                              .field("actual_pd", &T::actual_pd);
    return s;
  }
};

// The preview keeps tasks and recorded actuals apart, matching the separate task and month counts
// that ResolveOut reports after the real run.
template <>
struct ShapeOf<planning::ResolvePreview> {
  using T = planning::ResolvePreview;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ResolvePreview")
                              .field("tasks", &T::tasks)
                              .field("actual_by_project_month", &T::actual_by_project_month);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using planning_common::LabelOut;
using planning_common::PlanOverrideClearedOut;
using planning_common::ScenarioQuery;
using shape::Shape;
using typed::NoBody;

// The employee as clients see it, flattened from the planning view, which holds the stored row and
// the labels separately.
struct EmployeeOut {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  std::optional<std::string> role;
  std::optional<double> capacity;
  // Not optional, unlike capacity: the client always receives a number here.
  double daily_rate = 0.0;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::int64_t> resource_manager_id;
  std::vector<LabelOut> labels;

  static EmployeeOut from(const planning::EmployeeView& v) {
    const auto& e = v.row;
    // Filled by position, so the order must match the members above; scenario_id and
    // resource_manager_id have the same type, and a swap would compile. A missing daily rate
    // becomes 0.0, which makes it look the same as a rate of zero, while a missing capacity stays
    // empty. The labels start empty and are added below.
    EmployeeOut o{e.id,          e.name, e.email, e.role, e.capacity, e.daily_rate.value_or(0.0), e.scenario_id,
                  e.resource_manager_id, {}};
    // Each label keeps its own scenario_id, separate from that of the employee.
    for (const auto& l : v.labels) o.labels.push_back(LabelOut{l.id, l.name, l.color, l.scenario_id});
    return o;
  }
  static const Shape<EmployeeOut>& shape() {
    static const auto s = Shape<EmployeeOut>("EmployeeOut")
                              .field("id", &EmployeeOut::id)
                              .field("name", &EmployeeOut::name)
                              .field("email", &EmployeeOut::email)
                              .field("role", &EmployeeOut::role)
                              .field("capacity", &EmployeeOut::capacity)
                              .field("daily_rate", &EmployeeOut::daily_rate)
                              .field("scenario_id", &EmployeeOut::scenario_id)
                              .field("resource_manager_id", &EmployeeOut::resource_manager_id)
                              .field("labels", &EmployeeOut::labels);
    return s;
  }
};

// Deleting an employee can clear plan overrides elsewhere, so the answer lists them instead of
// only confirming the deletion.
struct DeleteOut {
  bool ok = true;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static const Shape<DeleteOut>& shape() {
    static const auto s = Shape<DeleteOut>("EmployeeDeleteOut")
                              .field("ok", &DeleteOut::ok)
                              .field("plan_overrides_cleared", &DeleteOut::plan_overrides_cleared);
    return s;
  }
};

// The ids travel in the body of a DELETE request, so a client has to send a body with that method.
struct BulkDeleteIn {
  std::vector<std::int64_t> employee_ids;
  static const Shape<BulkDeleteIn>& shape() {
    static const auto s = Shape<BulkDeleteIn>("EmployeeBulkDelete").field("employee_ids", &BulkDeleteIn::employee_ids);
    return s;
  }
};

struct BulkDeleteOut {
  bool ok = true;
  // The number the planning module reports, not the length of the list that was sent.
  std::int64_t deleted = 0;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static const Shape<BulkDeleteOut>& shape() {
    static const auto s = Shape<BulkDeleteOut>("EmployeeBulkDeleteOut")
                              .field("ok", &BulkDeleteOut::ok)
                              .field("deleted", &BulkDeleteOut::deleted)
                              .field("plan_overrides_cleared", &BulkDeleteOut::plan_overrides_cleared);
    return s;
  }
};

// Two independent lists: the request does not pair the first employee with the first label, and
// the lists may differ in length.
struct BulkLabelsIn {
  std::vector<std::int64_t> employee_ids;
  std::vector<std::int64_t> label_ids;
  static const Shape<BulkLabelsIn>& shape() {
    static const auto s = Shape<BulkLabelsIn>("EmployeeBulkAddLabels")
                              .field("employee_ids", &BulkLabelsIn::employee_ids)
                              .field("label_ids", &BulkLabelsIn::label_ids);
    return s;
  }
};

struct UpdatedOut {
  bool ok = true;
  std::int64_t updated = 0;
  static const Shape<UpdatedOut>& shape() {
    static const auto s =
        Shape<UpdatedOut>("EmployeeBulkUpdatedOut").field("ok", &UpdatedOut::ok).field("updated", &UpdatedOut::updated);
    return s;
  }
};

// Sums up a finished handover. The first three members are counts of the same type and are filled
// by position in the resolve route, so their order matters there.
struct ResolveOut {
  std::int64_t tasks_reassigned = 0;
  std::int64_t allocation_tasks_split = 0;
  std::int64_t actual_months_moved = 0;
  double total_actual = 0.0;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static const Shape<ResolveOut>& shape() {
    static const auto s = Shape<ResolveOut>("ResolveOut")
                              .field("tasks_reassigned", &ResolveOut::tasks_reassigned)
                              .field("allocation_tasks_split", &ResolveOut::allocation_tasks_split)
                              .field("actual_months_moved", &ResolveOut::actual_months_moved)
                              .field("total_actual", &ResolveOut::total_actual)
                              .field("plan_overrides_cleared", &ResolveOut::plan_overrides_cleared);
    return s;
  }
};

// The months and projects a resolve preview covers.
struct ResolvePreviewQuery {
  // Both ends of the range are optional at this level, so a missing one does not fail while the
  // query is parsed; the handler turns it into an empty string and leaves the judgement to
  // parse_month_range.
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> project_ids;  // comma-separated
  std::optional<std::int64_t> scenario_id;
  static const Shape<ResolvePreviewQuery>& shape() {
    static const auto s = Shape<ResolvePreviewQuery>("ResolvePreviewQuery")
                              .field("from", &ResolvePreviewQuery::from)
                              .field("to", &ResolvePreviewQuery::to)
                              .field("project_ids", &ResolvePreviewQuery::project_ids)
                              .field("scenario_id", &ResolvePreviewQuery::scenario_id);
    return s;
  }
};

}  // namespace

// Collects the employee routes in one router. Paths with a fixed word and paths with {emp_id}
// share the same prefix, so the order of registration deserves care when routes are added.
Router employees_router(std::shared_ptr<db::Pool> pool) {
  Router r("employees");

  typed::get<NoBody, std::vector<EmployeeOut>, ScenarioQuery>(
      r, pool, "/api/employees",
      [](db::Session& s, const ScenarioQuery& q, const Request& req) {
        std::vector<EmployeeOut> out;
        // The scenario filter is handed over as it came from the query, with no default put in its
        // place. The order of the list is that of list_employees.
        for (const auto& v : planning::list_employees(s, q.scenario_id))
          out.push_back(EmployeeOut::from(v));
        return out;
      },
      {.summary = "List resources"});

  typed::post<planning::EmployeeCreate, EmployeeOut>(
      r, pool, "/api/employees",
      [](db::Session& s, const planning::EmployeeCreate& in, const Request&) {
        return EmployeeOut::from(planning::create_employee(s, in));
      },
      {.summary = "Create a resource", .status = 201, .storage_failure = "Failed to create employee"});

  // Registered ahead of the DELETE on /api/employees/{emp_id}, which has the same method and
  // number of segments. Keep this order, so that "bulk-delete" is not taken for an employee id.
  typed::del<BulkDeleteIn, BulkDeleteOut>(
      r, pool, "/api/employees/bulk-delete",
      [](db::Session& s, const BulkDeleteIn& in, const Request&) {
        auto res = planning::bulk_delete_employees(s, in.employee_ids);
        return BulkDeleteOut{true, res.deleted, PlanOverrideClearedOut::list(res.plan_overrides_cleared)};
      },
      {.summary = "Delete resources"});

  typed::post<BulkLabelsIn, UpdatedOut>(
      r, pool, "/api/employees/bulk-add-labels",
      [](db::Session& s, const BulkLabelsIn& in, const Request&) {
        // The planning call returns just a number, which becomes updated; ok is set to true by
        // position.
        return UpdatedOut{true, planning::bulk_add_employee_labels(s, in.employee_ids, in.label_ids)};
      },
      {.summary = "Attach labels to resources"});

  typed::get<NoBody, std::vector<planning::EmployeeAllocationTotals>, ScenarioQuery>(
      r, pool, "/api/employees/allocation-totals",
      [](db::Session& s, const ScenarioQuery& q, const Request& req) {
        return planning::employee_allocation_totals(s, q.scenario_id);
      },
      {.summary = "Allocation totals per resource"});

  // Takes input from two places: what to move and to whom comes from the body, the scenario from
  // the query.
  typed::post<planning::ResolveRequest, ResolveOut, ScenarioQuery>(
      r, pool, "/api/employees/resolve",
      [](db::Session& s, const planning::ResolveRequest& body, const ScenarioQuery& q, const Request& req) {
        // The parsed body is const, so a copy is made to add the scenario. The assignment is
        // unconditional: without the query parameter, whatever empty value it has is what the
        // planning module receives.
        planning::ResolveRequest in = body;
        in.scenario_id = q.scenario_id;
        auto res = planning::resolve_employee(s, in);
        // Positional again: tasks reassigned, allocation tasks split, months moved, then the
        // total. The first three could be swapped without a compile error.
        return ResolveOut{res.tasks_reassigned, res.allocation_tasks_split, res.actual_months_moved, res.total_actual,
                          PlanOverrideClearedOut::list(res.plan_overrides_cleared)};
      },
      {.summary = "Hand a resource's work to other resources"});

  typed::put<planning::EmployeeChanges, EmployeeOut>(
      r, pool, "/api/employees/{emp_id}",
      [](db::Session& s, const planning::EmployeeChanges& in, const Request& req) {
        // The employee is identified by the path alone; the body holds just the changes. The
        // answer is the employee as update_employee returns it.
        return EmployeeOut::from(planning::update_employee(s, req.path_int("emp_id"), in));
      },
      {.summary = "Update a resource", .storage_failure = "Failed to update resource"});

  typed::del<NoBody, DeleteOut>(
      r, pool, "/api/employees/{emp_id}",
      [](db::Session& s, const Request& req) {
        // Goes through the single-delete function, whose result supplies the cleared overrides; no
        // count is reported, in contrast to the bulk route.
        auto res = planning::delete_employee(s, req.path_int("emp_id"));
        return DeleteOut{true, PlanOverrideClearedOut::list(res.plan_overrides_cleared)};
      },
      {.summary = "Delete a resource"});

  // The label routes are registered by a shared helper, which gets the path prefix, the name of
  // its id parameter and the two planning functions as pointers. The parameter name must match the
  // one in braces in the path.
  planning_common::add_label_link_routes(r, pool, "/api/employees/{emp_id}", "emp_id", "resource",
                                         &planning::add_employee_label, &planning::remove_employee_label);

  typed::get<NoBody, planning::EmployeeDetail, ScenarioQuery>(
      r, pool, "/api/employees/{emp_id}/detail",
      [](db::Session& s, const ScenarioQuery& q, const Request& req) {
        // The planning result is returned without a local struct, which works because
        // EmployeeDetail has a shape specialised above.
        return planning::employee_detail(s, req.path_int("emp_id"), q.scenario_id);
      },
      {.summary = "Resource dashboard"});

  // Shows what a resolve would move for one employee. In contrast to the resolve route, which
  // takes its source employee from the body, this one reads it from the path and the rest from the
  // query.
  typed::get<NoBody, planning::ResolvePreview, ResolvePreviewQuery>(
      r, pool, "/api/employees/{emp_id}/resolve-preview",
      [](db::Session& s, const ResolvePreviewQuery& q, const Request& req) {
        auto id = req.path_int("emp_id");
        auto scenario_id = q.scenario_id;
        // A missing bound and an empty one look the same from here on.
        auto from = q.from.value_or("");
        auto to = q.to.value_or("");
        // The employee is looked up before the range and the project list are judged.
        if (!model::Employee::mapping().find(s, id))
          throw core::Error(core::ErrorKind::NotFound, "Employee not found");
        // The return value is not used; the call stands here so that the range is judged before
        // the project list. The strings themselves go on to resolve_preview.
        planning::parse_month_range(from, to);
        std::vector<std::int64_t> project_ids;
        // Tests whether the parameter was given, not whether it has content: when it is absent the
        // list stays empty, while a value that is present goes to the parser even if it is an
        // empty string.
        if (q.project_ids) project_ids = planning::parse_project_ids(*q.project_ids);
        return planning::resolve_preview(s, id, from, to, project_ids, scenario_id);
      },
      {.summary = "What a resolve would move"});

  return r;
}

}  // namespace api
