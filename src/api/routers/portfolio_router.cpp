#include "api/routers/portfolio_router.h"

#include "api/routers/json_schema.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "planning/read_models.h"

namespace api {

namespace {

Json portfolio_schema() {
  using namespace json_schema;
  Json project = object({{"id", integer()}, {"name", str()}, {"status", str()}, {"color", nullable(str())}});
  return array(object({{"id", integer()},
                       {"name", str()},
                       {"color", nullable(str())},
                       {"description", str()},
                       {"employee_count", integer()},
                       {"project_count", integer()},
                       {"projects", array(project)},
                       {"total_pd", number()},
                       {"total_cost", number()}}));
}

}  // namespace

Router portfolio_router(std::shared_ptr<db::Pool> pool) {
  Router r("portfolio");
  typed::get<typed::NoBody, Json>(
      r, pool, "/api/portfolio/", [](db::Session& s, const Request&) { return planning::build_portfolio(s); },
      {.summary = "Portfolio per scenario", .response = json_schema::fixed(portfolio_schema())});
  return r;
}

}  // namespace api
