#pragma once
// /api/settings: list (with seeding and computed fields), write and reset of user settings.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}
namespace settings {
struct Deployment;
}

namespace api {

Router settings_router(std::shared_ptr<db::Pool> pool, const settings::Deployment& deployment);

}  // namespace api
