#pragma once
// /api/planning-agent: the planning agent's drafts (create, list, read, edit, delete), the team
// capacity of the wizard's team step, the analysis as an event stream, the re-check, apply, and
// the brief read from an uploaded file.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}
namespace settings {
struct Deployment;
}

namespace api {

Router planner_router(std::shared_ptr<db::Pool> pool, const settings::Deployment& deployment);

}  // namespace api
