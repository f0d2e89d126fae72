#pragma once
// The process-wide maintenance gate. A live restore closes it and waits until only its own request
// is in flight; writing background loops skip their turn while it is closed.
#include <mutex>

namespace core {

class MaintenanceGate {
 public:
  bool try_enter();
  void leave();
  void close();
  void open();
  bool is_closed();
  int inflight();
  // Polls until at most max_inflight requests remain (true) or the timeout passes (false). Blocking.
  bool wait_idle(int max_inflight = 1, double timeout_s = 10.0, double poll_s = 0.05);

 private:
  std::mutex mu_;
  int inflight_ = 0;
  bool closed_ = false;
};

MaintenanceGate& maintenance_gate();

}  // namespace core
