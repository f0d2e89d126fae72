#pragma once
// /api/gantt: the Gantt chart's tasks and per-project figures, and the utilisation view.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router gantt_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
