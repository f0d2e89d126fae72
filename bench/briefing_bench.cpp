// The status briefing on a generated scenario of 10 000 tasks in 50 projects, 300 employees and
// about 30 000 assignments over 24 months, beside the portfolio read model on the same data (built
// in-process in the same kind of read session); goal: the briefing of every project at most 1.5 ×
// the portfolio.
//
//   PortfolioView        build_portfolio (the floor)
//   ScenarioBriefing     the briefing of the scenario: every project's status, counts and links
//   DetailedBriefing     the same with project rows, milestone rows and ranked priorities
//   ProjectReport        the status report of the 400-task project (detailed briefing, facts, delta)
//   RiskDashboard        get_risk_dashboard's figures alone, which the detail mode adds
#include <benchmark/benchmark.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/composition.h"
#include "core/date.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "large_plan.h"
#include "planning/read_models.h"
#include "tools/briefing.h"
#include "tools/query_tools.h"

namespace {

const core::Date kToday(2026, 9, 1);

struct World {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv_briefing_bench";
  std::shared_ptr<db::Pool> pool;
  World() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    app::register_schema();
    pool = db::Pool::open("sqlite:///" + (dir / "bench.db").string());
    db::run_migrations(*pool);
    db::Session s(*pool, db::Access::Write);
    bench::generate_large_plan(s);
  }
};

World& world() {
  static World w;
  return w;
}

void PortfolioView(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Read);
    auto out = planning::build_portfolio(s);
    benchmark::DoNotOptimize(out);
  }
}

void briefing(benchmark::State& state, bool detail) {
  auto& w = world();
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Read);
    Json out = tools::briefing::build_status_briefing(s, 1, std::nullopt, kToday, detail);
    if (out["counts"]["projects"] != bench::kProjects) state.SkipWithError("projects missing");
    benchmark::DoNotOptimize(out);
  }
}
void ScenarioBriefing(benchmark::State& state) { briefing(state, false); }
void DetailedBriefing(benchmark::State& state) { briefing(state, true); }

void ProjectReport(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Read);
    Json out = tools::briefing::build_project_status_report(s, 1, 1, kToday);
    benchmark::DoNotOptimize(out);
  }
}

void RiskDashboard(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Read);
    Json out = tools::risk_dashboard(s, 1, kToday);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(PortfolioView)->Unit(benchmark::kMillisecond);
BENCHMARK(ScenarioBriefing)->Unit(benchmark::kMillisecond);
BENCHMARK(DetailedBriefing)->Unit(benchmark::kMillisecond);
BENCHMARK(ProjectReport)->Unit(benchmark::kMillisecond);
BENCHMARK(RiskDashboard)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
