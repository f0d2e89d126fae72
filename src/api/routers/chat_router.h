#pragma once
// /api/chat: a chat turn streamed as server-sent events, the chat sessions, @-mention
// suggestions, the model warm-up, and the routes that answer a turn's approvals, name picks and
// clarifications.
#include <filesystem>
#include <memory>

#include "api/router.h"

namespace db {
class Pool;
}
namespace tools {
class Registry;
}

namespace api {

struct ChatRouterDeps {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<const tools::Registry> registry;
  std::filesystem::path data_dir;  // the configured data directory (the provider keys' protection)
};

Router chat_router(ChatRouterDeps deps);

}  // namespace api
