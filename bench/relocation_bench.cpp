// Copying a project into another scenario beside cloning a scenario of the same size: scenario 1
// holds one project of 2 000 tasks (10 epics, subtasks, dependencies), 60 employees with labels,
// about 6 000 assignments, pins, issue actuals, 400 notes with mentions and attachments, and the
// derived Plan lane over 24 months. Both run over HTTP on the same server and database file; the
// new scenario is deleted again untimed after every run.
//
//   copy    POST /api/projects/1/copy-to-scenario into a new scenario
//   clone   POST /api/scenarios/1/clone (the floor the copy is held against: goal ≤ 1.5×)
//   move    POST /api/projects/1/move-to-scenario into a new scenario and back into scenario 1
//           (two moves per iteration, each with the source's automatic snapshot)
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>

#include "bench_server.h"
#include "calendar/workweek.h"
#include "core/date.h"
#include "core/log.h"
#include "db/session.h"
#include "scheduling/effort.h"

namespace {

namespace ww = calendar::workweek;

// Besides sizing the generated data, this is the number of tasks the first copy has to return, so
// changing it changes both sides of that check.
constexpr int kTasks = 2000;
constexpr int kEpics = 10;
constexpr int kEmployees = 60;
constexpr int kLabels = 8;
constexpr int kNotes = 400;

// Filled by Recorder while the benchmarks report and read by main afterwards; 0 means that no
// matching run was reported.
double g_copy_ms = 0.0;
double g_clone_ms = 0.0;

// Rows go in parents first (scenario, labels, employees, project, epics, tasks), so each id a row
// refers to already exists. The derived figures come last because they are computed from the rows
// before them, and one commit ends the whole load.
void generate(db::Session& s) {
  db::UntrackedScope quiet(s);
  s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench')");
  // The fixed seed repeats the same data from run to run with the same standard library, which
  // keeps timings comparable.
  std::mt19937 rng(11);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int l = 1; l <= kLabels; ++l)
    s.exec("INSERT INTO labels (id, name, color, scenario_id) VALUES (?, ?, '#06b6d4', 1)", l, "Label " + std::to_string(l));
  for (int e = 1; e <= kEmployees; ++e) {
    // Employees 1 to 5 have no manager; the others report to one of those five, who are already
    // inserted: employee 6 to 2, employee 10 to 1.
    s.exec("INSERT INTO employees (id, name, email, role, capacity, daily_rate, scenario_id, resource_manager_id) "
           "VALUES (?, ?, ?, 'Engineer', 100, 500, 1, ?)",
           e, "Employee " + std::to_string(e), "e" + std::to_string(e) + "@example.org",
           e > 5 ? db::Value(std::int64_t{1 + e % 5}) : db::Value());
    s.exec("INSERT INTO employee_labels (employee_id, label_id) VALUES (?, ?)", e, 1 + e % kLabels);
  }
  s.exec("INSERT INTO projects (id, name, scenario_id, start_date, end_date, budget, manager_id) VALUES (1, 'Big', 1, "
         "'2026-01-01', '2027-12-31', 500000, 1)");
  s.exec("INSERT INTO project_labels (project_id, label_id) VALUES (1, 1)");
  for (int k = 1; k <= kEpics; ++k)
    s.exec("INSERT INTO epics (id, project_id, name, sort_order, dependencies) VALUES (?, 1, ?, ?, ?)", k,
           "Epic " + std::to_string(k), k, k > 1 ? std::to_string(k - 1) : std::string());
  auto task = s.prepare(
      "INSERT INTO tasks (id, project_id, epic_id, parent_id, name, task_type, start_date, end_date, estimated_pd, "
      "dependencies, sort_order) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  auto assign = s.prepare("INSERT INTO assignments (task_id, employee_id, allocation) VALUES (?, ?, ?)");
  auto actual = s.prepare("INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (?, ?, ?, ?, ?)");
  auto pin = s.prepare("INSERT INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (?, ?, ?, ?, ?)");
  const core::Date base = *core::Date::parse("2026-01-05");
  core::Date prev_end = base;
  for (std::int64_t id = 1; id <= kTasks; ++id) {
    // Every fifth task is a subtask of the task before the run of five.
    const bool subtask = id % 5 != 1;
    // Ids 1, 6, 11 and so on are top-level tasks and the four after each are its subtasks: id 8
    // gives 8 - 7 % 5 = 6. For a top-level id the result is the id itself, which is why NULL is
    // bound instead.
    const std::int64_t parent = id - (id - 1) % 5;
    // The latest offset is 720 - 70 = 650 days. The 70 days held back leave room for the longest
    // task, 45 workdays or 63 calendar days when only weekends are skipped, before the project
    // ends on 2027-12-31.
    core::Date start = ww::roll_to_workday(base + uniform(0, 24 * 30 - 70));
    core::Date end = ww::advance_workdays(start, uniform(5, 45));
    std::string deps;
    // Every fourth task depends on the one before it, but only if that one ended before this one
    // starts, so no link contradicts the dates. prev_end must still hold the previous task's end
    // here, hence its update comes after.
    if (id % 4 == 0 && prev_end < start) deps = std::to_string(id - 1);
    prev_end = end;
    task.reset();
    // Epics are dealt out in turn, 200 tasks each: task 10 goes to epic 10 and task 11 to epic 1
    // again. A subtask therefore sits in a different epic from its parent.
    task.bind(1, id).bind(2, std::int64_t{1 + (id - 1) % kEpics});
    task.bind(3, subtask ? db::Value(parent) : db::Value());
    task.bind(4, "Task " + std::to_string(id)).bind(5, subtask ? "subtask" : "task");
    task.bind(6, start.iso()).bind(7, end.iso()).bind(8, static_cast<double>(uniform(2, 30))).bind(9, deps);
    task.bind(10, id);
    task.run();
    // The set drops repeated draws, so a task never gets the same employee twice; with at most 5
    // wanted out of 60 the loop ends quickly. One to five per task averages three, which gives the
    // roughly 6 000 assignments.
    std::set<int> chosen;
    const int n = uniform(1, 5);
    while (static_cast<int>(chosen.size()) < n) chosen.insert(uniform(1, kEmployees));
    for (int e : chosen) {
      assign.reset();
      assign.bind(1, id).bind(2, e).bind(3, uniform(0, 3) == 0 ? 50.0 : 100.0);
      assign.run();
    }
    if (id % 10 == 0) {
      actual.reset();
      // The first entry of the set is the lowest chosen employee id, so the actual belongs to
      // someone assigned to the task, in the month the task starts.
      actual.bind(1, id).bind(2, *chosen.begin()).bind(3, start.year()).bind(4, static_cast<int>(start.month()));
      actual.bind(5, 1.5);
      actual.run();
    }
    // Pins go only to tasks that reach into another month, so fixing the first month's effort
    // leaves at least one month unpinned.
    if (id % 25 == 0 && start.month() != end.month()) {
      pin.reset();
      pin.bind(1, id).bind(2, *chosen.begin()).bind(3, start.year()).bind(4, static_cast<int>(start.month()));
      pin.bind(5, 1.0);
      pin.run();
    }
  }
  // Has to follow the task loop, since each epic takes its range from the earliest start and
  // latest end of its own tasks.
  s.exec("UPDATE epics SET start_date = (SELECT MIN(start_date) FROM tasks WHERE epic_id = epics.id), end_date = "
         "(SELECT MAX(end_date) FROM tasks WHERE epic_id = epics.id)");
  // A single blob serves all 40 attachments, which refer to it by the same sha256 text; its size
  // of 4 matches the four data bytes.
  s.exec("INSERT INTO note_attachment_blobs (sha256, byte_size, data) VALUES (?, 4, X'01020304')", std::string(64, 'b'));
  for (int n = 1; n <= kNotes; ++n) {
    const int e = 1 + n % kEmployees;
    // Multiples of five plus one hit top-level tasks only: note 3 mentions task 16. The mention is
    // written for each note, while task_id is set only on every third.
    const std::int64_t t = 1 + (n * 5) % kTasks;
    s.exec("INSERT INTO project_notes (id, project_id, task_id, category, title, note_date, body_markdown, "
           "mentions_json) VALUES (?, 1, ?, ?, 'Status', '2026-03-02', 'See @Employee and @Task', ?)",
           n, n % 3 == 0 ? db::Value(t) : db::Value(), n % 4 == 0 ? "risk" : "general",
           "[{\"type\":\"employee\",\"id\":" + std::to_string(e) + ",\"text\":\"Employee\"},{\"type\":\"task\",\"id\":" +
               std::to_string(t) + ",\"text\":\"Task\"}]");
    if (n % 10 == 0)
      s.exec("INSERT INTO note_attachments (note_id, filename, content_type, byte_size, sha256, created_at) VALUES "
             "(?, 'plan.pdf', 'application/pdf', 4, ?, '2026-03-02 10:00:00.000000')",
             n, std::string(64, 'b'));
  }
  // Must run after the assignments and pins are in place. The UPDATE below needs the
  // project_allocations rows to exist, and nothing else in this function inserts them.
  scheduling::effort::recompute_project_assignment_pd(s, 1);
  s.exec("UPDATE project_allocations SET actual_pd = 2.0 WHERE id % 7 = 0");
  s.commit();
}

// The member order matters: port is read from server, so server has to be constructed first.
struct World {
  bench::BenchServer server{"quorvin-relocation-bench", [](db::Session& s) { generate(s); }};
  int port = server.port();
};

// Built by whichever benchmark runs first and shared by the rest. Each benchmark calls it ahead of
// its timing loop, so loading the data is not measured.
World& world() {
  static World w;
  return w;
}

// Returns an empty string when the status matches. A result without a response tests false and is
// reported as "nothing", so its status and body are never touched.
std::string check(const httplib::Result& r, int status) {
  if (r && r->status == status) return {};
  return "answered " + (r ? std::to_string(r->status) + " " + r->body : std::string("nothing"));
}

void copy(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(600, 0);
  int n = 0;
  for (auto _ : state) {
    const std::string body = nlohmann::json{{"scenario_name", "Copy " + std::to_string(++n)}}.dump();
    auto r = c.Post("/api/projects/1/copy-to-scenario", body, "application/json");
    if (auto e = check(r, 201); !e.empty()) {
      // SkipWithError does not leave the function by itself, so a return has to follow it.
      state.SkipWithError(("copy " + e).c_str());
      return;
    }
    state.PauseTiming();
    auto sid = nlohmann::json::parse(r->body)["scenario"]["id"].get<std::int64_t>();
    // One check per call is enough to show that the timed request did the full work, and it falls
    // in the paused section. A missing task answer counts as 0 tasks and fails the run; a failed
    // notes request only shows as -1 in the counter.
    if (n == 1) {
      // The copy holds the whole project.
      auto tasks = c.Get("/api/tasks?scenario_id=" + std::to_string(sid));
      auto notes = c.Get("/api/notes/?scenario_id=" + std::to_string(sid) + "&risk_state=all");
      const auto task_count = tasks ? nlohmann::json::parse(tasks->body).size() : 0;
      if (task_count != kTasks) {
        state.SkipWithError(("the copy holds " + std::to_string(task_count) + " tasks").c_str());
        return;
      }
      state.counters["notes"] = notes && notes->status == 200 ? static_cast<double>(nlohmann::json::parse(notes->body).size()) : -1;
    }
    c.Delete("/api/scenarios/" + std::to_string(sid));
    state.ResumeTiming();
  }
}

void clone(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(600, 0);
  for (auto _ : state) {
    auto r = c.Post("/api/scenarios/1/clone", "", "application/json");
    if (auto e = check(r, 201); !e.empty()) {
      state.SkipWithError(("clone " + e).c_str());
      return;
    }
    state.PauseTiming();
    // The clone answer carries the new id at the top level, whereas the copy and move answers nest
    // it under "scenario".
    auto id = nlohmann::json::parse(r->body)["id"].get<std::int64_t>();
    c.Delete("/api/scenarios/" + std::to_string(id));
    state.ResumeTiming();
  }
}

void move(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.port);
  c.set_read_timeout(600, 0);
  int n = 0;
  for (auto _ : state) {
    const std::string there = nlohmann::json{{"scenario_name", "Moved " + std::to_string(++n)}}.dump();
    auto r = c.Post("/api/projects/1/move-to-scenario", there, "application/json");
    if (auto e = check(r, 201); !e.empty()) {
      state.SkipWithError(("move " + e).c_str());
      return;
    }
    // Bringing the project back is part of the timed work and also restores the starting point:
    // the next iteration again moves project 1 out of scenario 1, and the scenario deleted below
    // no longer holds it.
    auto back = c.Post("/api/projects/1/move-to-scenario", R"({"target_scenario_id": 1})", "application/json");
    if (auto e = check(back, 201); !e.empty()) {
      state.SkipWithError(("move back " + e).c_str());
      return;
    }
    state.PauseTiming();
    auto sid = nlohmann::json::parse(r->body)["scenario"]["id"].get<std::int64_t>();
    c.Delete("/api/scenarios/" + std::to_string(sid));
    state.ResumeTiming();
  }
}

