#pragma once
// Value vocabularies of the planning tables. Stored as plain lower-case text; the request
// validation of the owning routes enforces them, the database does not.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace model::vocab {

// Issue types in the order request validation lists them.
inline const std::vector<std::string> kTaskTypes{"story", "task", "bug", "milestone", "subtask"};
// Types that sit at the top level of a project (and may therefore be a sub-task's parent).
inline const std::vector<std::string> kLevelZeroTaskTypes{"story", "task", "bug", "milestone"};
inline constexpr std::string_view kDefaultTaskType = "task";
inline constexpr std::string_view kMilestone = "milestone";
inline constexpr std::string_view kSubtask = "subtask";

// Status and priority of epics and tasks; an explicit null in an update means the default.
inline const std::vector<std::string> kIssueStatuses{"new", "in_progress", "done", "blocked"};
inline constexpr std::string_view kDefaultIssueStatus = "new";
inline const std::vector<std::string> kIssuePriorities{"low", "medium", "high", "critical"};
inline constexpr std::string_view kDefaultIssuePriority = "medium";

inline const std::vector<std::string> kProjectStatuses{"on_track", "at_risk", "off_track"};
inline constexpr std::string_view kDefaultProjectStatus = "on_track";

inline const std::vector<std::string> kAbsenceKinds{"vacation", "sick", "other"};
inline constexpr std::string_view kDefaultAbsenceKind = "vacation";

// Default colours of the kinds that carry one.
inline constexpr std::string_view kDefaultScenarioColor = "#0891b2";
inline constexpr std::string_view kDefaultProjectColor = "#0891b2";
inline constexpr std::string_view kDefaultEpicColor = "#7c3aed";
inline constexpr std::string_view kDefaultLabelColor = "#06b6d4";

inline bool contains(const std::vector<std::string>& values, std::string_view v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

}  // namespace model::vocab
