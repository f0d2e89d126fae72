// Apply of a draft: the plan's rows created through the planning services in the caller's
// transaction, as one operation of the planning agent (one undo entry, audit rows under its actor).
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "agent/planner_drafts.h"
#include "agent/planner_plan.h"
#include "calendar/workweek.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/text.h"
#include "db/session.h"
#include "history/audit.h"
#include "history/undo.h"
#include "model/employees.h"
#include "model/rows.h"
#include "planning/assignments.h"
#include "planning/epics.h"
#include "planning/projects.h"
#include "planning/tasks.h"
#include "scheduling/effort.h"

namespace agent::planner {

namespace {

[[noreturn]] void refuse(std::string message) { throw core::Error(core::ErrorKind::BadRequest, std::move(message)); }

// A missing key, a null and a value of another type all read as nothing, so callers need a single
// fall-back. date_at builds on this and treats an unparsable date the same way.
std::optional<std::string> text_at(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<core::Date> date_at(const Json& obj, const char* key) {
  auto t = text_at(obj, key);
  return t ? core::Date::parse(*t) : std::nullopt;
}

// Accepts "#" and three to eight hexadecimal digits, so "#abc" and "#a1b2c3" pass and "abc"
// doesn't; callers then use a default colour. The cast matters because isxdigit is undefined for
// negative char values.
bool hex_colour(const std::optional<std::string>& c) {
  if (!c || c->size() < 4 || c->size() > 9 || (*c)[0] != '#') return false;
  for (std::size_t i = 1; i < c->size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>((*c)[i]))) return false;
  return true;
}

// Takes the first name that isn't blank: the plan's, which the user may have edited, then the
// draft's proposed one, then the fallback.
std::string plan_name(const Json& plan, const Draft& d, const char* fallback) {
  if (auto n = text_at(plan["project"], "name"); n && !core::is_blank(*n)) return std::string(core::trim(*n));
  if (d.proposed_project_name && !core::is_blank(*d.proposed_project_name))
    return std::string(core::trim(*d.proposed_project_name));
  return fallback;
}

// A failure of a planning service on the plan's rows is the plan's fault: the user edits it.
template <class F>
auto plan_row(F&& f) -> decltype(f()) {
  // These four kinds become one BadRequest with a common prefix. Other kinds are rethrown
  // unchanged, so an internal failure isn't shown as a mistake in the plan.
  try {
    return f();
  } catch (const core::Error& e) {
    switch (e.kind()) {
      case core::ErrorKind::BadRequest:
      case core::ErrorKind::Unprocessable:
      case core::ErrorKind::NotFound:
      case core::ErrorKind::Conflict:
        refuse(std::string("Apply failed: ") + e.what());
      default:
        throw;
    }
  }
}

// The first circle of predecessors, as the tasks along it, each followed by one that waits for
// it; empty when there is none.
std::vector<std::int64_t> dependency_circle(const std::map<std::int64_t, std::vector<std::int64_t>>& preds) {
  std::map<std::int64_t, int> state;  // 1: on the current path, 2: done
  std::vector<std::int64_t> path;
  std::vector<std::int64_t> found;
  std::function<bool(std::int64_t)> visit = [&](std::int64_t t) {
    state[t] = 1;
    path.push_back(t);
    if (auto it = preds.find(t); it != preds.end())
      for (std::int64_t p : it->second) {
        // A predecessor still on the current path closes a circle, which is the path from that
        // task to its end. If 1 waits for 3, 3 for 2 and 2 for 1, the path is [1, 3, 2]; reversed
        // and rotated below it becomes [1, 2, 3], in working order.
        if (state[p] == 1) {
          found.assign(std::find(path.begin(), path.end(), p), path.end());
          return true;
        }
        if (state[p] == 0 && visit(p)) return true;
      }
    path.pop_back();
    state[t] = 2;
    return false;
  };
  for (const auto& [t, _] : preds)
    if (state[t] == 0 && visit(t)) break;
  // Read as "first, then next", from the story that comes first in the plan.
  std::reverse(found.begin(), found.end());
  if (!found.empty()) std::rotate(found.begin(), std::min_element(found.begin(), found.end()), found.end());
  return found;
}

// Name and dates as given to the task service, kept by task id so that the messages below need no
// further reads.
struct Placed {
  std::string name;
  core::Date start, end;
};

}  // namespace

// Creates the project, then epics and tasks, then dependencies, then assignments, and marks the
// draft applied last. Dependencies wait for all tasks because a story may name one that comes
// later in the plan. Any refusal throws with earlier rows already created in the session, so the
// caller must roll back its transaction.
ApplyResult apply_draft(db::Session& s, std::int64_t id, core::Date today) {
  Draft d = get_draft(s, id);
  if (d.status == "applied") throw core::Error(core::ErrorKind::Conflict, "Draft already applied");
  auto stored = read_stored_plan(d.plan_json);
  if (!stored) refuse("Draft has no valid plan_json to apply");
  Json plan = std::move(*stored);
  // pp, and later the pointers in stories, refer into plan. Until the assignments are done, plan
  // must not be replaced or its epics changed.
  const Json& pp = plan["project"];

  core::ActorContext actor;
  actor.actor_kind = "planning-agent";
  actor.user_prompt = std::string(core::cut(core::trim(d.markdown_input), 500));
  actor.reasoning = std::string(core::cut(
      "Planning-agent applied draft #" + std::to_string(d.id) + " (" + plan_name(plan, d, "untitled") + ")", 1500));
  actor.scenario_id = d.scenario_id;
  // Both scopes must be in place before the first row is created, so that all changes are recorded
  // under this actor and fall into one undo group.
  history::ActorScope actor_scope(actor);
  history::UndoScopeOptions undo;
  undo.actor_kind = "planning-agent";
  undo.scenario_id = d.scenario_id;
  history::UndoGroupScope undo_scope(undo);

  ApplyResult out;
  out.draft_id = d.id;
  std::optional<core::Date> project_start, project_end;
  if (d.target_project_id) {
    auto target = model::Project::mapping().find(s, *d.target_project_id);
    if (!target || !d.project_id) refuse("Target project " + std::to_string(*d.target_project_id) + " not found");
    // A project that has moved would receive tasks planned against another scenario's employees.
    if (target->scenario_id != d.scenario_id)
      refuse("This draft was created for a project that has since moved to another scenario. Create a new draft.");
    out.project_id = target->id;
    project_start = target->start_date;
    project_end = target->end_date;
  } else {
    planning::ProjectCreate pc;
    pc.name = plan_name(plan, d, "Untitled project");
    pc.description = text_at(pp, "description");
    auto colour = text_at(pp, "color");
    pc.color = hex_colour(colour) ? *colour : kDefaultProjectColor;
    pc.status = "on_track";
    // The dates are kept for the check against the project's range further down; for an existing
    // project they come from its row instead.
    pc.start_date = project_start = date_at(pp, "start_date");
    pc.end_date = project_end = date_at(pp, "end_date");
    pc.scenario_id = d.scenario_id;
    if (pp["budget"].is_number()) pc.budget = pp["budget"].get<double>();
    out.project_id = plan_row([&] { return planning::create_project(s, pc); }).row.id;
  }
  const std::optional<core::Date> plan_start = date_at(pp, "start_date");

  std::map<std::string, std::int64_t> task_of;  // temp_id → task
  std::map<std::int64_t, Placed> placed;
  std::vector<std::pair<std::int64_t, const Json*>> stories;
  for (const auto& epic : plan["epics"]) {
    planning::EpicCreate ec;
    ec.name = epic["name"].get<std::string>();
    ec.project_id = out.project_id;
    ec.description = text_at(epic, "description");
    auto colour = text_at(epic, "color");
    ec.color = hex_colour(colour) ? *colour : kDefaultEpicColor;
    const std::int64_t epic_id = plan_row([&] { return planning::create_epic(s, ec); }).epic.row.id;
    if (epic["estimated_pd"].is_number()) {
      // The estimate isn't passed to create_epic but set on the new row afterwards.
      auto row = model::Epic::mapping().get(s, epic_id);
      row.estimated_pd = epic["estimated_pd"].get<double>();
      model::Epic::mapping().update(s, row);
    }
    out.created_epic_ids.push_back(epic_id);
    for (const auto& story : epic["stories"]) {
      planning::TaskCreate tc;
      tc.name = story["name"].get<std::string>();
      tc.project_id = out.project_id;
      tc.epic_id = epic_id;
      tc.task_type = text_at(story, "task_type").value_or("task");
      // A story without a start takes the plan's start, or today if there is none; without an end
      // it gets the default length. An end before the start is raised to it: 2025-05-10 to
      // 2025-05-03 becomes a single day, 2025-05-10. A milestone always ends on its start.
      core::Date start = date_at(story, "start_date").value_or(plan_start.value_or(today));
      core::Date end = date_at(story, "end_date").value_or(start + kDefaultStoryDays);
      if (end < start) end = start;
      if (tc.task_type == "milestone") end = start;
      tc.start_date = start;
      tc.end_date = end;
      tc.progress = 0.0;
      if (story["estimated_pd"].is_number()) tc.estimated_pd = story["estimated_pd"].get<double>();
      const auto task = plan_row([&] { return planning::create_task_as_planned(s, tc); });
      out.created_task_ids.push_back(task.id);
      task_of[story["temp_id"].get<std::string>()] = task.id;
      placed[task.id] = Placed{tc.name, start, end};
      stories.emplace_back(task.id, &story);
    }
  }

  // Predecessors by temp id; unknown ones are dropped.
  std::map<std::int64_t, std::vector<std::int64_t>> preds;
  for (const auto& [task_id, story] : stories)
    for (const auto& t : (*story)["dependencies"])
      if (auto it = task_of.find(t.get<std::string>()); it != task_of.end() && it->second != task_id)
        preds[task_id].push_back(it->second);
  // Checked before any dependency is stored, so the message can name the whole circle by story
  // names, with the first one repeated at the end.
  if (auto circle = dependency_circle(preds); !circle.empty()) {
    std::string names;
    for (std::size_t i = 0; i < circle.size(); ++i) names += (i ? " → \"" : "\"") + placed[circle[i]].name + "\"";
    refuse("Apply failed: the stories' dependencies go round in a circle (" + names + " → \"" + placed[circle[0]].name +
           "\"), so none of them could start. Remove one of these dependencies in Review.");
  }
  for (const auto& [task_id, story] : stories) {
    std::string deps;
    for (const auto& t : (*story)["dependencies"]) {
      auto it = task_of.find(t.get<std::string>());
      // The same filter as for preds: unknown ids and a story's reference to itself are left out.
      // What remains is stored as a list such as "12,15".
      if (it == task_of.end() || it->second == task_id) continue;
      if (!deps.empty()) deps += ",";
      deps += std::to_string(it->second);
    }
    if (deps.empty()) continue;
    const std::int64_t tid = task_id;
    plan_row([&] { return planning::set_dependencies_as_planned(s, tid, deps); });
    const Placed& succ = placed[task_id];
    // A predecessor listed twice yields one notice.
    std::set<std::int64_t> told;
    for (const auto& t : (*story)["dependencies"]) {
      auto it = task_of.find(t.get<std::string>());
      if (it == task_of.end() || it->second == task_id || !told.insert(it->second).second) continue;
      const Placed& pred = placed[it->second];
      // The planned dates are kept even when they clash with a dependency; the user gets a notice
      // instead of a moved task.
      if (succ.start < calendar::workweek::next_workday(pred.end))
        out.notices.push_back("\"" + succ.name + "\" starts on " + succ.start.iso() + ", before its predecessor \"" +
                              pred.name + "\" has finished (" + pred.end.iso() + ").");
    }
  }
  // A missing bound isn't checked and is shown as "…". With a start but no end, only stories that
  // begin too early are reported.
  if (project_start || project_end)
    for (const auto& [task_id, p] : placed)
      if ((project_start && p.start < *project_start) || (project_end && p.end > *project_end))
        out.notices.push_back("\"" + p.name + "\" (" + p.start.iso() + " – " + p.end.iso() +
                              ") lies outside the project's dates (" + (project_start ? project_start->iso() : "…") +
                              " – " + (project_end ? project_end->iso() : "…") + ").");

  const auto in_scenario = model::employees::ids_in_scenario(s, d.scenario_id);
  const std::set<std::int64_t> members(in_scenario.begin(), in_scenario.end());
  for (const auto& [task_id, story] : stories) {
    std::set<std::int64_t> seen;
    for (const auto& a : (*story)["assignments"]) {
      if (!a["employee_id"].is_number_integer()) continue;
      const auto emp = a["employee_id"].get<std::int64_t>();
      // Skips people who aren't in the scenario, and for a person named twice on one story the
      // first entry and its allocation win.
      if (!members.count(emp) || !seen.insert(emp).second) continue;
      const double allocation = a["allocation"].is_number() ? a["allocation"].get<double>() : 100.0;
      const std::int64_t tid = task_id;
      out.created_assignment_ids.push_back(
          plan_row([&] { return planning::create_assignment(s, tid, emp, allocation); }).row.id);
    }
  }
  // Runs after the last assignment, since the person-days depend on who shares each task.
  scheduling::effort::recompute_project_assignment_pd(s, out.project_id);

  // The notices also go into the stored plan's warnings, so they can still be read after this
  // result is gone.
  if (!out.notices.empty()) {
    for (const auto& n : out.notices) plan["warnings"].push_back(n);
    d.plan_json = plan.dump();
  }
  // This status makes a second apply of the same draft fail with a conflict at the top.
  d.status = "applied";
  d.applied_project_id = out.project_id;
  d.applied_at = core::utc_timestamp(core::clock().now());
  model::planning_drafts::update(s, d);
  // The recorders take the changes while this operation's scopes are still installed.
  s.flush();
  return out;
}

}  // namespace agent::planner
