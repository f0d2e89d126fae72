#pragma once
// /api/employees: list, create, update, delete (single and bulk), label links, the employee
// dashboards, resolve-preview and resolve.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router employees_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
