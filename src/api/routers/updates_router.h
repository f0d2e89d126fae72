#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "api/router.h"

namespace appsvc {
class UpdateChecker;
}
namespace db {
class Pool;
}
namespace tools {
class Registry;
}

namespace api {

struct AppServicesDeps {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<appsvc::UpdateChecker> updates;
  std::filesystem::path static_dir;
  std::string port_value;  // for the local-origin guard of the update routes
  // The server's one set of assistant tool implementations (owned by the composition root).
  const tools::Registry& tool_registry;
};

// /api/updates: the update check and opening the channel's page (local origins only).
Router updates_router(const AppServicesDeps& deps);
// /api/whats-new: the running version's release notes and their seen marker.
Router whats_new_router(const AppServicesDeps& deps);
// /api/onboarding: the first-start wizard marker.
Router onboarding_router(const AppServicesDeps& deps);

}  // namespace api
