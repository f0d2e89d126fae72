// The read views and the Plan recompute on a generated scenario of 10 000 tasks in 50 projects,
// 300 employees and about 30 000 assignments over 24 months, each figure next to a floor measured
// in the same run on the same database file.
//
//   gantt          GET /api/gantt/?scenario_id=1 (HTTP); floor: its rows by plain prepared
//                  statements, serialised as arrays of objects with nlohmann
//   utilization    GET /api/gantt/utilization?scenario_id=1 (HTTP); floor as above
//   heatmap        GET /api/utilization/heatmap?scenario_id=1 (HTTP), the heatmap's compact answer;
//                  floor: the Plan cells summed per person and month, the absences and the people
//                  by plain statements, serialised the same way
//   *_identity     the same answer uncompressed (Accept-Encoding: identity), to price gzip on a
//                  loopback connection
//   portfolio      GET /api/portfolio/ (HTTP); floor as above
//   recompute      recompute_project_assignment_pd of the 400-task project, its lane zeroed first
//                  (untimed) so every cell has to be written; floor: the project's tasks,
//                  assignments and lane rows read and one UPDATE per lane row, in one transaction
//   memory         the process peak RSS (VmHWM) over the read benchmarks, the process hosting the
//                  server, and the RSS of an idle server on an empty database before generating
//
// --tasks=N generates N tasks instead of 10 000 (e.g. --tasks=50000 with
// --benchmark_filter='utilization|heatmap|memory' for the utilization answer and the server's
// peak at 50 000 tasks).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/server_app.h"
#include "bench_server.h"
#include "process_memory.h"
#include "floor_rows.h"
#include "calendar/workweek.h"
#include "core/date.h"
#include "core/log.h"
#include "db/pool.h"
#include "db/session.h"
#include "large_plan.h"
#include "scheduling/effort.h"

namespace {


// Must match the scenario id written in the generator's SQL and in the request paths, or a floor
// would read other rows than its view.
constexpr std::int64_t kScenario = 1;
constexpr std::int64_t kBig = 1;

using bench::reset_peak;
using bench::status_kb;

// Set once by measure_idle, while the peak below is raised by http_get; the memory benchmark and
// the closing line of main report both. If a filter leaves out all the HTTP benchmarks, the peak
// stays 0.
double g_idle_rss_mb = 0.0;
double g_peak_rss_mb = 0.0;

int g_tasks = bench::kTasks;

void generate(db::Session& s) { bench::generate_large_plan(s, g_tasks); }

// Plain SQLite on the same file: the floor every figure is compared with.
class Floor {
 public:
  explicit Floor(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    // The timeout lets a floor wait up to 5 seconds for a lock held by one of the server's
    // connections instead of failing at once.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000", nullptr, nullptr,
                 nullptr);
  }
  ~Floor() {
    // Finalizing comes before closing, since SQLite keeps a connection open while it has live
    // statements.
    for (auto* st : statements_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db_));
    // The Floor keeps ownership of the handle it returns, so callers reset and rebind it but must
    // not finalize it.
    statements_.push_back(st);
    return st;
  }
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};


// Declaration order matters here: app and port are taken from the server, which has to be
// constructed before them. The pointer stays valid for as long as this object lives.
struct World {
  bench::BenchServer server{"quorvin-views-bench", [](db::Session& s) { generate(s); }};
  app::ServerApp* app = &server.app();
  int port = server.port();

  // Generating the scenario raises the high-water mark, so it is cleared once the data is in
  // place.
  World() { reset_peak(); }
  std::string file() const { return server.file(); }
};

// Created on first use, which has to come after measure_idle; otherwise the idle figure would
// include the generated scenario's server.
World& world() {
  static World w;
  return w;
}

// The RSS of the process with one idle server on an empty database, started before anything else.
void measure_idle() {
  // No generator is passed, so the database holds no scenario. The server is gone when the
  // function returns and does not count towards later readings.
  bench::BenchServer idle("quorvin-views-idle", nullptr);
  // The status value is in kB, so 51 200 would be reported as 50 MB.
  g_idle_rss_mb = static_cast<double>(status_kb("VmRSS")) / 1024.0;
}

