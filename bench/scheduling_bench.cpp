// The scheduling engine on a generated scenario of 10 000 tasks in 50 projects, each figure next
// to a floor measured in the same run: the same rows written by plain prepared UPDATE statements
// in one transaction, on the same database file.
//
//   put_chain_head        PUT /api/tasks/{id} moving the head of a 1 000-task chain (HTTP, commit
//                         included); the cross-project links make it move several thousand tasks
//   put_chain_head_quiet  the same with the undo and audit recorders switched off
//   project_shift         POST /api/projects/{pid}/shift of the 400-task project and its successors
//   whole_pass            apply_for_all_tasks over the scenario (every chained task has to move)
//
//   *_contract_floor      the same rows with the audit row per row and the undo entry every write
//                         has to leave (bench/contract_floor.h)
//
// A floor updates exactly the rows its figure moved (found by comparing every task's dates before
// and after one untimed run), so a cascade that reaches further than the chain is priced fairly.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/server_app.h"
#include "bench_server.h"
#include "contract_floor.h"
#include "calendar/workweek.h"
#include "core/date.h"
#include "core/log.h"
#include "db/pool.h"
#include "db/change.h"
#include "db/session.h"
#include "history/audit.h"
#include "history/undo.h"
#include "scheduling/dependencies.h"

namespace {

namespace ww = calendar::workweek;

constexpr int kProjects = 50;
constexpr int kTasks = 10000;
constexpr int kBigProject = 400;  // project 1; the others share the rest
constexpr int kChain = 1000;      // the long chain: head plus 1 000 successors

struct Generated {
  std::int64_t scenario = 1;
  std::int64_t big_project = 1;
  std::int64_t chain_head = 0;
  std::vector<std::int64_t> chain;  // the successors, in chain order
  std::vector<std::int64_t> big_project_tasks;
};

// Tasks are dated tight: each successor starts on the next workday after its predecessor ends,
// so moving a head forward moves everything behind it.
Generated generate(db::Session& s) {
  Generated g;
  db::UntrackedScope quiet(s);
  s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench')");
  for (int p = 1; p <= kProjects; ++p)
    s.exec("INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES (?, ?, 1, '2026-01-05', '2030-12-31')",
           p, "Project " + std::to_string(p));
  auto ins = s.prepare(
      "INSERT INTO tasks (id, project_id, name, start_date, end_date, dependencies) VALUES (?, ?, ?, ?, ?, ?)");
  std::mt19937 rng(7);
  std::int64_t id = 0;
  std::map<std::int64_t, core::Date> end_of;
  auto add = [&](int project, core::Date start, int workdays, const std::string& deps) {
    ++id;
    core::Date st = ww::roll_to_workday(start);
    core::Date en = ww::advance_workdays(st, workdays);
    ins.reset();
    ins.bind(1, id).bind(2, project).bind(3, "Task " + std::to_string(id)).bind(4, st.iso()).bind(5, en.iso());
    ins.bind(6, deps);
    ins.run();
    end_of[id] = en;
    return id;
  };
  core::Date base = *core::Date::parse("2026-01-05");
  // Project 1: 400 tasks in chains of 20.
  for (int i = 0; i < kBigProject; ++i) {
    bool head = i % 20 == 0;
    std::int64_t prev = id;
    core::Date start = head ? base : ww::next_workday(end_of[prev]);
    g.big_project_tasks.push_back(add(1, start, 2, head ? "" : std::to_string(prev)));
  }
  // The long chain runs through projects 2 to 6 (cross-project links every 200 tasks).
  g.chain_head = add(2, base, 1, "");
  for (int i = 0; i < kChain; ++i) {
    std::int64_t prev = id;
    g.chain.push_back(add(2 + i / 200, ww::next_workday(end_of[prev]), 1, std::to_string(prev)));
  }
  // The rest: chains of 10 per project; each chain head depends on a task of another project.
  int remaining = kTasks - static_cast<int>(id);
  int per_project = remaining / (kProjects - 1) + 1;
  for (int n = 0; n < remaining; ++n) {
    int project = 2 + n / per_project;
    bool head = n % 10 == 0;
    std::int64_t prev = id;
    if (head) {
      std::int64_t other = 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(id));
      add(project, ww::next_workday(end_of[other]), 3, std::to_string(other));
    } else {
      add(project, ww::next_workday(end_of[prev]), 3, std::to_string(prev));
    }
  }
  s.commit();
  return g;
}

