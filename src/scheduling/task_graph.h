#pragma once
// The in-memory picture of a scenario's tasks that one top-level scheduling call works on, every
// move written through it to the database, so a cascade never reads predecessor dates row by
// row. A whole graph is loaded with one query; a partial one loads what the work reaches (what
// follows a task, by the successor index, with its predecessors; a container's tasks) a set at a
// time, so an edit costs what it can move rather than the scenario's size. It lives for one call
// only (a savepoint rollback must not leave stale dates behind).
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/date.h"
#include "scheduling/dependencies.h"

namespace db {
class Session;
}
namespace model::tasks {
struct ScheduleRow;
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
  // The scenario's tasks as the work reaches them; the session must outlive the graph.
  static TaskGraph partial(db::Session& s, std::optional<std::int64_t> scenario_id);
  // The partial graph of the task's scenario; empty when the task does not exist.
  static TaskGraph partial_for_task(db::Session& s, std::int64_t task_id);

  // A partial graph loads the task when it has not seen it yet.
  TaskNode* find(std::int64_t id);
  // The task when loaded already, never reading.
  TaskNode* loaded(std::int64_t id);
  // Only what is loaded so far (a whole graph: every task, in id order).
  const std::deque<TaskNode>& nodes() const { return nodes_; }
  // Task ids of an epic or a project in id order.
  std::vector<std::int64_t> tasks_of_epic(std::int64_t epic_id);
  std::vector<std::int64_t> tasks_of_project(std::int64_t project_id);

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
  void add(const model::tasks::ScheduleRow& r);
  // Partial: reads the rows of the ids not seen yet; those outside the scenario count as absent.
  void load_ids(const std::vector<std::int64_t>& ids);
  // Partial: loads everything a cascade from the task can visit and the predecessors it reads.
  void reach(std::int64_t task_id);
  const std::vector<std::int64_t>* successors_of(std::int64_t id) const;
  // The predecessor with the latest end among the counted ones (preds: every counted one).
  const TaskNode* trigger_of(const TaskNode& node, std::vector<const TaskNode*>* preds);

  std::deque<TaskNode> nodes_;  // a whole graph: ascending id; a partial one: in load order
  std::unordered_map<std::int64_t, std::size_t> index_;
  SuccessorMap successors_;  // a whole graph's own
  // Partial graphs only.
  db::Session* session_ = nullptr;
  std::optional<std::int64_t> scenario_;
  std::shared_ptr<const SuccessorMap> index_map_;  // every scenario's
  std::unordered_set<std::int64_t> absent_;        // read and not found, or of another scenario
  std::unordered_set<std::int64_t> reached_;       // everything downstream of these is loaded
};

}  // namespace scheduling::detail
