#pragma once
// Tasks (issues of every type): list, create, partial update, delete and bulk reorder. Writes keep
// the hierarchy rules, write the task's own row first and then run the finish-to-start cascade,
// the Plan lane upkeep and the envelopes, in that order. Takes the open session, never commits.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/rows.h"
#include "planning/projects.h"
#include "scheduling/dependencies.h"
#include "scheduling/envelopes.h"
#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace planning {

struct TaskCreate {
  std::string name;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> parent_id;
  std::string task_type = "task";
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  double progress = 0.0;
  std::optional<std::string> dependencies;
  std::optional<double> estimated_pd;
  std::string status = "new";
  std::string priority = "medium";
};

struct TaskChanges {
  Patch<std::string> name;           // null leaves the name alone
  Patch<std::int64_t> epic_id;       // null clears
  Patch<std::int64_t> parent_id;     // null clears
  Patch<std::string> task_type;      // null leaves the type alone
  Patch<core::Date> start_date;      // null leaves the date alone
  Patch<core::Date> end_date;
  Patch<double> progress;
  Patch<std::string> dependencies;   // null counts as empty
  Patch<std::int64_t> project_id;    // null leaves the project alone
  Patch<std::int64_t> sort_order;
  Patch<double> estimated_pd;        // null clears
  Patch<std::string> status;         // null means "new"
  Patch<std::string> priority;       // null means "medium"
};

struct TaskWrite {
  model::Task task;  // as finally stored (the cascade may have pushed it)
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
  // Every task the cascade moved (the task itself when its predecessors pushed it) and every
  // container it stretched, so a client can redraw without reading the whole plan again.
  std::vector<scheduling::DependencyShift> dependency_shifts;
  std::vector<scheduling::EnvelopeChange> envelope_changes;
};

struct TaskSortItem {
  std::int64_t id = 0;
  std::int64_t sort_order = 0;
  std::optional<std::int64_t> epic_id;    // 0 or below clears
  std::optional<std::int64_t> parent_id;  // 0 or below clears
};

// Tasks of the project when given, else of the scenario when given, else all; in id order.
std::vector<model::Task> list_tasks(db::Session& s, std::optional<std::int64_t> project_id,
                                    std::optional<std::int64_t> scenario_id);

// The dates a new task gets: a milestone starts and ends on the given start, else the given end,
// else today; any other type keeps both (callers require them).
std::pair<core::Date, core::Date> milestone_dates(std::optional<core::Date> start, std::optional<core::Date> end,
                                                  core::Date today);

// NotFound "Project not found"; BadRequest hierarchy or dependency message; Unprocessable for
// missing dates of a non-milestone or the date rule.
// `moved`, when given, receives the tasks the cascade moved and the containers it stretched.
model::Task create_task(db::Session& s, const TaskCreate& in, TaskWrite* moved = nullptr);
// The task as given, checked like create_task, but neither the cascade nor the envelopes run: an
// import that writes planned dates as they stand and never touches an existing row.
model::Task create_task_as_planned(db::Session& s, const TaskCreate& in);
// Sets a task's predecessors, checked like update_task, without moving anything. Returns the
// normalised text. NotFound "Not found"; BadRequest dependency message.
std::string set_dependencies_as_planned(db::Session& s, std::int64_t id, const std::string& dependencies);
// NotFound "Not found" / "Project not found"; BadRequest "Target project is in another scenario",
// hierarchy or dependency message; Unprocessable date rule.
TaskWrite update_task(db::Session& s, std::int64_t id, const TaskChanges& changes);
// NotFound "Not found". Returns the former subtasks re-typed to "task" (id, name).
std::vector<std::pair<std::int64_t, std::string>> delete_task(db::Session& s, std::int64_t id);
// NotFound "Task {id} not found"; BadRequest hierarchy / epic messages; all validated before any write.
void bulk_reorder_tasks(db::Session& s, const std::vector<TaskSortItem>& items);

}  // namespace planning
