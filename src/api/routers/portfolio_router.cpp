#include "api/routers/portfolio_router.h"

#include "api/db_session.h"

#include <nlohmann/json.hpp>

#include "api/routers/planning_common.h"
#include "db/session.h"
#include "planning/read_models.h"

namespace api {

Router portfolio_router(std::shared_ptr<db::Pool> pool) {
  Router r("portfolio");
  r.get(
      "/api/portfolio/",
      [pool](Request& req) {
        db::Session s = session_for(req, *pool);
        return Response::json(planning::build_portfolio(s));
      },
      RouteDoc{.summary = "Portfolio per scenario",
               .response = [](shape::SchemaSet&) { return Json{{"type", "array"}, {"items", {{"type", "object"}}}}; }});
  return r;
}

}  // namespace api
