// The issue tracker sync against the loopback fake (pages of 100).
//   first_sync   5 000 issues (50 epics, 4 950 tasks with assignees) and 20 000 worklogs into an
//                empty project: fetch, map, assign, recompute the Plan, book the actuals
//   resync       the same again with nothing changed upstream (planning_rows_changed must be 0)
//   fetch_only   the fake's own transfer: every search page and worklog batch, no database
//   sql_floor    the same rows (epics, tasks, map, assignments, allocation rows) written by plain
//                prepared statements in one transaction
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/composition.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "imports/jira_config.h"
#include "imports/jira_sync.h"
#include "net/http_client.h"
#include "support/fake_jira.h"

namespace {

namespace fs = std::filesystem;
namespace ij = imports::jira;

constexpr int kEpics = 50;
constexpr int kIssues = 5000;
constexpr int kWorklogs = 20000;
constexpr int kEmployees = 20;

std::string mail(int e) { return "person" + std::to_string(e) + "@example.com"; }

qvtest::FakeJira& fake() {
  static qvtest::FakeJira* f = [] {
    auto* j = new qvtest::FakeJira();
    std::vector<qvtest::FakeIssue> issues;
    for (int i = 1; i <= kIssues; ++i) {
      qvtest::FakeIssue is;
      is.key = "APO-" + std::to_string(i);
      if (i <= kEpics) {
        is.type = "Epic";
        is.summary = "Epic " + std::to_string(i);
        is.sprint_start = "2026-01-05";
        is.sprint_end = "2026-12-18";
      } else {
        is.type = i % 3 ? "Story" : "Task";
        is.summary = "Issue " + std::to_string(i);
        is.epic = "APO-" + std::to_string(1 + i % kEpics);
        is.estimate_seconds = 28800.0 * (1 + i % 5);
        int m = 1 + i % 12;
        char s[11], e[11];
        std::snprintf(s, sizeof s, "2026-%02d-02", m);
        std::snprintf(e, sizeof e, "2026-%02d-20", m);
        is.sprint_start = s;
        is.sprint_end = e;
        is.assignee = mail(i % kEmployees);
      }
      issues.push_back(std::move(is));
    }
    j->set_issues("project = APO", issues);
    std::vector<Json> logs;
    for (int w = 0; w < kWorklogs; ++w) {
      int issue = kEpics + 1 + w % (kIssues - kEpics);
      char day[11];
      std::snprintf(day, sizeof day, "2026-%02d-%02d", 1 + w % 12, 1 + w % 28);
      logs.push_back(qvtest::fake_worklog("APO-" + std::to_string(issue), mail(w % kEmployees), day, 3600.0 * (1 + w % 4)));
    }
    j->set_worklogs(logs);
    return j;
  }();
  return *f;
}

struct World {
  fs::path dir;
  std::shared_ptr<db::Pool> pool;
  std::unique_ptr<ij::SyncService> sync;

