#pragma once
// /api/utilization: Plan and Actual edits of the utilisation view, the pin reset and the export;
// /api/tasks/{tid}/assignee-pd: the per-assignee Plan and Actual of one task.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router utilization_router(std::shared_ptr<db::Pool> pool);
Router utilization_export_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
