// The dispatcher's own cost per call: argument checks, coercion, the savepoint and the envelope
// around a tool that does nothing, beside a floor that calls the same tool function directly in
// the same open write transaction. Goal: at most 1.5 × the floor plus 50 µs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "model/tables.h"
#include "tools/dispatcher.h"

namespace {

struct Fixture {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv_tools_bench";
  std::shared_ptr<db::Pool> pool;
  tools::Registry registry;
  Json args = Json{{"project_id", "12"}, {"task_type", "task"}, {"overdue", false}, {"verbose", true},
                   {"limit", 50}, {"offset", "0"}};
  Fixture() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    model::register_core_tables();
    pool = db::Pool::open("sqlite:///" + (dir / "bench.db").string());
    db::run_migrations(*pool);
    registry.add("list_tasks", [](db::Session&, std::int64_t, const Json& a) -> tools::ToolResult {
      return Json{{"items", Json::array()}, {"limit", a["limit"]}};
    });
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ToolFunctionDirect(benchmark::State& state) {
  auto& f = fixture();
  db::Session s(*f.pool, db::Access::Write);
  const tools::ToolFn& fn = *f.registry.find("list_tasks");
  for (auto _ : state) {
    tools::ToolResult r = fn(s, 1, f.args);
    benchmark::DoNotOptimize(r.data);
  }
}
BENCHMARK(BM_ToolFunctionDirect);

void BM_ExecuteToolNoOp(benchmark::State& state) {
  auto& f = fixture();
  db::Session s(*f.pool, db::Access::Write);
  s.begin_write();
  for (auto _ : state) {
    Json env = tools::execute_tool(f.registry, "list_tasks", f.args, s, 1);
    benchmark::DoNotOptimize(env);
  }
  s.rollback();
}
BENCHMARK(BM_ExecuteToolNoOp);

void BM_ExecuteToolWithTimeoutNoOp(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    Json env = tools::execute_tool_with_timeout(f.registry, *f.pool, "list_tasks", f.args, 1);
    benchmark::DoNotOptimize(env);
  }
}
BENCHMARK(BM_ExecuteToolWithTimeoutNoOp);

}  // namespace

BENCHMARK_MAIN();
