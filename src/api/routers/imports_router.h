#pragma once
// /api/csv-import: target fields, saved column maps, the local model's status and suggestion, and
// the import of parsed rows into a scenario. /api/allocations-import: the workbook preview and
// import (development builds only).
#include <memory>
#include <string>

#include "api/router.h"
#include "settings/store.h"

namespace db {
class Pool;
}

namespace api {

struct ImportsRouterDeps {
  std::shared_ptr<db::Pool> pool;
  settings::Deployment deployment;
};

Router csv_import_router(const ImportsRouterDeps& deps);
Router allocations_import_router(const ImportsRouterDeps& deps);

}  // namespace api
