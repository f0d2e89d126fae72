#include "api/routers/gantt_router.h"

#include "api/db_session.h"

#include <nlohmann/json.hpp>

#include "api/routers/planning_common.h"
#include "db/session.h"
#include "planning/read_models.h"

namespace api {

using planning_common::any_object;
using planning_common::query_int;

Router gantt_router(std::shared_ptr<db::Pool> pool) {
  Router r("gantt");
  r.get(
      "/api/gantt/",
      [pool](Request& req) {
        auto scenario_id = query_int(req, "scenario_id");
        auto project_id = query_int(req, "project_id");
        db::Session s = session_for(req, *pool);
        return Response::text(planning::build_gantt(s, scenario_id, project_id), "application/json");
      },
      RouteDoc{.summary = "Gantt data",
               .response = any_object(),
               .query = {{"scenario_id", "integer"}, {"project_id", "integer"}}});
  r.get(
      "/api/gantt/utilization",
      [pool](Request& req) {
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        return Response::text(planning::build_utilization(s, scenario_id), "application/json");
      },
      RouteDoc{.summary = "Utilization per employee",
               .response = [](shape::SchemaSet&) { return Json{{"type", "array"}, {"items", {{"type", "object"}}}}; },
               .query = {{"scenario_id", "integer"}}});
  return r;
}

}  // namespace api
