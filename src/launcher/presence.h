#pragma once
// Tab presence: where no browser window can be watched, the process lives as long as some browser
// tab keeps sending heartbeats. The watchdog (launcher main thread) and the heartbeat route (server
// workers) share one tracker, and every deadline is measured on the one monotonic clock both read.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace launcher {

inline constexpr double kStartupGraceS = 300.0;
inline constexpr double kByeGraceS = 30.0;
inline constexpr double kIdleExitS = 28800.0;
inline constexpr std::size_t kMaxTabs = 256;

inline constexpr double kWatchdogTickS = 5.0;
// Two ticks further apart than this mean the machine slept in between.
inline constexpr double kSuspendGapS = 60.0;

class Presence {
 public:
  // Starts tracking; a second call keeps the first start time.
  void enable(double now);
  bool enabled() const;
  // True when tracking is on. A tab beyond the limit is not remembered, but its beat still counts
  // as a sign of life.
  bool beat(const std::string& tab_id, double now);
  // True when tracking is on; an unknown tab changes nothing.
  bool bye(const std::string& tab_id, double now);
  // After a sleep every deadline restarts from the wake-up time.
  void resume(double now);
  bool should_exit(double now) const;
  void reset();

  std::size_t live_tabs() const;

 private:
  mutable std::mutex mu_;
  std::optional<double> enabled_at_;
  std::unordered_set<std::string> tabs_;
  bool ever_seen_ = false;
  std::optional<double> last_beat_;
  std::optional<double> last_bye_at_;
};

// The process-wide tracker.
Presence& presence();

struct WatchdogDeps {
  std::function<double()> now;             // the monotonic clock
  std::function<void(double)> sleep;       // seconds
  std::function<bool()> server_alive;
};

enum class WatchdogEnd { ServerEnded, NoTabLeft };

// Runs on the launcher's main thread until the server thread ends or no tab is left.
WatchdogEnd watch_presence(Presence& presence, const WatchdogDeps& deps);

}  // namespace launcher
