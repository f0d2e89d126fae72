#pragma once
// Every statement on the tasks table, as named reads and typed writes. Reads over many tasks are
// one query each (by ids, by project, by epic, by scenario), never one per task. The scheduling
// graph and the Gantt stream their rows through a callback straight from the prepared statement,
// so nothing of a large scenario is held twice.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/date.h"
#include "model/rows.h"

namespace db {
class Row;
class Session;
}  // namespace db

namespace model::tasks {

// ---- rows ----

// In id order; unknown ids are left out.
std::vector<Task> by_ids(db::Session& s, const std::vector<std::int64_t>& ids);
std::vector<Task> of_project(db::Session& s, std::int64_t project_id);
std::vector<Task> of_scenario(db::Session& s, std::int64_t scenario_id);
std::vector<Task> all(db::Session& s);
std::vector<Task> of_epics(db::Session& s, const std::vector<std::int64_t>& epic_ids);
// In display order: sort order, then id (the list form by project first).
std::vector<Task> of_project_in_order(db::Session& s, std::int64_t project_id);
std::vector<Task> of_epic_in_order(db::Session& s, std::int64_t epic_id);
std::vector<Task> of_projects_in_order(db::Session& s, const std::vector<std::int64_t>& project_ids);
// The booking task of the employee on the project (the oldest when there are several).
std::optional<Task> allocation_task(db::Session& s, std::int64_t project_id, std::int64_t employee_id);

// ---- facts ----

// nullopt when the task does not exist; otherwise its project's scenario (null: none).
std::optional<std::optional<std::int64_t>> scenario_of(db::Session& s, std::int64_t task_id);

// Where a task sits in the hierarchy.
struct Placement {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> task_type;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::int64_t> epic_id;
};
std::optional<Placement> placement(db::Session& s, std::int64_t task_id);

// What a dependency list check needs of each named task; unknown ids are left out.
struct DependencyFacts {
  std::int64_t id = 0;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::string> dependencies;
  std::string name;
};
std::vector<DependencyFacts> dependency_facts(db::Session& s, const std::vector<std::int64_t>& ids);

// (id, list) of the tasks with a non-empty dependency list, in id order. With `containing` given,
// only lists whose text contains one of those texts (a cheap pre-filter, callers parse the list).
std::vector<std::pair<std::int64_t, std::string>> dependency_lists(db::Session& s,
                                                                   const std::vector<std::string>& containing);

// The narrow facts a moved task needs for the Plan lane; unknown ids are left out, no order.
struct MovedFacts {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<double> estimated_pd;
};
std::vector<MovedFacts> moved_facts(db::Session& s, const std::vector<std::int64_t>& ids);

std::vector<std::int64_t> ids_in_projects(db::Session& s, const std::vector<std::int64_t>& project_ids);
std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id);
// The tasks of the scenario's projects not ignored whose dates meet [from, to], id order.
std::vector<std::int64_t> ids_in_scenario_between(db::Session& s, std::int64_t scenario_id, core::Date from,
                                                  core::Date to);
std::vector<std::int64_t> child_ids(db::Session& s, std::int64_t parent_id);
// The children of any of the parents, ascending.
std::vector<std::int64_t> child_ids_of(db::Session& s, const std::vector<std::int64_t>& parent_ids);
// Subtasks among the ids left without a parent, (id, name) in id order.
std::vector<std::pair<std::int64_t, std::string>> orphaned_subtasks(db::Session& s,
                                                                    const std::vector<std::int64_t>& ids);
// One past the highest sort order among the siblings (same project, parent and epic).
std::int64_t next_sort_order(db::Session& s, std::int64_t project_id, std::optional<std::int64_t> parent_id,
                             std::optional<std::int64_t> epic_id);

// Earliest start and latest end of the dated tasks of an epic or a project.
DateSpan span_of_epic(db::Session& s, std::int64_t epic_id);
DateSpan span_of_project(db::Session& s, std::int64_t project_id);
// The dated tasks of a project in id order.
std::vector<NamedRange> dated_of_project(db::Session& s, std::int64_t project_id);

// ---- streamed reads ----

// One task as the scheduling graph loads it; the texts are valid during the callback only.
struct ScheduleRow {
  std::int64_t id = 0;
  std::optional<std::string_view> name;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::string_view> start_date;
  std::optional<std::string_view> end_date;
  std::optional<std::string_view> dependencies;
};
using ScheduleRowFn = std::function<void(const ScheduleRow&)>;

// What project health reads of a task, one streamed query for all the projects, in no order.
struct HealthRow {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> epic_id;
  std::string name;
  bool milestone = false;
  core::Date end_date;
  double progress = 0.0;  // null reads as 0
  std::string status;
  std::string priority;
};
std::vector<HealthRow> health_rows(db::Session& s, const std::vector<std::int64_t>& project_ids);
// The tasks whose project belongs to the scenario (null: projects without one), in no order.
void each_schedule_row_of_scenario(db::Session& s, std::optional<std::int64_t> scenario_id, const ScheduleRowFn& fn);
// Every task of the database, in no order.
void each_schedule_row(db::Session& s, const ScheduleRowFn& fn);
// The tasks of the given ids that exist, in no order.
void each_schedule_row_of_ids(db::Session& s, const std::vector<std::int64_t>& ids, const ScheduleRowFn& fn);
// Every non-empty stored dependency list with its task id, in id order.
void each_dependency_list(db::Session& s, const std::function<void(std::int64_t, std::string_view)>& fn);
// The ids of an epic's or a project's tasks, ascending.
std::vector<std::int64_t> ids_of_epic(db::Session& s, std::int64_t epic_id);
std::vector<std::int64_t> ids_of_project(db::Session& s, std::int64_t project_id);

// The task rows of the Gantt of a project (takes precedence), a scenario or everything, ordered
// by project, epic, sort order and id. Columns: 0 id, 1 name, 2 start_date, 3 end_date,
// 4 progress, 5 project name, 6 project_id, 7 project color, 8 epic name, 9 epic_id, 10 epic color,
// 11 epic sort_order, 12 parent_id, 13 task_type, 14 dependencies, 15 estimated_pd,
// 16 sort_order, 17 status, 18 priority.
void each_gantt_row(db::Session& s, std::optional<std::int64_t> scenario_id, std::optional<std::int64_t> project_id,
                    const std::function<void(const db::Row&)>& fn);

// ---- effort inputs ----

struct EffortRow {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::optional<core::Date> start;
  std::optional<core::Date> end;
  std::optional<double> estimate;
};
// In id order; unknown ids are left out.
std::vector<EffortRow> effort_rows(db::Session& s, const std::vector<std::int64_t>& ids);
std::vector<EffortRow> effort_rows_of_project(db::Session& s, std::int64_t project_id);

// ---- writes ----

void set_dates(db::Session& s, std::int64_t id, core::Date start, core::Date end);
struct DatesUpdate {
  std::int64_t id = 0;
  core::Date start;
  core::Date end;
};
// The same for many rows in one statement, in the order given.
void set_dates_many(db::Session& s, const std::vector<DatesUpdate>& rows);
void set_dependencies(db::Session& s, std::int64_t id, const std::string& dependencies);
void set_type(db::Session& s, std::int64_t id, std::string_view task_type);
void set_position(db::Session& s, std::int64_t id, std::int64_t sort_order, std::optional<std::int64_t> epic_id,
                  std::optional<std::int64_t> parent_id);

}  // namespace model::tasks
