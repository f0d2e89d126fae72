#pragma once
// /api/scenarios/{sid}/undo, /redo and /undo/state: a scenario's undo stack.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router undo_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
