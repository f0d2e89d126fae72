#pragma once
// /api/scenarios: list, create, rename/recolour, delete.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router scenarios_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
