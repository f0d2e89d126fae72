#pragma once
// A process clock for tests whose monotonic time moves only when the test moves it.
#include <chrono>

#include "core/clock.h"

namespace qvtest {

class ManualClock final : public core::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  double monotonic() const override { return t; }
  double t = 1000.0;
};

// Installs a ManualClock as the process clock for the life of the object.
class ScopedManualClock {
 public:
  ScopedManualClock() { core::set_clock(&clock); }
  ~ScopedManualClock() { core::set_clock(nullptr); }
  ManualClock clock;
};

}  // namespace qvtest
