#pragma once
// /api/audit: list, show, statistics and purge of the audit log.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router audit_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
