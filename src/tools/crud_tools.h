#pragma once
// The assistant's entity tools: listing projects, employees, tasks and epics, deleting tasks and
// epics, and putting people on tasks or taking them off. Each writes through the planning
// services the REST routes use, never commits, and fails by throwing.
namespace tools {
class Registry;

void register_crud_tools(Registry& registry);
}  // namespace tools
