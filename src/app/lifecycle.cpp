/*
 * Holds start-up and shutdown steps in two lists and runs them in slot order against one shared
 * AppContext. Registration sorts after each insert, so the run methods just walk their list. Steps
 * leave long-running loops in the context by name, and shutdown cancels what is still there once
 * its own steps are done.
 */
#include "app/lifecycle.h"

#include <algorithm>

#include "core/log.h"
#include "jobs/loop.h"

namespace app {

namespace {
const core::log::Logger kLog("app.lifecycle");
}

// Defined here because the header merely forward-declares jobs::Loop, and destroying the
// unique_ptrs in loops needs the complete type.
AppContext::AppContext() = default;
AppContext::~AppContext() = default;

// An unknown name, a null entry or a finished loop is ignored. The entry stays in the map after
// the cancel.
void AppContext::cancel_loop(const std::string& name) {
  auto it = loops.find(name);
  if (it != loops.end() && it->second && !it->second->finished()) it->second->cancel();
}

void Lifecycle::on_startup(StartupSlot slot, std::string name, Step step) {
  startup_.push_back({static_cast<int>(slot), std::move(name), std::move(step)});
  // The stable sort keeps steps of the same slot in the order they were registered.
  std::stable_sort(startup_.begin(), startup_.end(), [](const Entry& a, const Entry& b) { return a.slot < b.slot; });
}

void Lifecycle::on_shutdown(ShutdownSlot slot, std::string name, Step step) {
  shutdown_.push_back({static_cast<int>(slot), std::move(name), std::move(step)});
  std::stable_sort(shutdown_.begin(), shutdown_.end(), [](const Entry& a, const Entry& b) { return a.slot < b.slot; });
}

void Lifecycle::run_startup(AppContext& ctx, bool skip_migrations) const {
  for (auto& e : startup_) {
    bool recorders = e.slot == static_cast<int>(StartupSlot::Recorders);
    if (skip_migrations && !recorders) continue;
    // An exception here leaves run_startup, so the slots behind it do not run.
    if (e.slot == static_cast<int>(StartupSlot::Migrations)) {
      e.step(ctx);  // a failed schema upkeep must stop the start
      continue;
    }
    try {
      e.step(ctx);
    } catch (const std::exception& ex) {
      kLog.exception("Start-up step '" + e.name + "' failed — continuing", ex);
    } catch (...) {
      kLog.exception("Start-up step '" + e.name + "' failed — continuing");
    }
  }
}

void Lifecycle::run_shutdown(AppContext& ctx) const {
  kLog.info("lifespan teardown — server shutting down");
  for (auto& e : shutdown_) {
    try {
      e.step(ctx);
    } catch (const std::exception& ex) {
      kLog.exception("Shutdown step '" + e.name + "' failed", ex);
    } catch (...) {
      kLog.exception("Shutdown step '" + e.name + "' failed");
    }
  }
  // Whatever a step left running ends here, so the process can exit.
  for (auto& [name, loop] : ctx.loops)
    if (loop) loop->cancel();
}

std::vector<std::string> Lifecycle::startup_names() const {
  std::vector<std::string> out;
  for (auto& e : startup_) out.push_back(e.name);
  return out;
}

}  // namespace app
