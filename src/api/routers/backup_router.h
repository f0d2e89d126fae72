#pragma once
// /api/backup: status, configuration, folder backups, the download copy and the live restore.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

struct BackupRouterDeps {
  std::shared_ptr<db::Pool> pool;
  std::string port_value;                      // for the local-origin guard
  std::string app_version;
  std::filesystem::path configured_data_dir;   // where the secrets key lives
  double drain_timeout_s = 10.0;
  std::function<void()> after_restore_copy;    // test seam (see history::restore::Options)
};

Router backup_router(BackupRouterDeps deps);

}  // namespace api
