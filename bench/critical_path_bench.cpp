// Critical path and slack on a generated scenario of 10 000 tasks in 50 projects, each task
// depending on up to three earlier ones (a tenth of them in another project) and starting after them.
//
//   route      GET /api/gantt/critical-path?scenario_id=1 (HTTP): load, compute, serialise
//   compute    scheduling::critical_path on the same tasks in memory
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_server.h"
#include "calendar/workweek.h"
#include "core/date.h"
#include "core/log.h"
#include "db/session.h"
#include "scheduling/critical_path.h"

namespace {

namespace ww = calendar::workweek;

constexpr int kProjects = 50;
constexpr int kTasks = 10000;

// The generator is seeded with a constant, so fill() and compute() get the same 10 000 tasks
// although each calls this on its own. A task only ever depends on a smaller index, which keeps
// the graph free of cycles.
std::vector<scheduling::PathTask> make_tasks() {
  std::mt19937 rng(7);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const core::Date base = *core::Date::parse("2026-01-05");
  const int per_project = kTasks / kProjects;
  std::vector<scheduling::PathTask> tasks;
  tasks.reserve(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    // With 200 tasks per project, indexes 0 to 199 fall in project 1 and index 200 opens project
    // 2, whose first_of_project is 200.
    const int project = 1 + i / per_project;
    scheduling::PathTask t;
    t.id = i + 1;
    t.project_id = project;
    core::Date start = ww::roll_to_workday(base + uniform(0, 60));
    const int first_of_project = (project - 1) * per_project;
    // The first task of a project gets no dependencies. The test also keeps the range
    // first_of_project to i - 1 from being empty.
    for (int k = uniform(0, 3); k > 0 && i > first_of_project; --k) {
      const bool across = uniform(0, 9) == 0 && first_of_project > 0;
      const int pred = across ? uniform(0, first_of_project - 1) : uniform(first_of_project, i - 1);
      // pred is an index into tasks, while deps holds ids, which are one higher.
      t.deps.push_back(pred + 1);
      start = std::max(start, ww::next_workday(tasks[static_cast<std::size_t>(pred)].end) + uniform(0, 3));
    }
    // The offset added after a predecessor's end can leave a working day, so the start is rolled
    // again before the end is counted from it.
    t.start = ww::roll_to_workday(start);
    t.end = ww::advance_workdays(t.start, uniform(1, 20));
    tasks.push_back(std::move(t));
  }
  return tasks;
}

// Ids are written explicitly because the dependencies text names tasks by id, and the route asks
// for scenario 1.
void fill(db::Session& s) {
  db::UntrackedScope quiet(s);
  s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench')");
  for (int p = 1; p <= kProjects; ++p) s.exec("INSERT INTO projects (id, name, scenario_id) VALUES (?, ?, 1)", p, "Project " + std::to_string(p));
  auto ins = s.prepare("INSERT INTO tasks (id, project_id, name, start_date, end_date, dependencies) VALUES (?, ?, ?, ?, ?, ?)");
  for (const auto& t : make_tasks()) {
    std::string deps;
    // Ids are joined by commas, so 3 and 7 become "3,7"; a task without dependencies stores an
    // empty text.
    for (auto d : t.deps) deps += (deps.empty() ? "" : ",") + std::to_string(d);
    ins.reset();
    ins.bind(1, t.id).bind(2, t.project_id).bind(3, "Task " + std::to_string(t.id)).bind(4, t.start.iso()).bind(5, t.end.iso());
    ins.bind(6, deps);
    ins.run();
  }
  s.commit();
}

bench::BenchServer& server() {
  // Built on the first call and kept for the process. route() calls it ahead of its loop, so
  // filling the database is not timed.
  static bench::BenchServer srv("quorvin-critical-bench", fill);
  return srv;
}

void route(benchmark::State& state) {
  httplib::Client c("127.0.0.1", server().port());
  c.set_read_timeout(60, 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = c.Get("/api/gantt/critical-path?scenario_id=1");
    // A failed connection gives an empty result, so that is tested before the status is read.
    if (!r || r->status != 200) {
      state.SkipWithError("the critical path route did not answer 200");
      return;
    }
    bytes = r->body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void compute(benchmark::State& state) {
  const auto tasks = make_tasks();
  std::size_t critical = 0;
  for (auto _ : state) {
    auto r = scheduling::critical_path(tasks);
    // The count runs inside the timed loop, a single pass over the result on top of the
    // computation.
    critical = static_cast<std::size_t>(std::count_if(r.tasks.begin(), r.tasks.end(), [](const auto& t) { return t.critical; }));
    benchmark::DoNotOptimize(r);
  }
  state.counters["critical_tasks"] = static_cast<double>(critical);
}

BENCHMARK(route)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(compute)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
