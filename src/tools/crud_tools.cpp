/*
 * Ties the names of the entity tools to their handlers in tools::crud, on the registry the caller
 * passes in. update_task serves epics too, through its entity_type argument, so there is no
 * separate entry for updating an epic.
 */
#include "tools/crud_tools.h"

#include "tools/crud_lists.h"

namespace tools {

void register_crud_tools(Registry& registry) {
  registry.add("list_projects", crud::list_projects);
  registry.add("list_employees", crud::list_employees);
  registry.add("list_tasks", crud::list_tasks);
  registry.add("delete_task", crud::delete_task);
  registry.add("delete_epic", crud::delete_epic);
  registry.add("assign_to_task", crud::assign_to_task);
  registry.add("unassign_from_task", crud::unassign_from_task);
  registry.add("manage_employees", crud::manage_employees);
  registry.add("manage_projects", crud::manage_projects);
  registry.add("create_task", crud::create_task);
  registry.add("create_epic", crud::create_epic);
  registry.add("create_tasks_bulk", crud::create_tasks_bulk);
  registry.add("create_epic_with_stories", crud::create_epic_with_stories);
  registry.add("update_task", crud::update_task);
}

}  // namespace tools
