#pragma once
// Container moves: POST /api/projects/{pid}/shift and POST /api/epics/{eid}/shift. They sit in
// the projects' and the epics' slots of the router order, right after those resources' routers.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router project_shift_router(std::shared_ptr<db::Pool> pool);
Router epic_shift_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
