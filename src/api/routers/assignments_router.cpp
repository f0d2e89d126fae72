/*
 * Serves the assignments of employees to tasks: each handler passes decoded input to a planning
 * call and converts the result into an output struct. Reads and writes answer differently. A
 * listed row holds just the assignment, while create, replace and delete also report the plan
 * overrides that were cleared along the way, converted by PlanOverrideClearedOut::list. Which
 * fields a body may hold is set by the input shapes, so create and replace accept different ones.
 */
#include "api/routers/assignments_router.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "api/routers/planning_common.h"
#include "shape/shape.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "model/rules.h"
#include "planning/assignments.h"

namespace api {

namespace {

using planning_common::PlanOverrideClearedOut;
using shape::Shape;
using typed::NoBody;

// The form of a row in the list. Allocation and plan_weight are optional, so a row without them
// can be told from one holding zero.
struct AssignmentOut {
  std::int64_t id = 0;
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  std::optional<double> allocation;
  std::optional<double> plan_weight;
  // Filled by position: allocation and plan_weight have the same type, so exchanging them would
  // compile and swap the values unnoticed.
  static AssignmentOut from(const model::Assignment& a) {
    return {a.id, a.task_id, a.employee_id, a.allocation, a.plan_weight};
  }
  static const Shape<AssignmentOut>& shape() {
    static const auto s = Shape<AssignmentOut>("AssignmentOut")
                              .field("id", &AssignmentOut::id)
                              .field("task_id", &AssignmentOut::task_id)
                              .field("employee_id", &AssignmentOut::employee_id)
                              .field("allocation", &AssignmentOut::allocation)
                              .field("plan_weight", &AssignmentOut::plan_weight);
    return s;
  }
};

// Repeats the fields of AssignmentOut and adds plan_overrides_cleared, so a column added to one
// usually belongs in the other too, along with its from and shape.
struct AssignmentWriteOut {
  std::int64_t id = 0;
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  std::optional<double> allocation;
  std::optional<double> plan_weight;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static AssignmentWriteOut from(const planning::AssignmentWrite& w) {
    const auto& a = w.row;
    return {a.id, a.task_id, a.employee_id, a.allocation, a.plan_weight,
            PlanOverrideClearedOut::list(w.plan_overrides_cleared)};
  }
  static const Shape<AssignmentWriteOut>& shape() {
    static const auto s = Shape<AssignmentWriteOut>("AssignmentWriteOut")
                              .field("id", &AssignmentWriteOut::id)
                              .field("task_id", &AssignmentWriteOut::task_id)
                              .field("employee_id", &AssignmentWriteOut::employee_id)
                              .field("allocation", &AssignmentWriteOut::allocation)
                              .field("plan_weight", &AssignmentWriteOut::plan_weight)
                              .field("plan_overrides_cleared", &AssignmentWriteOut::plan_overrides_cleared);
    return s;
  }
};

// Without an allocation in the body the initial 100.0 stays. Both bounds are inclusive, so 0 and
// model::kMaxPercent are accepted and -1 is refused before the handler runs.
struct AssignmentCreateIn {
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  double allocation = 100.0;
  static const Shape<AssignmentCreateIn>& shape() {
    static const auto s = Shape<AssignmentCreateIn>("AssignmentCreate")
                              .field("task_id", &AssignmentCreateIn::task_id)
                              .field("employee_id", &AssignmentCreateIn::employee_id)
                              .field("allocation", &AssignmentCreateIn::allocation,
                                     {.required = false, .ge = 0.0, .le = model::kMaxPercent});
    return s;
  }
};

// Holds nothing but the new employee: task and allocation cannot be changed through this body.
struct AssignmentReplaceIn {
  std::int64_t employee_id = 0;
  static const Shape<AssignmentReplaceIn>& shape() {
    static const auto s =
        Shape<AssignmentReplaceIn>("AssignmentReplace").field("employee_id", &AssignmentReplaceIn::employee_id);
    return s;
  }
};

// The route below sets ok to true whenever it builds this answer, so a failed delete has to
// surface as an error and not as ok being false.
struct DeleteOut {
  bool ok = true;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static const Shape<DeleteOut>& shape() {
    static const auto s = Shape<DeleteOut>("AssignmentDeleteOut")
                              .field("ok", &DeleteOut::ok)
                              .field("plan_overrides_cleared", &DeleteOut::plan_overrides_cleared);
    return s;
  }
};

// All three ids are optional and may be combined; the shape does not demand at least one.
struct AssignmentQuery {
  std::optional<std::int64_t> task_id;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::int64_t> employee_id;
  static const shape::Shape<AssignmentQuery>& shape() {
    static const auto s = shape::Shape<AssignmentQuery>("AssignmentQuery")
                              .field("task_id", &AssignmentQuery::task_id)
                              .field("scenario_id", &AssignmentQuery::scenario_id)
                              .field("employee_id", &AssignmentQuery::employee_id);
    return s;
  }
};

}  // namespace

Router assignments_router(std::shared_ptr<db::Pool> pool) {
  Router r("assignments");

  // The answer is a bare JSON array of rows, with no object around it.
  typed::get<NoBody, std::vector<AssignmentOut>, AssignmentQuery>(
      r, pool, "/api/assignments",
      [](db::Session& s, const AssignmentQuery& q, const Request&) {
        std::vector<AssignmentOut> out;
        // The three ids have the same type, so their order must follow the signature of
        // list_assignments; the compiler would not notice a swap.
        for (const auto& a : planning::list_assignments(s, q.task_id, q.scenario_id, q.employee_id))
          out.push_back(AssignmentOut::from(a));
        return out;
      },
      {.summary = "List assignments"});

  // The handler passes on three plain values, and a success answers 201 instead of the default
  // status.
  typed::post<AssignmentCreateIn, AssignmentWriteOut>(
      r, pool, "/api/assignments",
      [](db::Session& s, const AssignmentCreateIn& in, const Request&) {
        return AssignmentWriteOut::from(planning::create_assignment(s, in.task_id, in.employee_id, in.allocation));
      },
      {.summary = "Assign a resource to a task", .status = 201});

  // The assignment comes from the path and the new employee from the body, so the id to change is
  // not repeated in the JSON.
  typed::put<AssignmentReplaceIn, AssignmentWriteOut>(
      r, pool, "/api/assignments/{aid}",
      [](db::Session& s, const AssignmentReplaceIn& in, const Request& req) {
        return AssignmentWriteOut::from(planning::replace_assignment(s, req.path_int("aid"), in.employee_id));
      },
      {.summary = "Put another resource on an assignment"});

  // There is no request body, but the answer has one, because the caller needs to learn which plan
  // overrides went away with the assignment.
  typed::del<NoBody, DeleteOut>(
      r, pool, "/api/assignments/{aid}",
      [](db::Session& s, const Request& req) {
        return DeleteOut{true, PlanOverrideClearedOut::list(planning::delete_assignment(s, req.path_int("aid")))};
      },
      {.summary = "Remove an assignment"});

  return r;
}

}  // namespace api
