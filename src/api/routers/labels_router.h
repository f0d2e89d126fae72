#pragma once
// /api/labels: list, create, update, delete and the label dashboards.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router labels_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