// Keeps the mean wall time of a run for the ratio printed at the end.
class Recorder : public benchmark::ConsoleReporter {
 public:
  // Matches by prefix because the reported name carries a suffix such as "/iterations:5". The
  // adjusted time is per iteration in the benchmark's own unit, milliseconds as registered below.
  // The base class call still prints the usual table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const double ms = r.GetAdjustedRealTime();
      if (r.benchmark_name().rfind("copy", 0) == 0) g_copy_ms = ms;
      if (r.benchmark_name().rfind("clone", 0) == 0) g_clone_ms = ms;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Benchmarks run in the order registered, so copy and clone are measured before move changes
// scenario 1 with its snapshots.
BENCHMARK(copy)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(clone)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(move)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  benchmark::Initialize(&argc, argv);
  Recorder reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Without a clone time, for instance when a filter leaves it out, there is nothing to divide by
  // and no ratio is printed. A copy of 300 ms beside a clone of 200 ms prints 1.50, just within
  // the goal.
  if (g_clone_ms > 0)
    std::printf("copy of a %d-task project: %.1f ms; clone of a scenario of the same size: %.1f ms; copy / clone = "
                "%.2f (goal <= 1.5)\n",
                kTasks, g_copy_ms, g_clone_ms, g_copy_ms / g_clone_ms);
  return 0;
}
