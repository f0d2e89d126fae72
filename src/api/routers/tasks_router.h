#pragma once
// /api/tasks: list, create, update, delete and bulk reorder.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router tasks_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
