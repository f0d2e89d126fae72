#pragma once
// Where planning rows live: a project moved into another scenario (every id kept) or copied there
// (every row new), an epic turned into a project of its own, a task turned into an epic. A project
// that changes scenario takes its resources and labels along, as copies or as the target's own
// matching rows. Every refusal comes before the first write. Takes the open session, never commits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/rows.h"
#include "planning/epics.h"
#include "planning/projects.h"

namespace db {
class Session;
}

namespace documents {

inline constexpr const char* kTargetIsSource = "The project is already in this scenario";
inline constexpr const char* kTargetIsSourceCode = "target_is_source";
inline constexpr const char* kScenarioNameTaken = "A scenario with this name already exists";
inline constexpr const char* kScenarioNameTakenCode = "scenario_name_taken";
inline constexpr const char* kJiraMappedCode = "jira_mapped";
inline constexpr const char* kEpicJiraMapped = "This epic is linked to a Jira import and cannot be converted.";
inline constexpr const char* kIssueJiraMapped = "This issue is linked to a Jira import and cannot be converted.";
inline constexpr const char* kTaskHasActualsCode = "task_has_actuals";
inline constexpr const char* kTaskHasActuals =
    "Clear the booked actuals on this issue before converting it to an epic.";
inline constexpr const char* kRelocationReason = "project_relocation";
inline constexpr std::size_t kMaxScenarioName = 100;

struct RelocationCounts {
  std::int64_t epics = 0;
  std::int64_t issues = 0;  // tasks that are not subtasks
  std::int64_t subtasks = 0;
  std::int64_t resources = 0;
  std::int64_t labels = 0;
  std::int64_t assignments = 0;
  std::int64_t allocations = 0;
};

struct DependencyLinkCounts {
  std::int64_t outbound = 0;
  std::int64_t inbound = 0;
};

struct ProjectRef {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> scenario_id;
};

struct ScenarioRef {
  std::int64_t id = 0;
  std::string name;
};

struct RelocationPreview {
  ProjectRef project;
  RelocationCounts counts;
  DependencyLinkCounts cross_project_dependency_links;
  bool has_jira_config = false;
  std::string suggested_scenario_name;
  // Only with a target.
  std::optional<ScenarioRef> target_scenario;
  std::optional<std::int64_t> resource_matches;
  std::optional<std::int64_t> resource_creates;
};

struct RelocationResult {
  std::string mode;  // "move" or "copy"
  model::Scenario scenario;
  std::int64_t project_id = 0;
  RelocationCounts counts;
  std::int64_t dropped_dependency_links = 0;
  std::optional<std::int64_t> snapshot_id;  // the source's pre-move snapshot; none on a copy
};

// The prefill of the new-scenario name: the project's name, else "Scenario", numbered " 2" to
// " 1001" while taken, else cut to 93 characters with a blank and 6 random hex digits.
std::string suggest_scenario_name(db::Session& s, const std::string& project_name);

// What a move or copy would carry and cut. NotFound "Not found" for the project or the target;
// BadRequest {error: "target_is_source", detail} when the target is the project's own scenario.
RelocationPreview preview_relocation(db::Session& s, std::int64_t project_id,
                                     std::optional<std::int64_t> target_scenario_id);

// Exactly one of scenario_name (a new scenario, already trimmed) and target_scenario_id is given.
// The preview's refusals, plus Conflict {error: "scenario_name_taken", detail} for a taken name.
RelocationResult move_project_to_new_scenario(db::Session& s, std::int64_t project_id,
                                              const std::optional<std::string>& scenario_name,
                                              std::optional<std::int64_t> target_scenario_id);
RelocationResult copy_project_to_new_scenario(db::Session& s, std::int64_t project_id,
                                              const std::optional<std::string>& scenario_name,
                                              std::optional<std::int64_t> target_scenario_id);

// NotFound "Not found"; Conflict code "jira_mapped" when the epic or one of its tasks came from
// the issue tracker. One ordinary undo step.
planning::ProjectView convert_epic_to_project(db::Session& s, std::int64_t epic_id, bool move_linked_notes);

// NotFound "Not found"; Conflict code "jira_mapped" for an imported task or child, then code
// "task_has_actuals" for a task with booked issue actuals. One ordinary undo step.
planning::EpicView convert_task_to_epic(db::Session& s, std::int64_t task_id, bool move_assignees_to_children);

}  // namespace documents
