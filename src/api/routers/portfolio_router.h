#pragma once
// /api/portfolio: one summary per scenario.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router portfolio_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
