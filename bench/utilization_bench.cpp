// Utilization editing, the utilization export and the bulk delete on the generated scenario of
// 10 000 tasks in 50 projects, 300 employees and about 30 000 assignments over 24 months, each
// figure next to a plain-SQL floor of the same rows measured in the same run on the same file.
//
//   plan_edit       POST /api/utilization/plan on an issue row of a task of the 400-task project
//                   (HTTP, the target alternating so every call writes); floor: the task, its
//                   assignees and pins read, the project's tasks, assignments, pins and lane rows
//                   read, the estimate and the pin written and the employee's lane cells updated,
//                   in one transaction
//   export_xlsx     GET /api/utilization/export for 24 months of the 300 employees (HTTP)
//   export_csv      the same as CSV
//   export_floor    the rows both read (employees, assignments with their tasks, allocation rows)
//                   by plain statements, written out as CSV text
//   bulk_delete     POST /api/bulk/delete of 1 000 tasks with their assignments and Plan rows, made
//                   afresh in a project of their own before each call (untimed)
//   overallocation  GET /api/utilization/overallocation for the fullest person × month (its tasks,
//                   who else has room over their months, the earliest start that fits) (HTTP)
//   bulk_floor      the same fresh rows deleted one statement per task and the lane zeroed, in one
//                   transaction
//   *_contract_floor  a floor with what the contracts add: as many audit rows as the figure's
//                   call wrote and an undo entry of the size its entry had (both read back after
//                   one call of the figure)
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_server.h"
#include "calendar/workweek.h"
#include "core/date.h"
#include "core/log.h"
#include "db/session.h"
#include "scheduling/effort.h"

