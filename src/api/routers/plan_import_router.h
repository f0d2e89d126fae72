#pragma once
// POST /api/plan-import/preview and /api/plan-import: a plan file (this system's JSON export or
// MS Project XML) read and shown, or imported into a new scenario.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router plan_import_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
