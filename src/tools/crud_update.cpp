// update_task: changes a task (or, with entity_type "epic", an epic) through the task and epic
// services, which run the cascade, the effort upkeep and the envelopes.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "model/epics.h"
#include "model/projects.h"
#include "model/rows.h"
#include "model/tasks.h"
#include "planning/epics.h"
#include "planning/tasks.h"
#include "tools/arguments.h"
#include "tools/catalogue.h"
#include "tools/crud_lists.h"
#include "tools/crud_support.h"
#include "tools/envelope.h"
#include "tools/resolve.h"
#include "tools/serialise.h"

namespace tools::crud {
namespace {

// True for a key that is present with a null value too. The update functions use this to tell a
// field to leave alone (key absent) from one to clear (key present, null).
bool has(const Json& args, std::string_view key) { return args.contains(key); }
Json date_json(const std::optional<core::Date>& d) { return d ? Json(d->iso()) : Json(); }
template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}

// A project that is not found gives an empty name rather than an error, so the change report can
// still be built.
std::string project_name_of(db::Session& s, std::int64_t id) {
  auto rows = model::projects::by_ids(s, {id});
  return rows.empty() ? "" : rows.front().name;
}
// Null stands both for a task without an epic and for an id with no row, so linking a task to its
// first epic reports before as null.
Json epic_name_of(db::Session& s, std::optional<std::int64_t> id) {
  if (!id) return nullptr;
  auto e = model::Epic::mapping().find(s, *id);
  return e ? Json(e->name) : Json();
}

// The caller must have checked that the key is present, since at() throws otherwise. Null gives a
// patch that holds an empty value, which clears the field; a patch left unset would leave it
// alone. A string is passed on unchanged, and numbers or arrays are refused rather than converted.
planning::Patch<std::string> dependencies_patch(const Json& args) {
  const Json& v = args.at("dependencies");
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string())
    throw ToolError("dependencies must be a CSV string of task ids, got " + std::string(kind_name(v)),
                    code::kValidation, "Pass the predecessor ids as one string, e.g. \"12,34\"; \"\" clears.");
  return std::optional<std::string>(v.get<std::string>());
}