namespace {

namespace ww = calendar::workweek;

// The ids follow from these counts: tasks 1 to 400 belong to project 1, and the other 9,600 are
// spread over projects 2 to 50. World and the floors address project 1 directly, so it has to stay
// the big one.
constexpr int kProjects = 50;
constexpr int kTasks = 10000;
constexpr int kBigProject = 400;  // project 1; the others share the rest
constexpr int kEmployees = 300;
constexpr int kBulk = 1000;

// Fills the database with the shared scenario, parents before children: scenario, employees,
// projects, tasks, assignments, then the derived Plan figures. Everything is committed once at the
// end.
void generate(db::Session& s) {
  db::UntrackedScope quiet(s);
  s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench')");
  // The fixed seed makes each run draw the same sequence. All draws share this generator, so
  // adding, removing or reordering a call to uniform changes every date, estimate and assignee
  // after it.
  std::mt19937 rng(11);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Capacity and rate come from the id, not from the generator: every fifth employee gets 80, the
  // others 100, and rates step from 400 (id 7) to 700 (id 6).
  for (int e = 1; e <= kEmployees; ++e)
    s.exec("INSERT INTO employees (id, name, email, role, capacity, daily_rate, scenario_id) VALUES (?, ?, ?, ?, ?, ?, 1)",
           e, "Employee " + std::to_string(e), "e" + std::to_string(e) + "@example.org", "Engineer",
           e % 5 == 0 ? 80.0 : 100.0, 400.0 + (e % 7) * 50.0);
  for (int p = 1; p <= kProjects; ++p)
    s.exec("INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES (?, ?, 1, '2026-01-01', "
           "'2027-12-31')",
           p, "Project " + std::to_string(p));
  // Both statements are prepared once and reset before each row's bindings, so 10,000 tasks and
  // their assignments don't parse the same SQL again.
  auto task = s.prepare(
      "INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES (?, ?, ?, ?, ?, ?)");
  auto assign = s.prepare("INSERT INTO assignments (task_id, employee_id, allocation) VALUES (?, ?, ?)");
  const core::Date base = *core::Date::parse("2026-01-05");
  // Rounds up, so the last task still lands in a valid project: 9,600 tasks over 49 projects give
  // (9,600 + 48) / 49 = 196. Task 10,000 then falls in project 2 + 9,599 / 196 = 50, which holds
  // the remaining 192. Rounding down to 195 would send the last ids to project 51, which doesn't
  // exist.
  const int per_project = (kTasks - kBigProject + kProjects - 2) / (kProjects - 1);
  for (std::int64_t id = 1; id <= kTasks; ++id) {
    const int project = id <= kBigProject ? 1 : 2 + static_cast<int>((id - kBigProject - 1) / per_project);
    // Draws a day offset from 0 to 675, both ends included, so the latest draw is in November
    // 2027. The result is rolled to a workday before the length is counted in workdays.
    core::Date start = ww::roll_to_workday(base + uniform(0, 24 * 30 - 45));
    core::Date end = ww::advance_workdays(start, uniform(20, 59));
    task.reset();
    task.bind(1, id).bind(2, project).bind(3, "Task " + std::to_string(id)).bind(4, start.iso()).bind(5, end.iso());
    task.bind(6, static_cast<double>(uniform(2, 40)));
    task.run();
    // A set, so a repeated draw is dropped and the loop goes on until n different employees are
    // chosen. One to five per task averages three, which gives the roughly 30,000 assignments.
    std::set<int> chosen;
    const int n = uniform(1, 5);
    while (static_cast<int>(chosen.size()) < n) chosen.insert(uniform(1, kEmployees));
    for (int e : chosen) {
      assign.reset();
      assign.bind(1, id).bind(2, e).bind(3, 100.0);
      assign.run();
    }
  }
  // Has to follow the inserts, because the Plan figures are derived from finished tasks and
  // assignments. This function writes no project_allocations rows itself, yet World later picks
  // its fullest month from that table.
  for (std::int64_t p = 1; p <= kProjects; ++p) scheduling::effort::recompute_project_assignment_pd(s, p);
  s.commit();
}

// A raw SQLite connection to the server's own database file, bypassing the session layer, so a
// floor costs only SQLite's work. It owns each statement it prepares; callers keep plain pointers
// that are valid as long as the Floor lives.
class Floor {
 public:
  explicit Floor(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    // The server has the same file open, so the busy timeout lets this connection wait up to five
    // seconds for a lock. Foreign-key enforcement is a per-connection setting: without it, the
    // task deletes in bulk_floor_run would not trigger any cascade the schema declares.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000; "
                      "PRAGMA foreign_keys=ON",
                 nullptr, nullptr, nullptr);
  }
  // Statements go first, because sqlite3_close refuses to close a connection that still has
  // unfinalized ones.
  ~Floor() {
    for (auto* st : statements_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db_));
    // Recorded only after a successful prepare, so the destructor finalizes each statement once
    // and callers must not do it themselves.
    statements_.push_back(st);
    return st;
  }
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  // The audit rows and the undo entry of a write, inside the caller's transaction.
  void contract(std::int64_t audit_rows, std::int64_t undo_bytes) {
    // Prepared on the first call and then kept, so a floor run without contracts never compiles
    // these statements.
    if (!audit_) {
      audit_ = prepare(
          "INSERT INTO audit_log (created_at, entity_type, entity_id, action, summary, changes_json, actor_kind, "
          "scenario_id) VALUES ('2026-01-05 10:00:00', 'Task', ?, 'update', 'Updated task', "
          "'{\"estimated_pd\":{\"old\":4.25,\"new\":3.5}}', 'user', 1)");
      undo_ = prepare(
          "INSERT INTO undo_entries (scenario_id, created_at, group_key, actor_kind, summary, ops_json, undoable, "
          "state, bytes_size) VALUES (1, '2026-01-05 10:00:00', 'bench', 'user', 'Updated task', ?, 1, 'done', ?)");
    }
    for (std::int64_t i = 0; i < audit_rows; ++i) run(audit_, {i + 1});
    // Pads an empty JSON array with spaces to the wanted size: 100 bytes become two brackets
    // around 98 spaces. Sizes under 2, including the 0 of a figure that hasn't run, give a bare
    // two-byte array.
    std::string ops = "[" + std::string(static_cast<std::size_t>(std::max<std::int64_t>(undo_bytes - 2, 0)), ' ') + "]";
    sqlite3_reset(undo_);
    // SQLITE_TRANSIENT makes SQLite take its own copy. The binding stays on the statement after
    // this function returns, when the local string is gone.
    sqlite3_bind_text(undo_, 1, ops.c_str(), static_cast<int>(ops.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(undo_, 2, static_cast<sqlite3_int64>(ops.size()));
    sqlite3_step(undo_);
  }
  // How many audit rows there are and the size of the newest undo entry.
  std::pair<std::int64_t, std::int64_t> history() {
    // Each query yields at most one row, so the sum that run returns is the value itself, or 0
    // when there is no undo entry yet. Callers use a temporary Floor, so this connection is closed
    // again before the timed request starts.
    auto count = prepare("SELECT count(*) FROM audit_log");
    auto last = prepare("SELECT bytes_size FROM undo_entries ORDER BY id DESC LIMIT 1");
    return {run(count, {}), run(last, {})};
  }
  // Steps the statement to its end after binding the integers; returns a checksum of column 0.
  std::int64_t run(sqlite3_stmt* st, std::initializer_list<std::int64_t> ints) {
    // Resetting first lets the same statement run in every iteration. Parameters count from 1.
    // Stepping to the end makes SQLite produce all the rows: for the 400 tasks of project 1 the
    // sum of ids is 80,200. A write returns no rows and gives 0.
    sqlite3_reset(st);
    int i = 1;
    for (auto v : ints) sqlite3_bind_int64(st, i++, v);
    std::int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
      if (sqlite3_column_count(st) > 0) sum += sqlite3_column_int64(st, 0);
    return sum;
  }

 private:
  sqlite3_stmt* audit_ = nullptr;
  sqlite3_stmt* undo_ = nullptr;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// The server and the targets shared by all figures. Members initialize in declaration order, so
// server must stay above port, which asks it for its number; the constructor body then queries the
// generated data.
struct World {
  bench::BenchServer server{"quorvin-utilization-bench", [](db::Session& s) { generate(s); }};
  int port = server.port();
  std::int64_t edit_task = 0;
  std::int64_t edit_employee = 0;
  int edit_year = 0;
  unsigned edit_month = 0;
  std::int64_t over_employee = 0;
  int over_year = 0;
  int over_month = 0;
  // Ids for fresh_tasks start far above the generated 50 projects and 10,000 tasks and only go up,
  // so rows left by an earlier iteration can't collide with new ones.
  std::int64_t next_project = 1000;
  std::int64_t next_task = 1000000;

  World() {
    // A task of the big project with a full month inside it.
    db::Session s(server.app().pool());
    // Only the first row is used. Each generated task has at least one assignment, so that is task
    // 1 with one of its assignees, and the edited month is the one the task starts in.
    for (const auto& r : s.query("SELECT t.id, a.employee_id, t.start_date FROM tasks t JOIN assignments a ON "
                                 "a.task_id = t.id WHERE t.project_id = 1 ORDER BY t.id")) {
      auto start = *core::Date::parse(r.get<std::string>(2));
      edit_task = r.get<std::int64_t>(0);
      edit_employee = r.get<std::int64_t>(1);
      edit_year = start.year();
      edit_month = start.month();
      break;
    }
    // Adds up a person's week 0 rows across projects for each month and takes the largest total.
    // The result is dereferenced at once, so generate must leave at least one such row.
    auto full = s.query_one("SELECT employee_id, year, month FROM project_allocations WHERE week = 0 GROUP BY 1, 2, 3 "
                            "ORDER BY SUM(assignment_pd) DESC LIMIT 1");
    over_employee = full->get<std::int64_t>(0);
    over_year = full->get<int>(1);
    over_month = full->get<int>(2);
  }
  std::string file() const { return server.file(); }

  // A project of kBulk fresh tasks with two assignees each and its Plan rows; returns the task ids.
  std::pair<std::int64_t, std::vector<std::int64_t>> fresh_tasks() {
    db::Session s(server.app().pool());
    const std::int64_t project = next_project++;
    std::vector<std::int64_t> ids;
    {
      // This scope covers only the raw inserts. It closes before the recompute and the commit,
      // whereas in generate it spans both.
      db::UntrackedScope quiet(s);
      s.exec("INSERT INTO projects (id, name, scenario_id) VALUES (?, ?, 1)", project, "Bulk " + std::to_string(project));
      auto task = s.prepare("INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES "
                            "(?, ?, 'x', '2026-03-02', '2026-05-29', 20)");
      auto assign = s.prepare("INSERT INTO assignments (task_id, employee_id) VALUES (?, ?)");
      for (int i = 0; i < kBulk; ++i) {
        const std::int64_t id = next_task++;
        task.reset();
        task.bind(1, id).bind(2, project);
        task.run();
        // The offset of 7 keeps the two assignees different, also where the ids wrap at 300: i = 0
        // gives employees 1 and 8, i = 299 gives 300 and 7.
        for (int e : {1 + i % kEmployees, 1 + (i + 7) % kEmployees}) {
          assign.reset();
          assign.bind(1, id).bind(2, e);
          assign.run();
        }
        ids.push_back(id);
      }
    }
    scheduling::effort::recompute_project_assignment_pd(s, project);
    s.commit();
    return {project, ids};
  }
};

// Built on first use and then shared. The benchmarks call this before their timed loop, so
// starting the server and generating the data never counts towards a figure.
World& world() {
  static World w;
  return w;
}

// What one call of a figure left in the history: audit rows written, the undo entry's size.
struct Written {
  std::int64_t audit_rows = 0;
  std::int64_t undo_bytes = 0;
};
// Carry a figure's measurements to its contract floor. They stay zero until plan_edit or
// bulk_delete has run, so a contract floor selected on its own writes no audit rows and only a
// two-byte undo entry.
Written g_plan_written, g_bulk_written;

void plan_edit(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(120, 0);
  int i = 0;
  for (auto _ : state) {
    // Only the first call is measured. This must be read before the body below increments i.
    const bool measure = i == 0;
    std::pair<std::int64_t, std::int64_t> before;
    if (measure) {
      state.PauseTiming();
      before = Floor(w.file()).history();
      state.ResumeTiming();
    }
    // The first call sends 4.25, the second 3.5, and so on. Sending the same target twice could
    // leave the server nothing to change.
    nlohmann::json body = {{"project_id", 1},
                           {"employee_id", w.edit_employee},
                           {"task_id", w.edit_task},
                           {"months", {{{"year", w.edit_year}, {"month", w.edit_month}}}},
                           {"target_pd", (i++ % 2) ? 3.5 : 4.25}};
    auto r = c.Post("/api/utilization/plan", body.dump(), "application/json");
    // A missing response tests false, so it is checked before the status, and the message reads
    // the body only when there is one.
    if (!r || r->status != 200) {
      state.SkipWithError(("plan edit answered " + (r ? r->body : std::string("nothing"))).c_str());
      return;
    }
    if (measure) {
      state.PauseTiming();
      auto after = Floor(w.file()).history();
      // The audit log keeps growing, so its rows are a difference of two counts. The undo size is
      // simply that of the newest entry after the call.
      g_plan_written = {after.first - before.first, after.second};
      state.ResumeTiming();
    }
  }
  // The rows of the one measured call, not a total over the iterations.
  state.counters["audit_rows"] = static_cast<double>(g_plan_written.audit_rows);
}

// Shared by both plan floors; the flag only adds the audit and undo writes. All statements are
// prepared before the loop, so the timing covers running them and not parsing them.
void plan_edit_floor_run(benchmark::State& state, bool contract) {
  auto& w = world();
  Floor f(w.file());
  auto task = f.prepare("SELECT id, project_id, start_date, end_date, estimated_pd FROM tasks WHERE id = ?");
  auto assignees = f.prepare("SELECT id, employee_id, plan_weight FROM assignments WHERE task_id = ? ORDER BY id");
  auto pins = f.prepare("SELECT id, employee_id, year, month, pd FROM task_plan_overrides WHERE task_id = ?");
  auto project_tasks = f.prepare(
      "SELECT id, project_id, start_date, end_date, estimated_pd FROM tasks WHERE project_id = ? ORDER BY id");
  auto project_assignees = f.prepare(
      "SELECT a.task_id, a.employee_id, a.plan_weight FROM assignments a JOIN tasks t ON t.id = a.task_id WHERE "
      "t.project_id = ? ORDER BY a.id");
  auto project_pins = f.prepare(
      "SELECT o.id, o.task_id, o.pd FROM task_plan_overrides o JOIN tasks t ON t.id = o.task_id WHERE t.project_id = ?");
  auto lane = f.prepare(
      "SELECT id, employee_id, year, month, assignment_pd FROM project_allocations WHERE project_id = ? AND week = 0 "
      "ORDER BY id");
  // Adding 0 runs a real UPDATE but keeps the value, so each iteration starts from the same
  // estimates. The lane cells below are treated the same way.
  auto set_estimate = f.prepare("UPDATE tasks SET estimated_pd = estimated_pd + 0 WHERE id = ?");
  // OR REPLACE lets the same task, employee and month be written in every iteration without
  // failing on a unique key.
  auto pin = f.prepare(
      "INSERT OR REPLACE INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (?, ?, ?, ?, 4)");
  auto cell = f.prepare(
      "UPDATE project_allocations SET assignment_pd = assignment_pd + 0 WHERE project_id = 1 AND employee_id = ? AND "
      "week = 0");
  std::int64_t sink = 0;
  for (auto _ : state) {
    // Takes the write lock before the reads. A plain BEGIN would start as a reader and could fail
    // to upgrade if the server wrote in between.
    f.exec("BEGIN IMMEDIATE");
    sink += f.run(task, {w.edit_task}) + f.run(assignees, {w.edit_task}) + f.run(pins, {w.edit_task});
    sink += f.run(project_tasks, {1}) + f.run(project_assignees, {1}) + f.run(project_pins, {1}) + f.run(lane, {1});
    f.run(set_estimate, {w.edit_task});
    f.run(pin, {w.edit_task, w.edit_employee, w.edit_year, static_cast<std::int64_t>(w.edit_month)});
    f.run(cell, {w.edit_employee});
    // Inside the same transaction, so the contract floor adds the cost of the rows but no second
    // commit.
    if (contract) f.contract(g_plan_written.audit_rows, g_plan_written.undo_bytes);
    f.exec("COMMIT");
  }
  benchmark::DoNotOptimize(sink);
}

void plan_edit_floor(benchmark::State& state) { plan_edit_floor_run(state, false); }
void plan_edit_contract_floor(benchmark::State& state) { plan_edit_floor_run(state, true); }

// Both formats ask for the same scenario and date range, so only the writer differs. The bytes
// counter is the size of the last response, not a sum.
void http_export(benchmark::State& state, const std::string& format) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(300, 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = c.Get("/api/utilization/export?scenario_id=1&start=2026-01-01&end=2027-12-31&format=" + format);
    if (!r || r->status != 200) {
      state.SkipWithError(("export answered " + (r ? r->body : std::string("nothing"))).c_str());
      return;
    }
    bytes = r->body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
void export_xlsx(benchmark::State& state) { http_export(state, "xlsx"); }
void export_csv(benchmark::State& state) { http_export(state, "csv"); }

void export_floor(benchmark::State& state) {
  auto& w = world();
  Floor f(w.file());
  auto employees = f.prepare("SELECT id, name, role, capacity FROM employees WHERE scenario_id = ? ORDER BY name, id");
  auto assignments = f.prepare(
      "SELECT a.id, a.employee_id, a.task_id, t.name, t.start_date, t.end_date, t.estimated_pd, p.id, p.name FROM "
      "assignments a JOIN tasks t ON t.id = a.task_id JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = ? "
      "ORDER BY a.id");
  auto rows = f.prepare(
      "SELECT pa.year, pa.month, pa.employee_id, pa.project_id, p.name, pa.week, pa.assignment_pd, pa.actual_pd, "
      "pa.preliminary_pd FROM project_allocations pa JOIN projects p ON p.id = pa.project_id WHERE p.scenario_id = ? "
      "ORDER BY pa.year, pa.month, pa.employee_id, p.name, pa.id");
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Starts with the UTF-8 byte order mark. The string is new in each iteration, so the cost of
    // growing it is part of the floor.
    std::string out = "\xEF\xBB\xBF";
    char buf[256];
    // Each of the three queries takes the scenario id as its only parameter, which is why one loop
    // can bind and print them all.
    for (auto* st : {employees, assignments, rows}) {
      sqlite3_reset(st);
      sqlite3_bind_int64(st, 1, 1);
      const int n = sqlite3_column_count(st);
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          // Formats by the stored type of each value, not by column: a real 3.5 becomes 3.50, an
          // integer is printed as it is and NULL leaves an empty field. Text is appended without
          // quoting, and at once, since SQLite's pointer is only valid until the next step.
          switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER: out += std::to_string(sqlite3_column_int64(st, i)); break;
            case SQLITE_FLOAT:
              std::snprintf(buf, sizeof buf, "%.2f", sqlite3_column_double(st, i));
              out += buf;
              break;
            case SQLITE_NULL: break;
            default: out += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
          }
        }
        out += "\r\n";
      }
    }
    bytes = out.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void overallocation(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(120, 0);
  // The target is fixed when World is built, so the path is put together once, outside the timing.
  const std::string path = "/api/utilization/overallocation?employee_id=" + std::to_string(w.over_employee) +
                           "&year=" + std::to_string(w.over_year) + "&month=" + std::to_string(w.over_month);
  for (auto _ : state) {
    auto r = c.Get(path);
    if (!r || r->status != 200) {
      state.SkipWithError(("overallocation answered " + (r ? r->body : std::string("nothing"))).c_str());
      return;
    }
    benchmark::DoNotOptimize(r->body.size());
  }
}

void bulk_delete(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(300, 0);
  for (auto _ : state) {
    state.PauseTiming();
    // The request removes its tasks, so every iteration needs new ones. Creating them and
    // serializing the 1,000 ids both happen while the clock is stopped.
    auto [project, ids] = w.fresh_tasks();
    const std::string body = nlohmann::json{{"task_ids", ids}}.dump();
    // Read after fresh_tasks has committed, so any history left by the setup isn't counted as the
    // delete's.
    const auto before = Floor(w.file()).history();
    state.ResumeTiming();
    auto r = c.Post("/api/bulk/delete", body, "application/json");
    if (!r || r->status != 200) {
      state.SkipWithError(("bulk delete answered " + (r ? r->body : std::string("nothing"))).c_str());
      return;
    }
    state.PauseTiming();
    const auto after = Floor(w.file()).history();
    // Overwritten in each iteration, so the contract floor gets the numbers of the last call.
    g_bulk_written = {after.first - before.first, after.second};
    // The library stops the clock itself when the loop ends and expects it to be running, so each
    // pause needs its resume before the iteration is over.
    state.ResumeTiming();
  }
  state.counters["tasks"] = kBulk;
  state.counters["audit_rows"] = static_cast<double>(g_bulk_written.audit_rows);
}

void bulk_floor_run(benchmark::State& state, bool contract) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    auto [project, ids] = w.fresh_tasks();
    // Opened after fresh_tasks has committed and while the clock is stopped, so connecting and
    // preparing stay out of the figure.
    Floor f(w.file());
    auto del = f.prepare("DELETE FROM tasks WHERE id = ?");
    auto zero = f.prepare("UPDATE project_allocations SET assignment_pd = 0 WHERE project_id = ?");
    state.ResumeTiming();
    f.exec("BEGIN IMMEDIATE");
    for (auto id : ids) f.run(del, {id});
    // The project's Plan rows are set to 0, not deleted, so they stay in the table after the run.
    f.run(zero, {project});
    if (contract) f.contract(g_bulk_written.audit_rows, g_bulk_written.undo_bytes);
    f.exec("COMMIT");
  }
  state.counters["tasks"] = kBulk;
}

void bulk_floor(benchmark::State& state) { bulk_floor_run(state, false); }
void bulk_contract_floor(benchmark::State& state) { bulk_floor_run(state, true); }

// Benchmarks run in the order they are registered, so plan_edit must stay above its contract
// floor, and bulk_delete above bulk_contract_floor. Fixed iteration counts keep the library from
// choosing its own, which would repeat the costly untimed setup of the bulk figures many more
// times; now they create 9 × 1,000 tasks.
BENCHMARK(plan_edit)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(plan_edit_floor)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(plan_edit_contract_floor)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(export_xlsx)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(export_csv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(export_floor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(overallocation)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(bulk_delete)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bulk_floor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bulk_contract_floor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Written out instead of using BENCHMARK_MAIN so that the log level is set before the first
// benchmark starts the server. Initialize takes the library's own flags out of argv.
int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
