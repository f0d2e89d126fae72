#pragma once
// /api/local-ai: the on-device summaries' languages, choice, model download and removal. Every
// success answers the status object; every refusal {"code", "message"}.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}
namespace localai {
class LocalAi;
}

namespace api {

Router local_ai_router(std::shared_ptr<db::Pool> pool, std::shared_ptr<localai::LocalAi> service);

}  // namespace api
