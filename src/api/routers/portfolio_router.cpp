/*
 * Builds the portfolio's GET routes: a summary per scenario, and a comparison of one scenario with
 * another scenario or with a snapshot. The ShapeOf specializations tell the shape library how the
 * planning structs are laid out in the answers, and the typed routes name those structs as their
 * result types. The summary handler is handed a session, while the comparison handler captures the
 * pool and opens its own, because the query decides which kind of session it needs. The figures
 * themselves come from planning and documents.
 */
#include "api/routers/portfolio_router.h"

#include <vector>

#include "shape/shape.h"
#include "shape/shape_date.h"
#include "core/error.h"
#include "db/unit_of_work.h"
#include "documents/snapshots.h"
#include "planning/scenario_compare.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "planning/read_models.h"

namespace shape {

// Specializing ShapeOf from outside keeps the planning struct free of any API code. CompareQuery,
// which belongs to this file, carries its own static shape() instead.
template <>
struct ShapeOf<planning::PortfolioProject> {
  using T = planning::PortfolioProject;
  static const Shape<T>& get() {
    // The function-local static is built once, on the first call, and C++ makes that
    // initialization thread-safe, so returning a reference to it is enough.
    static const auto s = Shape<T>("PortfolioProject")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("status", &T::status)
                              .field("color", &T::color);
    return s;
  }
};

// A specialization must be declared before anything instantiates it, so shapes of nested rows
// stand above the shapes that hold them.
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

// Takes the wire name and the member pointer from one token: QV_FIELD(left_pd) becomes
// .field("left_pd", &T::left_pd). It needs an alias T in scope, and renaming a member therefore
// also renames the field in the answer.
#define QV_FIELD(name) .field(#name, &T::name)

template <>
struct ShapeOf<planning::CompareSide> {
  using T = planning::CompareSide;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("CompareSide") QV_FIELD(scenario_id) QV_FIELD(snapshot_id) QV_FIELD(label);
    return s;
  }
};

// The name given to Shape is independent of the C++ type: ProjectSide is registered as
// CompareProjectSide, so renaming the struct leaves the registered name alone.
template <>
struct ShapeOf<planning::ProjectSide> {
  using T = planning::ProjectSide;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("CompareProjectSide") QV_FIELD(id) QV_FIELD(status) QV_FIELD(start) QV_FIELD(end)
        QV_FIELD(plan_pd) QV_FIELD(plan_cost);
    return s;
  }
};

template <>
struct ShapeOf<planning::ProjectDiff> {
  using T = planning::ProjectDiff;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("CompareProject") QV_FIELD(name) QV_FIELD(change) QV_FIELD(left) QV_FIELD(right)
        QV_FIELD(start_shift_days) QV_FIELD(end_shift_days) QV_FIELD(plan_pd_delta) QV_FIELD(plan_cost_delta);
    return s;
  }
};

template <>
struct ShapeOf<planning::MonthDiff> {
  using T = planning::MonthDiff;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("CompareMonth") QV_FIELD(month) QV_FIELD(left_pd) QV_FIELD(right_pd) QV_FIELD(delta);
    return s;
  }
};

template <>
struct ShapeOf<planning::PersonDiff> {
  using T = planning::PersonDiff;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ComparePerson") QV_FIELD(name) QV_FIELD(change) QV_FIELD(left_id) QV_FIELD(right_id)
        QV_FIELD(months) QV_FIELD(left_pd) QV_FIELD(right_pd) QV_FIELD(delta);
    return s;
  }
};

template <>
struct ShapeOf<planning::CompareTotals> {
  using T = planning::CompareTotals;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("CompareTotals") QV_FIELD(left_pd) QV_FIELD(right_pd) QV_FIELD(pd_delta)
        QV_FIELD(left_cost) QV_FIELD(right_cost) QV_FIELD(cost_delta) QV_FIELD(projects_added)
            QV_FIELD(projects_removed) QV_FIELD(projects_changed) QV_FIELD(people_changed);
    return s;
  }
};

template <>
struct ShapeOf<planning::ScenarioComparison> {
  using T = planning::ScenarioComparison;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ScenarioComparison") QV_FIELD(left) QV_FIELD(right) QV_FIELD(months)
        QV_FIELD(projects) QV_FIELD(people) QV_FIELD(totals);
    return s;
  }
};

#undef QV_FIELD

}  // namespace shape

namespace api {

namespace {

// The left side must be a stored scenario; the right side is one of two optional ids. The shape
// does not express that exactly one of them is needed, so the handler checks it.
struct CompareQuery {
  std::int64_t left_scenario_id = 0;
  std::optional<std::int64_t> right_scenario_id;
  std::optional<std::int64_t> right_snapshot_id;
  static const shape::Shape<CompareQuery>& shape() {
    static const auto s = shape::Shape<CompareQuery>("CompareQuery")
                              .field("left_scenario_id", &CompareQuery::left_scenario_id)
                              .field("right_scenario_id", &CompareQuery::right_scenario_id)
                              .field("right_snapshot_id", &CompareQuery::right_snapshot_id);
    return s;
  }
};

}  // namespace

Router portfolio_router(std::shared_ptr<db::Pool> pool) {
  Router r("portfolio");
  typed::get<typed::NoBody, std::vector<planning::PortfolioScenario>>(
      r, pool, "/api/portfolio/", [](db::Session& s, const Request&) { return planning::build_portfolio(s); },
      {.summary = "Portfolio per scenario"});
  // A snapshot is laid out in a savepoint that is rolled back, which needs the write lock; two
  // stored scenarios are read in one snapshot of the database.
  typed::get<typed::NoBody, planning::ScenarioComparison, CompareQuery>(
      r, pool, "/api/portfolio/compare",
      [pool](const CompareQuery& q, const Request&) {
        // Equal has_value() results mean both ids or neither were given, and both cases are
        // refused. With only right_snapshot_id set, false == true lets the request through. The
        // dereferences further down rely on this check.
        if (q.right_scenario_id.has_value() == q.right_snapshot_id.has_value())
          throw core::Error(core::ErrorKind::BadRequest, "Give either right_scenario_id or right_snapshot_id");
        if (q.right_snapshot_id) {
          return db::run(*pool, {.session = db::SessionKind::Write, .ending = db::Ending::Preview},
                         [&](db::Session& s) {
                           // Read the left figures into a local before the snapshot is laid out,
                           // so its temporary rows cannot affect them. Nesting both calls as
                           // arguments would lose this, since C++ leaves the evaluation order of
                           // arguments unspecified.
                           auto left = planning::figures_of(s, q.left_scenario_id);
                           return planning::compare_figures(left, documents::snapshot_figures(s, *q.right_snapshot_id));
                         });
        }
        // Both sides go through the same session. Neither call lays out rows here, so the order in
        // which the two arguments are evaluated does not matter.
        return db::run(*pool, {.session = db::SessionKind::Read}, [&](db::Session& s) {
          return planning::compare_figures(planning::figures_of(s, q.left_scenario_id),
                                           planning::figures_of(s, *q.right_scenario_id));
        });
      },
      {.summary = "Compare two scenarios, or a scenario and a snapshot, matched by name"});
  return r;
}

}  // namespace api
