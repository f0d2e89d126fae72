// The scenario file exports on a generated scenario of 10 000 tasks in 50 projects (5 epics each,
// a fifth of the tasks subtasks, dependency chains), 300 employees with labels and absences and
// about 30 000 assignments, each figure next to a floor measured in the same run on the same
// database file.
//
//   xlsx / csv / json  GET /api/scenarios/1/export?format=… (HTTP): the export document built from
//                      the rows and written in that format
//   document_floor     the rows the export document holds (scenario, labels, employees with their
//                      label links and absences, projects with theirs, epics, tasks, assignments,
//                      allocation rows) by plain prepared statements, serialised as arrays of
//                      objects with nlohmann
//   msproject          GET /api/scenarios/1/export?format=msproject (HTTP)
//   msproject_floor    the rows MS Project XML is built from (projects, epics, tasks, employees,
//                      assignments), read and dumped the same way
//   msproject_import   POST /api/plan-import of that MS Project export (HTTP): read, previewed
//                      and applied into a new scenario each round; peak_over_file is the growth of
//                      this process's peak memory during the round over the file's size
//   msproject_preview  POST /api/plan-import/preview of the same file: the reading alone
//   json_import        POST /api/plan-import of the JSON export
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_server.h"
#include "process_memory.h"
#include "calendar/workweek.h"
#include "core/date.h"
#include "core/log.h"
#include "db/session.h"
#include "floor_rows.h"
#include "scheduling/effort.h"

