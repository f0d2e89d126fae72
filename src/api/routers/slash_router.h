#pragma once
// /api/chat/slash-commands: the slash commands the chat box offers, and running one.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router slash_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
