#pragma once
// The Gantt's bulk mode: delete selected projects, epics and tasks with everything under them, or
// set the status of selected epics and tasks, in one request (one undo step, since every row is
// written on its own). Takes the open session, never commits.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace db {
class Session;
}

namespace planning {

// Ids per request, over all lists together.
inline constexpr std::size_t kMaxBulkRows = 1000;

// What a bulk delete really removes, expanded on the server from the selected rows.
struct EffectiveSet {
  std::set<std::int64_t> projects;         // requested projects that exist
  std::set<std::int64_t> epics_to_delete;  // requested epics outside those projects
  std::set<std::int64_t> tasks_to_delete;  // requested tasks outside them, the epics' tasks, every subtask below
  std::set<std::int64_t> all_epics;        // epics_to_delete and the epics of the projects
  std::set<std::int64_t> all_tasks;        // tasks_to_delete and the tasks of the projects
  std::set<std::int64_t> affected_projects;  // where rows go but the project stays
  // How many of the requested (distinct) ids exist, per kind.
  std::int64_t found_projects = 0, found_epics = 0, found_tasks = 0;
  std::int64_t missing_projects = 0, missing_epics = 0, missing_tasks = 0;
};

struct KindCounts {
  std::int64_t projects = 0;
  std::int64_t epics = 0;
  std::int64_t tasks = 0;
};

struct BulkDeleteResult {
  bool ok = true;
  KindCounts deleted;
  KindCounts requested;
  KindCounts not_found;
};

struct IssueCounts {
  std::int64_t epics = 0;
  std::int64_t tasks = 0;
};

struct BulkStatusResult {
  bool ok = true;
  IssueCounts updated;
  IssueCounts not_found;
};

// BadRequest "Bulk operations must stay within one scenario." when the deleted and affected
// projects span scenarios.
EffectiveSet compute_effective_set(db::Session& s, const std::vector<std::int64_t>& project_ids,
                                   const std::vector<std::int64_t>& epic_ids,
                                   const std::vector<std::int64_t>& task_ids);

// BadRequest for more than kMaxBulkRows ids, or the scenario sentence; both before any write.
BulkDeleteResult bulk_delete(db::Session& s, const std::vector<std::int64_t>& project_ids,
                             const std::vector<std::int64_t>& epic_ids, const std::vector<std::int64_t>& task_ids);

// The same two refusals. The status is one of the issue statuses (checked by the caller).
BulkStatusResult bulk_set_status(db::Session& s, const std::vector<std::int64_t>& epic_ids,
                                 const std::vector<std::int64_t>& task_ids, const std::string& status);

}  // namespace planning