void http_get(benchmark::State& state, const std::string& path, bool compressed = true) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  if (!compressed) c.set_default_headers({{"Accept-Encoding", "identity"}});
  c.set_read_timeout(120, 0);
  std::size_t bytes = 0;
  // The floors build their documents in this process too: the peak is taken per view.
  reset_peak();
  const long before_kb = status_kb("VmRSS");
  for (auto _ : state) {
    auto r = c.Get(path);
    if (!r || r->status != 200) {
      state.SkipWithError(("GET " + path + " answered " + (r ? std::to_string(r->status) : std::string("nothing"))).c_str());
      return;
    }
    bytes = r->body.size();
  }
  const double peak_mb = static_cast<double>(status_kb("VmHWM")) / 1024.0;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["rss_before_mb"] = static_cast<double>(before_kb) / 1024.0;
  state.counters["peak_rss_mb"] = peak_mb;
  g_peak_rss_mb = std::max(g_peak_rss_mb, peak_mb);
}

// Runs the statements (each bound to the scenario where it takes a parameter) into one document.
void floor_dump(benchmark::State& state, const std::vector<std::pair<const char*, const char*>>& parts) {
  auto& w = world();
  Floor f(w.file());
  std::vector<std::pair<const char*, sqlite3_stmt*>> statements;
  for (const auto& [key, sql] : parts) statements.emplace_back(key, f.prepare(sql));
  std::size_t bytes = 0;
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, st] : statements) doc[key] = bench::rows_json(st, kScenario);
    // Dumping is part of the measured work, and the length gives a size to hold against the view's
    // response.
    bytes = doc.dump().size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void gantt(benchmark::State& state) { http_get(state, "/api/gantt/?scenario_id=1"); }
void gantt_floor(benchmark::State& state) {
  // Tasks are joined to epics with a LEFT JOIN because the generated tasks are inserted without
  // one and an inner join would drop them. The costs are grouped per project and employee, so each
  // group has a single daily rate, and missing actuals count as 0.
  floor_dump(state,
             {{"tasks",
               "SELECT t.id, t.name, t.start_date, t.end_date, t.progress, p.name AS project, t.project_id, p.color, "
               "ep.name AS epic, t.epic_id, ep.color AS epic_color, ep.sort_order AS epic_sort_order, t.parent_id, "
               "t.task_type, t.dependencies, t.estimated_pd, t.sort_order, t.status, t.priority FROM tasks t JOIN "
               "projects p ON p.id = t.project_id LEFT JOIN epics ep ON ep.id = t.epic_id WHERE p.scenario_id = ? "
               "ORDER BY t.project_id, t.epic_id, t.sort_order, t.id"},
              {"assignments",
               "SELECT a.task_id, a.employee_id, e.name, a.allocation FROM assignments a JOIN employees e ON e.id = "
               "a.employee_id JOIN tasks t ON t.id = a.task_id JOIN projects p ON p.id = t.project_id WHERE "
               "p.scenario_id = ? ORDER BY a.id"},
              {"actuals",
               "SELECT ta.task_id, SUM(ta.pd) FROM task_actuals ta JOIN tasks t ON t.id = ta.task_id JOIN projects p "
               "ON p.id = t.project_id WHERE p.scenario_id = ? GROUP BY ta.task_id"},
              {"costs",
               "SELECT pa.project_id, SUM(pa.assignment_pd), SUM(COALESCE(pa.actual_pd, 0)), e.daily_rate FROM "
               "project_allocations pa JOIN employees e ON e.id = pa.employee_id JOIN projects p ON p.id = "
               "pa.project_id WHERE p.scenario_id = ? GROUP BY pa.project_id, pa.employee_id"},
              {"project_actuals",
               "SELECT pa.project_id, SUM(COALESCE(pa.actual_pd, 0)) FROM project_allocations pa JOIN projects p ON "
               "p.id = pa.project_id WHERE p.scenario_id = ? GROUP BY pa.project_id"},
              {"projects", "SELECT id, start_date, end_date, budget FROM projects WHERE scenario_id = ? ORDER BY id"}});
}

