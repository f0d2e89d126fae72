// The cost of a scheduling write that moves nothing but its own task, at 1 000, 10 000 and 50 000
// tasks: it should follow what the edit changes, not the size of the scenario. Each figure sits
// next to its contract floor measured in the same run on the same file.
//
//   quiet_edit        PUT /api/tasks/{id} on the last task of a chain (no successors), its end
//                     date one workday later and back on alternate calls (HTTP, commit included)
//   quiet_edit_floor  the same row's dates, its audit row and an undo entry by plain SQL
//
// Scenario: projects of 200 tasks, each project chains of 10 tasks, every task one workday after
// its predecessor.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "bench_server.h"
#include "calendar/workweek.h"
#include "contract_floor.h"
#include "core/date.h"
#include "core/log.h"
#include "db/session.h"

namespace {

namespace ww = calendar::workweek;

constexpr int kPerProject = 200;
constexpr int kChain = 10;

struct World {
  explicit World(int tasks)
      : server("quorvin-scale-" + std::to_string(tasks), [tasks](db::Session& s) { generate(s, tasks); }) {
    db::Session s(server.app().pool());
    auto r = s.query_one("SELECT end_date FROM tasks WHERE id = ?", kChain);
    end = *core::Date::parse(r->get<std::string>(0));
  }
  static void generate(db::Session& s, int tasks) {
    db::UntrackedScope quiet(s);
    s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench')");
    const int projects = tasks / kPerProject;
    for (int p = 1; p <= projects; ++p)
      s.exec("INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES (?, ?, 1, '2026-01-05', "
             "'2030-12-31')",
             p, "Project " + std::to_string(p));
    auto ins = s.prepare(
        "INSERT INTO tasks (id, project_id, name, start_date, end_date, dependencies) VALUES (?, ?, ?, ?, ?, ?)");
    const core::Date base = *core::Date::parse("2026-01-05");
    core::Date next = base;
    for (std::int64_t id = 1; id <= tasks; ++id) {
      const bool head = (id - 1) % kChain == 0;
      if (head) next = base;
      core::Date st = ww::roll_to_workday(next);
      core::Date en = ww::advance_workdays(st, 2);
      ins.reset();
      ins.bind(1, id).bind(2, 1 + (id - 1) / kPerProject).bind(3, "Task " + std::to_string(id));
      ins.bind(4, st.iso()).bind(5, en.iso()).bind(6, head ? std::string() : std::to_string(id - 1));
      ins.run();
      next = ww::next_workday(en);
    }
    s.commit();
  }
  bench::BenchServer server;
  core::Date end;
  bool later = false;
};

World& world(int tasks) {
  // One server at a time: the next size replaces the last.
  static std::unique_ptr<World> current;
  static int size = 0;
  if (!current || size != tasks) {
    current.reset();
    current = std::make_unique<World>(tasks);
    size = tasks;
  }
  return *current;
}

void quiet_edit(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  httplib::Client c("127.0.0.1", w.server.port());
  c.set_read_timeout(60, 0);
  for (auto _ : state) {
    w.later = !w.later;
    core::Date end = w.later ? ww::next_workday(w.end) : w.end;
    auto r = c.Put("/api/tasks/" + std::to_string(kChain), R"({"end_date": ")" + end.iso() + R"("})",
                   "application/json");
    if (!r || r->status != 200) return state.SkipWithError("PUT /api/tasks failed");
  }
}

void quiet_edit_floor(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  bench::ContractFloor f(w.server.file());
  const std::vector<std::int64_t> row{kChain};
  for (auto _ : state) f.write(row);
}

BENCHMARK(quiet_edit)->Unit(benchmark::kMillisecond)->Arg(1000)->Iterations(200);
BENCHMARK(quiet_edit_floor)->Unit(benchmark::kMillisecond)->Arg(1000)->Iterations(200);
BENCHMARK(quiet_edit)->Unit(benchmark::kMillisecond)->Arg(10000)->Iterations(100);
BENCHMARK(quiet_edit_floor)->Unit(benchmark::kMillisecond)->Arg(10000)->Iterations(100);
BENCHMARK(quiet_edit)->Unit(benchmark::kMillisecond)->Arg(50000)->Iterations(50);
BENCHMARK(quiet_edit_floor)->Unit(benchmark::kMillisecond)->Arg(50000)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
