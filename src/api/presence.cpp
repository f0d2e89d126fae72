/*
 * Keeps the set of open tabs and the times of the start, the last beat and the last goodbye, from
 * which should_exit picks one deadline. Everything stays inert until enable is called, and one
 * mutex guards all the state.
 */
#include "api/presence.h"

namespace api {

void Presence::enable(double now) {
  std::lock_guard lock(mu_);
  if (!enabled_at_) enabled_at_ = now;
}

bool Presence::enabled() const {
  std::lock_guard lock(mu_);
  return enabled_at_.has_value();
}

bool Presence::beat(const std::string& tab_id, double now) {
  std::lock_guard lock(mu_);
  if (!enabled_at_) return false;
  // With 256 tabs held, a new id is left out, so its later goodbye erases nothing and does not
  // move last_bye_at_.
  if (tabs_.size() < kMaxTabs || tabs_.count(tab_id) > 0) tabs_.insert(tab_id);
  ever_seen_ = true;
  last_beat_ = now;
  return true;
}

bool Presence::bye(const std::string& tab_id, double now) {
  std::lock_guard lock(mu_);
  if (!enabled_at_) return false;
  if (tabs_.erase(tab_id) > 0) last_bye_at_ = now;
  return true;
}

void Presence::resume(double now) {
  std::lock_guard lock(mu_);
  if (!enabled_at_) return;
  enabled_at_ = now;
  if (last_beat_) last_beat_ = now;
  if (last_bye_at_) last_bye_at_ = now;
}

bool Presence::should_exit(double now) const {
  std::lock_guard lock(mu_);
  if (!enabled_at_) return false;
  // The comparisons are strict: enabled at 100 with no beat, the process stays at 400 and may end
  // just after.
  if (!ever_seen_) return now - *enabled_at_ > kStartupGraceS;
  if (tabs_.empty()) {
    // With the last tab gone at 1000, the process may end once the clock passes 1030.
    double t = last_bye_at_ ? *last_bye_at_ : last_beat_ ? *last_beat_ : *enabled_at_;
    return now - t > kByeGraceS;
  }
  // A tab that vanished without a goodbye cannot be told from a frozen one: only the long idle
  // limit ends such a process.
  double t = last_beat_ ? *last_beat_ : *enabled_at_;
  return now - t > kIdleExitS;
}

void Presence::reset() {
  std::lock_guard lock(mu_);
  enabled_at_.reset();
  tabs_.clear();
  ever_seen_ = false;
  last_beat_.reset();
  last_bye_at_.reset();
}

std::size_t Presence::live_tabs() const {
  std::lock_guard lock(mu_);
  return tabs_.size();
}

Presence& presence() {
  static Presence* p = new Presence();  // outlives the server threads at process exit
  return *p;
}

}  // namespace api
