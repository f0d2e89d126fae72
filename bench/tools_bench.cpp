// The tool layer's costs:
//   ExecuteToolNoOp beside ToolFunctionDirect: the dispatcher's own cost per call (argument checks,
//     coercion, the savepoint, the envelope) around a tool that does nothing; goal at most 1.5 × the
//     floor plus 50 µs. ExecuteToolWithTimeoutNoOp adds the worker hop and a session of its own.
//   CascadePreviewChain beside DragChainHead: the dry run of moving the head of a 1 000-task chain
//     (the real scheduling code, rolled back) beside the same drag through the task service, also
//     rolled back so every iteration starts from the same plan; goal at most 1.3 ×.
//   FuzzyResolveTasks: resolving a name that only the third stage finds among 10 000 tasks; goal < 5 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "model/tables.h"
#include "db/unit_of_work.h"
#include "planning/tasks.h"
#include "tools/dispatcher.h"
#include "tools/previews.h"
#include "tools/resolve.h"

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
    registry.add("update_task", [](db::Session& s, std::int64_t, const Json& a) -> tools::ToolResult {
      return drag(s, a["task_id"].get<std::int64_t>());
    });
    build_plan();
  }

  static constexpr int kChain = 1000;
  static constexpr int kTasks = 10000;
  std::int64_t head = 0;

  // Scenario 1: project 1 holds a chain of 1 000 one-day tasks, each starting the day after its
  // predecessor ends; project 2 holds 9 000 more tasks with varied names.
  void build_plan() {
    db::Session s(*pool, db::Access::Write);
    db::UntrackedScope raw(s);
    s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench')");
    s.exec("INSERT INTO projects (id, name, scenario_id) VALUES (1, 'Chain', 1), (2, 'Bulk', 1)");
    core::Date day = *core::Date::parse("2026-01-05");
    std::int64_t prev = 0;
    for (int i = 0; i <= kChain; ++i) {
      s.exec("INSERT INTO tasks (project_id, name, start_date, end_date, dependencies) VALUES (1, ?, ?, ?, ?)",
             "Step " + std::to_string(i), day.iso(), day.iso(), prev ? std::to_string(prev) : std::string());
      prev = s.last_insert_id();
      if (i == 0) head = prev;
      day = day.add_days(1);
    }
    for (int i = kChain + 1; i < kTasks; ++i)
      s.exec("INSERT INTO tasks (project_id, name, start_date, end_date) VALUES (2, ?, '2026-03-02', '2026-03-06')",
             "Rollout wave " + std::to_string(i % 97) + " / region " + std::to_string(i));
    s.exec("INSERT INTO tasks (project_id, name, start_date, end_date) VALUES (2, 'Platform Rework (phase 2)', '2026-03-02', '2026-03-06')");
    s.commit();
  }

  // Moves the chain head by a week through the task service, as the move tool does.
  static tools::ToolResult drag(db::Session& s, std::int64_t id) {
    planning::TaskChanges c;
    c.start_date = std::optional<core::Date>(*core::Date::parse("2026-01-12"));
    c.end_date = std::optional<core::Date>(*core::Date::parse("2026-01-12"));
    planning::TaskWrite w = planning::update_task(s, id, c);
    Json shifts = Json::array();
    for (const auto& d : w.dependency_shifts)
      shifts.push_back({{"task_id", d.task_id}, {"task_name", d.task_name}, {"message", d.message},
                        {"new_start", d.new_start.iso()}});
    return {Json{{"id", w.task.id}}, Json::object(), Json::array(), std::move(shifts)};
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

void BM_DragChainHead(benchmark::State& state) {
  auto& f = fixture();
  std::size_t moved = 0;
  for (auto _ : state) {
    moved = db::run(*f.pool, {.session = db::SessionKind::Write, .ending = db::Ending::Preview},
                    [&](db::Session& s) { return Fixture::drag(s, f.head).dependency_shifts.size(); });
  }
  state.counters["moved"] = static_cast<double>(moved);
}
BENCHMARK(BM_DragChainHead)->Unit(benchmark::kMillisecond);

void BM_CascadePreviewChain(benchmark::State& state) {
  auto& f = fixture();
  std::size_t shown = 0;
  for (auto _ : state) {
    db::Session s(*f.pool, db::Access::Write);
    Json p = tools::preview_cascade_call(f.registry, "update_task", Json{{"task_id", f.head}}, s, 1);
    shown = p["dep_shifts"].size();
    s.rollback();
  }
  state.counters["moved"] = static_cast<double>(shown);
}
BENCHMARK(BM_CascadePreviewChain)->Unit(benchmark::kMillisecond);

void BM_FuzzyResolveTasks(benchmark::State& state) {
  auto& f = fixture();
  db::Session s(*f.pool, db::Access::Read);
  for (auto _ : state) {
    auto m = tools::resolve(s, tools::Kind::Task, 1, std::nullopt, std::string("(Platform Rework"));
    if (!m) state.SkipWithError("not found");
  }
}
BENCHMARK(BM_FuzzyResolveTasks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
