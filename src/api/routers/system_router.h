#pragma once
// /api/system: the read-only diagnostics (figures, the redacted log tail, the bug report) and
// the in-memory LLM usage figures with their reset. Nothing here writes to the database.
#include <memory>

#include "api/router.h"
#include "diagnostics/system.h"

namespace db {
class Pool;
}

namespace api {

struct SystemDeps {
  std::shared_ptr<db::Pool> pool;
  diagnostics::Environment env;
};

Router system_router(SystemDeps deps);

}  // namespace api
