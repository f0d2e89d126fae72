#pragma once
// POST /api/scenarios/demo: opens the demo scenario, building it first when there is none.
// Registered ahead of the scenario router so "demo" is never read as a scenario id.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router demo_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
