#pragma once
// Whole-scenario copies: clone, snapshots with restore, the baseline pin, and templates.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router documents_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
