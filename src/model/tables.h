#pragma once
// The core planning tables and their schema upkeep, registered with the database layer by the
// composition root before the first connection is opened.
#include <string_view>

namespace model {

namespace table {
inline constexpr std::string_view kScenarios = "scenarios";
inline constexpr std::string_view kEmployees = "employees";
inline constexpr std::string_view kLabels = "labels";
inline constexpr std::string_view kProjects = "projects";
inline constexpr std::string_view kProjectLabels = "project_labels";
inline constexpr std::string_view kEmployeeLabels = "employee_labels";
inline constexpr std::string_view kEpics = "epics";
inline constexpr std::string_view kTasks = "tasks";
inline constexpr std::string_view kAssignments = "assignments";
inline constexpr std::string_view kProjectAllocations = "project_allocations";
inline constexpr std::string_view kTaskPlanOverrides = "task_plan_overrides";
inline constexpr std::string_view kTaskActuals = "task_actuals";
inline constexpr std::string_view kEmployeeAbsences = "employee_absences";
inline constexpr std::string_view kSettings = "settings";
}  // namespace table

// Every core table (and employee_absences) with its constraints and indexes. Idempotent.
void register_core_tables();

// The column additions of the core tables and the one-time date repairs (marker
// "_date_repairs_v1"). Idempotent.
void register_core_upkeep();

inline constexpr std::string_view kDateRepairsMarker = "_date_repairs_v1";

}  // namespace model
