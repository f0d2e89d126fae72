// The query tools on a generated scenario of 10 000 tasks in 50 projects, 300 employees and about
// 30 000 assignments over 24 months, each beside the utilisation view they share their figures
// with (built in-process in the same kind of read session); goal: each tool at most 1.2 × the view.
// The portfolio view shares the cost and PD totals with the summaries, the overview and the
// risk dashboard; the utilisation view shares the capacity figures with get_employee_utilization.
//
//   UtilizationView         build_utilization of the scenario (the floor)
//   PortfolioView           build_portfolio (GET /api/portfolio/, every scenario)
//   AllocationTotalsView    project_allocation_totals (GET /api/projects/allocation-totals), which
//                           reads the same allocation rows as get_allocation_overview
//   ProjectSummary          get_project_summary of the 400-task project
//   EmployeeSummary         get_employee_summary of one employee
//   AllocationOverview      get_allocation_overview
//   EmployeeUtilization     get_employee_utilization over the default six months
//   RiskDashboard           get_risk_dashboard
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/composition.h"
#include "calendar/workweek.h"
#include "core/date.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "db/unit_of_work.h"
#include "planning/projects.h"
#include "planning/read_models.h"
#include "large_plan.h"
#include "scheduling/effort.h"
#include "tools/dispatcher.h"
#include "tools/query_tools.h"

namespace {



void generate(db::Session& s) { bench::generate_large_plan(s); }

struct World {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv_query_tools_bench";
  std::shared_ptr<db::Pool> pool;
  tools::Registry registry;
  World() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    app::register_schema();
    pool = db::Pool::open("sqlite:///" + (dir / "bench.db").string());
    db::run_migrations(*pool);
    db::Session s(*pool, db::Access::Write);
    generate(s);
    tools::register_query_tools(registry);
  }
};

World& world() {
  static World w;
  return w;
}

void run_tool(benchmark::State& state, const char* name, const Json& args) {
  auto& w = world();
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Write);
    Json out = tools::execute_tool(w.registry, name, args, s, 1);
    if (!out.value("success", false)) state.SkipWithError(out.dump().c_str());
    benchmark::DoNotOptimize(out);
  }
}

void UtilizationView(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Write);
    auto text = planning::build_utilization(s, 1);
    benchmark::DoNotOptimize(text);
  }
}
void PortfolioView(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Write);
    auto view = planning::build_portfolio(s);
    benchmark::DoNotOptimize(view);
  }
}
void AllocationTotalsView(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Write);
    auto view = planning::project_allocation_totals(s, 1);
    benchmark::DoNotOptimize(view);
  }
}
void ProjectSummary(benchmark::State& state) { run_tool(state, "get_project_summary", Json{{"project_id", 1}}); }
void EmployeeSummary(benchmark::State& state) { run_tool(state, "get_employee_summary", Json{{"employee_id", 7}}); }
void AllocationOverview(benchmark::State& state) { run_tool(state, "get_allocation_overview", Json::object()); }
void EmployeeUtilization(benchmark::State& state) { run_tool(state, "get_employee_utilization", Json::object()); }
void RiskDashboard(benchmark::State& state) { run_tool(state, "get_risk_dashboard", Json::object()); }

BENCHMARK(UtilizationView)->Unit(benchmark::kMillisecond);
BENCHMARK(PortfolioView)->Unit(benchmark::kMillisecond);
BENCHMARK(AllocationTotalsView)->Unit(benchmark::kMillisecond);
BENCHMARK(ProjectSummary)->Unit(benchmark::kMillisecond);
BENCHMARK(EmployeeSummary)->Unit(benchmark::kMillisecond);
BENCHMARK(AllocationOverview)->Unit(benchmark::kMillisecond);
BENCHMARK(EmployeeUtilization)->Unit(benchmark::kMillisecond);
BENCHMARK(RiskDashboard)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