// Works in a fixed order: find the task, copy its old state, settle the target project and then
// the epic, build the patch, write once, and compare old with new. args is taken by value because
// the "date" shorthand is expanded into it.
ToolResult update_one_task(db::Session& s, std::int64_t scenario_id, Json args) {
  // A single date fills whichever end was not passed. With date 2026-06-05 and end_date 2026-06-10
  // the task runs from 5 to 10 June; with date alone it starts and ends on 5 June. A start_date or
  // end_date passed as null counts as passed and is not filled.
  if (has(args, "date") && !args["date"].is_null()) {
    if (!has(args, "start_date")) args["start_date"] = args["date"];
    if (!has(args, "end_date")) args["end_date"] = args["date"];
  }
  auto m = resolve(s, Kind::Task, scenario_id, opt_int(args, "task_id"), opt_text(args, "task_name"));
  if (!m) not_found("Task", args, "task_id", "task_name");
  // A copy taken before the write; every before value in the change report comes from it.
  const model::Task before = model::Task::mapping().get(s, m->id);

  std::optional<std::int64_t> target_project;
  if (opt_int(args, "project_id") || opt_text(args, "project_name")) {
    auto p = resolve(s, Kind::Project, scenario_id, opt_int(args, "project_id"), opt_text(args, "project_name"));
    if (!p) not_found("Target project", args, "project_id", "project_name");
    target_project = p->id;
  }
  // Presence alone counts, so a null epic_id is an instruction about the epic and not the same as
  // leaving it out.
  const bool epic_arg = has(args, "epic_id") || has(args, "epic_name");
  bool unlink = false;
  std::optional<std::int64_t> target_epic;
  if (epic_arg) {
    const auto eid = opt_int(args, "epic_id");
    const auto ename = opt_text(args, "epic_name");
    const bool blank_name = !ename || ename->find_first_not_of(" \t") == std::string::npos;
    // An id that is null or 0 together with a blank name takes the task out of its epic. An id of
    // 0 with a real name does not: by_id is then false and the epic is looked up by that name.
    if ((!eid || *eid == 0) && blank_name) {
      unlink = true;
    } else {
      // The epic has to belong to the project the task ends up in: the target project when one is
      // given, otherwise the current one. That is why the project is settled before the epic.
      const std::int64_t home = target_project.value_or(before.project_id);
      const bool by_id = eid && *eid > 0;
      // By id the epic is looked up in the whole scenario, so that one of another project is named
      // as such rather than reported missing.
      auto e = by_id ? resolve(s, Kind::Epic, scenario_id, eid, std::nullopt)
                     : resolve(s, Kind::Epic, scenario_id, std::nullopt, ename, home);
      if (!e) not_found("Target epic", args, "epic_id", "epic_name");
      if (model::epics::project_of(s, e->id) != home)
        throw core::Error(core::ErrorKind::BadRequest, "Epic '" + e->name +
                                                           "' belongs to a different project than the target project '" +
                                                           project_name_of(s, home) + "'.");
      target_epic = e->id;
    }
  }

  // Only fields set here are changed. name, task_type and the two dates are set only when a value
  // was read, so null leaves them alone, while estimated_pd, dependencies and parent_id go by the
  // presence of the key.
  planning::TaskChanges ch;
  if (auto v = opt_text(args, "name")) ch.name = std::optional<std::string>(*v);
  if (auto v = opt_text(args, "task_type")) ch.task_type = std::optional<std::string>(*v);
  if (auto d = read_date(args, "start_date")) ch.start_date = std::optional<core::Date>(*d);
  if (auto d = read_date(args, "end_date")) ch.end_date = std::optional<core::Date>(*d);
  if (auto p = args.find("progress"); p != args.end() && p->is_number()) ch.progress = std::optional<double>(p->get<double>());
  if (has(args, "estimated_pd")) ch.estimated_pd = non_negative("estimated_pd", args["estimated_pd"]);
  if (has(args, "status"))
    ch.status = std::optional<std::string>(issue_status(opt_text(args, "status")));
  if (has(args, "priority"))
    ch.priority = std::optional<std::string>(issue_priority(opt_text(args, "priority")));
  if (has(args, "dependencies")) ch.dependencies = dependencies_patch(args);
  if (has(args, "parent_id")) ch.parent_id = opt_int(args, "parent_id");
  // Naming the project the task is already in is no move. On a real move without an epic argument
  // the link is cleared, because the old epic belongs to the project being left.
  if (target_project && *target_project != before.project_id) {
    ch.project_id = std::optional<std::int64_t>(*target_project);
    if (!target_epic && !unlink) ch.epic_id = std::optional<std::int64_t>();
  }
  if (target_epic) ch.epic_id = std::optional<std::int64_t>(*target_epic);
  if (unlink) ch.epic_id = std::optional<std::int64_t>();
  bool epic_from_parent = false;
  // A task put under a parent takes over the parent's epic, or loses its own if the parent has
  // none. This runs after the project rule above and so replaces the cleared link, but an epic
  // given by the caller wins. With a null parent_id or an unknown parent, the epic is not touched
  // here.
  if (has(args, "parent_id") && !epic_arg) {
    if (auto pid = opt_int(args, "parent_id")) {
      auto parents = model::tasks::by_ids(s, {*pid});
      if (!parents.empty()) {
        ch.epic_id = parents.front().epic_id;
        epic_from_parent = true;
      }
    }
  }

  planning::TaskWrite w = planning::update_task(s, m->id, ch);
  // A reference into w, so w has to stay alive until the result is built.
  const model::Task& after = w.task;

  Json changes = Json::array();
  // Records a field only if it was passed and its stored value differs from the old one. Sending
  // the present name again adds nothing, and an end date that moved without being passed is not
  // listed here. New values come from the row the service returned, not from the arguments.
  auto note = [&](const char* field, bool passed, const Json& old_value, const Json& new_value) {
    if (passed && old_value != new_value) changes.push_back({{"field", field}, {"before", old_value}, {"after", new_value}});
  };
  note("name", ch.name.has_value(), before.name, after.name);
  note("task_type", ch.task_type.has_value(), opt_json(before.task_type), opt_json(after.task_type));
  note("start_date", ch.start_date.has_value(), before.start_date.iso(), after.start_date.iso());
  note("end_date", ch.end_date.has_value(), before.end_date.iso(), after.end_date.iso());
  note("progress", ch.progress.has_value(), opt_json(before.progress), opt_json(after.progress));
  note("parent_id", ch.parent_id.has_value(), opt_json(before.parent_id), opt_json(after.parent_id));
  note("status", ch.status.has_value(), before.status, after.status);
  note("priority", ch.priority.has_value(), before.priority, after.priority);
  note("estimated_pd", ch.estimated_pd.has_value(), opt_json(before.estimated_pd), opt_json(after.estimated_pd));
  note("dependencies", ch.dependencies.has_value(), opt_json(before.dependencies), opt_json(after.dependencies));
  // The raw epic id is listed only when it was taken over from the parent, which the caller did
  // not ask for by name.
  note("epic_id", epic_from_parent, opt_json(before.epic_id), opt_json(after.epic_id));
  // Project and epic are compared on each call, because both can change without being passed: a
  // project move can clear the epic and a new parent can replace it.
  note("project", true, project_name_of(s, before.project_id), project_name_of(s, after.project_id));
  note("epic", true, epic_name_of(s, before.epic_id), epic_name_of(s, after.epic_id));

  Json shifts = Json::array(), envelopes = Json::array();
  for (const auto& d : w.dependency_shifts) shifts.push_back(shift_json(d));
  for (const auto& e : w.envelope_changes) envelopes.push_back(envelope_json(e));
  Json data = task_full(after);
  // The notice is written into data, so it has to come before data is moved into the result.
  add_pin_notice(s, data, w.plan_overrides_cleared);
  Json diff{{"entity_type", "task"}, {"entity_id", after.id}, {"entity_name", after.name}, {"changes", changes}};
  return ToolResult(std::move(data), std::move(diff), std::move(envelopes), std::move(shifts));
}

