#include "api/routers/portfolio_router.h"

#include <vector>

#include "shape/shape.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "planning/read_models.h"

namespace shape {

template <>
struct ShapeOf<planning::PortfolioProject> {
  using T = planning::PortfolioProject;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("PortfolioProject")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("status", &T::status)
                              .field("color", &T::color);
    return s;
  }
};

template <>
struct ShapeOf<planning::PortfolioScenario> {
  using T = planning::PortfolioScenario;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("PortfolioScenario")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("color", &T::color)
                              .field("description", &T::description)
                              .field("employee_count", &T::employee_count)
                              .field("project_count", &T::project_count)
                              .field("projects", &T::projects)
                              .field("total_pd", &T::total_pd)
                              .field("total_cost", &T::total_cost);
    return s;
  }
};

}  // namespace shape

namespace api {

Router portfolio_router(std::shared_ptr<db::Pool> pool) {
  Router r("portfolio");
  typed::get<typed::NoBody, std::vector<planning::PortfolioScenario>>(
      r, pool, "/api/portfolio/", [](db::Session& s, const Request&) { return planning::build_portfolio(s); },
      {.summary = "Portfolio per scenario"});
  return r;
}

}  // namespace api
