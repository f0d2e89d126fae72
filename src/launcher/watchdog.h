#pragma once
// The launcher's side of tab presence: without a window to watch, its main thread ticks until the
// server thread ends or the tracker says no tab is left.
#include <functional>

#include "api/presence.h"

namespace launcher {

inline constexpr double kWatchdogTickS = 5.0;
// Two ticks further apart than this mean the machine slept in between.
inline constexpr double kSuspendGapS = 60.0;

struct WatchdogDeps {
  std::function<double()> now;             // the monotonic clock
  std::function<void(double)> sleep;       // seconds
  std::function<bool()> server_alive;
};

enum class WatchdogEnd { ServerEnded, NoTabLeft };

// Runs on the launcher's main thread until the server thread ends or no tab is left.
WatchdogEnd watch_presence(api::Presence& presence, const WatchdogDeps& deps);

}  // namespace launcher
