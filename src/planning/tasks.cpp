/*
 * Creates, changes, reorders and deletes tasks, and brings the figures that depend on them into
 * line within the caller's session. A write first validates names, parents, epics and
 * dependencies, then stores the row, and only then lets follow-up work read it: dependency shifts
 * first, next the person-day contributions, and last the epic and project envelopes. That order
 * matters because a shift can move dates the later steps count from. The as-planned entry points
 * stop after validation and storage. Reordering skips shifts and contributions, and extends
 * envelopes only where a task changed epic.
 */
#include "planning/tasks.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/error.h"
#include "db/session.h"
#include "model/assignments.h"
#include "model/epics.h"
#include "model/plan_overrides.h"
#include "model/projects.h"
#include "model/rules.h"
#include "model/task_actuals.h"
#include "model/tasks.h"
#include "model/vocab.h"
#include "planning/issue_rules.h"
#include "scheduling/dependencies.h"
#include "scheduling/effort.h"
#include "scheduling/envelopes.h"

namespace planning {

namespace {

using model::Task;
namespace effort = scheduling::effort;

// Being noreturn, it lets callers dereference an optional straight after the check that calls it.
[[noreturn]] void fail(core::ErrorKind kind, std::string message) { throw core::Error(kind, std::move(message)); }

struct ProjectFacts {
  std::int64_t id = 0;
  std::optional<std::int64_t> scenario_id;
};

// Two kinds of absence stay apart here: an empty result means there is no such project, while a
// result with an empty scenario_id is a project that belongs to no scenario.
std::optional<ProjectFacts> find_project(db::Session& s, std::int64_t id) {
  auto scenario = model::projects::scenario_of(s, id);
  if (!scenario) return std::nullopt;
  return ProjectFacts{id, *scenario};
}

// What the Plan lane needs of tasks a cascade moved: a narrow read, since a cascade can move
// thousands of them.
using MovedTask = model::tasks::MovedFacts;

// Ids for which no row comes back are simply absent from the map, so callers must look up rather
// than assume an entry.
std::unordered_map<std::int64_t, MovedTask> find_moved(db::Session& s, const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, MovedTask> out;
  out.reserve(ids.size());
  for (const auto& t : model::tasks::moved_facts(s, ids)) out.emplace(t.id, t);
  return out;
}

// Tasks among the ids (all of them in the given projects) that have plan pins or plan weights.
// Pins and weights are rare, so they are looked up by project and matched in memory: a cascade
// can move thousands of tasks.
std::set<std::int64_t> with_pins_or_weights_in(db::Session& s, const std::vector<std::int64_t>& ids,
                                               const std::set<std::int64_t>& project_ids) {
  std::set<std::int64_t> out;
  if (ids.empty() || project_ids.empty()) return out;
  std::set<std::int64_t> wanted(ids.begin(), ids.end());
  // The lookup answers for whole projects, so tasks outside the given ids come back too and are
  // filtered out here.
  for (auto id : model::plan_overrides::tasks_with_pins_or_weights_in(
           s, std::vector<std::int64_t>(project_ids.begin(), project_ids.end())))
    if (wanted.count(id)) out.insert(id);
  return out;
}

// An epic named for a task must exist and belong to the task's project.
void check_epic(db::Session& s, std::int64_t epic_id, std::int64_t task_id, std::int64_t task_project) {
  // The epic's project is compared with the project the task will have after the write, which
  // callers pass in; it need not be the stored one. During creation the task has no id yet and the
  // message shows 0.
  auto project = model::epics::project_of(s, epic_id);
  if (!project) fail(core::ErrorKind::BadRequest, "Epic " + std::to_string(epic_id) + " not found");
  auto p = *project;
  if (p != task_project)
    fail(core::ErrorKind::BadRequest, "Epic " + std::to_string(epic_id) + " belongs to project " + std::to_string(p) +
                                          ", but task " + std::to_string(task_id) + " belongs to project " +
                                          std::to_string(task_project) +
                                          ". A task cannot be moved into another project's epic.");
}

bool is_milestone(std::string_view type) { return type == model::vocab::kMilestone; }

// The sets hold each id once, so an epic or project touched by many moved tasks is applied a
// single time. Epics go before projects, and the returned changes keep that order. Call it after
// the rows are written, since it works from the session.
std::vector<scheduling::EnvelopeChange> extend_envelopes(db::Session& s, const std::set<std::int64_t>& epics,
                                                         const std::set<std::int64_t>& projects) {
  std::vector<scheduling::EnvelopeChange> changes;
  auto take = [&](std::vector<scheduling::EnvelopeChange> more) {
    changes.insert(changes.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  for (auto e : epics) take(scheduling::apply_envelope_for_epic(s, e));
  for (auto p : projects) take(scheduling::apply_envelope_for_project(s, p));
  return changes;
}

void append(std::vector<scheduling::PlanPinCleared>& to, std::vector<scheduling::PlanPinCleared> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// The narrower filter wins: with both ids given, the scenario is ignored.
std::vector<Task> list_tasks(db::Session& s, std::optional<std::int64_t> project_id,
                             std::optional<std::int64_t> scenario_id) {
  if (project_id) return model::tasks::of_project(s, *project_id);
  if (scenario_id) return model::tasks::of_scenario(s, *scenario_id);
  return model::tasks::all(s);
}

// A milestone is a single day, so both returned dates are equal. The start wins over the end, and
// today is the last resort: start 3 May with end 7 May gives 3 May twice, and an end of 7 May
// alone gives 7 May twice.
std::pair<core::Date, core::Date> milestone_dates(std::optional<core::Date> start, std::optional<core::Date> end,
                                                  core::Date today) {
  core::Date d = start ? *start : end ? *end : today;
  return {d, d};
}

namespace {

// Every check comes before the insert, so a refused task leaves no row behind. Shifts and
// envelopes are left to the caller.
Task insert_task(db::Session& s, const TaskCreate& in) {
  model::check_name(in.name);
  auto project = find_project(s, in.project_id);
  if (!project) fail(core::ErrorKind::NotFound, "Project not found");
  auto parent = validate_parent(s, in.task_type, in.parent_id, project->id, project->scenario_id);
  auto deps = validate_task_dependencies(s, std::nullopt, in.dependencies, project->scenario_id);

  Task row;
  row.project_id = in.project_id;
  row.parent_id = in.parent_id;
  // A sub-task takes its parent's epic, even an empty one, and an epic sent along with a parent is
  // ignored. That is why the epic is checked only when there is no parent.
  row.epic_id = parent ? parent->epic_id : in.epic_id;
  if (!parent && in.epic_id) check_epic(s, *in.epic_id, 0, in.project_id);
  if (is_milestone(in.task_type)) {
    std::tie(row.start_date, row.end_date) = milestone_dates(in.start_date, in.end_date, core::Date::today());
  } else {
    if (!in.start_date) fail(core::ErrorKind::Unprocessable, "start_date is required for non-milestone tasks.");
    if (!in.end_date) fail(core::ErrorKind::Unprocessable, "end_date is required for non-milestone tasks.");
    model::check_date_rule(in.start_date, in.end_date);
    row.start_date = *in.start_date;
    row.end_date = *in.end_date;
  }
  row.name = in.name;
  row.task_type = in.task_type;
  row.progress = in.progress;
  row.dependencies = deps;
  row.estimated_pd = in.estimated_pd;
  row.status = in.status;
  row.priority = in.priority;
  // The next position depends on project, parent and epic, so all three must be set on the row
  // before this call.
  row.sort_order = model::tasks::next_sort_order(s, row.project_id, row.parent_id, row.epic_id);
  Task::mapping().insert(s, row);
  return row;
}

}  // namespace

// Stores the task with exactly the dates given: no dependency shift and no envelope extension
// follows. The row is read back, so the caller gets it as stored.
Task create_task_as_planned(db::Session& s, const TaskCreate& in) {
  Task row = insert_task(s, in);
  return Task::mapping().get(s, row.id);
}

// Replaces the dependency text without moving any task. Validation may return a different text
// from the one sent, and the returned string is what the row now holds, empty when it holds none.
std::string set_dependencies_as_planned(db::Session& s, std::int64_t id, const std::string& dependencies) {
  auto found = Task::mapping().find(s, id);
  if (!found) fail(core::ErrorKind::NotFound, "Not found");
  auto project = find_project(s, found->project_id);
  Task row = *found;
  row.dependencies = validate_task_dependencies(s, id, dependencies, project ? project->scenario_id : std::nullopt);
  // An unchanged text causes no write.
  if (row.dependencies != found->dependencies) Task::mapping().update(s, row);
  return row.dependencies.value_or("");
}

// Dependencies are applied right after the insert, so the new task may be moved at once; the
// envelopes are extended afterwards to fit the final dates. The returned row is read last for the
// same reason. Pass null for moved when the shifts and envelope changes are of no interest.
Task create_task(db::Session& s, const TaskCreate& in, TaskWrite* moved) {
  Task row = insert_task(s, in);
  // A new task has no assignees yet, so the Plan lane has nothing to follow.
  auto shifts = scheduling::apply_for_task(s, row.id);
  std::set<std::int64_t> epics;
  if (row.epic_id) epics.insert(*row.epic_id);
  auto envelopes = extend_envelopes(s, epics, {row.project_id});
  if (moved) {
    moved->dependency_shifts = std::move(shifts);
    moved->envelope_changes = std::move(envelopes);
  }
  return Task::mapping().get(s, row.id);
}

// Each change is an optional within an optional: the outer one says whether the field was sent,
// the inner one whether it carries a value or null. All checks run against the values the task
// would end up with, and the first write comes after the last of them.
TaskWrite update_task(db::Session& s, std::int64_t id, const TaskChanges& c) {
  auto found = Task::mapping().find(s, id);
  if (!found) fail(core::ErrorKind::NotFound, "Not found");
  if (c.name && *c.name) model::check_name(**c.name);
  Task row = *found;
  // Kept because row is overwritten below, while the old dates, estimate, project and epic are
  // still needed.
  const Task stored = row;
  auto current = find_project(s, row.project_id);
  std::optional<std::int64_t> scenario_id = current ? current->scenario_id : std::nullopt;

  std::int64_t project_id = row.project_id;
  bool project_changed = false;
  // Sending the project the task already has does not count as a move.
  if (c.project_id && *c.project_id && **c.project_id != row.project_id) {
    auto target = find_project(s, **c.project_id);
    if (!target) fail(core::ErrorKind::NotFound, "Project not found");
    // Two projects without a scenario compare equal, so a move between them is allowed. As the
    // scenario cannot change, it also serves for the dependency and parent checks below.
    if (target->scenario_id != scenario_id) fail(core::ErrorKind::BadRequest, "Target project is in another scenario");
    project_id = target->id;
    project_changed = true;
  }

  std::optional<std::string> deps;
  if (c.dependencies) deps = validate_task_dependencies(s, id, *c.dependencies, scenario_id);

  // The type the task will have: the one sent, else the stored one, else the default. The parent
  // and date rules below follow this type, not the stored one.
  const std::string type =
      c.task_type && *c.task_type ? **c.task_type : row.task_type.value_or(std::string(model::vocab::kDefaultTaskType));
  const std::optional<std::int64_t> parent_id = c.parent_id ? *c.parent_id : row.parent_id;
  std::optional<ParentFacts> parent;
  if (c.task_type || c.parent_id) {
    // Sub-tasks sit one level below a task: never under the task itself, and never under a
    // task that turns into a sub-task while it has sub-tasks of its own.
    if (parent_id && *parent_id == id)
      fail(core::ErrorKind::BadRequest, "Task " + std::to_string(id) + " cannot be its own parent.");
    if (type == model::vocab::kSubtask && row.task_type != type && !model::tasks::child_ids(s, id).empty())
      fail(core::ErrorKind::BadRequest,
           "Task " + std::to_string(id) + " has sub-tasks, so it cannot become a sub-task itself.");
    parent = validate_parent(s, type, parent_id, project_id, scenario_id);
  }

  // The epic is settled in order of precedence: one sent explicitly, even null, wins; otherwise a
  // newly sent parent hands down its own; otherwise a project change clears it, because an epic
  // belongs to one project; otherwise it stays.
  std::optional<std::int64_t> epic_id = row.epic_id;
  if (c.epic_id)
    epic_id = *c.epic_id;
  else if (project_changed)
    epic_id = std::nullopt;
  if (c.parent_id && !c.epic_id && parent_id) {
    if (!parent) parent = load_parent_facts(s, *parent_id);
    if (parent) epic_id = parent->epic_id;
  }
  // Resending the epic the task already has is not checked again unless the project changes, as
  // that alone can make it a foreign epic.
  if (c.epic_id && *c.epic_id && (**c.epic_id != stored.epic_id || project_changed))
    check_epic(s, **c.epic_id, id, project_id);

  core::Date start = c.start_date && *c.start_date ? **c.start_date : row.start_date;
  core::Date end = c.end_date && *c.end_date ? **c.end_date : row.end_date;
  // One sent date moves both ends of a milestone, and the start wins if both are sent. With
  // neither sent, the stored dates stay.
  if (is_milestone(type)) {
    const bool has_start = c.start_date && *c.start_date;
    const bool has_end = c.end_date && *c.end_date;
    if (has_start || has_end) start = end = has_start ? **c.start_date : **c.end_date;
  } else {
    model::check_date_rule(start, end);
  }

  // The contribution the task makes before the write, to take back from the lane afterwards.
  const auto before =
      effort::range_contributions(s, {{id, stored.start_date, stored.end_date, stored.estimated_pd}}).front();

  if (c.name && *c.name) row.name = **c.name;
  if (c.task_type && *c.task_type) row.task_type = **c.task_type;
  row.start_date = start;
  row.end_date = end;
  if (c.progress && *c.progress) row.progress = **c.progress;
  if (deps) row.dependencies = *deps;
  row.project_id = project_id;
  if (c.sort_order && *c.sort_order) row.sort_order = **c.sort_order;
  // Null means different things by field. For the estimate it clears the value, for status and
  // priority it restores the default, and for name, type, dates, progress and sort order it is
  // treated as not sent.
  if (c.estimated_pd) row.estimated_pd = *c.estimated_pd;
  if (c.status) row.status = c.status->value_or(std::string(model::vocab::kDefaultIssueStatus));
  if (c.priority) row.priority = c.priority->value_or(std::string(model::vocab::kDefaultIssuePriority));
  row.parent_id = parent_id;
  row.epic_id = epic_id;
  // The task's own row goes first, so the operation is recorded as this task's update.
  Task::mapping().update(s, row);

  auto shifts = scheduling::apply_for_task(s, id);
  // The shifts may include this very task, so its dates are read again before its new contribution
  // is worked out.
  row = Task::mapping().get(s, id);

  std::vector<scheduling::PlanPinCleared> cleared;
  // Projects whose assignment figures were rebuilt in full. Such a rebuild already reflects the
  // new rows, so adding a before-and-after difference on top would count it twice; the code below
  // consults this set first.
  std::set<std::int64_t> recomputed;
  if (project_changed) {
    // A move takes work out of one project and puts it into another, so both are rebuilt.
    append(cleared, effort::recompute_project_assignment_pd(s, stored.project_id));
    append(cleared, effort::recompute_project_assignment_pd(s, project_id));
    recomputed = {stored.project_id, project_id};
  } else if (model::plan_overrides::has_pins_or_weights(s, id)) {
    append(cleared, effort::recompute_project_assignment_pd(s, project_id));
    recomputed.insert(project_id);
  } else {
    // Without pins or weights the cheaper way suffices: the old contribution is exchanged for the
    // new one, and the rest of the project is left alone.
    auto after = effort::range_contributions(s, {{id, row.start_date, row.end_date, row.estimated_pd}}).front();
    effort::apply_contribution_change(s, project_id, before, after);
  }

  std::set<std::int64_t> epics, projects{row.project_id};
  if (row.epic_id) epics.insert(*row.epic_id);
  std::vector<std::int64_t> moved_ids;
  for (const auto& sh : shifts)
    if (sh.task_id != id) moved_ids.push_back(sh.task_id);
  if (!moved_ids.empty()) {
    auto by_id = find_moved(s, moved_ids);
    std::set<std::int64_t> moved_projects;
    for (const auto& [tid, t] : by_id) moved_projects.insert(t.project_id);
    auto special = with_pins_or_weights_in(s, moved_ids, moved_projects);
    const auto staffed = model::assignments::tasks_with_assignees(s, moved_ids);
    std::vector<const scheduling::DependencyShift*> deltas;
    for (const auto& sh : shifts) {
      if (sh.task_id == id) continue;
      auto it = by_id.find(sh.task_id);
      if (it == by_id.end()) continue;
      const MovedTask& t = it->second;
      // Collected before the skips below, because a moved task can stretch its epic and project
      // whichever way its figures are updated.
      if (t.epic_id) epics.insert(*t.epic_id);
      projects.insert(t.project_id);
      if (recomputed.count(t.project_id)) continue;
      // Pins or weights call for a full rebuild of the project, done once however many of its
      // tasks moved. Tasks without assignees fall through both branches, having nothing to carry
      // over.
      if (special.count(t.id)) {
        append(cleared, effort::recompute_project_assignment_pd(s, t.project_id));
        recomputed.insert(t.project_id);
      } else if (staffed.count(t.id)) {
        // These pointers refer into shifts, which must stay unmodified until the loops below are
        // done; it is moved into the result only at the end.
        deltas.push_back(&sh);
      }
    }
    if (!deltas.empty()) {
      std::vector<effort::TaskRange> ranges;
      // Each shift adds two ranges, old then new, so one call covers them all and the results are
      // found by position: shift 3 has its old contribution at index 6 and its new one at index 7.
      for (const auto* sh : deltas) {
        const MovedTask& t = by_id[sh->task_id];
        ranges.push_back({t.id, sh->old_start, sh->old_end, t.estimated_pd});
        ranges.push_back({t.id, sh->new_start, sh->new_end, t.estimated_pd});
      }
      auto cells = effort::range_contributions(s, ranges);
      for (std::size_t i = 0; i < deltas.size(); ++i) {
        const MovedTask& t = by_id[deltas[i]->task_id];
        // A project recomputed by an earlier moved task already holds this task's new figures.
        if (recomputed.count(t.project_id)) continue;
        effort::apply_contribution_change(s, t.project_id, cells[2 * i], cells[2 * i + 1]);
      }
    }
  }
  auto envelope_changes = extend_envelopes(s, epics, projects);
  return TaskWrite{Task::mapping().get(s, id), std::move(cleared), std::move(shifts), std::move(envelope_changes)};
}

std::vector<std::pair<std::int64_t, std::string>> delete_task(db::Session& s, std::int64_t id) {
  auto found = Task::mapping().find(s, id);
  if (!found) fail(core::ErrorKind::NotFound, "Not found");
  const Task row = *found;
  // Sub-tasks, contribution, pins and actuals are all gathered before the removal, since
  // afterwards the task is no longer there to ask about.
  const auto children = model::tasks::child_ids(s, id);
  const auto before = effort::range_contributions(s, {{id, row.start_date, row.end_date, row.estimated_pd}}).front();
  const bool special = model::plan_overrides::has_pins_or_weights(s, id);
  const bool has_actuals = model::task_actuals::any_of_task(s, id);

  delete_issue_map_rows(s, "task", id);
  strip_deleted_dependency_refs(s, {id}, {});
  Task::mapping().remove(s, id);

  if (special) {
    effort::recompute_project_assignment_pd(s, row.project_id);
  } else {
    // An empty contribution as the new value takes the task's whole share out of the project.
    effort::apply_contribution_change(s, row.project_id, before, {});
    if (has_actuals) effort::recompute_project_issue_actuals(s, row.project_id);
  }

  // Sub-tasks left without a parent become ordinary tasks of the default type. Their ids and names
  // are returned so the caller can tell which ones changed.
  auto orphans = model::tasks::orphaned_subtasks(s, children);
  for (const auto& [oid, name] : orphans) model::tasks::set_type(s, oid, model::vocab::kDefaultTaskType);
  return orphans;
}

// Works in two passes: the first checks every item against the stored rows, the second writes. One
// bad item therefore refuses the whole list before anything is written.
void bulk_reorder_tasks(db::Session& s, const std::vector<TaskSortItem>& items) {
  std::vector<std::int64_t> ids;
  for (const auto& it : items) ids.push_back(it.id);
  std::map<std::int64_t, Task> tasks;
  for (auto& t : model::tasks::by_ids(s, ids)) tasks.emplace(t.id, std::move(t));
  std::map<std::int64_t, std::optional<std::int64_t>> scenario_of_project;
  // Entries start without a scenario and are filled by a single read below, rather than one query
  // for each task.
  for (const auto& [tid, t] : tasks) scenario_of_project.emplace(t.project_id, std::nullopt);
  if (!scenario_of_project.empty()) {
    std::vector<std::int64_t> pids;
    for (const auto& [pid, _] : scenario_of_project) pids.push_back(pid);
    for (const auto& [pid, scenario] : model::projects::scenarios_of(s, pids)) scenario_of_project[pid] = scenario;
  }
  // Each distinct parent is loaded once. A parent that cannot be loaded is kept as an empty entry
  // and handed to the parent check in that form.
  std::map<std::int64_t, std::optional<ParentFacts>> parents;
  for (const auto& it : items)
    if (it.parent_id && *it.parent_id > 0 && !parents.count(*it.parent_id))
      parents[*it.parent_id] = load_parent_facts(s, *it.parent_id);

  // An absent parent keeps the stored one, a positive id sets it, and zero or less detaches the
  // task: with stored parent 12, nothing sent gives 12, 0 gives none and 15 gives 15. Epic ids in
  // the items follow the same convention.
  auto new_parent_of = [](const TaskSortItem& it, const Task& t) -> std::optional<std::int64_t> {
    if (!it.parent_id) return t.parent_id;
    return *it.parent_id > 0 ? std::optional<std::int64_t>(*it.parent_id) : std::nullopt;
  };
  for (const auto& it : items) {
    auto found = tasks.find(it.id);
    if (found == tasks.end()) fail(core::ErrorKind::NotFound, "Task " + std::to_string(it.id) + " not found");
    const Task& t = found->second;
    auto parent_id = new_parent_of(it, t);
    // Only a parent that differs from the stored one is checked, so a plain reorder passes without
    // it.
    if (parent_id != t.parent_id)
      check_parent(t.task_type.value_or(std::string(model::vocab::kDefaultTaskType)), parent_id,
                   parent_id ? parents[*parent_id] : std::nullopt, t.project_id, scenario_of_project[t.project_id]);
    if (it.epic_id && *it.epic_id > 0 && std::optional<std::int64_t>(*it.epic_id) != t.epic_id)
      check_epic(s, *it.epic_id, t.id, t.project_id);
  }

  std::set<std::int64_t> epics, projects;
  for (const auto& it : items) {
    // The first pass proved that every id is present, so the lookup cannot add a blank task. The
    // reference updates the map, so if an id is listed twice the later item builds on the earlier
    // one.
    Task& t = tasks[it.id];
    const auto old_epic = t.epic_id;
    t.sort_order = it.sort_order;
    if (it.epic_id) t.epic_id = *it.epic_id > 0 ? std::optional<std::int64_t>(*it.epic_id) : std::nullopt;
    if (it.parent_id) t.parent_id = *it.parent_id > 0 ? std::optional<std::int64_t>(*it.parent_id) : std::nullopt;
    // A task placed under a parent follows it into its epic unless the item names an epic itself.
    if (it.parent_id && *it.parent_id > 0 && !it.epic_id) {
      const auto& p = parents[*it.parent_id];
      if (p) t.epic_id = p->epic_id;
    }
    model::tasks::set_position(s, t.id, t.sort_order, t.epic_id, t.parent_id);
    // Only a change of epic can affect envelopes here, as no dates move. Both the epic left and
    // the one entered are noted; after a pure reorder the sets stay empty and the final call does
    // nothing.
    if (old_epic != t.epic_id) {
      if (old_epic) epics.insert(*old_epic);
      if (t.epic_id) epics.insert(*t.epic_id);
      projects.insert(t.project_id);
    }
  }
  extend_envelopes(s, epics, projects);
}

}  // namespace planning
