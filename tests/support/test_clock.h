#pragma once
// The one process clock of the tests: a wall time and a monotonic time the test sets and moves.
// Unset wall time reads the system's; `tick` moves the monotonic time on by itself at every read
// (for code that must see time pass between two reads without the test stepping in).
#include <chrono>
#include <optional>

#include "core/clock.h"

namespace qvtest {

// A UTC time point from its calendar fields.
inline std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                                                 int second = 0, int millisecond = 0) {
  return std::chrono::sys_days{std::chrono::year{year} / static_cast<int>(month) / static_cast<int>(day)} +
         std::chrono::hours{hour} + std::chrono::minutes{minute} + std::chrono::seconds{second} +
         std::chrono::milliseconds{millisecond};
}

class TestClock final : public core::Clock {
 public:
  TestClock() = default;
  explicit TestClock(std::chrono::system_clock::time_point wall_time, double mono_time = 0.0)
      : wall(wall_time), mono(mono_time) {}

  std::chrono::system_clock::time_point now() const override {
    return wall ? *wall : std::chrono::system_clock::now();
  }
  double monotonic() const override {
    if (system_monotonic) return core::SystemClock().monotonic();
    mono += tick;
    return mono;
  }

  std::optional<std::chrono::system_clock::time_point> wall;
  mutable double mono = 1000.0;
  double tick = 0.0;
  // The system's monotonic time instead of the settable one (servers whose time-outs must run).
  bool system_monotonic = false;
};

// Installs a TestClock as the process clock for the life of the object.
class ScopedTestClock {
 public:
  ScopedTestClock() { core::set_clock(&clock); }
  explicit ScopedTestClock(TestClock c) : clock(c) { core::set_clock(&clock); }
  ~ScopedTestClock() { core::set_clock(nullptr); }
  ScopedTestClock(const ScopedTestClock&) = delete;
  ScopedTestClock& operator=(const ScopedTestClock&) = delete;
  TestClock clock;
};

}  // namespace qvtest