void utilization(benchmark::State& state) { http_get(state, "/api/gantt/utilization?scenario_id=1"); }
void utilization_floor(benchmark::State& state) {
  // The allocations statement ties the employee's scenario to the project's instead of taking a
  // second parameter, as the statements are bound to one scenario value. Ignored projects are left
  // out of the assignments and allocations but not of the tasks.
  floor_dump(state,
             {{"employees",
               "SELECT id, name, role, capacity, daily_rate, resource_manager_id FROM employees WHERE scenario_id = ? "
               "ORDER BY id"},
              {"assignments",
               "SELECT a.id, a.employee_id, a.task_id, a.allocation, a.plan_weight, t.name, t.task_type, t.start_date, "
               "t.end_date, t.estimated_pd, t.epic_id, ep.name AS epic_name, p.id AS project_id, p.name AS "
               "project_name, p.color FROM assignments a JOIN employees e ON e.id = a.employee_id JOIN tasks t ON t.id "
               "= a.task_id JOIN projects p ON p.id = t.project_id LEFT JOIN epics ep ON ep.id = t.epic_id WHERE "
               "p.ignored = 0 AND e.scenario_id = ? ORDER BY a.id"},
              {"tasks",
               "SELECT t.id, t.project_id, t.start_date, t.end_date, t.estimated_pd FROM tasks t JOIN projects p ON "
               "p.id = t.project_id WHERE p.scenario_id = ? ORDER BY t.id"},
              {"allocations",
               "SELECT pa.employee_id, pa.project_id, pa.year, pa.month, pa.week, pa.actual_pd, pa.issue_actual_pd, "
               "pa.preliminary_pd, pa.assignment_pd, p.name, p.color FROM project_allocations pa JOIN projects p ON "
               "p.id = pa.project_id JOIN employees e ON e.id = pa.employee_id WHERE p.ignored = 0 AND p.scenario_id = "
               "? AND e.scenario_id = p.scenario_id ORDER BY pa.year, pa.month, pa.week, pa.id"}});
}

void utilization_identity(benchmark::State& state) { http_get(state, "/api/gantt/utilization?scenario_id=1", false); }

void heatmap(benchmark::State& state) { http_get(state, "/api/utilization/heatmap?scenario_id=1"); }
void heatmap_identity(benchmark::State& state) { http_get(state, "/api/utilization/heatmap?scenario_id=1", false); }
void heatmap_floor(benchmark::State& state) {
  floor_dump(state,
             {{"people", "SELECT id, name, role, capacity FROM employees WHERE scenario_id = ? ORDER BY id"},
              {"plan",
               "SELECT pa.employee_id, pa.year, pa.month, SUM(pa.assignment_pd) AS pd FROM project_allocations pa JOIN "
               "projects p ON p.id = pa.project_id JOIN employees e ON e.id = pa.employee_id WHERE p.ignored = 0 AND "
               "pa.week = 0 AND p.scenario_id = ? AND e.scenario_id = p.scenario_id GROUP BY pa.employee_id, pa.year, "
               "pa.month"},
              {"absences",
               "SELECT a.employee_id, a.start_date, a.end_date FROM employee_absences a JOIN employees e ON e.id = "
               "a.employee_id WHERE e.scenario_id = ? ORDER BY a.employee_id, a.start_date"}});
}

void portfolio(benchmark::State& state) { http_get(state, "/api/portfolio/"); }
void portfolio_floor(benchmark::State& state) {
  // These statements take no parameter, because the portfolio spans scenarios; projects without a
  // scenario are filtered out. In the generated data there is just scenario 1.
  floor_dump(state,
             {{"scenarios", "SELECT id, name, color, description FROM scenarios ORDER BY id"},
              {"projects",
               "SELECT id, name, status, color, scenario_id FROM projects WHERE scenario_id IS NOT NULL ORDER BY id"},
              {"employees", "SELECT id, daily_rate, scenario_id FROM employees"},
              {"assignments",
               "SELECT p.scenario_id, a.employee_id, a.allocation, t.start_date, t.end_date FROM assignments a JOIN "
               "tasks t ON t.id = a.task_id JOIN projects p ON p.id = t.project_id WHERE p.scenario_id IS NOT NULL "
               "ORDER BY a.id"}});
}

