#pragma once
// Moving and copying a project into another scenario, and the issue conversions:
// GET /api/projects/{pid}/relocation-preview, POST /api/projects/{pid}/move-to-scenario and
// /copy-to-scenario, POST /api/epics/{eid}/convert-to-project, POST /api/tasks/{tid}/convert-to-epic.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router relocation_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
