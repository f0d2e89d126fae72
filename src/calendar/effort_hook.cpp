/*
 * Keeps one process-wide recompute callback behind a mutex; the last one set wins, and without one
 * a recompute returns an empty list.
 */
#include "calendar/effort_hook.h"

#include <mutex>

namespace calendar {

namespace {
std::mutex g_mu;
ProjectRecompute g_recompute;
}  // namespace

void set_project_recompute(ProjectRecompute fn) {
  std::lock_guard lock(g_mu);
  g_recompute = std::move(fn);
}

bool has_project_recompute() {
  std::lock_guard lock(g_mu);
  return static_cast<bool>(g_recompute);
}

std::vector<PlanPinCleared> recompute_project(db::Session& session, std::int64_t project_id) {
  ProjectRecompute fn;
  {
    std::lock_guard lock(g_mu);
    // Copied so that the callback runs unlocked and may itself call these functions.
    fn = g_recompute;
  }
  if (!fn) return {};
  return fn(session, project_id);
}

}  // namespace calendar
