#pragma once
// Rows other subsystems keep about planning entities (an import's issue links, a digest of a
// project's notes) go when the entity or its scenario's content goes. The owning subsystem
// registers a hook here at start-up, so the planning services and the scenario clear remove them
// without knowing the tables' names.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Session;
}

namespace model::linked_rows {

// kind is "task", "epic" or "project". Returns the rows removed.
using EntityHook = std::function<std::int64_t(db::Session&, std::string_view kind, const std::vector<std::int64_t>& ids)>;
// Called before the scenario's projects, epics and tasks go, so the hook can still find them.
using ScenarioHook = std::function<void(db::Session&, std::int64_t scenario_id)>;

// Registration replaces a hook of the same owner.
void on_entities_removed(std::string owner, EntityHook hook);
void on_scenario_cleared(std::string owner, ScenarioHook hook);
void forget(std::string_view owner);

std::int64_t entities_removed(db::Session& s, std::string_view kind, const std::vector<std::int64_t>& ids);
void scenario_cleared(db::Session& s, std::int64_t scenario_id);

}  // namespace model::linked_rows
