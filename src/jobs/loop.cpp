/*
 * Runs a body repeatedly on one background thread until it is cancelled: wait, take a gate pass if
 * asked, run the body, count the turn, wait again. Errors from the body are logged and the next
 * turn goes ahead. start() launches the thread at most once, and mu_ guards the flags and the
 * counter that running(), finished() and turns() read from other threads.
 */
#include "jobs/loop.h"

#include <optional>

#include "core/context.h"
#include "core/gate.h"
#include "core/log.h"

namespace jobs {

namespace {
const core::log::Logger kLog("jobs");
}

bool sleep_for(const std::stop_token& stop, std::chrono::duration<double> d) {
  if (stop.stop_requested()) return false;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is constantly false, so the wait ends on a stop request or the timeout, not on a
  // spurious wake-up.
  cv.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::steady_clock::duration>(d),
              [] { return false; });
  return !stop.stop_requested();
}

GatePass::GatePass() : entered_(core::maintenance_gate().try_enter()) {}
GatePass::~GatePass() {
  if (entered_) core::maintenance_gate().leave();
}

Loop::Loop(Options options, Body body) : options_(std::move(options)), body_(std::move(body)) {}

Loop::~Loop() { cancel(); }

void Loop::start() {
  std::lock_guard lock(mu_);
  if (started_) return;
  started_ = true;
  thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

void Loop::cancel() {
  if (thread_.joinable()) {
    // mu_ is not held here: run() needs it to record its end, and joining under it would deadlock.
    thread_.request_stop();
    thread_.join();
  }
}

bool Loop::running() const {
  std::lock_guard lock(mu_);
  return started_ && !finished_;
}

bool Loop::finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

int Loop::turns() const {
  std::lock_guard lock(mu_);
  return turns_;
}

void Loop::run(std::stop_token stop) {
  // Background work starts with no request context: no trace id, no actor, no undo scope.
  core::ContextScope scope(core::OperationContext{});
  const Wait wait = options_.wait ? options_.wait : Wait(sleep_for);
  bool go = wait(stop, options_.initial_delay);
  while (go) {
    std::optional<GatePass> pass;
    if (options_.gate_aware) pass.emplace();
    if (pass && !pass->entered()) {
      kLog.info("{}: maintenance in progress — skipping this turn", options_.name);
    } else {
      try {
        body_(stop);
      } catch (const std::exception& e) {
        kLog.exception(options_.name + ": turn failed — will retry on the next turn", e);
      } catch (...) {
        kLog.exception(options_.name + ": turn failed — will retry on the next turn");
      }
      // Without this the pass would live through the interval wait and hold up a restore long
      // after the body ended.
      pass.reset();
      std::lock_guard lock(mu_);
      ++turns_;
    }
    if (options_.one_shot) break;
    go = wait(stop, options_.interval);
  }
  std::lock_guard lock(mu_);
  finished_ = true;
}

}  // namespace jobs