  explicit World(int n) {
    dir = fs::temp_directory_path() / ("quorvin-jira-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    fs::remove_all(dir);
    fs::create_directories(dir);
    pool = db::Pool::open("sqlite:///" + (dir / "bench.db").string());
    db::run_migrations(*pool);
    db::Session s(*pool, db::Access::Write);
    db::UntrackedScope u(s);
    s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Plan')");
    s.exec("INSERT INTO projects (id, name, scenario_id) VALUES (7, 'Apollo', 1)");
    for (int e = 0; e < kEmployees; ++e)
      s.exec("INSERT INTO employees (name, email, scenario_id) VALUES (?, ?, 1)", "P" + std::to_string(e), mail(e));
    ij::ConfigService cs(dir, {.allow_loopback_http = true});
    ij::ConfigCreate in;
    in.base_url = fake().url();
    in.pat = fake().pat;
    in.jql = "project = APO";
    cs.create(s, 7, in);
    s.commit();
    ij::SyncOptions o;
    o.client.policy.allow_loopback_http = true;
    o.client.tempo_cloud_base = fake().url();
    o.configured_data_dir = dir;
    sync = std::make_unique<ij::SyncService>(pool, net::make_curl_client(), o);
  }
  ~World() {
    sync.reset();
    pool.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string planning_digest() {
    db::Session s(*pool);
    std::string out;
    for (const char* q : {"SELECT group_concat(id || name || start_date || end_date || ifnull(estimated_pd,'') || "
                          "ifnull(epic_id,'') || ifnull(parent_id,'') || task_type) FROM tasks",
                          "SELECT group_concat(id || name || start_date || end_date) FROM epics",
                          "SELECT group_concat(id || task_id || employee_id) FROM assignments",
                          "SELECT group_concat(id || year || month || ifnull(actual_pd,'') || assignment_pd) FROM "
                          "project_allocations",
                          "SELECT group_concat(id || jira_key || entity_id) FROM jira_issue_map"}) {
      auto v = s.query_value(q);
      out += (v && !v->is_null() ? v->as_text() : std::string()) + "#";
    }
    return out;
  }
};

void setup_once() {
  static bool done = [] {
    core::log::setup(core::log::Level::Warning);
    app::register_schema();
    fake();
    return true;
  }();
  (void)done;
}

void first_sync(benchmark::State& state) {
  setup_once();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<World>(++n);
    state.ResumeTiming();
    auto r = w->sync->run_import(7);
    state.PauseTiming();
    if (r.error) state.SkipWithError(r.error->c_str());
    state.counters["tasks_created"] = static_cast<double>(r.tasks_created);
    state.counters["allocations_written"] = static_cast<double>(r.allocations_written);
    w.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(first_sync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void resync(benchmark::State& state) {
  setup_once();
  World w(1000);
  auto r0 = w.sync->run_import(7);
  if (r0.error) state.SkipWithError(r0.error->c_str());
  const std::string before = w.planning_digest();
  for (auto _ : state) {
    auto r = w.sync->run_import(7);
    benchmark::DoNotOptimize(r.tasks_updated);
    state.counters["tasks_created"] = static_cast<double>(r.tasks_created);
    state.counters["allocations_written"] = static_cast<double>(r.allocations_written);
  }
  state.counters["planning_rows_changed"] = w.planning_digest() == before ? 0 : 1;
}
BENCHMARK(resync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void fetch_only(benchmark::State& state) {
  setup_once();
  ij::ClientOptions o;
  o.policy.allow_loopback_http = true;
  ij::Client client(net::make_curl_client(), o);
  ij::Credentials c;
  c.base_url = fake().url();
  c.token = fake().pat;
  for (auto _ : state) {
    auto found = client.search(c, "project = APO");
    std::vector<std::string> keys;
    for (const auto& i : found.issues) keys.push_back(i["key"].get<std::string>());
    auto logs = client.worklogs(c, keys);
    benchmark::DoNotOptimize(logs.size());
  }
}
BENCHMARK(fetch_only)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void sql_floor(benchmark::State& state) {
  setup_once();
  int n = 2000;
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<World>(++n);
    w->sync.reset();
    const std::string file = (w->dir / "bench.db").string();
    w->pool.reset();
    sqlite3* d = nullptr;
    sqlite3_open(file.c_str(), &d);
    state.ResumeTiming();
    sqlite3_exec(d, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt *epic, *task, *map, *asg, *alloc;
    sqlite3_prepare_v2(d, "INSERT INTO epics (project_id, name, color, sort_order, start_date, end_date) VALUES (7, ?, "
                          "'#7c3aed', ?, '2026-01-05', '2026-12-18')", -1, &epic, nullptr);
    sqlite3_prepare_v2(d, "INSERT INTO tasks (project_id, epic_id, name, task_type, start_date, end_date, progress, "
                          "estimated_pd, sort_order) VALUES (7, ?, ?, 'story', '2026-03-02', '2026-03-20', 0, ?, ?)",
                       -1, &task, nullptr);
    sqlite3_prepare_v2(d, "INSERT INTO jira_issue_map (project_id, jira_key, entity_kind, entity_id) VALUES (7, ?, ?, ?)",
                       -1, &map, nullptr);
    sqlite3_prepare_v2(d, "INSERT INTO assignments (task_id, employee_id, allocation) VALUES (?, ?, 100)", -1, &asg, nullptr);
    sqlite3_prepare_v2(d, "INSERT INTO project_allocations (project_id, employee_id, year, month, week, planned_pd, "
                          "actual_pd, assignment_pd, issue_actual_pd) VALUES (7, ?, 2026, ?, 0, 0, ?, ?, 0)",
                       -1, &alloc, nullptr);
    auto step = [](sqlite3_stmt* st) {
      sqlite3_step(st);
      sqlite3_reset(st);
    };
    std::vector<sqlite3_int64> epic_ids;
    for (int i = 1; i <= kIssues; ++i) {
      std::string key = "APO-" + std::to_string(i);
      sqlite3_int64 id;
      if (i <= kEpics) {
        sqlite3_bind_text(epic, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(epic, 2, i);
        step(epic);
        id = sqlite3_last_insert_rowid(d);
        epic_ids.push_back(id);
      } else {
        sqlite3_bind_int64(task, 1, epic_ids[i % kEpics]);
        sqlite3_bind_text(task, 2, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(task, 3, 1 + i % 5);
        sqlite3_bind_int(task, 4, i);
        step(task);
        id = sqlite3_last_insert_rowid(d);
        sqlite3_bind_int64(asg, 1, id);
        sqlite3_bind_int64(asg, 2, 1 + i % kEmployees);
        step(asg);
      }
      sqlite3_bind_text(map, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(map, 2, i <= kEpics ? "epic" : "task", -1, SQLITE_STATIC);
      sqlite3_bind_int64(map, 3, id);
      step(map);
    }
    for (int e = 1; e <= kEmployees; ++e) {
      for (int m = 1; m <= 12; ++m) {
        sqlite3_bind_int(alloc, 1, e);
        sqlite3_bind_int(alloc, 2, m);
        sqlite3_bind_double(alloc, 3, 10.0);
        sqlite3_bind_double(alloc, 4, 12.0);
        step(alloc);
      }
    }
    for (auto* st : {epic, task, map, asg, alloc}) sqlite3_finalize(st);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(d);
    w.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(sql_floor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
