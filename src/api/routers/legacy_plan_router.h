#pragma once
// /api/legacy-plan: the dialog status and its four actions.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router legacy_plan_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
