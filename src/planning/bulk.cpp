/*
 * Deletes a mixed selection of projects, epics and tasks, or sets one status on epics and tasks,
 * in the caller's session. A delete first expands the selection into an EffectiveSet, then drops
 * issue links and dependency references, removes tasks, epics and projects in that order, and last
 * recomputes the projects that lost rows but stay. Both operations run the size check and the
 * one-scenario check ahead of their first write, so a refusal leaves nothing half done.
 */
#include "planning/bulk.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/error.h"
#include "db/session.h"
#include "model/epics.h"
#include "model/projects.h"
#include "model/rows.h"
#include "model/tasks.h"
#include "planning/issue_rules.h"
#include "scheduling/effort.h"

namespace planning {

namespace {

[[noreturn]] void bad_request(std::string message) {
  throw core::Error(core::ErrorKind::BadRequest, std::move(message));
}

// Callers add up the raw list sizes, so an id sent twice counts twice; exactly 1000 ids still
// pass. The message spells the limit out and has to change together with kMaxBulkRows.
void check_limit(std::size_t total) {
  if (total > kMaxBulkRows)
    bad_request("Too many rows in one bulk operation (" + std::to_string(total) +
                " > 1000). Narrow the filter or work through the selection in smaller batches.");
}

constexpr const char* kOneScenario = "Bulk operations must stay within one scenario.";

// Fewer than two projects cannot span scenarios, which saves the query. The set holds optionals,
// so an empty scenario would count as a value of its own next to a real one.
void check_one_scenario(db::Session& s, const std::set<std::int64_t>& project_ids) {
  if (project_ids.size() < 2) return;
  std::set<std::optional<std::int64_t>> scenarios;
  for (const auto& [id, scenario] :
       model::projects::scenarios_of(s, std::vector<std::int64_t>(project_ids.begin(), project_ids.end())))
    scenarios.insert(scenario);
  if (scenarios.size() > 1) bad_request(kOneScenario);
}

std::set<std::int64_t> distinct(const std::vector<std::int64_t>& ids) { return {ids.begin(), ids.end()}; }

std::vector<std::int64_t> as_vector(const std::set<std::int64_t>& ids) { return {ids.begin(), ids.end()}; }

// Requested epics that exist, with their projects.
std::map<std::int64_t, model::Epic> epics_by_id(db::Session& s, const std::set<std::int64_t>& ids) {
  std::map<std::int64_t, model::Epic> out;
  // Unknown ids are skipped without an error; callers find them by comparing the size of the
  // result with the number of ids asked for.
  for (auto id : ids)
    if (auto e = model::Epic::mapping().find(s, id)) out.emplace(id, std::move(*e));
  return out;
}

}  // namespace

// Projects are resolved first because the later steps leave out epics and tasks that a selected
// project already covers. Those still count as found, so the found figures can exceed the sizes of
// the two to_delete sets.
EffectiveSet compute_effective_set(db::Session& s, const std::vector<std::int64_t>& project_ids,
                                   const std::vector<std::int64_t>& epic_ids,
                                   const std::vector<std::int64_t>& task_ids) {
  EffectiveSet out;
  const auto want_projects = distinct(project_ids), want_epics = distinct(epic_ids), want_tasks = distinct(task_ids);

  for (const auto& p : model::projects::by_ids(s, as_vector(want_projects))) out.projects.insert(p.id);
  out.found_projects = static_cast<std::int64_t>(out.projects.size());

  const auto epics = epics_by_id(s, want_epics);
  out.found_epics = static_cast<std::int64_t>(epics.size());
  for (const auto& [id, e] : epics)
    if (!out.projects.count(e.project_id)) {
      out.epics_to_delete.insert(id);
      out.affected_projects.insert(e.project_id);
    }

  const auto tasks = model::tasks::by_ids(s, as_vector(want_tasks));
  out.found_tasks = static_cast<std::int64_t>(tasks.size());
  for (const auto& t : tasks)
    if (!out.projects.count(t.project_id)) {
      out.tasks_to_delete.insert(t.id);
      out.affected_projects.insert(t.project_id);
    }
  // Deleting an epic alone would only detach its tasks: they go with it.
  for (const auto& t : model::tasks::of_epics(s, as_vector(out.epics_to_delete))) {
    out.tasks_to_delete.insert(t.id);
    out.affected_projects.insert(t.project_id);
  }
  // The whole subtask closure, whatever the project.
  std::vector<std::int64_t> frontier = as_vector(out.tasks_to_delete);
  // Goes down one level per round: with 8 under 5 and 9 under 8, the frontier runs {5}, {8}, {9},
  // then empty. An id enters the next round only when its insert is new, so even a cycle of
  // parents ends the loop.
  while (!frontier.empty()) {
    std::vector<std::int64_t> next;
    for (auto child : model::tasks::child_ids_of(s, frontier))
      if (out.tasks_to_delete.insert(child).second) next.push_back(child);
    if (!next.empty())
      for (const auto& t : model::tasks::by_ids(s, next))
        if (!out.projects.count(t.project_id)) out.affected_projects.insert(t.project_id);
    frontier = std::move(next);
  }

  out.all_epics = out.epics_to_delete;
  out.all_tasks = out.tasks_to_delete;
  if (!out.projects.empty()) {
    const auto ids = as_vector(out.projects);
    for (auto id : model::epics::ids_in_projects(s, ids)) out.all_epics.insert(id);
    for (auto id : model::tasks::ids_in_projects(s, ids)) out.all_tasks.insert(id);
  }
  // The tasks of a deleted epic add their project unchecked, and that project may itself be
  // selected. Taking the selected ones out keeps the later recompute away from projects that are
  // gone.
  for (auto p : out.projects) out.affected_projects.erase(p);

  // Counted over distinct ids: for the epics 4, 4 and 7 with 7 unknown, two are wanted, one is
  // found and one is missing.
  out.missing_projects = static_cast<std::int64_t>(want_projects.size()) - out.found_projects;
  out.missing_epics = static_cast<std::int64_t>(want_epics.size()) - out.found_epics;
  out.missing_tasks = static_cast<std::int64_t>(want_tasks.size()) - out.found_tasks;

  // The check waits until the closure is complete, since a subtask can bring in a project that the
  // request never named.
  std::set<std::int64_t> touched = out.projects;
  touched.insert(out.affected_projects.begin(), out.affected_projects.end());
  check_one_scenario(s, touched);
  return out;
}

BulkDeleteResult bulk_delete(db::Session& s, const std::vector<std::int64_t>& project_ids,
                             const std::vector<std::int64_t>& epic_ids, const std::vector<std::int64_t>& task_ids) {
  check_limit(project_ids.size() + epic_ids.size() + task_ids.size());
  const EffectiveSet set = compute_effective_set(s, project_ids, epic_ids, task_ids);

  // Imported issue links go with set-based statements; only a selection that had some becomes
  // impossible to undo.
  for (auto id : set.all_epics) delete_issue_map_rows(s, "epic", id);
  // The all_ sets are used here because rows inside a selected project are not removed one by one
  // below.
  for (auto id : set.all_tasks) delete_issue_map_rows(s, "task", id);
  strip_deleted_dependency_refs(s, as_vector(set.all_tasks), as_vector(set.all_epics));

  // Parents before their subtasks, so no subtask is ever seen without a parent it still has.
  std::map<std::int64_t, std::optional<std::int64_t>> parent_of;
  for (const auto& t : model::tasks::by_ids(s, as_vector(set.tasks_to_delete))) parent_of.emplace(t.id, t.parent_id);
  std::set<std::int64_t> left;
  for (const auto& [id, _] : parent_of) left.insert(id);
  // Each round takes the tasks whose parent is absent or no longer in left; a parent outside the
  // deletion counts as absent. With 8 under 5 and 9 under 8 the rounds are {5}, {8} and {9}.
  while (!left.empty()) {
    std::vector<std::int64_t> batch;
    for (auto id : left) {
      auto parent = parent_of[id];
      if (!parent || !left.count(*parent)) batch.push_back(id);
    }
    // Tasks that are each other's ancestors never become free, so the rest goes in one batch;
    // without this the loop would not end.
    if (batch.empty()) batch.assign(left.begin(), left.end());
    for (auto id : batch) {
      model::Task::mapping().remove(s, id);
      left.erase(id);
    }
  }
  // The tasks of these epics are already gone by now, so no task is left to be detached.
  for (auto id : set.epics_to_delete) model::Epic::mapping().remove(s, id);
  for (auto id : set.projects) model::Project::mapping().remove(s, id);

  for (auto p : set.affected_projects) scheduling::effort::recompute_project_assignment_pd(s, p);

  BulkDeleteResult out;
  // The deleted counts include what went along, the requested ones just the selected rows that
  // exist: one project with 3 epics and 20 tasks gives 1, 3, 20 against 1, 0, 0.
  out.deleted = {static_cast<std::int64_t>(set.projects.size()), static_cast<std::int64_t>(set.all_epics.size()),
                 static_cast<std::int64_t>(set.all_tasks.size())};
  out.requested = {set.found_projects, set.found_epics, set.found_tasks};
  out.not_found = {set.missing_projects, set.missing_epics, set.missing_tasks};
  return out;
}

BulkStatusResult bulk_set_status(db::Session& s, const std::vector<std::int64_t>& epic_ids,
                                 const std::vector<std::int64_t>& task_ids, const std::string& status) {
  check_limit(epic_ids.size() + task_ids.size());
  const auto want_epics = distinct(epic_ids), want_tasks = distinct(task_ids);
  auto epics = epics_by_id(s, want_epics);
  auto tasks = model::tasks::by_ids(s, as_vector(want_tasks));
  std::set<std::int64_t> projects;
  for (const auto& [id, e] : epics) projects.insert(e.project_id);
  for (const auto& t : tasks) projects.insert(t.project_id);
  check_one_scenario(s, projects);

  // Rows that already have the status are not written, yet the result counts them as updated,
  // because its figures come from the rows found.
  for (auto& [id, e] : epics)
    if (e.status != status) {
      e.status = status;
      model::Epic::mapping().update(s, e);
    }
  for (auto& t : tasks)
    if (t.status != status) {
      t.status = status;
      model::Task::mapping().update(s, t);
    }

  BulkStatusResult out;
  out.updated = {static_cast<std::int64_t>(epics.size()), static_cast<std::int64_t>(tasks.size())};
  out.not_found = {static_cast<std::int64_t>(want_epics.size() - epics.size()),
                   static_cast<std::int64_t>(want_tasks.size() - tasks.size())};
  return out;
}

}  // namespace planning
