#pragma once
// GET /api/scenarios/{sid}/export: the scenario as a JSON, XLSX, CSV-archive or MS Project file.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router exports_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
