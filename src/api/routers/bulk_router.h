#pragma once
// /api/bulk: delete or set the status of a selection of Gantt rows in one request.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router bulk_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
