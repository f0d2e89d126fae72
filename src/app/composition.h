#pragma once
// What this build is made of: every subsystem's tables, start-up steps and routers, wired in the
// fixed orders the server relies on. Subsystems are added here, nowhere else.
#include <memory>
#include <string>
#include <vector>

#include "app/lifecycle.h"

namespace api {
class Server;
}

namespace tools {
class Registry;
}

namespace app {

// The one registry of the assistant's tools with every implementation this build has. Throws
// (std::logic_error) when a catalogue tool outside pending_tools() has none.
std::shared_ptr<const tools::Registry> make_tool_registry();
// Catalogue tools whose implementations are still being built: the start-up logs them instead of
// refusing. Empty once the whole catalogue is built.
const std::vector<std::string>& pending_tools();

// Registers every table definition and column addition/repair with the database layer.
void register_schema();
// Fills the start-up and shutdown slots.
void fill_lifecycle(Lifecycle& lifecycle);
// Adds the resource routers in their fixed order.
void add_resource_routers(api::Server& server, AppContext& ctx);

}  // namespace app
