/*
 * Gives the tool functions one common signature: a database session, the scenario to work in and
 * the JSON arguments go in, and a ToolResult comes out. Because the signatures match, a caller can
 * treat them alike, so a change to one parameter list has to be made to all of them.
 */
#pragma once
// The list tools and the entity tools' implementations, as the registry calls them.
#include <cstdint>

#include "tools/dispatcher.h"

namespace tools::crud {

ToolResult list_projects(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult list_employees(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult list_tasks(db::Session& s, std::int64_t scenario_id, const Json& args);

ToolResult delete_task(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult delete_epic(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult assign_to_task(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult unassign_from_task(db::Session& s, std::int64_t scenario_id, const Json& args);
// Both manage functions read an "action" of create, update or delete from args and throw
// BadRequest for anything else, a missing action included.
ToolResult manage_employees(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult manage_projects(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult create_task(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult create_epic(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult create_tasks_bulk(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult create_epic_with_stories(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult update_task(db::Session& s, std::int64_t scenario_id, const Json& args);

}  // namespace tools::crud
