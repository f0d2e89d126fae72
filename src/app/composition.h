#pragma once
// What this build is made of: every subsystem's tables, start-up steps and routers, wired in the
// fixed orders the server relies on. Subsystems are added here, nowhere else.
#include "app/lifecycle.h"

namespace api {
class Server;
}

namespace app {

// Registers every table definition and column addition/repair with the database layer.
void register_schema();
// Fills the start-up and shutdown slots.
void fill_lifecycle(Lifecycle& lifecycle);
// Adds the resource routers in their fixed order.
void add_resource_routers(api::Server& server, AppContext& ctx);

}  // namespace app