// Updates the epic first and, if the project changes, then moves its tasks one by one. Here
// project_id and project_name only narrow the search for the epic; new_project_id and
// new_project_name ask for the move. For a task, project_id itself is the target.
ToolResult update_one_epic(db::Session& s, std::int64_t scenario_id, const Json& args) {
  if (has(args, "estimated_pd"))
    throw ToolError("An epic's estimated_pd is derived from its tasks; set it on the tasks.", code::kValidation,
                    "Call update_task(task_id=…, estimated_pd=…) on the epic's tasks instead.");
  std::optional<std::int64_t> scope = opt_int(args, "project_id");
  if (!scope) {
    if (auto pname = opt_text(args, "project_name")) {
      auto p = resolve(s, Kind::Project, scenario_id, std::nullopt, pname);
      if (!p) not_found("Project", args, "project_id", "project_name");
      scope = p->id;
    }
  }
  // The epic may also be given under task_id or task_name when neither epic key is present. The
  // chosen keys are passed to not_found as well, so the error names the arguments the caller used.
  const bool by_epic = has(args, "epic_id") || has(args, "epic_name");
  const char* id_key = by_epic ? "epic_id" : "task_id";
  const char* name_key = by_epic ? "epic_name" : "task_name";
  auto m = resolve(s, Kind::Epic, scenario_id, opt_int(args, id_key), opt_text(args, name_key), scope);
  if (!m) not_found("Epic", args, id_key, name_key);
  const model::Epic before = model::Epic::mapping().get(s, m->id);
  std::optional<std::int64_t> move_to;
  if (opt_int(args, "new_project_id") || opt_text(args, "new_project_name")) {
    auto p = resolve(s, Kind::Project, scenario_id, opt_int(args, "new_project_id"), opt_text(args, "new_project_name"));
    if (!p) not_found("Target project", args, "new_project_id", "new_project_name");
    // A move to the epic's present project leaves move_to empty, which skips the task loop below.
    if (p->id != before.project_id) move_to = p->id;
  }

  planning::EpicChanges ch;
  if (auto v = opt_text(args, "name")) ch.name = std::optional<std::string>(*v);
  if (auto v = opt_text(args, "description")) ch.description = std::optional<std::string>(*v);
  if (auto v = opt_text(args, "color")) ch.color = std::optional<std::string>(hex_colour(*v));
  // Unlike a task's dates, an epic's may be absent, so the key's presence decides and a null is
  // handed on as an empty date.
  if (has(args, "start_date")) ch.start_date = read_date(args, "start_date");
  if (has(args, "end_date")) ch.end_date = read_date(args, "end_date");
  if (has(args, "dependencies")) ch.dependencies = dependencies_patch(args);
  if (has(args, "status")) ch.status = std::optional<std::string>(issue_status(opt_text(args, "status")));
  if (has(args, "priority")) ch.priority = std::optional<std::string>(issue_priority(opt_text(args, "priority")));
  ch.project_id = move_to;
  auto w = planning::update_epic(s, m->id, ch);
  std::int64_t tasks_moved = 0;
  std::vector<scheduling::DependencyShift> move_shifts;
  if (move_to) {
    // Level-0 tasks first, so that a moved sub-task finds its parent already there.
    auto tasks = model::tasks::of_epic_in_order(s, m->id);
    // The comparison only parts tasks without a parent from those with one, and the stable sort
    // keeps the listed order within both groups. Sub-task 7, then 3 and 5 without parents, becomes
    // 3, 5, 7.
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const model::Task& a, const model::Task& b) { return !a.parent_id && b.parent_id; });
    for (const auto& t : tasks) {
      // Tasks already in the target project are neither written nor counted: of five tasks with
      // two already there, tasks_moved ends at 3.
      if (t.project_id == *move_to) continue;
      planning::TaskChanges tc;
      tc.project_id = std::optional<std::int64_t>(*move_to);
      tc.epic_id = std::optional<std::int64_t>(m->id);  // the task stays in its epic
      auto tw = planning::update_task(s, t.id, tc);
      // Pins cleared by the task moves join those of the epic's own update, so the single notice
      // below covers both.
      w.plan_overrides_cleared.insert(w.plan_overrides_cleared.end(), tw.plan_overrides_cleared.begin(),
                                      tw.plan_overrides_cleared.end());
      move_shifts.insert(move_shifts.end(), tw.dependency_shifts.begin(), tw.dependency_shifts.end());
      ++tasks_moved;
    }
    // The row in w dates from before the tasks moved. It is read again so that the report and the
    // returned data show the epic as it stands after the last task write.
    w.epic.row = model::Epic::mapping().get(s, m->id);
  }
  const model::Epic& after = w.epic.row;

  Json changes = Json::array();
  // Same rule as for a task: the field must have been passed and its stored value must differ.
  auto note = [&](const char* field, bool passed, const Json& old_value, const Json& new_value) {
    if (passed && old_value != new_value) changes.push_back({{"field", field}, {"before", old_value}, {"after", new_value}});
  };
  note("name", ch.name.has_value(), before.name, after.name);
  note("description", ch.description.has_value(), opt_json(before.description), opt_json(after.description));
  note("color", ch.color.has_value(), opt_json(before.color), opt_json(after.color));
  note("start_date", ch.start_date.has_value(), date_json(before.start_date), date_json(after.start_date));
  note("end_date", ch.end_date.has_value(), date_json(before.end_date), date_json(after.end_date));
  note("dependencies", ch.dependencies.has_value(), opt_json(before.dependencies), opt_json(after.dependencies));
  note("status", ch.status.has_value(), before.status, after.status);
  note("priority", ch.priority.has_value(), before.priority, after.priority);
  note("project", true, project_name_of(s, before.project_id), project_name_of(s, after.project_id));
  // This entry is a count and not a field of the epic, so it bypasses note and starts from 0.
  if (tasks_moved > 0) changes.push_back({{"field", "child_tasks_moved"}, {"before", 0}, {"after", tasks_moved}});
  Json data = epic_full(after);
  add_pin_notice(s, data, w.plan_overrides_cleared);
  Json diff{{"entity_type", "epic"}, {"entity_id", after.id}, {"entity_name", after.name}, {"changes", changes}};
  Json shifts = Json::array(), envelopes = Json::array();
  // Shifts are listed in the order they arose: epics and tasks moved by the epic's own update,
  // then those caused by moving its tasks. The ends go through date_json because they may be
  // absent, while the starts are there in each shift.
  for (const auto& e : w.moved.epic_shifts)
    shifts.push_back({{"id", e.epic_id}, {"name", e.epic_name}, {"kind", "epic"}, {"message", e.message},
                      {"old_start", e.old_start.iso()}, {"new_start", e.new_start.iso()},
                      {"old_end", date_json(e.old_end)}, {"new_end", date_json(e.new_end)}});
  for (const auto& d : w.moved.task_shifts) shifts.push_back(shift_json(d));
  for (const auto& d : move_shifts) shifts.push_back(shift_json(d));
  for (const auto& e : w.envelope_changes) envelopes.push_back(envelope_json(e));
  return ToolResult(std::move(data), std::move(diff), std::move(envelopes), std::move(shifts));
}

}  // namespace

// Only the exact text "epic" selects the epic path; a missing entity_type or any other value is
// handled as a task.
ToolResult update_task(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const auto type = opt_text(args, "entity_type").value_or("task");
  if (type != "epic") return update_one_task(s, scenario_id, args);
  return update_one_epic(s, scenario_id, args);
}

}  // namespace tools::crud
