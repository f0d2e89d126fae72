#pragma once
// Critical path and slack on the finish-to-start graph, in workdays of the working week. A task's
// latest end is bounded by its own project's end (the last end among the project's tasks) and by
// the latest start of each successor, wherever that successor lives, so a chain that crosses
// projects counts for every project it reaches. Slack is measured on the stored dates: free slack
// is how far the task can slip before any successor has to move (to its project's end when it has
// none); total slack is how far it can slip before some project's end moves. A task with no total
// slack is critical. Tasks in or behind a dependency cycle get no figures; dependencies on unknown
// or undated tasks are ignored.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/date.h"

namespace scheduling {

struct PathTask {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  core::Date start;
  core::Date end;
  std::vector<std::int64_t> deps;  // predecessor ids
};

struct TaskSlack {
  std::int64_t task_id = 0;
  std::int64_t project_id = 0;
  long long free_slack = 0;
  long long total_slack = 0;
  bool critical = false;
};

struct ProjectPath {
  std::int64_t project_id = 0;
  core::Date end;
  // The critical tasks whose delay moves this project's end (from any project), ordered by start
  // then id: the chains leading into the project's last end.
  std::vector<std::int64_t> chain;
};

struct CriticalPath {
  std::vector<TaskSlack> tasks;        // ascending id; tasks in a cycle left out
  std::vector<ProjectPath> projects;   // ascending project id
  std::vector<std::int64_t> cyclic;    // ids left out because of a cycle, ascending
  // The scenario's last end and the tasks whose delay moves it (no slack against that end alone),
  // ordered by start then id; no end when there are no tasks.
  std::optional<core::Date> scenario_end;
  std::vector<std::int64_t> scenario_chain;
};

CriticalPath critical_path(const std::vector<PathTask>& tasks);

}  // namespace scheduling
