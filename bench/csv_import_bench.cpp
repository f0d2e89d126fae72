// The CSV import on the flat table of 300 people on 50 projects over 24 months: about 100 000 rows
// (each person on 14 projects, one task each, every month a row with Plan and Actual PD), as the
// browser sends them, beside applying the equivalent scenario document directly.
//
//   route     POST /api/csv-import/{sid}/apply with the rows as JSON (HTTP, a fresh empty scenario
//             each time, made and removed untimed)
//   direct    the document the import builds from those rows, applied with apply_data over a fresh
//             empty scenario and committed
//   memory    the growth of the process's peak RSS over each import (route and direct) beside the
//             JSON body's size
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_server.h"
#include "core/date.h"
#include "core/json.h"
#include "core/log.h"
#include "db/session.h"
#include "documents/document.h"
#include "imports/csv_import.h"
#include "model/rows.h"
#include "process_memory.h"

namespace {

constexpr int kPeople = 300;
constexpr int kProjects = 50;
constexpr int kProjectsPerPerson = 14;
constexpr int kMonths = 24;

struct World {
  std::unique_ptr<bench::BenchServer> server;
  std::string body;
  Json map;
  imports::csv::BuiltDocument built;
  std::size_t rows = 0;
};

World& world() {
  static World w = [] {
    World out;
    out.server = std::make_unique<bench::BenchServer>("qv-csv-import-bench", nullptr);
    Json rows = Json::array();
    char buf[32];
    for (int e = 0; e < kPeople; ++e)
      for (int k = 0; k < kProjectsPerPerson; ++k) {
        const int p = (e * 7 + k * 3) % kProjects;
        for (int m = 0; m < kMonths; ++m) {
          const int year = 2026 + m / 12, month = 1 + m % 12;
          std::snprintf(buf, sizeof buf, "%.1f", 1.0 + (e + m) % 5);
          rows.push_back(Json{{"Person", "Person " + std::to_string(e)},
                              {"Mail", "person" + std::to_string(e) + "@example.org"},
                              {"Role", e % 3 ? "Engineer" : "Designer"},
                              {"Project", "Project " + std::to_string(p)},
                              {"Epic", "Stream " + std::to_string(k % 5)},
                              {"Task", "Work of person " + std::to_string(e)},
                              {"Start", "05.01.2026"},
                              {"End", "17.12.2027"},
                              {"Year", std::to_string(year)},
                              {"Month", std::to_string(month)},
                              {"Plan PD", m % 6 == 0 ? std::string(buf) : std::string()},
                              {"Actual PD", std::string(buf)}});
        }
      }
    out.rows = rows.size();
    out.map = Json{{"Person", "employee.name"},  {"Mail", "employee.email"},   {"Role", "employee.role"},
                   {"Project", "project.name"},  {"Epic", "epic.name"},        {"Task", "task.name"},
                   {"Start", "task.start_date"}, {"End", "task.end_date"},     {"Year", "allocation.year"},
                   {"Month", "allocation.month"}, {"Plan PD", "allocation.planned_pd"},
                   {"Actual PD", "allocation.actual_pd"}};
    out.built = imports::csv::build_document(rows, out.map, core::Date(2026, 1, 5));
    // The client's order: the map first, so the server builds the rows as they arrive.
    out.body = core::dump_json(Json{{"column_map", out.map}, {"rows", std::move(rows)}});
    return out;
  }();
  return w;
}

std::int64_t new_scenario(httplib::Client& c, int n) {
  auto r = c.Post("/api/scenarios", Json{{"name", "Target " + std::to_string(n)}}.dump(), "application/json");
  if (!r || r->status != 201) throw std::runtime_error("scenario create failed");
  return nlohmann::json::parse(r->body)["id"].get<std::int64_t>();
}

void route(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.server->port());
  c.set_read_timeout(1200, 0);
  c.set_write_timeout(600, 0);
  double peak_mb = 0.0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t sid = new_scenario(c, ++n);
    malloc_trim(0);  // freed heap handed back, so the peak counts what this import holds
    bench::reset_peak();
    const double before = static_cast<double>(bench::status_kb("VmRSS")) / 1024.0;
    state.ResumeTiming();
    auto r = c.Post("/api/csv-import/" + std::to_string(sid) + "/apply", w.body, "application/json");
    state.PauseTiming();
    if (!r || r->status != 200) {
      state.SkipWithError(("import answered " + (r ? std::to_string(r->status) + " " + r->body.substr(0, 300) : std::string("nothing"))).c_str());
      return;
    }
    peak_mb = std::max(peak_mb, static_cast<double>(bench::status_kb("VmHWM")) / 1024.0 - before);
    c.Delete("/api/scenarios/" + std::to_string(sid));
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(w.rows);
  state.counters["body_mb"] = static_cast<double>(w.body.size()) / (1024.0 * 1024.0);
  state.counters["peak_rss_growth_mb"] = peak_mb;
}

void direct(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.server->port());
  c.set_read_timeout(1200, 0);
  int n = 1000;
  double peak_mb = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t sid = new_scenario(c, ++n);
    malloc_trim(0);  // freed heap handed back, so the peak counts what this import holds
    bench::reset_peak();
    const double before = static_cast<double>(bench::status_kb("VmRSS")) / 1024.0;
    state.ResumeTiming();
    {
      db::Session s(w.server->app().pool(), db::Access::Write);
      auto target = *model::Scenario::mapping().find(s, sid);
      documents::apply_data(s, target, w.built.document, w.built.allocations);
      s.commit();
    }
    state.PauseTiming();
    peak_mb = std::max(peak_mb, static_cast<double>(bench::status_kb("VmHWM")) / 1024.0 - before);
    c.Delete("/api/scenarios/" + std::to_string(sid));
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(w.rows);
  state.counters["peak_rss_growth_mb"] = peak_mb;
}

}  // namespace

BENCHMARK(route)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(direct)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  benchmark::Initialize(&argc, argv);
  world();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
