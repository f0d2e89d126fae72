/*
 * Blocks the calling thread in a loop that sleeps one tick, then checks for a long gap, a dead
 * server and an expired tracker, in that order.
 */
#include "launcher/watchdog.h"

#include "core/log.h"

namespace launcher {

namespace {
const core::log::Logger kLog("desktop_launcher");
}

WatchdogEnd watch_presence(api::Presence& presence, const WatchdogDeps& deps) {
  double last_tick = deps.now();
  for (;;) {
    deps.sleep(kWatchdogTickS);
    double now = deps.now();
    // Comes before should_exit, or deadlines that ran out while the machine slept would end the
    // process on wake-up.
    if (now - last_tick > kSuspendGapS) {
      kLog.info("Resumed after {:.0f} s without a tick — presence deadlines restart now", now - last_tick);
      presence.resume(now);
    }
    last_tick = now;
    if (!deps.server_alive()) {
      kLog.warning("Server thread ended — leaving the presence watchdog");
      return WatchdogEnd::ServerEnded;
    }
    if (presence.should_exit(now)) {
      kLog.info("No browser tab left — shutting down");
      return WatchdogEnd::NoTabLeft;
    }
  }
}

}  // namespace launcher
