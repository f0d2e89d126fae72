/*
 * Moves an epic or a project by a number of calendar days together with its tasks, and offers the
 * settle step to callers that repositioned tasks themselves. A container move first writes the
 * container's dates, then re-snaps the tasks in a loaded graph, and lastly lets finish run the
 * settle step and read the task rows back. One GraphSet serves the whole call, so the cascades see
 * the dates that the re-snap has just written.
 */
#include <algorithm>

#include "db/session.h"
#include "model/epics.h"
#include "model/projects.h"
#include "model/tasks.h"
#include "scheduling/envelopes.h"
#include "scheduling/settle.h"

namespace scheduling {

namespace {

std::optional<core::Date> shifted_by(const std::optional<core::Date>& d, std::int64_t days) {
  return d ? std::optional<core::Date>(*d + days) : std::nullopt;
}

// Re-snaps the tasks to the workday grid after a container moved by days: the start moves by
// the raw delta and rolls forward, the end keeps the workday count.
std::vector<std::int64_t> resnap(db::Session& s, detail::TaskGraph& graph, const std::vector<std::int64_t>& ids,
                                 std::int64_t days) {
  std::vector<std::int64_t> moved;
  for (std::int64_t id : ids) {
    // The ids were taken from this same graph, so the lookup cannot come back null.
    detail::TaskNode* t = graph.find(id);
    if (!t->dated) {
      detail::warn_undated(*t);
      continue;
    }
    DateRange r = shifted_range(t->start, t->end, t->start + days);
    graph.write_dates(s, *t, r.start, r.end);
    moved.push_back(id);
  }
  return moved;
}

ContainerMoveResult finish(db::Session& s, detail::GraphSet& graphs, const std::vector<std::int64_t>& moved,
                           std::set<std::int64_t> epics, std::set<std::int64_t> projects) {
  ContainerMoveResult out;
  // The settle step has to come before the rows are read, because it can push the moved tasks once
  // more.
  out.dependency_shifts = detail::settle(s, graphs, moved, std::move(epics), std::move(projects),
                                         &out.plan_overrides_cleared);
  if (!moved.empty()) out.tasks_moved = model::tasks::by_ids(s, moved);
  return out;
}

}  // namespace

std::vector<DependencyShift> settle_moved_tasks(db::Session& s, const std::vector<std::int64_t>& moved_task_ids,
                                                const std::vector<std::int64_t>& extra_epic_ids,
                                                const std::vector<std::int64_t>& extra_project_ids,
                                                std::vector<PlanPinCleared>* cleared) {
  // The graphs are loaded afresh from the session, so the caller must have written the new task
  // dates before this call.
  detail::GraphSet graphs(s);
  return detail::settle(s, graphs, moved_task_ids, {extra_epic_ids.begin(), extra_epic_ids.end()},
                        {extra_project_ids.begin(), extra_project_ids.end()}, cleared);
}

ContainerMoveResult shift_epic(db::Session& s, std::int64_t epic_id, std::int64_t days) {
  auto epic = model::epics::dates(s, epic_id);
  // Checked before the zero test, so an unknown id is reported even when days is 0.
  if (!epic) throw core::Error(core::ErrorKind::NotFound, "Not found");
  if (days == 0) return {};
  std::int64_t project_id = epic->project_id;
  // The range must move before the settle step, which only extends it. An epic left at 1–10 May
  // while its tasks went to 8–17 May would grow to 1–17 May instead of moving.
  model::epics::set_dates(s, epic_id, shifted_by(epic->start, days), shifted_by(epic->end, days));

  detail::GraphSet graphs(s);
  // The outer optional is empty for a missing project, the inner one for a null scenario; both
  // lead to the graph of the null scenario.
  auto& graph = graphs.scenario(model::projects::scenario_of(s, project_id).value_or(std::nullopt));
  auto moved = resnap(s, graph, graph.tasks_of_epic(epic_id), days);
  return finish(s, graphs, moved, {epic_id}, {project_id});
}

ContainerMoveResult shift_project(db::Session& s, std::int64_t project_id, std::int64_t days) {
  auto project = model::projects::dates(s, project_id);
  if (!project) throw core::Error(core::ErrorKind::NotFound, "Not found");
  if (days == 0) return {};
  model::projects::set_dates(s, project_id, shifted_by(project->start, days), shifted_by(project->end, days));
  std::set<std::int64_t> epics;
  for (const auto& e : model::epics::dates_of_project(s, project_id)) {
    epics.insert(e.id);
    // The id stays in the set for the envelope step, although there are no dates to shift.
    if (e.undated) continue;
    model::epics::set_dates(s, e.id, shifted_by(e.start, days), shifted_by(e.end, days));
  }

  detail::GraphSet graphs(s);
  auto& graph = graphs.scenario(project->scenario_id);
  // Selected by project, so tasks with and without an epic are each taken once.
  auto moved = resnap(s, graph, graph.tasks_of_project(project_id), days);
  return finish(s, graphs, moved, std::move(epics), {project_id});
}

}  // namespace scheduling
