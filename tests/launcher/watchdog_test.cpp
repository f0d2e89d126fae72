#include "launcher/watchdog.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using api::Presence;

// The watchdog over a clock that moves only with its own sleeps (plus injected jumps).
struct WatchdogRig {
  double t = 0.0;
  std::vector<double> jumps;  // extra seconds added to the n-th sleep
  int sleeps = 0;
  bool server_alive = true;
  launcher::WatchdogDeps deps() {
    return {[this] { return t; },
            [this](double s) {
              t += s;
              if (sleeps < static_cast<int>(jumps.size())) t += jumps[sleeps];
              ++sleeps;
            },
            [this] { return server_alive; }};
  }
};

TEST(PresenceWatchdog, NoTabEverEndsItJustAfterTheStartupGrace) {
  Presence p;
  WatchdogRig rig;
  p.enable(rig.t);
  EXPECT_EQ(launcher::watch_presence(p, rig.deps()), launcher::WatchdogEnd::NoTabLeft);
  EXPECT_GT(rig.t, 300.0);
  EXPECT_LE(rig.t, 300.0 + launcher::kWatchdogTickS);
}

TEST(PresenceWatchdog, AGapOfNinetySecondsRestartsEveryDeadlineFromTheWakeUp) {
  Presence p;
  WatchdogRig rig;
  p.enable(rig.t);
  p.beat("a", 0.0);
  p.bye("a", 0.0);
  // The machine sleeps 85 s during the second tick: 5 + 90 s between two ticks.
  rig.jumps = {0.0, 85.0};
  EXPECT_EQ(launcher::watch_presence(p, rig.deps()), launcher::WatchdogEnd::NoTabLeft);
  // Woke at 95 s; the 30 s bye grace runs from there, not from the bye at 0.
  EXPECT_GT(rig.t, 95.0 + 30.0);
  EXPECT_LE(rig.t, 95.0 + 30.0 + launcher::kWatchdogTickS);
}

TEST(PresenceWatchdog, LeavesWhenTheServerThreadHasEnded) {
  Presence p;
  WatchdogRig rig;
  p.enable(rig.t);
  p.beat("a", 0.0);
  rig.server_alive = false;
  EXPECT_EQ(launcher::watch_presence(p, rig.deps()), launcher::WatchdogEnd::ServerEnded);
  EXPECT_EQ(rig.sleeps, 1);
}

}  // namespace
