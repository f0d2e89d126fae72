// create_tasks_bulk of 200 tasks beside 200 creates through the task service (what the REST
// route runs per request), both in one transaction on the 10 000-task scenario of large_plan.h;
// goal: the tool at most 1.5 × the service loop. Each iteration rolls back, so every one starts
// from the same plan.
//
//   ServiceCreates   200 × planning::create_task in one session
//   BulkTool         one create_tasks_bulk call of 200 items through execute_tool
//   BulkToolPhrased  the same with the dates written as "today ± N days" phrases
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/composition.h"
#include "core/date.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "large_plan.h"
#include "planning/tasks.h"
#include "tools/crud_tools.h"
#include "tools/dispatcher.h"

namespace {

constexpr int kItems = 200;
constexpr std::int64_t kProject = 2;

struct World {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv_bulk_create_bench";
  std::shared_ptr<db::Pool> pool;
  tools::Registry registry;
  World() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    app::register_schema();
    pool = db::Pool::open("sqlite:///" + (dir / "bench.db").string());
    db::run_migrations(*pool);
    db::Session s(*pool, db::Access::Write);
    bench::generate_large_plan(s);
    tools::register_crud_tools(registry);
  }
};

World& world() {
  static World w;
  return w;
}

core::Date start_of(int i) { return *core::Date::parse("2026-03-02") + (i % 60); }
core::Date end_of(int i) { return start_of(i) + 3 + (i % 10); }

void ServiceCreates(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Write);
    for (int i = 0; i < kItems; ++i) {
      planning::TaskCreate in;
      in.project_id = kProject;
      in.name = "Bulk " + std::to_string(i);
      in.start_date = start_of(i);
      in.end_date = end_of(i);
      in.estimated_pd = 4;
      benchmark::DoNotOptimize(planning::create_task(s, in));
    }
  }
}

void run_bulk(benchmark::State& state, bool phrased) {
  auto& w = world();
  const core::Date today = core::Date::today();
  Json tasks = Json::array();
  for (int i = 0; i < kItems; ++i) {
    Json t{{"name", "Bulk " + std::to_string(i)}, {"estimated_pd", 4}};
    if (phrased) {
      auto phrase = [&](core::Date d) {
        const long long n = d - today;
        return n >= 0 ? "today + " + std::to_string(n) + " days" : "today - " + std::to_string(-n) + " days";
      };
      t["start_date"] = phrase(start_of(i));
      t["end_date"] = phrase(end_of(i));
    } else {
      t["start_date"] = start_of(i).iso();
      t["end_date"] = end_of(i).iso();
    }
    tasks.push_back(std::move(t));
  }
  const Json args{{"project_id", kProject}, {"tasks", std::move(tasks)}};
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Write);
    Json out = tools::execute_tool(w.registry, "create_tasks_bulk", args, s, 1);
    if (!out.value("success", false) || out["data"]["created"].size() != kItems) {
      state.SkipWithError(out.dump().substr(0, 400).c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

void BulkTool(benchmark::State& state) { run_bulk(state, false); }
void BulkToolPhrased(benchmark::State& state) { run_bulk(state, true); }

BENCHMARK(ServiceCreates)->Unit(benchmark::kMillisecond);
BENCHMARK(BulkTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BulkToolPhrased)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
