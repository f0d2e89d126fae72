#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <stop_token>

#include "core/context.h"
#include "core/gate.h"
#include "jobs/loop.h"

namespace {

// Bounds only a loop that never gets where a test waits for it; a working loop is there at once.
constexpr std::chrono::seconds kDeadline{30};

// Stands in for the loop's waits. Each wait blocks until the test lets one pass or the loop is
// stopped, so the test decides when every turn runs; and the test can block until the loop waits
// again, which proves the turn before it has ended.
class StepWaits {
 public:
  jobs::Loop::Wait wait() {
    return [this](const std::stop_token& stop, std::chrono::duration<double>) {
      std::unique_lock lock(mu_);
      ++entered_;
      cv_.notify_all();
      bool pass = cv_.wait(lock, stop, [this] { return passes_ > 0; });
      if (pass) --passes_;
      return pass;
    };
  }
  void release() {
    std::lock_guard lock(mu_);
    ++passes_;
    cv_.notify_all();
  }
  // True once the loop has entered its n-th wait.
  bool reached(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return entered_ >= n; });
  }
  int entered() {
    std::lock_guard lock(mu_);
    return entered_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int entered_ = 0;
  int passes_ = 0;
};

// Opens the process-wide gate again however the test ends.
struct ClosedGate {
  ClosedGate() { core::maintenance_gate().close(); }
  ~ClosedGate() { core::maintenance_gate().open(); }
};

}  // namespace

TEST(Loop, ErrorsNeverEscapeAndTheLoopCarriesOn) {
  StepWaits steps;
  std::atomic<int> calls{0};
  jobs::Loop loop({.name = "flaky", .wait = steps.wait()}, [&](const std::stop_token&) {
    ++calls;
    if (calls % 2 == 1) throw std::runtime_error("boom");
  });
  loop.start();
  for (int turn = 1; turn <= 4; ++turn) {
    ASSERT_TRUE(steps.reached(turn));
    steps.release();
  }
  // Waiting for a fifth turn: every one before it ended, the throwing ones included.
  ASSERT_TRUE(steps.reached(5));
  EXPECT_EQ(calls.load(), 4);
  EXPECT_EQ(loop.turns(), 4);
  EXPECT_TRUE(loop.running());
  loop.cancel();
  EXPECT_TRUE(loop.finished());
}

TEST(Loop, CancelEndsALongSleepAtOnce) {
  // The real wait, an hour before the first turn: cancel must cut it short rather than hold the
  // shutdown for the hour (a loop that slept on would hang here).
  std::binary_semaphore waiting{0};
  std::atomic<int> calls{0};
  jobs::Loop loop({.name = "slow",
                   .initial_delay = std::chrono::hours(1),
                   .wait =
                       [&](const std::stop_token& stop, std::chrono::duration<double> d) {
                         waiting.release();
                         return jobs::sleep_for(stop, d);
                       }},
                  [&](const std::stop_token&) { ++calls; });
  loop.start();
  ASSERT_TRUE(waiting.try_acquire_for(kDeadline));
  loop.cancel();
  EXPECT_TRUE(loop.finished());
  EXPECT_EQ(calls.load(), 0);

  // A wait asked for after the stop does not begin.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(jobs::sleep_for(stopped.get_token(), std::chrono::hours(1)));
}

TEST(Loop, SkipsTurnsWhileTheGateIsClosed) {
  StepWaits steps;
  std::atomic<int> calls{0};
  jobs::Loop loop({.name = "writer", .wait = steps.wait()}, [&](const std::stop_token&) { ++calls; });
  {
    ClosedGate closed;
    loop.start();
    ASSERT_TRUE(steps.reached(1));
    steps.release();
    // The loop waits for its next turn: the one it was let through has ended without the body.
    ASSERT_TRUE(steps.reached(2));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(loop.turns(), 0);
  }
  steps.release();
  ASSERT_TRUE(steps.reached(3));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(loop.turns(), 1);
  loop.cancel();
}

TEST(Loop, OneShotRunsOnceWithoutRequestContext) {
  StepWaits steps;
  std::atomic<int> calls{0};
  std::string trace;
  bool had_undo = true;
  core::TraceScope outer("request-trace");
  jobs::Loop loop({.name = "sweep", .one_shot = true, .wait = steps.wait()}, [&](const std::stop_token&) {
    ++calls;
    trace = core::current_trace_id();
    had_undo = core::current_undo_group() != nullptr;
  });
  loop.start();
  ASSERT_TRUE(steps.reached(1));
  steps.release();
  // The let-through wait wins over the stop, so the turn runs; a loop that went on would enter a
  // second wait before it ended.
  loop.cancel();
  EXPECT_TRUE(loop.finished());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(steps.entered(), 1);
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
