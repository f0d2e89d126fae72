#include "api/routers/assignments_router.h"

#include "api/db_session.h"

#include <cstdint>
#include <optional>

#include "api/routers/planning_common.h"
#include "api/shape.h"
#include "db/session.h"
#include "planning/assignments.h"

namespace api {

namespace {

using planning_common::array_of;
using planning_common::PlanOverrideClearedOut;
using planning_common::query_int;
using planning_common::schema_of;
using shape::Shape;

struct AssignmentOut {
  std::int64_t id = 0;
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  std::optional<double> allocation;
  std::optional<double> plan_weight;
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

struct AssignmentCreateIn {
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  double allocation = 100.0;
  static const Shape<AssignmentCreateIn>& shape() {
    static const auto s = Shape<AssignmentCreateIn>("AssignmentCreate")
                              .field("task_id", &AssignmentCreateIn::task_id)
                              .field("employee_id", &AssignmentCreateIn::employee_id)
                              .field("allocation", &AssignmentCreateIn::allocation, {.required = false});
    return s;
  }
};

struct AssignmentReplaceIn {
  std::int64_t employee_id = 0;
  static const Shape<AssignmentReplaceIn>& shape() {
    static const auto s =
        Shape<AssignmentReplaceIn>("AssignmentReplace").field("employee_id", &AssignmentReplaceIn::employee_id);
    return s;
  }
};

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

}  // namespace

Router assignments_router(std::shared_ptr<db::Pool> pool) {
  Router r("assignments");

  r.get(
      "/api/assignments",
      [pool](Request& req) {
        auto task_id = query_int(req, "task_id");
        auto scenario_id = query_int(req, "scenario_id");
        auto employee_id = query_int(req, "employee_id");
        db::Session s = session_for(req, *pool);
        Json out = Json::array();
        for (const auto& a : planning::list_assignments(s, task_id, scenario_id, employee_id))
          out.push_back(shape::to_json(AssignmentOut::from(a)));
        return Response::json(out);
      },
      RouteDoc{.summary = "List assignments",
               .response = array_of<AssignmentOut>(),
               .query = {{"task_id", "integer"}, {"scenario_id", "integer"}, {"employee_id", "integer"}}});

  r.post(
      "/api/assignments",
      [pool](Request& req) {
        auto b = shape::from_json<AssignmentCreateIn>(req.json());
        db::Session s = session_for(req, *pool);
        auto w = planning::create_assignment(s, b.task_id, b.employee_id, b.allocation);
        s.commit();
        return Response::json(shape::to_json(AssignmentWriteOut::from(w)), 201);
      },
      RouteDoc{.summary = "Assign a resource to a task",
               .request_body = schema_of<AssignmentCreateIn>(),
               .response = schema_of<AssignmentWriteOut>(),
               .success_status = 201});

  r.put(
      "/api/assignments/{aid}",
      [pool](Request& req) {
        auto id = req.path_int("aid");
        auto b = shape::from_json<AssignmentReplaceIn>(req.json());
        db::Session s = session_for(req, *pool);
        auto w = planning::replace_assignment(s, id, b.employee_id);
        s.commit();
        return Response::json(shape::to_json(AssignmentWriteOut::from(w)));
      },
      RouteDoc{.summary = "Put another resource on an assignment",
               .request_body = schema_of<AssignmentReplaceIn>(),
               .response = schema_of<AssignmentWriteOut>()});

  r.del(
      "/api/assignments/{aid}",
      [pool](Request& req) {
        auto id = req.path_int("aid");
        db::Session s = session_for(req, *pool);
        auto cleared = planning::delete_assignment(s, id);
        s.commit();
        return Response::json(shape::to_json(DeleteOut{true, PlanOverrideClearedOut::list(cleared)}));
      },
      RouteDoc{.summary = "Remove an assignment", .response = schema_of<DeleteOut>()});

  return r;
}

}  // namespace api
