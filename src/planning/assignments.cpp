/*
 * Adds, swaps and removes a task's assignees and keeps the Plan lane of the task's project in step
 * in the same session. Each write runs its checks, captures the task's state, changes the row,
 * then passes on the resulting assignee list. From that the lane is either adjusted by the
 * difference between the old and new contributions or recomputed for the whole project. The
 * capture has to come before the row changes, because it reads the current assignees from the
 * session.
 */
#include "planning/assignments.h"

#include <algorithm>
#include <string>

#include "calendar/absences.h"
#include "core/error.h"
#include "db/error.h"
#include "db/refusals.h"
#include "db/session.h"
#include "model/assignments.h"
#include "scheduling/effort.h"

namespace planning {

namespace {

using model::Assignment;
namespace effort = scheduling::effort;

constexpr const char* kAlreadyAssigned = model::assignments::kAlreadyAssigned;

[[noreturn]] void fail(core::ErrorKind kind, std::string message) { throw core::Error(kind, std::move(message)); }

model::Employee load_employee(db::Session& s, std::int64_t id) {
  auto row = model::Employee::mapping().find(s, id);
  if (!row) fail(core::ErrorKind::NotFound, "Employee not found");
  return *row;
}

void check_scenario(db::Session& s, const model::Task& task, const model::Employee& employee) {
  auto project = model::Project::mapping().find(s, task.project_id);
  // A project without a scenario accepts any employee; the comparison is made only when there is a
  // scenario to compare with.
  if (project && project->scenario_id && employee.scenario_id != project->scenario_id)
    fail(core::ErrorKind::BadRequest, "Resource is in another scenario than the task's project");
}

// A duplicate (task, employee) that slipped past the check is the same refusal.
template <class F>
void write_unique(F&& write) {
  // The earlier existence check cannot rule out another session inserting the same pair in
  // between, so the database's own refusal is translated here. Errors with no matching refusal are
  // rethrown unchanged.
  try {
    write();
  } catch (const db::DbError& e) {
    if (auto refusal = db::refusal_for(e)) throw *refusal;
    throw;
  }
}

// The task's Plan before a change of its assignees, and how to bring the lane in step afterwards.
class LaneUpkeep {
 public:
  // Construct it before the write, or the "before" side would already include the change. It keeps
  // references to the session and the task, so both must outlive it.
  LaneUpkeep(db::Session& s, const model::Task& task, std::optional<std::int64_t> incoming) : s_(s), task_(task) {
    bool weighted = false;
    for (const auto& a : model::assignments::assignees_of_task(s, task.id)) {
      assignees_.push_back(a.employee_id);
      if (a.plan_weight) weighted = true;
    }
    std::vector<std::int64_t> people = assignees_;
    // The new split is later computed from this same absence map, so the newcomer's absences must
    // be loaded now.
    if (incoming) people.push_back(*incoming);
    absences_ = calendar::absence_intervals(s, people);
    // The contribution calculation takes only dates, effort, people and absences. A plan weight on
    // any current assignee, even one about to leave, or an override on the task therefore forces
    // the full recompute.
    full_recompute_ = weighted || effort::task_has_plan_overrides(s, task.id);
    if (!full_recompute_)
      before_ = effort::contribution_for_range(task.start_date, task.end_date, task.estimated_pd, assignees_, absences_);
  }
  // Stays as it was before the write; callers edit a copy to describe the new state.
  const std::vector<std::int64_t>& assignees() const { return assignees_; }

  // Call after the row is written. The full recompute ignores the argument, while the incremental
  // path trusts it without rereading the assignments, so the list must match what was stored. Only
  // the full recompute can report cleared pins.
  std::vector<scheduling::PlanPinCleared> finish(const std::vector<std::int64_t>& after_assignees) {
    if (full_recompute_) return effort::recompute_project_assignment_pd(s_, task_.project_id);
    auto after =
        effort::contribution_for_range(task_.start_date, task_.end_date, task_.estimated_pd, after_assignees, absences_);
    effort::apply_contribution_change(s_, task_.project_id, before_, after);
    return {};
  }