// Plain SQLite on the same file: the floor every figure is compared with.
class Floor {
 public:
  explicit Floor(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000", nullptr, nullptr,
                 nullptr);
    sqlite3_prepare_v2(db_, "UPDATE tasks SET start_date = ?, end_date = ? WHERE id = ?", -1, &update_, nullptr);
  }
  ~Floor() {
    sqlite3_finalize(update_);
    sqlite3_close(db_);
  }
  // Writes each row's dates one day later, then one day earlier on the next call, and commits.
  void write(const std::vector<std::int64_t>& ids, bool commit = true) {
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    std::string a = flip_ ? "2027-01-04" : "2027-01-05";
    flip_ = !flip_;
    for (std::int64_t id : ids) {
      sqlite3_bind_text(update_, 1, a.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(update_, 2, a.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(update_, 3, id);
      sqlite3_step(update_);
      sqlite3_reset(update_);
    }
    sqlite3_exec(db_, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  bool flip_ = false;
};

struct World {
  Generated g;
  bench::BenchServer server{"quorvin-bench", [this](db::Session& s) { g = generate(s); }};
  app::ServerApp* app = &server.app();
  int port = server.port();

  std::string file() const { return server.file(); }
  std::string head_dates() {
    db::Session s(app->pool());
    auto r = s.query_one("SELECT start_date, end_date FROM tasks WHERE id = ?", g.chain_head);
    return r->get<std::string>(0);
  }
};

// CPU time of the whole process (the server runs in it), which a busy machine disturbs far less
// than wall time; reported per iteration as the counter cpu_ms.
double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct CpuMeter {
  double total = 0;
  double since = 0;
  void start() { since = process_cpu_ms(); }
  void stop() { total += process_cpu_ms() - since; }
  void report(benchmark::State& state) const {
    state.counters["cpu_ms"] = state.iterations() ? total / static_cast<double>(state.iterations()) : 0.0;
  }
};

using Dates = std::map<std::int64_t, std::string>;

Dates all_dates(World& w) {
  Dates out;
  db::Session s(w.app->pool());
  for (const auto& r : s.query("SELECT id, start_date || '/' || end_date FROM tasks"))
    out[r.get<std::int64_t>(0)] = r.get<std::string>(1);
  return out;
}

std::vector<std::int64_t> changed(const Dates& before, const Dates& after) {
  std::vector<std::int64_t> out;
  for (const auto& [id, d] : after)
    if (auto it = before.find(id); it == before.end() || it->second != d) out.push_back(id);
  return out;
}

World& world() {
  static World w;
  return w;
}

std::vector<std::int64_t> g_put_moved;

bool put_head(World& w, httplib::Client& c, benchmark::State* state, CpuMeter* meter = nullptr) {
  // One workday later each time: every successor has to move too.
  core::Date start = ww::next_workday(*core::Date::parse(w.head_dates()));
  std::string body = R"({"start_date": ")" + start.iso() + R"(", "end_date": ")" + start.iso() + R"("})";
  if (state) state->ResumeTiming();
  if (meter) meter->start();
  auto r = c.Put("/api/tasks/" + std::to_string(w.g.chain_head), body, "application/json");
  if (meter) meter->stop();
  if (state) state->PauseTiming();
  if (r && r->status == 200) return true;
  std::string why = "PUT /api/tasks answered " + (r ? std::to_string(r->status) + " " + r->body : "nothing");
  if (state) state->SkipWithError(why.c_str());
  return false;
}

void put_chain_head_run(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(120, 0);
  if (g_put_moved.empty()) {
    Dates before = all_dates(w);
    if (!put_head(w, c, nullptr)) return state.SkipWithError("PUT /api/tasks failed");
    g_put_moved = changed(before, all_dates(w));
  }
  CpuMeter meter;
  for (auto _ : state) {
    state.PauseTiming();
    if (!put_head(w, c, &state, &meter)) return;
    state.ResumeTiming();
  }
  meter.report(state);
  state.counters["rows"] = static_cast<double>(g_put_moved.size());
}

void put_chain_head(benchmark::State& state) { put_chain_head_run(state); }

// Recorders off: what the scheduling path costs by itself, to price the undo and audit capture.
void put_chain_head_quiet(benchmark::State& state) {
  db::clear_recorders();
  put_chain_head_run(state);
  history::register_audit_recorder();
  history::register_undo_recorder();
}

void put_chain_head_floor(benchmark::State& state) {
  auto& w = world();
  Floor f(w.file());
  CpuMeter meter;
  for (auto _ : state) {
    meter.start();
    f.write(g_put_moved);
    meter.stop();
  }
  meter.report(state);
  state.counters["rows"] = static_cast<double>(g_put_moved.size());
}

void put_chain_head_contract_floor(benchmark::State& state) {
  auto& w = world();
  bench::ContractFloor f(w.file());
  CpuMeter meter;
  for (auto _ : state) {
    meter.start();
    f.write(g_put_moved);
    meter.stop();
  }
  meter.report(state);
  state.counters["rows"] = static_cast<double>(g_put_moved.size());
}

std::vector<std::int64_t> g_shift_moved;

bool shift(World& w, httplib::Client& c, int days) {
  auto r = c.Post("/api/projects/" + std::to_string(w.g.big_project) + "/shift", R"({"days": )" + std::to_string(days) + "}",
                  "application/json");
  return r && r->status == 200;
}

void project_shift(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(120, 0);
  if (g_shift_moved.empty()) {
    // The first shift also settles the successors outside the project; the set is taken from the
    // second forward step, which is what every timed step repeats.
    if (!shift(w, c, 7) || !shift(w, c, -7)) return state.SkipWithError("project shift failed");
    Dates before = all_dates(w);
    if (!shift(w, c, 7)) return state.SkipWithError("project shift failed");
    g_shift_moved = changed(before, all_dates(w));
  }
  // Back by a week (untimed), forward by a week (timed).
  CpuMeter meter;
  for (auto _ : state) {
    state.PauseTiming();
    if (!shift(w, c, -7)) return state.SkipWithError("project shift failed");
    state.ResumeTiming();
    meter.start();
    bool ok = shift(w, c, 7);
    meter.stop();
    if (!ok) return state.SkipWithError("project shift failed");
  }
  meter.report(state);
  state.counters["rows"] = static_cast<double>(g_shift_moved.size());
}

void project_shift_floor(benchmark::State& state) {
  auto& w = world();
  Floor f(w.file());
  CpuMeter meter;
  for (auto _ : state) {
    meter.start();
    f.write(g_shift_moved);
    meter.stop();
  }
  meter.report(state);
  state.counters["rows"] = static_cast<double>(g_shift_moved.size());
}

void project_shift_contract_floor(benchmark::State& state) {
  auto& w = world();
  bench::ContractFloor f(w.file());
  CpuMeter meter;
  for (auto _ : state) {
    meter.start();
    f.write(g_shift_moved);
    meter.stop();
  }
  meter.report(state);
  state.counters["rows"] = static_cast<double>(g_shift_moved.size());
}

// Every task of the scenario is pulled back to the same day first (untimed), so the pass has to
// move every task that has a predecessor; the work is rolled back afterwards.
std::vector<std::int64_t> g_pass_moved;

void whole_pass(benchmark::State& state) {
  auto& w = world();
  std::int64_t moved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    db::Session s(w.app->pool());
    {
      db::UntrackedScope quiet(s);
      s.exec("UPDATE tasks SET start_date = '2026-01-05', end_date = '2026-01-06'");
    }
    state.ResumeTiming();
    moved = scheduling::apply_for_all_tasks(s, w.g.scenario);
    state.PauseTiming();
    if (g_pass_moved.empty())
      for (const auto& r : s.query("SELECT id FROM tasks WHERE start_date != '2026-01-05' ORDER BY id"))
        g_pass_moved.push_back(r.get<std::int64_t>(0));
    s.rollback();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(moved);
}

void whole_pass_floor(benchmark::State& state) {
  auto& w = world();
  Floor f(w.file());
  for (auto _ : state) f.write(g_pass_moved, false);
  state.counters["rows"] = static_cast<double>(g_pass_moved.size());
}

// QV_BENCH_ITERATIONS lowers the counts for a run under a profiler.
int iterations(int n) {
  const char* e = std::getenv("QV_BENCH_ITERATIONS");
  return e ? std::max(1, std::atoi(e)) : n;
}

BENCHMARK(put_chain_head)->Unit(benchmark::kMillisecond)->Iterations(iterations(15));
BENCHMARK(put_chain_head_quiet)->Unit(benchmark::kMillisecond)->Iterations(iterations(15));
BENCHMARK(put_chain_head_floor)->Unit(benchmark::kMillisecond)->Iterations(iterations(15));
BENCHMARK(put_chain_head_contract_floor)->Unit(benchmark::kMillisecond)->Iterations(iterations(15));
BENCHMARK(project_shift)->Unit(benchmark::kMillisecond)->Iterations(iterations(20));
BENCHMARK(project_shift_floor)->Unit(benchmark::kMillisecond)->Iterations(iterations(20));
BENCHMARK(project_shift_contract_floor)->Unit(benchmark::kMillisecond)->Iterations(iterations(20));
BENCHMARK(whole_pass)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
BENCHMARK(whole_pass_floor)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

}  // namespace

int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
