#pragma once
// /api/chat/tools: the assistant's tool list with the user's switches, and saving them.
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}

namespace api {

Router chat_tools_router(std::shared_ptr<db::Pool> pool);

}  // namespace api
