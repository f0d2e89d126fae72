/*
 * Counts the work in flight and turns new entries away while closed. One mutex covers flag and
 * count, so once close() returns the count can only fall until open() is called; that is why a
 * caller closes first and then waits. Each successful try_enter() needs one leave().
 */
#include "core/gate.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace core {

bool MaintenanceGate::try_enter() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  ++inflight_;
  return true;
}

void MaintenanceGate::leave() {
  std::lock_guard lock(mu_);
  inflight_ = std::max(0, inflight_ - 1);
}

void MaintenanceGate::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

void MaintenanceGate::open() {
  std::lock_guard lock(mu_);
  closed_ = false;
}

bool MaintenanceGate::is_closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

int MaintenanceGate::inflight() {
  std::lock_guard lock(mu_);
  return inflight_;
}

bool MaintenanceGate::wait_idle(int max_inflight, double timeout_s, double poll_s) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    // Tested before the deadline, so even a zero timeout gets one check. The mutex is free during
    // the sleep, which lets leave() proceed.
    if (inflight() <= max_inflight) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(poll_s));
  }
}

MaintenanceGate& maintenance_gate() {
  static MaintenanceGate gate;
  return gate;
}

}  // namespace core