// Only the lane rows are zeroed (untimed), so the recompute finds every cell off by its full value.
void recompute(benchmark::State& state) {
  auto& w = world();
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A session per iteration, opened with the clock stopped. Zeroing and recompute share it, so
    // the recompute sees the zeroed rows although they are not committed.
    db::Session s(w.app->pool());
    {
      db::UntrackedScope quiet(s);
      rows = s.exec("UPDATE project_allocations SET assignment_pd = 0 WHERE project_id = ?", kBig);
    }
    state.ResumeTiming();
    scheduling::effort::recompute_project_assignment_pd(s, kBig);
    state.PauseTiming();
    // Undoes both the zeroing and the recompute, so the next iteration starts from the generated
    // state and no commit is part of the figure.
    s.rollback();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void recompute_floor(benchmark::State& state) {
  auto& w = world();
  Floor f(w.file());
  auto tasks = f.prepare(
      "SELECT id, project_id, start_date, end_date, estimated_pd FROM tasks WHERE project_id = ? ORDER BY id");
  auto assignments = f.prepare(
      "SELECT a.task_id, a.employee_id, a.plan_weight FROM assignments a JOIN tasks t ON t.id = a.task_id WHERE "
      "t.project_id = ? ORDER BY a.id");
  auto lane = f.prepare(
      "SELECT id, employee_id, year, month, assignment_pd FROM project_allocations WHERE project_id = ? AND week = 0 "
      "AND employee_id IS NOT NULL ORDER BY id");
  // One row per execution, addressed by id, which is the least a recompute that changes each cell
  // separately has to do.
  auto update = f.prepare("UPDATE project_allocations SET assignment_pd = ? WHERE id = ?");
  auto zero = f.prepare("UPDATE project_allocations SET assignment_pd = 0 WHERE project_id = ?");
  std::int64_t rows = 0;
  std::int64_t sink = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The transaction is opened and the lane zeroed before the clock starts, mirroring the
    // preparation in recompute; the write lock is therefore already held when timing begins.
    f.exec("BEGIN IMMEDIATE");
    sqlite3_reset(zero);
    sqlite3_bind_int64(zero, 1, kBig);
    sqlite3_step(zero);
    state.ResumeTiming();
    // Both statements select an integer in column 1, the project id or the employee id. Summing it
    // gives the reads a result that is used.
    for (auto* st : {tasks, assignments}) {
      sqlite3_reset(st);
      sqlite3_bind_int64(st, 1, kBig);
      while (sqlite3_step(st) == SQLITE_ROW) sink += sqlite3_column_int64(st, 1);
    }
    // The rows are collected first and updated afterwards, so the table is not changed under a
    // SELECT that is still stepping through it.
    std::vector<std::pair<std::int64_t, double>> cells;
    sqlite3_reset(lane);
    sqlite3_bind_int64(lane, 1, kBig);
    while (sqlite3_step(lane) == SQLITE_ROW)
      cells.emplace_back(sqlite3_column_int64(lane, 0), sqlite3_column_double(lane, 4) + 1.25);
    // The lane was zeroed above, so a cell is written as 0 + 1.25 = 1.25, which differs from the
    // stored value and makes the update a real change.
    for (const auto& [id, pd] : cells) {
      sqlite3_reset(update);
      sqlite3_bind_double(update, 1, pd);
      sqlite3_bind_int64(update, 2, id);
      sqlite3_step(update);
    }
    rows = static_cast<std::int64_t>(cells.size());
    state.PauseTiming();
    // Puts back the generated lane rows, so iterations do not build on each other and the next
    // benchmark finds the same data.
    f.exec("ROLLBACK");
    state.ResumeTiming();
  }
  // Keeps the compiler from dropping the sum and the column reads behind it.
  benchmark::DoNotOptimize(sink);
  state.counters["rows"] = static_cast<double>(rows);
}

// Reported last: the peak over the read benchmarks, against the idle figure taken before generating.
void memory(benchmark::State& state) {
  // The loop has nothing to measure; it is there because a benchmark has to run its state loop,
  // and the result is in the two counters.
  for (auto _ : state) benchmark::DoNotOptimize(g_peak_rss_mb);
  state.counters["peak_rss_mb"] = g_peak_rss_mb;
  state.counters["idle_rss_mb"] = g_idle_rss_mb;
}

BENCHMARK(gantt)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(gantt_floor)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(utilization)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(utilization_floor)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(utilization_identity)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(heatmap)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(heatmap_identity)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(heatmap_floor)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(portfolio)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(portfolio_floor)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(recompute)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(recompute_floor)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(memory)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--tasks=", 0) == 0)
      g_tasks = std::max(bench::kBigProject + bench::kProjects, std::stoi(arg.substr(8)));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  measure_idle();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("idle server RSS (empty database): %.1f MB; peak RSS over the reads: %.1f MB\n", g_idle_rss_mb,
              g_peak_rss_mb);
  return 0;
}
