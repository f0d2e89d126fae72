#pragma once
// The server's start-up and shutdown sequences as fixed-order slots. Each subsystem fills its slot
// from the composition root when it exists; a slot nobody filled is simply absent.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/launch_state.h"
#include "settings/store.h"

namespace db {
class Pool;
}
namespace jobs {
class Loop;
}
namespace imports::jira {
class SyncService;
}
namespace tools {
class Registry;
}
namespace localai {
class LocalAi;
}

namespace app {

enum class StartupSlot {
  Migrations = 1,           // schema upkeep; a failure fails the start
  FreshInstallMarkers = 2,  // what's-new and onboarding markers
  WorkingWeek = 3,          // weekend mode into the process cache
  Recorders = 4,            // audit and undo recorders (always runs)
  AuditRetention = 5,
  OrphanSweep = 6,
  JiraCoordinator = 7,
  NoteDigest = 8,
  Backups = 9,  // stale model installs, backup leftovers, automatic backups
};

enum class ShutdownSlot {
  OllamaClient = 1,
  CancelLoops = 2,  // audit retention, attachment sweep, Jira coordinator, note digests
  ModelDownloads = 3,
  AutoBackup = 4,
  JiraImports = 5,
  ChatTurns = 6,  // waits for the user end at once, running turns stop at their next step
};

// What start-up steps work with.
struct AppContext {
  std::shared_ptr<db::Pool> pool;
  std::string static_dir;
  std::string database_url;
  api::LaunchInfo launch;
  settings::Deployment deployment;
  // Outside-service overrides and the update channel's clues, as the options gave them.
  struct Outside {
    std::string holidays_url;
    std::string update_url;
    std::string distribution;
    std::string snap_name;
    std::string tempo_cloud_url;
    bool integrations_loopback_http = false;
  } outside;
  // The issue tracker sync (its running syncs and coordinator), made on first need.
  std::shared_ptr<imports::jira::SyncService> jira;
  // The assistant's tool implementations, made once by the composition root before the routers.
  std::shared_ptr<const tools::Registry> tool_registry;
  // The on-device summaries (model store, download, digest worker), made on first need.
  std::shared_ptr<localai::LocalAi> local_ai;
  std::optional<std::string> models_dir;    // QUORVIN_MODELS_DIR as read at start
  std::optional<std::string> data_dir_env;  // QUORVIN_DATA_DIR as read at start
  // Loops started by steps, by name; cancelled by the shutdown slots that own them.
  std::map<std::string, std::unique_ptr<jobs::Loop>> loops;
  AppContext();
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  void cancel_loop(const std::string& name);
};

using Step = std::function<void(AppContext&)>;

class Lifecycle {
 public:
  void on_startup(StartupSlot slot, std::string name, Step step);
  void on_shutdown(ShutdownSlot slot, std::string name, Step step);

  // Runs the start-up slots in order. With skip_migrations, only the recorder slot runs.
  // The migrations slot propagates its failure; every other step's failure is logged and the
  // start goes on.
  void run_startup(AppContext& ctx, bool skip_migrations) const;
  void run_shutdown(AppContext& ctx) const;
  std::vector<std::string> startup_names() const;

 private:
  struct Entry {
    int slot;
    std::string name;
    Step step;
  };
  std::vector<Entry> startup_;
  std::vector<Entry> shutdown_;
};

}  // namespace app