 private:
  db::Session& s_;
  const model::Task& task_;
  std::vector<std::int64_t> assignees_;
  calendar::IntervalMap absences_;
  bool full_recompute_ = false;
  effort::Contribution before_;
};

}  // namespace

std::vector<Assignment> list_assignments(db::Session& s, std::optional<std::int64_t> task_id,
                                         std::optional<std::int64_t> scenario_id,
                                         std::optional<std::int64_t> employee_id) {
  return model::assignments::list(s, task_id, scenario_id, employee_id);
}

AssignmentWrite create_assignment(db::Session& s, std::int64_t task_id, std::int64_t employee_id, double allocation) {
  auto task = model::Task::mapping().find(s, task_id);
  if (!task) fail(core::ErrorKind::NotFound, "Task not found");
  auto employee = load_employee(s, employee_id);
  check_scenario(s, *task, employee);
  if (model::assignments::exists(s, task_id, employee_id)) fail(core::ErrorKind::Conflict, kAlreadyAssigned);

  LaneUpkeep lane(s, *task, employee_id);
  Assignment row;
  row.task_id = task_id;
  row.employee_id = employee_id;
  row.allocation = allocation;
  write_unique([&] { Assignment::mapping().insert(s, row); });
  // With assignees 3 and 5 and newcomer 8, the lane moves from the contribution of {3, 5} to that
  // of {3, 5, 8}.
  auto after = lane.assignees();
  after.push_back(employee_id);
  return AssignmentWrite{row, lane.finish(after)};
}

AssignmentWrite replace_assignment(db::Session& s, std::int64_t assignment_id, std::int64_t employee_id) {
  auto found = Assignment::mapping().find(s, assignment_id);
  if (!found) fail(core::ErrorKind::NotFound, "Not found");
  Assignment row = *found;
  auto employee = load_employee(s, employee_id);
  auto task = model::Task::mapping().find(s, row.task_id);
  if (!task) fail(core::ErrorKind::NotFound, "Not found");
  check_scenario(s, *task, employee);
  // Has to precede the duplicate check, which would find this very row and refuse an unchanged
  // assignment as a conflict.
  if (row.employee_id == employee_id) return AssignmentWrite{row, {}};
  if (model::assignments::exists(s, row.task_id, employee_id)) fail(core::ErrorKind::Conflict, kAlreadyAssigned);

  LaneUpkeep lane(s, *task, employee_id);
  // Saved before the row is overwritten, because the swap in the assignee list below needs to know
  // who left.
  const auto old_id = row.employee_id;
  row.employee_id = employee_id;
  write_unique([&] { Assignment::mapping().update(s, row); });
  auto after = lane.assignees();
  // The newcomer takes the leaver's place in the list: {3, 5} with 3 replaced by 8 becomes {8, 5}.
  std::replace(after.begin(), after.end(), old_id, employee_id);
  return AssignmentWrite{row, lane.finish(after)};
}

std::vector<scheduling::PlanPinCleared> delete_assignment(db::Session& s, std::int64_t assignment_id) {
  auto found = Assignment::mapping().find(s, assignment_id);
  if (!found) fail(core::ErrorKind::NotFound, "Not found");
  auto task = model::Task::mapping().find(s, found->task_id);
  if (!task) fail(core::ErrorKind::NotFound, "Not found");
  // Nobody joins, so the absences of the current assignees are enough for both sides of the
  // change.
  LaneUpkeep lane(s, *task, std::nullopt);
  Assignment::mapping().remove(s, assignment_id);
  auto after = lane.assignees();
  // The captured list still holds the removed employee and must be filtered by hand; removing the
  // last assignee leaves it empty.
  after.erase(std::remove(after.begin(), after.end(), found->employee_id), after.end());
  return lane.finish(after);
}

}  // namespace planning
