#pragma once
// /api/epics: list, create, update, delete, bulk reorder and the epic dashboard.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router epics_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
