// Load by group and by week on the large plan (10 000 tasks, 300 people, 24 months), with twelve
// labels of which every person carries one to three, beside the monthly answers the plain
// heatmap and the utilization view read.
//
//   utilization       GET /api/gantt/utilization of the scenario (the whole monthly view, HTTP)
//   heatmap           GET /api/utilization/heatmap (the plain heatmap's compact monthly answer, HTTP)
//   month             GET /api/utilization/load, 12 months, no grouping (HTTP)
//   month_by_label    the same grouped by label (HTTP)
//   weeks_by_label    16 weeks grouped by label, the heatmap's weekly zoom (HTTP)
//   year_of_weeks     52 weeks grouped by role (HTTP)
//   weeks_in_process  planning::load_by_group for the 16 weeks by label, in process
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <random>
#include <set>
#include <string>

#include "bench_server.h"
#include "route_timing.h"
#include "core/log.h"
#include "db/session.h"
#include "large_plan.h"
#include "planning/load_groups.h"

namespace {

constexpr int kLabels = 12;

void fill(db::Session& s) {
  bench::generate_large_plan(s);
  db::UntrackedScope quiet(s);
  for (int l = 1; l <= kLabels; ++l)
    s.exec("INSERT INTO labels (id, name, scenario_id) VALUES (?, ?, 1)", l, "Team " + std::to_string(l));
  std::mt19937 rng(5);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int e = 1; e <= bench::kEmployees; ++e) {
    std::set<int> labels;
    const int n = uniform(1, 3);
    while (static_cast<int>(labels.size()) < n) labels.insert(uniform(1, kLabels));
    for (int l : labels) s.exec("INSERT INTO employee_labels (employee_id, label_id) VALUES (?, ?)", e, l);
  }
  s.commit();
}

bench::BenchServer& server() {
  static bench::BenchServer srv("quorvin-load-groups-bench", fill);
  return srv;
}

void get(benchmark::State& state, const std::string& path) { bench::time_get(state, server().port(), path); }

const std::string kLoad = "/api/utilization/load?scenario_id=1&";

void utilization(benchmark::State& state) { get(state, "/api/gantt/utilization?scenario_id=1"); }
void heatmap(benchmark::State& state) { get(state, "/api/utilization/heatmap?scenario_id=1"); }
void month(benchmark::State& state) { get(state, kLoad + "start=2026-06-01&end=2027-05-31"); }
void month_by_label(benchmark::State& state) { get(state, kLoad + "start=2026-06-01&end=2027-05-31&group_by=label"); }
void weeks_by_label(benchmark::State& state) {
  get(state, kLoad + "start=2026-06-01&end=2026-09-20&zoom=week&group_by=label");
}
void year_of_weeks(benchmark::State& state) {
  get(state, kLoad + "start=2026-06-01&end=2027-05-30&zoom=week&group_by=role");
}
void weeks_in_process(benchmark::State& state) {
  db::Session s(server().app().pool());
  const planning::LoadRequest q{1, *core::Date::parse("2026-06-01"), *core::Date::parse("2026-09-20"),
                                planning::LoadZoom::Week, planning::LoadGrouping::Label, {}};
  for (auto _ : state) benchmark::DoNotOptimize(planning::load_by_group(s, q));
}

BENCHMARK(utilization)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(heatmap)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(month)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(month_by_label)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(weeks_by_label)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(year_of_weeks)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(weeks_in_process)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
