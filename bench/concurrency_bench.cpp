// Eight writers hammer one scenario over HTTP (edits, drags, creates, deletes of rows that other
// writers may have deleted) while a reader polls /health. Prints the status mix of the writes and
// the reader's latency percentiles. Every write must answer 2xx, 404 or the busy 503.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_server.h"
#include "db/session.h"

namespace {

// Seeds 1000 tasks in 20 projects, then lets eight writer threads and one polling reader loop
// against the server until a shared atomic flag stops them. Each writer counts its answers in a
// map of its own and merges it into the common one under the mutex when it ends, so counting takes
// no lock while the load runs. The latency list belongs to the reader alone; main reads it and the
// merged counts only after joining all threads. The exit code is 0 when no write got an answer
// outside the accepted set.
constexpr int kProjects = 20;
constexpr int kTasksPerProject = 50;
constexpr int kEmployees = 40;

// Ids are set by hand and run without gaps from 1: employees 1 to 40, projects 1 to 20, tasks 1 to
// 1000, so project 2 holds tasks 51 to 100. The writers draw random ids from these ranges without
// asking the server first, so a change here must keep them dense.
void fill(db::Session& s) {
  s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench')");
  for (int e = 1; e <= kEmployees; ++e)
    s.exec("INSERT INTO employees (id, name, email, scenario_id, capacity) VALUES (?, ?, ?, 1, 100.0)", e,
           "E" + std::to_string(e), "e" + std::to_string(e) + "@bench.invalid");
  int tid = 0;
  for (int p = 1; p <= kProjects; ++p) {
    s.exec("INSERT INTO projects (id, name, scenario_id, color, status, start_date, end_date) VALUES "
           "(?, ?, 1, '#0891b2', 'on_track', '2027-01-04', '2027-12-31')",
           p, "P" + std::to_string(p));
    for (int t = 0; t < kTasksPerProject; ++t) {
      ++tid;
      s.exec("INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd, sort_order) VALUES "
             "(?, ?, ?, '2027-02-01', '2027-02-12', 5, ?)",
             tid, p, "T" + std::to_string(tid), t);
    }
  }
  s.commit();
}

// Takes the vector by value because sorting reorders it. The index is cut down, not interpolated:
// with 200 samples and q 0.99 it is 0.99 * 199 = 197.01, so element 197. q must lie between 0 and
// 1.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  bench::BenchServer server("qv-concurrency-bench", fill);
  const int port = server.port();
  const int total_tasks = kProjects * kTasksPerProject;

  std::atomic<bool> stop{false};
  std::mutex mu;
  std::map<std::string, std::map<int, int>> mix;  // operation → status → count
  std::vector<double> health_ms;

  // Each thread has its own client and generator. The seeds 1000 to 1007 give every writer a
  // different but repeatable stream of random numbers; how the writers interleave still varies
  // from run to run.
  auto writer = [&](unsigned seed) {
    std::mt19937 rng(seed);
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    std::map<std::string, std::map<int, int>> local;
    while (!stop.load()) {
      // The range stays that of the seeded tasks, so as deletes add up more draws hit rows that
      // are gone and answer 404.
      int tid = 1 + static_cast<int>(rng() % static_cast<unsigned>(total_tasks));
      int pid = 1 + static_cast<int>(rng() % kProjects);
      int eid = 1 + static_cast<int>(rng() % kEmployees);
      std::string op;
      httplib::Result r{nullptr, httplib::Error::Unknown};
      switch (rng() % 6) {
        case 0:
          op = "PUT task name";
          r = c.Put("/api/tasks/" + std::to_string(tid), Json{{"name", "n" + std::to_string(rng() % 1000)}}.dump(),
                    "application/json");
          break;
        case 1: {
          op = "PUT task dates";
          // The same day from 1 to 20 goes into March and April, so both dates exist and the end
          // follows the start: 7 gives 2027-03-07 to 2027-04-07.
          int day = 1 + static_cast<int>(rng() % 20);
          char start[16], end[16];
          std::snprintf(start, sizeof start, "2027-03-%02d", day);
          std::snprintf(end, sizeof end, "2027-04-%02d", day);
          r = c.Put("/api/tasks/" + std::to_string(tid), Json{{"start_date", start}, {"end_date", end}}.dump(),
                    "application/json");
          break;
        }
        case 2:
          op = "POST task";
          r = c.Post("/api/tasks/",
                     Json{{"name", "new"}, {"project_id", pid}, {"start_date", "2027-05-03"}, {"end_date", "2027-05-14"}}
                         .dump(),
                     "application/json");
          break;
        case 3:
          op = "DELETE task";
          r = c.Delete("/api/tasks/" + std::to_string(tid));
          break;
        case 4:
          op = "POST assignment";
          r = c.Post("/api/assignments/", Json{{"task_id", tid}, {"employee_id", eid}}.dump(), "application/json");
          break;
        default:
          op = "PUT project";
          r = c.Put("/api/projects/" + std::to_string(pid), Json{{"description", std::to_string(rng())}}.dump(),
                    "application/json");
          break;
      }
      // -1 stands for a request that got no answer at all; the tally in main counts it as bad.
      ++local[op][r ? r->status : -1];
    }
    std::lock_guard lock(mu);
    for (auto& [op, statuses] : local)
      for (auto& [status, n] : statuses) mix[op][status] += n;
  };

  auto reader = [&] {
    httplib::Client c("127.0.0.1", port);
    while (!stop.load()) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = c.Get("/health");
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      // A failed poll is recorded as a huge latency instead of being dropped, so it shows in the
      // maximum.
      if (!r || r->status != 200) ms = 1e9;
      health_ms.push_back(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };

  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 8; ++i) threads.emplace_back(writer, 1000 + i);
  std::thread rd(reader);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // Threads look at the flag only between requests, so a join can wait for one request still under
  // way.
  stop = true;
  for (auto& t : threads) t.join();
  rd.join();

  int bad = 0;
  int total = 0;
  std::printf("8 writers for %.0f s against %d tasks\n", seconds, total_tasks);
  for (auto& [op, statuses] : mix) {
    std::printf("  %-16s", op.c_str());
    for (auto& [status, n] : statuses) {
      std::printf("  %d×%d", status, n);
      total += n;
      bool fine = (status >= 200 && status < 300) || status == 404 || status == 503 ||
                  (status == 409 && op == "POST assignment");  // already assigned by another writer
      if (!fine) bad += n;
    }
    std::printf("\n");
  }
  std::printf("writes: %d, outside 2xx/404/503: %d\n", total, bad);
  std::printf("GET /health while writing: %zu samples, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", health_ms.size(),
              percentile(health_ms, 0.5), percentile(health_ms, 0.99), percentile(health_ms, 1.0));
  return bad == 0 ? 0 : 1;
}
