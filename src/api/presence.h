#pragma once
// Tab presence: where no browser window can be watched, the process lives as long as some browser
// tab keeps sending heartbeats. The heartbeat route (server workers) feeds the tracker and the
// desktop launcher's watchdog asks it when to end; every deadline is measured on the one monotonic
// clock both read.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace api {

inline constexpr double kStartupGraceS = 300.0;
inline constexpr double kByeGraceS = 30.0;
inline constexpr double kIdleExitS = 28800.0;
inline constexpr std::size_t kMaxTabs = 256;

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

}  // namespace api
