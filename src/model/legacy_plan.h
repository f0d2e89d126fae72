#pragma once
// The reads and writes of the legacy Plan dialog across its tables: the allocation rows that still
// carry a typed planned_pd, the audit rows that tell which allocation tasks a start-up conversion
// created and who touched them since, and the live facts that decide whether such a task is
// still as the conversion left it.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace db {
class Session;
}

namespace model::legacy_plan {

struct LegacyRow {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::int64_t employee_id = 0;
  std::int64_t scenario_id = 0;
  double planned_pd = 0.0;
};
// Allocation rows of every scenario with planned_pd above 0 and an employee, in id order.
std::vector<LegacyRow> legacy_rows(db::Session& s);
// How many of the rows hold planned_pd 0 now.
std::int64_t zeroed_count(db::Session& s, const std::vector<std::int64_t>& row_ids);
// planned_pd set to 0, row by row (each a tracked update).
void zero_planned(db::Session& s, const std::vector<std::int64_t>& row_ids);

struct AuditRow {
  std::int64_t id = 0;
  std::string created_at;
  std::string entity_type;
  std::optional<std::int64_t> entity_id;
  std::string action;
  std::optional<std::string> snapshot;
};
// Task "create" rows by the system actor with an entity id, created_at between the bounds as
// stored text (inclusive), in id order.
std::vector<AuditRow> system_task_creations(db::Session& s, const std::string& from, const std::string& to);
// Rows on Task, Assignment or TaskPlanOverride by any actor but the system, created_at at or after
// the bound as stored text, in id order.
std::vector<AuditRow> user_edits_since(db::Session& s, const std::string& from);

// The task of a live assignment or plan pin row; nullopt when the row is gone.
std::optional<std::int64_t> task_of_assignment(db::Session& s, std::int64_t assignment_id);
std::optional<std::int64_t> task_of_plan_override(db::Session& s, std::int64_t override_id);

struct TaskFacts {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::int64_t scenario_id = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> parent_id;
  std::optional<std::int64_t> allocation_for_employee_id;
  double estimated_pd = 0.0;
  bool has_children = false;
  bool has_note = false;
  std::set<std::int64_t> assignees;
};
std::optional<TaskFacts> task_facts(db::Session& s, std::int64_t task_id);
// The dependency lists of every task of the scenario (task id, its predecessors as stored).
std::vector<std::pair<std::int64_t, std::string>> scenario_dependencies(db::Session& s, std::int64_t scenario_id);

}  // namespace model::legacy_plan
