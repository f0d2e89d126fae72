#pragma once
// Times GET requests of one route through a real HTTP client: each iteration one request, a
// non-200 answer ends the benchmark with the answer's start, and the answer's size is reported.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>

namespace bench {

inline void time_get(benchmark::State& state, int port, const std::string& path) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(120, 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = c.Get(path);
    if (!r || r->status != 200) {
      state.SkipWithError(("the route did not answer 200: " + (r ? r->body.substr(0, 200) : std::string())).c_str());
      return;
    }
    bytes = r->body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace bench
