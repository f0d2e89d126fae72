// The diagnostics' log tail over a 50 MB log file: only the last MiB is read, parsed, filtered and
// redacted (a redactor holding the provider keys and 1 000 notes' text). Goal: under 50 ms and
// under 5 MB of memory per answer, whatever the size of the file.
//
//   LogTail/INFO/500      the Settings screen's default
//   LogTail/DEBUG/2000    the largest answer the route gives
//
// Counters: peak_heap_kb, the most heap the call held at once (every allocation counted), and
// rss_growth_kb, how far the process's peak resident size rose during the calls.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>

#include "diagnostics/log_tail.h"
#include "diagnostics/redact.h"
#include "process_memory.h"

namespace {

std::atomic<long long> live{0}, peak{0};

void note_alloc(std::size_t n) {
  long long now = live.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
  long long p = peak.load();
  while (now > p && !peak.compare_exchange_weak(p, now)) {
  }
}

}  // namespace

// Every allocation carries its size in front, so the count of live bytes stays exact.
void* operator new(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (!p) throw std::bad_alloc();
  *p = n;
  note_alloc(n);
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
  if (!p) return;
  auto* base = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  live.fetch_sub(static_cast<long long>(*base));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

const std::filesystem::path kDir = std::filesystem::temp_directory_path() / "qv_log_tail_bench";

std::filesystem::path make_log() {
  std::filesystem::create_directories(kDir);
  auto file = kDir / "quorvin.log";
  if (std::filesystem::exists(file) && std::filesystem::file_size(file) >= 50'000'000) return file;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::mt19937 rng(7);
  const char* levels[] = {"DEBUG", "INFO", "INFO", "INFO", "WARNING", "ERROR"};
  const char* loggers[] = {"api.frame", "db.sql", "llm.dispatch", "desktop_launcher", "notes.sweep", "imports.jira"};
  std::size_t written = 0;
  for (long i = 0; written < 50'000'000; ++i) {
    char head[64];
    std::snprintf(head, sizeof head, "2026-03-%02ld %02ld:%02ld:%02ld,%03ld ", 1 + (i / 86400) % 28, (i / 3600) % 24,
                  (i / 60) % 60, i % 60, i % 1000);
    std::string line = std::string(head) + loggers[rng() % 6] + " " + levels[rng() % 6] + " request " +
                       std::to_string(i) + " to /api/scenarios/3/gantt answered 200 in 12 ms for ann.lee@example.com\n";
    if (i % 50 == 0) line += "Traceback (most recent call last):\n  File \"/home/ann/quorvin/x\", line 3\n";
    out << line;
    written += line.size();
  }
  return file;
}

diagnostics::Redactor make_redactor() {
  std::vector<std::string> notes;
  for (int i = 0; i < 1000; ++i)
    notes.push_back("Meeting note " + std::to_string(i) + " about the budget\nSecond line of note " + std::to_string(i));
  return diagnostics::Redactor({"sk-ant-api03-BENCHKEY0123456789", "sk-proj-BENCHKEY0123456789abcdef"}, notes,
                               "/home/ann");
}

void LogTail(benchmark::State& state, int min_rank, std::size_t limit) {
  static const auto file = make_log();
  static const auto redactor = make_redactor();
  bench::reset_peak();
  const long rss_before = bench::status_kb("VmHWM");
  long long peak_heap = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    peak.store(live.load());
    const long long base = live.load();
    auto tail = diagnostics::read_log_tail(file, min_rank, limit, redactor);
    entries = tail.entries.size();
    peak_heap = std::max(peak_heap, peak.load() - base);
    benchmark::DoNotOptimize(tail);
  }
  state.counters["peak_heap_kb"] = static_cast<double>(peak_heap) / 1024.0;
  state.counters["rss_growth_kb"] = static_cast<double>(bench::status_kb("VmHWM") - rss_before);
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
}

BENCHMARK_CAPTURE(LogTail, INFO/500, 20, 500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LogTail, DEBUG/2000, 10, 2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
