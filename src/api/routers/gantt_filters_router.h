#pragma once
// /api/scenarios/{sid}/gantt-filters: saved filter presets of the Gantt and the utilisation view.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router gantt_filters_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
