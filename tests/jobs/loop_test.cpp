#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/context.h"
#include "core/gate.h"
#include "jobs/loop.h"

namespace {
// Waits (bounded) until the predicate holds.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 400; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}
}  // namespace

TEST(Loop, ErrorsNeverEscapeAndTheLoopCarriesOn) {
  std::atomic<int> calls{0};
  jobs::Loop loop({.name = "flaky", .interval = std::chrono::milliseconds(1)}, [&](const std::stop_token&) {
    ++calls;
    if (calls % 2 == 1) throw std::runtime_error("boom");
  });
  loop.start();
  EXPECT_TRUE(eventually([&] { return calls.load() >= 4; }));
  loop.cancel();
  EXPECT_TRUE(loop.finished());
}

TEST(Loop, CancelEndsALongSleepAtOnce) {
  std::atomic<int> calls{0};
  jobs::Loop loop({.name = "slow", .initial_delay = std::chrono::hours(1)}, [&](const std::stop_token&) { ++calls; });
  loop.start();
  auto t0 = std::chrono::steady_clock::now();
  loop.cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(calls.load(), 0);
}

TEST(Loop, SkipsTurnsWhileTheGateIsClosed) {
  core::maintenance_gate().close();
  std::atomic<int> calls{0};
  jobs::Loop loop({.name = "writer", .interval = std::chrono::milliseconds(1)}, [&](const std::stop_token&) { ++calls; });
  loop.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(calls.load(), 0);
  core::maintenance_gate().open();
  EXPECT_TRUE(eventually([&] { return calls.load() > 0; }));
  loop.cancel();
}

TEST(Loop, OneShotRunsOnceWithoutRequestContext) {
  std::atomic<int> calls{0};
  std::string trace;
  bool had_undo = true;
  core::TraceScope outer("request-trace");
  jobs::Loop loop({.name = "sweep", .one_shot = true}, [&](const std::stop_token&) {
    ++calls;
    trace = core::current_trace_id();
    had_undo = core::current_undo_group() != nullptr;
  });
  loop.start();
  EXPECT_TRUE(eventually([&] { return loop.finished(); }));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(trace, "-");
  EXPECT_FALSE(had_undo);
}

TEST(Gate, CountsNeverGoBelowZeroAndWaitIdleTimesOut) {
  core::MaintenanceGate gate;
  gate.leave();
  EXPECT_EQ(gate.inflight(), 0);
  EXPECT_TRUE(gate.try_enter());
  EXPECT_TRUE(gate.try_enter());
  gate.close();
  EXPECT_FALSE(gate.try_enter());
  EXPECT_FALSE(gate.wait_idle(1, 0.05, 0.01));
  gate.leave();
  EXPECT_TRUE(gate.wait_idle(1, 0.05, 0.01));
  gate.open();
  EXPECT_TRUE(gate.try_enter());
}
