#pragma once
// Rules of the issue hierarchy shared by every writer of projects, epics and tasks (REST routes,
// relocation, chat tools): which issue may be whose parent, what a dependency list may name, and
// the clean-up of dependency lists before rows are deleted. Refusals are core::Error of kind
// BadRequest with the sentence the user sees.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/tasks.h"

namespace db {
class Session;
}

namespace planning {

// What the parent check needs to know about a proposed parent task.
using ParentFacts = model::tasks::Placement;

// Loads the facts of one task (nullopt when it does not exist).
std::optional<ParentFacts> load_parent_facts(db::Session& s, std::int64_t task_id);

// The hierarchy rule for a child of the given type and proposed parent (parent_id null: none;
// parent: the loaded facts, nullopt when the id names no task). The child's project and scenario
// are compared where known. Throws BadRequest with the first rule broken.
void check_parent(std::string_view task_type, std::optional<std::int64_t> parent_id,
                  const std::optional<ParentFacts>& parent, std::optional<std::int64_t> child_project_id,
                  std::optional<std::int64_t> child_scenario_id);

// check_parent with the parent loaded from the database; returns the parent's facts when there is one.
std::optional<ParentFacts> validate_parent(db::Session& s, std::string_view task_type,
                                           std::optional<std::int64_t> parent_id,
                                           std::optional<std::int64_t> child_project_id,
                                           std::optional<std::int64_t> child_scenario_id);

// Validates a task dependency list against the scenario and returns it normalised (ids in the
// given order joined with ","; duplicates stay). own_id is the task's id (none on create). An empty
// or absent text gives "". Throws BadRequest with the first rule broken.
std::string validate_task_dependencies(db::Session& s, std::optional<std::int64_t> own_id,
                                       const std::optional<std::string>& text,
                                       std::optional<std::int64_t> scenario_id);

// The same for an epic dependency list (epic ids).
std::string validate_dependencies(db::Session& s, std::optional<std::int64_t> own_id,
                                  const std::optional<std::string>& text, std::optional<std::int64_t> scenario_id);

// Before tasks and epics are deleted: every other task whose list names a deleted task, and every
// other epic whose list names a deleted epic, loses those ids (ordinary tracked updates, so an
// undo of the delete restores the links). Rows in the given lists are skipped. Scans the whole
// database; with at most 50 ids of a kind only rows whose text contains one of them are read.
void strip_deleted_dependency_refs(db::Session& s, const std::vector<std::int64_t>& task_ids,
                                   const std::vector<std::int64_t>& epic_ids);

// The same for every task and epic of the given projects.
void strip_dependency_refs_for_projects(db::Session& s, const std::vector<std::int64_t>& project_ids);

// Removes the rows other subsystems keep about one epic or task ("epic" / "task"; the issue
// import's links, model/linked_rows.h) outside change capture; when any row went, the operation is
// marked non-undoable ("orm_bypass"). Returns the number of rows removed.
std::int64_t delete_issue_map_rows(db::Session& s, std::string_view entity_kind, std::int64_t entity_id);

// "?, ?, ?" for n parameters.
std::string placeholders(std::size_t n);

}  // namespace planning
