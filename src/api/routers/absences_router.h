#pragma once
// /api/absences: list, create, update and delete employee absences.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router absences_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
