/*
 * Holds the replaceable process clock and formats time points as UTC text. Both formatters share
 * split(), which separates whole seconds from microseconds.
 */
#include "core/clock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace core {

namespace {
SystemClock g_system;
std::atomic<Clock*> g_clock{&g_system};

struct Parts {
  std::tm tm{};
  long micros = 0;
};

Parts split(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  long long secs = us / 1000000;
  long micros = static_cast<long>(us % 1000000);
  // Division truncates toward zero, so times before 1970 can leave a negative remainder. Borrowing
  // a second turns -1 microsecond into second -1 plus 999999.
  if (micros < 0) {
    micros += 1000000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  Parts p;
  gmtime_r(&tt, &p.tm);
  p.micros = micros;
  return p;
}
}  // namespace

Clock& clock() { return *g_clock.load(); }
// The pointer is not owned, so an installed clock must stay alive until it is replaced.
void set_clock(Clock* c) { g_clock.store(c ? c : &g_system); }

std::string utc_timestamp(std::chrono::system_clock::time_point t) {
  Parts p = split(t);
  char buf[80];
  // Six fraction digits are written even for zero, which keeps text order equal to time order for
  // four-digit years.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06ld", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.micros);
  return buf;
}

std::string utc_iso(std::chrono::system_clock::time_point t) {
  Parts p = split(t);
  char buf[80];
  if (p.micros == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                  p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                  p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.micros);
  }
  return buf;
}

}  // namespace core
