// `quorvin-server repair-deps` as a whole process on a scenario of 10 000 tasks in chains of 10,
// every task pulled back to the same days so each one with a predecessor has to move, next to a
// whole-process floor measured in the same run on copies of the same file.
//
//   repair_deps        the command from exec to exit, on a fresh copy of the file each time
//                      (the copy is not timed)
//   repair_deps_floor  a plain-SQL process linked with SQLite only (repair_deps_floor.cpp): opens
//                      the file, reads every task's dates and dependency list, writes the moved
//                      rows' new dates (the command records no audit rows or undo entry), commits
//                      and exits
//
// QV_REPAIR_SERVER=/path/to/quorvin-server measures another build of the command.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "calendar/workweek.h"
#include "core/date.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "app/composition.h"

namespace {

namespace fs = std::filesystem;
namespace ww = calendar::workweek;

constexpr int kTasks = 10000;
constexpr int kChain = 10;

fs::path dir() { return fs::temp_directory_path() / ("qv-repair-bench-" + std::to_string(::getpid())); }
fs::path pristine() { return dir() / "pristine.db"; }
fs::path work() { return dir() / "work.db"; }
fs::path moves() { return dir() / "moves.txt"; }

void copy_fresh() {
  for (const char* ext : {"", "-wal", "-shm"}) fs::remove(work().string() + ext);
  fs::copy_file(pristine(), work());
}

int run(const std::vector<std::string>& argv, const std::string& url) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QUORVIN_DATABASE_URL", url.c_str(), 1);
    ::setenv("QUORVIN_LOG_LEVEL", "WARNING", 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// QV_REPAIR_SERVER picks another build of the server (to compare two in one run).
std::string server() {
  const char* e = std::getenv("QV_REPAIR_SERVER");
  return e ? e : QV_SERVER_PATH;
}


// The file: the schema by the product's own start-up, the rows by plain SQL; then the moves one
// repair makes, read back from a copy, for the floor.
void prepare() {
  fs::create_directories(dir());
  {
    app::register_schema();
    auto pool = db::Pool::open("sqlite:///" + pristine().string());
    db::run_migrations(*pool);
    db::Session s(*pool);
    db::UntrackedScope quiet(s);
    s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench')");
    for (int p = 1; p <= kTasks / 200; ++p)
      s.exec("INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES (?, ?, 1, '2026-01-05', '2030-12-31')",
             p, "Project " + std::to_string(p));
    auto ins = s.prepare(
        "INSERT INTO tasks (id, project_id, name, start_date, end_date, dependencies) VALUES (?, ?, ?, '2026-01-05', "
        "'2026-01-07', ?)");
    for (std::int64_t id = 1; id <= kTasks; ++id) {
      const bool head = (id - 1) % kChain == 0;
      ins.reset();
      ins.bind(1, id).bind(2, 1 + (id - 1) / 200).bind(3, "Task " + std::to_string(id));
      ins.bind(4, head ? std::string() : std::to_string(id - 1));
      ins.run();
    }
    s.commit();
  }
  copy_fresh();
  if (run({server(), "repair-deps"}, "sqlite:///" + work().string()) != 0)
    throw std::runtime_error("repair-deps failed");
  sqlite3* db = nullptr;
  sqlite3_open(work().c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, start_date, end_date FROM tasks WHERE start_date != '2026-01-05' ORDER BY id", -1,
                     &st, nullptr);
  std::ofstream out(moves());
  while (sqlite3_step(st) == SQLITE_ROW)
    out << sqlite3_column_int64(st, 0) << ' ' << sqlite3_column_text(st, 1) << ' ' << sqlite3_column_text(st, 2) << '\n';
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void repair_deps(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    copy_fresh();
    state.ResumeTiming();
    if (run({server(), "repair-deps"}, "sqlite:///" + work().string()) != 0)
      return state.SkipWithError("repair-deps failed");
  }
}

void repair_deps_floor(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    copy_fresh();
    state.ResumeTiming();
    if (run({QV_FLOOR_PATH, work().string(), moves().string()}, "") != 0)
      return state.SkipWithError("floor failed");
  }
}

BENCHMARK(repair_deps)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(repair_deps_floor)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  prepare();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(dir());
  return 0;
}
