#pragma once
// /api/projects/{pid}/jira-config: a project's binding to the issue tracker, its saved queries,
// the connection test, the sync on demand and the sync history.
#include <memory>

#include "api/router.h"
#include "settings/store.h"

namespace db {
class Pool;
}
namespace imports::jira {
class SyncService;
}

namespace api {

Router jira_router(std::shared_ptr<db::Pool> pool, settings::Deployment deployment,
                   std::shared_ptr<imports::jira::SyncService> sync);

}  // namespace api
