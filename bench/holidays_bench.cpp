// Public-holiday range reads.
//   range_read         five stored years of one scope through the service (settings, markers,
//                      rows in one snapshot); floor: the same rows by one plain prepared statement
//   offline_first      a year missing while the feed's port is closed: the first read asks the feed
//   offline_repeat     the same read again within the retry back-off: no network at all
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "calendar/holidays.h"
#include "core/log.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/registry.h"
#include "db/session.h"
#include "model/holiday_fetches.h"
#include "model/public_holidays.h"
#include "net/http_client.h"

namespace {

namespace fs = std::filesystem;
using calendar::holidays::HolidayService;

// Years 2022 to 2026 are stored. kStart, kEnd and the dates bound in range_read_floor repeat this
// span as literals and have to be changed along with it.
constexpr int kFirstYear = 2022;
constexpr int kYears = 5;
constexpr int kPerYear = 15;  // about what a country's year holds

// A port with no listener.
int closed_port() {
  // The address is zero-initialised, so bind asks for port 0 and the kernel picks a free one,
  // which getsockname reads back. Closing the socket leaves the port without a listener, and a
  // connection to it is refused at once instead of running into a timeout. Nothing reserves the
  // port afterwards, which is why offline_first checks that the feed did not answer.
  auto sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(sock);
  return port;
}

// The database and feed address shared by all benchmarks here. Members are initialised in order,
// and file is built from dir, so dir has to stay first.
struct World {
  // The process id keeps two runs at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("quorvin-holidays-bench-" + std::to_string(::getpid()));
  std::string file = (dir / "bench.db").string();
  std::shared_ptr<db::Pool> pool;
  std::string feed_url = "http://127.0.0.1:" + std::to_string(closed_port());

  World() {
    fs::create_directories(dir);
    db::register_builtin_tables();
    model::register_holiday_tables();
    pool = db::Pool::open("sqlite:///" + file);
    db::run_migrations(*pool);
    db::Session s(*pool, db::Access::Write);
    model::HolidayScope scope{"DE", std::nullopt};
    for (int y = kFirstYear; y < kFirstYear + kYears; ++y) {
      for (int i = 0; i < kPerYear; ++i) {
        // Ten characters of an ISO date plus the terminating zero.
        char date[11];
        // Gives 15 different, valid dates a year. The month wraps after twelve while the day keeps
        // rising to 15: i = 0 is 01-01, i = 11 is 12-12, i = 12 is 01-13 and i = 14 is 03-15.
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, 1 + i % 12, 1 + i);
        model::public_holidays::insert(s, scope, y, {date, "Feiertag " + std::to_string(i), "Holiday " + std::to_string(i)},
                                       "2026-12-01 00:00:00.000000");
      }
      // Marks the year as fetched, with its row count of 15. The offline benchmarks ask for 2027
      // to 2031, which get no such record.
      model::holiday_fetches::record(s, scope, y, kPerYear, "2026-12-01 00:00:00.000000");
    }
    s.commit();
  }
  // Lets go of the pool before its files are deleted. Services share ownership of it, so they must
  // be gone by then; the benchmarks keep theirs local. The error_code form of remove_all reports a
  // failure without throwing, as an exception leaving a destructor would end the program.
  ~World() {
    pool.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Every call builds a new service over the same database, with its feed pointed at the closed
  // port. Stored years can be read, but a fetch cannot succeed.
  std::unique_ptr<HolidayService> service() {
    calendar::holidays::FeedOptions feed;
    feed.base_url = feed_url;
    // The scope callback returns a default value, since the benchmarks name the country in each
    // call.
    return std::make_unique<HolidayService>(pool, calendar::holidays::HolidayFeed(net::make_curl_client(), feed),
                                            [](db::Session&) { return calendar::holidays::StoredScope{}; });
  }
};

World& world() {
  static World w;
  return w;
}

const core::Date kStart = *core::Date::parse("2022-01-01");
const core::Date kEnd = *core::Date::parse("2026-12-31");

void range_read(benchmark::State& state) {
  auto service = world().service();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = service->range(kStart, kEnd, std::string("DE"), std::nullopt);
    rows = r.holidays.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// The rows counter can be held against the one of range_read to see that both read the same
// amount. The loop above stored 5 * 15 = 75 rows.
void range_read_floor(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open(world().file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  sqlite3_stmt* st = nullptr;
  // The stored scope has no subdivision, and in SQL a comparison with = never matches null, hence
  // IS NULL. ISO dates sort as text in calendar order, so plain string bounds select the range.
  sqlite3_prepare_v2(db,
                     "SELECT holiday_date, local_name, english_name FROM public_holidays "
                     "WHERE country_code = ? AND subdivision IS NULL AND holiday_date >= ? AND holiday_date <= ? "
                     "ORDER BY holiday_date, id",
                     -1, &st, nullptr);
  // Owns its strings, because the text pointers SQLite returns become invalid at the next step.
  struct Row {
    std::string date, local, english;
  };
  std::size_t rows = 0;
  for (auto _ : state) {
    sqlite3_reset(st);
    // SQLITE_STATIC tells SQLite not to copy the text, which is fine for literals because they
    // outlive the statement.
    sqlite3_bind_text(st, 1, "DE", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "2022-01-01", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, "2026-12-31", -1, SQLITE_STATIC);
    std::vector<Row> out;
    while (sqlite3_step(st) == SQLITE_ROW)
      out.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                     reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                     reinterpret_cast<const char*>(sqlite3_column_text(st, 2))});
    rows = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Starts the day after the stored range ends, so none of the five years is in the database.
const core::Date kMissingStart = *core::Date::parse("2027-01-01");
const core::Date kMissingEnd = *core::Date::parse("2031-12-31");

// Five missing years, each asked for on a port nobody listens on.
void offline_first(benchmark::State& state) {
  for (auto _ : state) {
    // Building and destroying the service are kept out of the time, so only the read with its
    // refused connections counts.
    state.PauseTiming();
    auto service = world().service();  // a new service forgets the back-off
    state.ResumeTiming();
    auto r = service->range(kMissingStart, kMissingEnd, std::string("DE"), std::nullopt);
    // Both conditions are needed to show that the measured path was taken: the service reports
    // itself offline, and all five years are still missing.
    if (!r.offline || r.unfetched.size() != 5) state.SkipWithError("the feed answered");
    state.PauseTiming();
    service.reset();
    state.ResumeTiming();
  }
}

void offline_repeat(benchmark::State& state) {
  auto service = world().service();
  // This untimed read fails and puts the service into its back-off. The loop must keep using the
  // same object, as a new one would ask the feed again.
  service->range(kMissingStart, kMissingEnd, std::string("DE"), std::nullopt);
  for (auto _ : state) {
    auto r = service->range(kMissingStart, kMissingEnd, std::string("DE"), std::nullopt);
    if (!r.offline) state.SkipWithError("the back-off was not used");
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(range_read)->Unit(benchmark::kMicrosecond);
BENCHMARK(range_read_floor)->Unit(benchmark::kMicrosecond);
// Fixed at 20 iterations, while the other three let the library choose a count from the measured
// time.
BENCHMARK(offline_first)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(offline_repeat)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  core::log::setup(core::log::Level::Warning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
