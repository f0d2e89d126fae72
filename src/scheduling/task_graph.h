#pragma once
// The in-memory picture of a scenario's tasks that one top-level scheduling call works on: loaded
// with one query, every move written through it to the database, so a cascade never reads
// predecessor dates row by row. It lives for one call only (a savepoint rollback must not leave
// stale dates behind).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/date.h"
#include "scheduling/dependencies.h"

namespace db {
class Session;
}

namespace scheduling::detail {

struct TaskNode {
  std::int64_t id = 0;
  std::string name;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> scenario_id;
  // False when a stored date is missing or unreadable; such a task is neither moved nor counted.
  bool dated = false;
  core::Date start;
  core::Date end;
  std::vector<std::int64_t> deps;  // parsed list as stored
};

class TaskGraph {
 public:
  // The tasks whose project belongs to the scenario (null: projects without one).
  static TaskGraph load_scenario(db::Session& s, std::optional<std::int64_t> scenario_id);
  // The tasks of the scenario the task belongs to; empty when the task does not exist.
  static TaskGraph load_for_task(db::Session& s, std::int64_t task_id);
  // Every task of the database.
  static TaskGraph load_all(db::Session& s);

  TaskNode* find(std::int64_t id);
  const std::vector<TaskNode>& nodes() const { return nodes_; }
  std::vector<TaskNode>& nodes() { return nodes_; }
  const SuccessorMap& successors() const { return successors_; }
  // Task ids of an epic in id order.
  std::vector<std::int64_t> tasks_of_epic(std::int64_t epic_id) const;
  std::vector<std::int64_t> tasks_of_project(std::int64_t project_id) const;

  // Writes new dates to the row and to the map.
  void write_dates(db::Session& s, TaskNode& node, core::Date start, core::Date end);

  // The finish-to-start cascade from one task with a fresh visited set.
  std::vector<DependencyShift> cascade(db::Session& s, std::int64_t task_id);
  // Evaluates one task: moves it to its earliest start when it starts too early.
  std::optional<DependencyShift> enforce(db::Session& s, TaskNode& node);
  // The topological whole pass; returns how many tasks moved.
  std::int64_t settle_all(db::Session& s);

 private:
  // The tasks of every scenario, or of the one given (null: projects without one).
  static TaskGraph load(db::Session& s, bool every_scenario, std::optional<std::int64_t> scenario_id);
  std::vector<TaskNode> nodes_;  // ascending id
  std::unordered_map<std::int64_t, std::size_t> index_;
  SuccessorMap successors_;
};

}  // namespace scheduling::detail