namespace {

namespace ww = calendar::workweek;

// Builds one generated plan in a server's database, then times the HTTP exports and imports of
// that plan beside floors that read the same rows by plain SQL. The first benchmark to ask for the
// shared world pays for generating the plan, outside its timed loop, and later ones reuse it.
// Exports and floors both stay on scenario 1, so a figure and its floor cover the same plan. The
// import benchmarks first fetch an export over HTTP and then post it back, and each accepted
// import leaves more rows in the shared database, so they are registered last.
constexpr int kProjects = 50;
constexpr int kEpicsPerProject = 5;
// Has to stay a multiple of kProjects. 10000 / 50 gives 200 tasks per project; with 10001 tasks
// the division still gives 200, and task 10001 would point at project 51, which generate never
// inserts.
constexpr int kTasks = 10000;
constexpr int kEmployees = 300;
constexpr int kLabels = 20;
constexpr std::int64_t kScenario = 1;

// Inserts parents before the rows that refer to them: scenario, labels, employees, projects with
// their epics, then tasks with their assignments. Ids are assigned here rather than by the
// database, so later rows can compute the ids they refer to instead of querying for them.
void generate(db::Session& s) {
  db::UntrackedScope quiet(s);
  s.exec("INSERT INTO scenarios (id, name, description) VALUES (1, 'Bench', 'Generated plan')");
  // The fixed seed repeats the same plan on every run with the same standard library. All draws
  // share this one generator, so adding, removing or reordering a uniform call changes every value
  // drawn after it, and new figures no longer compare with earlier ones.
  std::mt19937 rng(17);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int l = 1; l <= kLabels; ++l)
    s.exec("INSERT INTO labels (id, name, color, scenario_id) VALUES (?, ?, '#06b6d4', 1)", l,
           "Label " + std::to_string(l));
  for (int e = 1; e <= kEmployees; ++e) {
    s.exec("INSERT INTO employees (id, name, email, role, capacity, daily_rate, scenario_id) VALUES (?, ?, ?, ?, ?, ?, 1)",
           e, "Employee " + std::to_string(e), "e" + std::to_string(e) + "@example.org", "Engineer",
           e % 5 == 0 ? 80.0 : 100.0, 400.0 + (e % 7) * 50.0);
    // Employees 1 to 10 have no manager and serve as managers for the rest: employee 11 reports to
    // 2, employee 20 to 1. The manager row is already there because ids are inserted in ascending
    // order.
    if (e > 10) s.exec("UPDATE employees SET resource_manager_id = ? WHERE id = ?", 1 + e % 10, e);
    // The remainder runs from 0 to 19, so the added 1 keeps the label id within 1 to kLabels:
    // employee 20 gets label 1, employee 21 label 2.
    s.exec("INSERT INTO employee_labels (employee_id, label_id) VALUES (?, ?)", e, 1 + e % kLabels);
    s.exec("INSERT INTO employee_absences (employee_id, kind, start_date, end_date) VALUES (?, 'vacation', "
           "'2026-08-03', '2026-08-14'), (?, 'sick', '2026-11-02', '2026-11-03')",
           e, e);
  }
  for (int p = 1; p <= kProjects; ++p) {
    s.exec("INSERT INTO projects (id, name, description, scenario_id, start_date, end_date, budget, manager_id) VALUES "
           "(?, ?, 'A generated project', 1, '2026-01-01', '2027-12-31', ?, ?)",
           p, "Project " + std::to_string(p), 100000.0 * p, 1 + p % kEmployees);
    s.exec("INSERT INTO project_labels (project_id, label_id) VALUES (?, ?)", p, 1 + p % kLabels);
    // Epic ids run on across projects, five to each: project 1 owns 1 to 5, project 2 owns 6 to
    // 10. The task loop repeats this formula to find an epic of the task's own project, so the two
    // have to change together.
    for (int e = 0; e < kEpicsPerProject; ++e)
      s.exec("INSERT INTO epics (id, project_id, name, sort_order) VALUES (?, ?, ?, ?)", (p - 1) * kEpicsPerProject + e + 1,
             p, "Epic " + std::to_string(e + 1), e);
  }
  // Prepared once and run again for each task, so the SQL is not parsed 10 000 times; each round
  // resets the statement before binding new values.
  auto task = s.prepare(
      "INSERT INTO tasks (id, project_id, epic_id, parent_id, name, task_type, start_date, end_date, estimated_pd, "
      "progress, dependencies) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  auto assign = s.prepare("INSERT INTO assignments (task_id, employee_id, allocation) VALUES (?, ?, ?)");
  const core::Date base = *core::Date::parse("2026-01-05");
  const int per_project = kTasks / kProjects;
  for (std::int64_t id = 1; id <= kTasks; ++id) {
    // Ids start at 1, hence the subtraction before dividing: task 200 is position 199 of project
    // 1, and task 201 is position 0 of project 2.
    const int project = 1 + static_cast<int>((id - 1) / per_project);
    const int in_project = static_cast<int>((id - 1) % per_project);
    // The offset runs from 0 to 675, since 24 * 30 - 45 = 675, and the result is rolled to a
    // workday before the end is counted from it.
    core::Date start = ww::roll_to_workday(base + uniform(0, 24 * 30 - 45));
    core::Date end = ww::advance_workdays(start, uniform(2, 59));
    // Every fifth task is a subtask of the one before it; every third top-level task follows the
    // top-level task before it.
    const bool subtask = in_project % 5 == 4;
    // Goes through the project's five epics by position: position 7 in project 2 gives 5 + 1 + 2 =
    // 8. Subtasks also recur every five positions, so they all compute the project's fifth epic,
    // while the parent just before them computes the fourth.
    const std::int64_t epic = (project - 1) * kEpicsPerProject + 1 + in_project % kEpicsPerProject;
    task.reset();
    task.bind(1, id).bind(2, project);
    // Every seventh position (6, 13, 20 and so on) gets a NULL epic, which leaves 28 of each
    // project's 200 tasks outside any epic.
    task.bind(3, in_project % 7 == 6 ? db::Value() : db::Value(epic));
    task.bind(4, subtask ? db::Value(id - 1) : db::Value());
    task.bind(5, "Task " + std::to_string(id)).bind(6, subtask ? "subtask" : (in_project % 50 == 49 ? "milestone" : "task"));
    task.bind(7, start.iso()).bind(8, end.iso());
    task.bind(9, static_cast<double>(uniform(2, 40))).bind(10, static_cast<double>(uniform(0, 10) * 10));
    task.bind(11, !subtask && in_project > 1 && in_project % 3 == 0 ? std::to_string(id - 2) : std::string());
    task.run();
    // The set drops repeated draws, so no employee is assigned twice to one task; the loop draws
    // again until n distinct ids are in. It can only end while kEmployees is at least 5, the
    // largest n. An average of three per task gives the roughly 30 000 assignments.
    std::set<int> chosen;
    const int n = uniform(1, 5);
    while (static_cast<int>(chosen.size()) < n) chosen.insert(uniform(1, kEmployees));
    for (int e : chosen) {
      assign.reset();
      // One draw in four gives half allocation, the others full.
      assign.bind(1, id).bind(2, e).bind(3, uniform(0, 3) == 0 ? 50.0 : 100.0);
      assign.run();
    }
  }
  // The derived Plan lane, by the product's own code, as every edit keeps it.
  for (std::int64_t p = 1; p <= kProjects; ++p) scheduling::effort::recompute_project_assignment_pd(s, p);
  s.commit();
}

// Owns a separate SQLite connection to the server's database file and the statements prepared on
// it, so a floor runs without the server's code in between.
class Floor {
 public:
  explicit Floor(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    // The busy timeout lets a read wait up to five seconds for a lock held by another connection
    // instead of failing at once.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000", nullptr, nullptr, nullptr);
  }
  ~Floor() {
    // Statements go before the connection, because sqlite3_close refuses to close a connection
    // that still has unfinalized statements.
    for (auto* st : statements_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  // The returned statement belongs to this Floor: callers must not finalize it, nor use it after
  // the Floor is gone.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db_));
    statements_.push_back(st);
    return st;
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// server must stay declared before port, since members are initialised in declaration order and
// port is read from the running server.
struct World {
  bench::BenchServer server{"quorvin-exports-bench", [](db::Session& s) { generate(s); }};
  int port = server.port();
  std::string file() const { return server.file(); }
};

World& world() {
  static World w;
  return w;
}

// Client setup stays outside the loop, so a round times one request up to the complete body. Any
// failed round ends the benchmark with an error instead of a misleading figure; the bytes counter
// holds the size of the last body.
void http_get(benchmark::State& state, const std::string& path) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(120, 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = c.Get(path);
    if (!r || r->status != 200) {
      state.SkipWithError(("GET " + path + " answered " + (r ? std::to_string(r->status) : std::string("nothing"))).c_str());
      return;
    }
    bytes = r->body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Statements are prepared before timing starts, so a round covers reading the rows, building the
// JSON and dumping it. Each SQL text needs exactly one placeholder, for the scenario id. The order
// of parts sets the order of the reads only, as nlohmann::json sorts object keys.
void floor_dump(benchmark::State& state, const std::vector<std::pair<const char*, const char*>>& parts) {
  auto& w = world();
  Floor f(w.file());
  std::vector<std::pair<const char*, sqlite3_stmt*>> statements;
  for (const auto& [key, sql] : parts) statements.emplace_back(key, f.prepare(sql));
  std::size_t bytes = 0;
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, st] : statements) doc[key] = bench::rows_json(st, kScenario);
    bytes = doc.dump().size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

const std::vector<std::pair<const char*, const char*>> kDocumentRows = {
    {"scenario", "SELECT name, description, color FROM scenarios WHERE id = ?"},
    {"labels", "SELECT id, name, color FROM labels WHERE scenario_id = ? ORDER BY id"},
    {"employees",
     "SELECT id, name, email, role, capacity, daily_rate, resource_manager_id FROM employees WHERE scenario_id = ? "
     "ORDER BY id"},
    {"employee_labels",
     "SELECT k.employee_id, l.name FROM employee_labels k JOIN labels l ON l.id = k.label_id JOIN employees e ON e.id "
     "= k.employee_id WHERE e.scenario_id = ? ORDER BY l.id"},
    {"absences",
     "SELECT a.employee_id, a.kind, a.start_date, a.end_date, a.note FROM employee_absences a JOIN employees e ON e.id "
     "= a.employee_id WHERE e.scenario_id = ? ORDER BY a.start_date, a.id"},
    {"projects",
     "SELECT id, name, description, color, status, start_date, end_date, manager_id, budget FROM projects WHERE "
     "scenario_id = ? ORDER BY id"},
    {"project_labels",
     "SELECT k.project_id, l.name FROM project_labels k JOIN labels l ON l.id = k.label_id JOIN projects p ON p.id = "
     "k.project_id WHERE p.scenario_id = ? ORDER BY l.id"},
    {"epics",
     "SELECT e.id, e.project_id, e.name, e.description, e.color, e.status, e.priority FROM epics e JOIN projects p ON "
     "p.id = e.project_id WHERE p.scenario_id = ? ORDER BY e.id"},
    {"tasks",
     "SELECT t.id, t.project_id, t.name, t.epic_id, t.task_type, t.parent_id, t.start_date, t.end_date, t.progress, "
     "t.dependencies, t.status, t.priority, t.allocation_for_employee_id FROM tasks t JOIN projects p ON p.id = "
     "t.project_id WHERE p.scenario_id = ? ORDER BY t.id"},
    {"assignments",
     "SELECT a.task_id, a.employee_id, a.allocation FROM assignments a JOIN tasks t ON t.id = a.task_id JOIN projects "
     "p ON p.id = t.project_id WHERE p.scenario_id = ? ORDER BY a.id"},
    {"allocations",
     "SELECT a.project_id, a.employee_id, a.year, a.month, a.week, a.actual_pd, a.preliminary_pd FROM "
     "project_allocations a JOIN projects p ON p.id = a.project_id WHERE p.scenario_id = ? ORDER BY a.id"}};

// Narrower than the document rows: no labels, absences or allocation rows, but with the sort order
// of epics and tasks and the dates of epics.
const std::vector<std::pair<const char*, const char*>> kMsProjectRows = {
    {"scenario", "SELECT name FROM scenarios WHERE id = ?"},
    {"projects", "SELECT id, name, start_date, end_date FROM projects WHERE scenario_id = ? ORDER BY id"},
    {"epics",
     "SELECT e.id, e.project_id, e.name, e.sort_order, e.start_date, e.end_date FROM epics e JOIN projects p ON p.id = "
     "e.project_id WHERE p.scenario_id = ? ORDER BY e.id"},
    {"tasks",
     "SELECT t.id, t.project_id, t.epic_id, t.parent_id, t.name, t.task_type, t.start_date, t.end_date, t.progress, "
     "t.dependencies, t.sort_order FROM tasks t JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = ? ORDER "
     "BY t.id"},
    {"employees", "SELECT id, name, email, capacity FROM employees WHERE scenario_id = ? ORDER BY id"},
    {"assignments",
     "SELECT a.task_id, a.employee_id, a.allocation FROM assignments a JOIN tasks t ON t.id = a.task_id JOIN projects "
     "p ON p.id = t.project_id WHERE p.scenario_id = ? ORDER BY a.id"}};

std::string fetched(const std::string& path) {
  httplib::Client c("127.0.0.1", world().port);
  c.set_read_timeout(120, 0);
  auto r = c.Get(path);
  if (!r || r->status != 200) throw std::runtime_error("GET " + path + " failed");
  return r->body;
}

// Posts the same JSON body each round, with the file as an escaped string inside it. The body is
// built before the loop, so escaping is not timed and its memory already exists when the baseline
// is read.
void http_post_file(benchmark::State& state, const std::string& path, const std::string& file_name,
                    const std::string& file, int expected) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(300, 0);
  c.set_write_timeout(300, 0);
  const std::string body = nlohmann::json{{"file_name", file_name}, {"content", file}}.dump();
  double peak_growth = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    // The baseline is read and the peak reset just before the request, with the timer paused, so
    // that the later VmHWM reflects this round and not an earlier, higher one.
    const long before = bench::status_kb("VmRSS");
    bench::reset_peak();
    state.ResumeTiming();
    auto r = c.Post(path.c_str(), body, "application/json");
    if (!r || r->status != expected) {
      state.SkipWithError(("POST " + path + " answered " + (r ? std::to_string(r->status) + " " + r->body.substr(0, 200)
                                                             : std::string("nothing: ") + httplib::to_string(r.error())))
                              .c_str());
      return;
    }
    state.PauseTiming();
    // Keeps the largest growth of all rounds, converted from kB to bytes. A rise from 200 000 to
    // 260 000 kB is 61 440 000 bytes, which for a file of 6 144 000 bytes reports a peak_over_file
    // of 10.
    peak_growth = std::max(peak_growth, static_cast<double>(bench::status_kb("VmHWM") - before) * 1024.0);
    state.ResumeTiming();
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["peak_over_file"] = peak_growth / static_cast<double>(file.size());
}

// Fetched on first use and kept until the process ends, so preview and import post identical
// bytes. The callers evaluate it as an argument, which puts the export before the timed loop.
const std::string& msproject_file() {
  static const std::string f = fetched("/api/scenarios/1/export?format=msproject");
  return f;
}
const std::string& json_file() {
  static const std::string f = fetched("/api/scenarios/1/export?format=json");
  return f;
}

void msproject_import(benchmark::State& state) {
  http_post_file(state, "/api/plan-import", "bench.xml", msproject_file(), 201);
}
void msproject_preview(benchmark::State& state) {
  http_post_file(state, "/api/plan-import/preview", "bench.xml", msproject_file(), 200);
}
void json_import(benchmark::State& state) { http_post_file(state, "/api/plan-import", "bench.json", json_file(), 201); }

void xlsx(benchmark::State& state) { http_get(state, "/api/scenarios/1/export?format=xlsx"); }
void csv(benchmark::State& state) { http_get(state, "/api/scenarios/1/export?format=csv"); }
void json(benchmark::State& state) { http_get(state, "/api/scenarios/1/export?format=json"); }
void document_floor(benchmark::State& state) { floor_dump(state, kDocumentRows); }
void msproject(benchmark::State& state) { http_get(state, "/api/scenarios/1/export?format=msproject"); }
void msproject_floor(benchmark::State& state) { floor_dump(state, kMsProjectRows); }

BENCHMARK(xlsx)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(csv)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(json)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(document_floor)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(msproject)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(msproject_floor)->Unit(benchmark::kMillisecond)->Iterations(10);
// Benchmarks run in the order registered, so the preview still sees the database without the
// scenarios that the imports below add.
BENCHMARK(msproject_preview)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(msproject_import)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(json_import)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
