// delete_task, delete_epic, assign_to_task and unassign_from_task.
#include <nlohmann/json.hpp>

#include "planning/assignments.h"
#include "planning/epics.h"
#include "planning/tasks.h"
#include "tools/crud_lists.h"
#include "tools/crud_support.h"
#include "tools/resolve.h"
#include "tools/serialise.h"

namespace tools::crud {
namespace {

// Falls back on not_found to end the call by throwing when nothing matches, since the dereference
// right after it needs a value.
Match task_of(db::Session& s, std::int64_t scenario_id, const Json& args) {
  auto m = resolve(s, Kind::Task, scenario_id, opt_int(args, "task_id"), opt_text(args, "task_name"));
  if (!m) not_found("Task", args, "task_id", "task_name");
  return *m;
}

// Anything but an array under "employees", or no such key, reads as an empty list, so both callers
// then write nothing and report empty results. The static gives that case an object that outlives
// the call; otherwise the reference points into args.
const Json& employee_items(const Json& args) {
  static const Json empty = Json::array();
  auto it = args.find("employees");
  return it != args.end() && it->is_array() ? *it : empty;
}

// An entry that is not an object yields a null id and no name. The id goes on as raw JSON, and a
// name that is not a string is dropped from the search, but not_found still gets it as it was
// passed.
Match employee_of(db::Session& s, std::int64_t scenario_id, const Json& item) {
  const Json id = item.is_object() ? item.value("employee_id", Json()) : Json();
  const Json name = item.is_object() ? item.value("employee_name", Json()) : Json();
  auto m = resolve_employee(s, scenario_id, id,
                            name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt);
  if (!m) not_found("Employee", id, name);
  return *m;
}

// Gives the id of the first matching row, or nothing when the employee is not on the task. Both
// assignment tools decide from this whether an entry is written or only reported.
std::optional<std::int64_t> assignment_of(db::Session& s, std::int64_t task_id, std::int64_t employee_id) {
  auto rows = planning::list_assignments(s, task_id, std::nullopt, employee_id);
  if (rows.empty()) return std::nullopt;
  return rows.front().id;
}

}  // namespace

ToolResult delete_task(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const Match task = task_of(s, scenario_id, args);
  Json orphans = Json::array();
  for (const auto& [id, name] : planning::delete_task(s, task.id)) orphans.push_back({{"id", id}, {"name", name}});
  return Json{{"deleted", task.name}, {"orphans_retyped", std::move(orphans)}};
}

ToolResult delete_epic(db::Session& s, std::int64_t scenario_id, const Json& args) {
  // A project_id wins over project_name. With neither, scope stays empty and the epic is looked up
  // without a project to narrow it.
  std::optional<std::int64_t> scope = opt_int(args, "project_id");
  if (!scope) {
    if (auto pname = opt_text(args, "project_name")) {
      auto p = resolve(s, Kind::Project, scenario_id, std::nullopt, pname);
      if (!p) not_found("Project", args, "project_id", "project_name");
      scope = p->id;
    }
  }
  auto epic = resolve(s, Kind::Epic, scenario_id, opt_int(args, "epic_id"), opt_text(args, "epic_name"), scope);
  if (!epic) not_found("Epic", args, "epic_id", "epic_name");
  planning::delete_epic(s, epic->id);
  return Json{{"deleted", epic->name}};
}

ToolResult assign_to_task(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const Match task = task_of(s, scenario_id, args);
  const double fallback = non_negative("allocation", args.value("allocation", Json())).value_or(100.0);
  const Json& items = employee_items(args);
  // The first pass reads every allocation before the write loop starts, so a value refused here
  // stops the call before any assignment is created. With a general allocation of 50 and a second
  // entry carrying 20, the list becomes 50, 20; index i pairs it with items.
  std::vector<double> allocations;
  for (const auto& item : items) {
    const Json own = item.is_object() ? item.value("allocation", Json()) : Json();
    allocations.push_back(non_negative("employees[].allocation", own).value_or(fallback));
  }
  Json assigned = Json::array(), skipped = Json::array();
  std::vector<scheduling::PlanPinCleared> cleared;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Match person = employee_of(s, scenario_id, items[i]);
    // Looked up inside the loop, so the check for a person listed twice comes after the first
    // entry's insert. Someone already on the task keeps the existing allocation; the new one is
    // not applied.
    if (assignment_of(s, task.id, person.id)) {
      skipped.push_back({{"employee_id", person.id}, {"name", person.name}, {"reason", "already assigned"}});
      continue;
    }
    auto w = planning::create_assignment(s, task.id, person.id, allocations[i]);
    cleared.insert(cleared.end(), w.plan_overrides_cleared.begin(), w.plan_overrides_cleared.end());
    assigned.push_back({{"employee_id", person.id}, {"name", person.name}, {"allocation", allocations[i]}});
  }
  Json out{{"task_id", task.id}, {"task_name", task.name}, {"assigned", std::move(assigned)},
           {"skipped", std::move(skipped)}};
  add_pin_notice(s, out, cleared);
  return out;
}

ToolResult unassign_from_task(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const Match task = task_of(s, scenario_id, args);
  Json removed = Json::array(), not_assigned = Json::array();
  std::vector<scheduling::PlanPinCleared> cleared;
  for (const auto& item : employee_items(args)) {
    const Match person = employee_of(s, scenario_id, item);
    auto existing = assignment_of(s, task.id, person.id);
    // Taking off a person who is not on the task is no error: the entry is reported and the loop
    // goes on.
    if (!existing) {
      not_assigned.push_back({{"employee_id", person.id}, {"name", person.name}});
      continue;
    }
    auto pins = planning::delete_assignment(s, *existing);
    // Pins are gathered over all entries so that one notice, added after the loop, covers the
    // whole call.
    cleared.insert(cleared.end(), pins.begin(), pins.end());
    removed.push_back({{"employee_id", person.id}, {"name", person.name}});
  }
  Json out{{"task_id", task.id}, {"task_name", task.name}, {"removed", std::move(removed)},
           {"not_assigned", std::move(not_assigned)}};
  add_pin_notice(s, out, cleared);
  return out;
}

}  // namespace tools::crud
