// Comparing two versions of the large plan (10 000 tasks, 300 people): scenario 1 against its
// clone with every tenth project moved a month later, over HTTP and in process.
//
//   route_scenarios  GET /api/portfolio/compare with two stored scenarios
//   route_snapshot   the same against a snapshot of scenario 1 (laid out and rolled back)
//   figures          planning::figures_of of one side, in process
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>

#include "bench_server.h"
#include "route_timing.h"
#include "core/log.h"
#include "db/session.h"
#include "documents/document.h"
#include "documents/snapshots.h"
#include "large_plan.h"
#include "model/scenarios.h"
#include "planning/scenario_compare.h"

namespace {

std::int64_t g_clone = 0;
std::int64_t g_snapshot = 0;

void fill(db::Session& s) {
  bench::generate_large_plan(s);
  g_clone = documents::clone_scenario(s, 1).id;
  s.exec("UPDATE tasks SET start_date = date(start_date, '+1 month'), end_date = date(end_date, '+1 month') WHERE "
         "project_id IN (SELECT id FROM projects WHERE scenario_id = ? AND id % 10 = 0)",
         g_clone);
  s.exec("UPDATE projects SET start_date = date(start_date, '+1 month'), end_date = date(end_date, '+1 month') WHERE "
         "scenario_id = ? AND id % 10 = 0",
         g_clone);
  g_snapshot = documents::create_snapshot(s, 1, "Bench snapshot", "manual").id;
  s.commit();
}

bench::BenchServer& server() {
  static bench::BenchServer srv("quorvin-compare-bench", fill);
  return srv;
}

void get(benchmark::State& state, const std::string& path) { bench::time_get(state, server().port(), path); }

void route_scenarios(benchmark::State& state) {
  server();
  get(state, "/api/portfolio/compare?left_scenario_id=1&right_scenario_id=" + std::to_string(g_clone));
}

void route_snapshot(benchmark::State& state) {
  server();
  get(state, "/api/portfolio/compare?left_scenario_id=1&right_snapshot_id=" + std::to_string(g_snapshot));
}

void figures(benchmark::State& state) {
  db::Session s(server().app().pool());
  for (auto _ : state) benchmark::DoNotOptimize(planning::figures_of(s, 1));
}

BENCHMARK(route_scenarios)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(route_snapshot)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(figures)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
