#pragma once
// /api/assignments: list, create, replace and delete, each keeping the Plan lane in step.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router assignments_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
