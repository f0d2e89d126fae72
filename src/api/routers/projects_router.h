#pragma once
// /api/projects: list, create, update, delete, bulk ignore/delete/labels, label links and the
// project dashboards.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router projects_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
