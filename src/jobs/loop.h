#pragma once
// Cancellable background loops. A loop never lets an error escape: it logs and carries on.
// A gate-aware loop skips its turn while the maintenance gate is closed (a restore is running).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace jobs {

// Sleeps until the duration passed or the stop was requested; returns false when stopped.
bool sleep_for(const std::stop_token& stop, std::chrono::duration<double> d);

// A background write phase counted into the maintenance gate, like a request: a restore waits for
// it to end, and it does not start while a restore runs (entered() is false then). The phase
// ends with the object, after its commit.
class GatePass {
 public:
  GatePass();
  ~GatePass();
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_ = false;
};

class Loop {
 public:
  // Waits before a turn; false when the loop was stopped meanwhile.
  using Wait = std::function<bool(const std::stop_token&, std::chrono::duration<double>)>;
  struct Options {
    std::string name;
    std::chrono::duration<double> initial_delay{0.0};
    std::chrono::duration<double> interval{60.0};
    bool one_shot = false;    // run the body once after the initial delay
    bool gate_aware = true;   // each turn is a write phase in the gate; skipped while it is closed
    Wait wait;                // jobs::sleep_for when empty; tests step the turns with their own
  };
  using Body = std::function<void(const std::stop_token&)>;

  Loop(Options options, Body body);
  ~Loop();  // cancels and joins
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void start();
  void cancel();  // request stop and wait for the thread to end
  bool running() const;
  bool finished() const;
  const std::string& name() const { return options_.name; }
  int turns() const;  // bodies run so far (for tests)

 private:
  void run(std::stop_token stop);

  Options options_;
  Body body_;
  std::jthread thread_;
  mutable std::mutex mu_;
  bool started_ = false;
  bool finished_ = false;
  int turns_ = 0;
};

}  // namespace jobs
