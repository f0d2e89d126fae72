// manage_projects: create, update or delete the scenario's projects through the project service.
#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "model/employees.h"
#include "model/projects.h"
#include "planning/projects.h"
#include "scheduling/envelopes.h"
#include "tools/crud_lists.h"
#include "tools/crud_support.h"
#include "tools/resolve.h"
#include "tools/serialise.h"

namespace tools::crud {
namespace {

// Carries out create, update and delete for projects by turning JSON arguments into planning
// service calls and the resulting views back into JSON. manage_projects dispatches on the action
// argument. Create and update read and check their arguments first and write last, so an exception
// while reading them leaves the project as it was. Both reply through full(), which adds the
// manager's name; that name comes from person_name, which scans the scenario's employees and gives
// nothing for an unset or unlisted id.
std::optional<std::string> person_name(db::Session& s, std::int64_t scenario_id, std::optional<std::int64_t> id) {
  if (!id) return std::nullopt;
  for (const auto& h : model::employees::heads(s, scenario_id))
    if (h.id == *id) return h.name;
  return std::nullopt;
}

// Reads the employee list again on each call to find the manager's name, so it suits a single
// project; for many rows build a map once, as list_projects does.
Json full(db::Session& s, std::int64_t scenario_id, const planning::ProjectView& v) {
  std::vector<IdName> labels;
  for (const auto& l : v.labels) labels.emplace_back(l.id, l.name);
  return project_full(v.row, person_name(s, scenario_id, v.row.manager_id), labels);
}

// The manager argument: nothing when neither is passed; the resolved employee otherwise.
std::optional<Match> manager_of(db::Session& s, std::int64_t scenario_id, const Json& args) {
  // Stays raw JSON so that an id in a form other than an integer still reaches resolve_employee,
  // where opt_int would have discarded it.
  const Json id = args.value("manager_id", Json());
  const auto name = opt_text(args, "manager_name");
  if (id.is_null() && !name) return std::nullopt;
  auto m = resolve_employee(s, scenario_id, id, name);
  if (!m) not_found("Manager", args, "manager_id", "manager_name");
  return m;
}

// An unset date becomes JSON null, so the diff in update can compare set and unset values with a
// plain !=.
Json date_json(const std::optional<core::Date>& d) { return d ? Json(d->iso()) : Json(); }
template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}

Json create(db::Session& s, std::int64_t scenario_id, const Json& args) {
  auto name = opt_text(args, "name");
  if (!name)
    throw core::Error(core::ErrorKind::BadRequest,
                      "Missing required argument: 'name' is required for action='create'.");
  planning::ProjectCreate in;
  in.name = *name;
  in.scenario_id = scenario_id;
  in.description = opt_text(args, "description");
  in.budget = non_negative("budget", args.value("budget", Json()));
  // Colour and status are assigned only when passed, so otherwise the values ProjectCreate starts
  // with stand. Both go through their converters first, and the raw text is never stored.
  if (auto c = opt_text(args, "color")) in.color = hex_colour(*c);
  if (auto st = opt_text(args, "status")) in.status = project_status(*st);
  in.start_date = read_date(args, "start_date");
  in.end_date = read_date(args, "end_date");
  // Like the dates above, the manager is resolved before create_project is called, so an unknown
  // one throws with no project created.
  if (auto m = manager_of(s, scenario_id, args)) in.manager_id = m->id;
  return full(s, scenario_id, planning::create_project(s, in));
}

ToolResult update(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const auto pid = opt_int(args, "project_id");
  const auto pname = opt_text(args, "project_name");
  if (!pid && !pname)
    throw core::Error(core::ErrorKind::BadRequest,
                      "Missing required argument: provide 'project_id' or 'project_name' for action='update'.");
  auto m = resolve(s, Kind::Project, scenario_id, pid, pname);
  if (!m) not_found("Project", args, "project_id", "project_name");
  // Snapshot for the diff, so it has to precede update_project. by_ids is given the one id just
  // resolved; at(0) throws if no row comes back, where an unchecked index would be undefined
  // behaviour.
  const auto before = planning::project_view(s, model::projects::by_ids(s, {m->id}).at(0));

  planning::ProjectChanges ch;
  // Absent and null arguments leave their fields in ch unset, so this tool cannot be asked to
  // blank a field with null. An empty description is text like any other and is passed on.
  if (auto v = opt_text(args, "name")) ch.name = std::optional<std::string>(*v);
  if (auto v = opt_text(args, "description")) ch.description = std::optional<std::string>(*v);
  if (auto v = opt_text(args, "color")) ch.color = std::optional<std::string>(hex_colour(*v));
  if (auto v = opt_text(args, "status")) ch.status = std::optional<std::string>(project_status(*v));
  const auto start = read_date(args, "start_date");
  const auto end = read_date(args, "end_date");
  if (start) ch.start_date = std::optional<core::Date>(*start);
  if (end) ch.end_date = std::optional<core::Date>(*end);
  if (auto v = non_negative("budget", args.value("budget", Json()))) ch.budget = std::optional<double>(*v);
  const auto manager = manager_of(s, scenario_id, args);
  if (manager) ch.manager_id = std::optional<std::int64_t>(manager->id);
  // Has to run before the write, so that a failure it throws stops the update. It receives only
  // the dates that were passed; a side that was left out arrives as no value.
  if (start || end) scheduling::validate_project_shrink(s, m->id, start, end);
  const auto after = planning::update_project(s, m->id, ch);

  Json changes = Json::array();
  // Adds an entry only when the argument was passed and the stored value differs afterwards. The
  // flag is the second parameter here but the last one in the employee tool's note, so take care
  // when copying calls between them.
  auto note = [&](const char* field, bool passed, const Json& old_value, const Json& new_value) {
    if (passed && old_value != new_value) changes.push_back({{"field", field}, {"before", old_value}, {"after", new_value}});
  };
  const auto& b = before.row;
  const auto& a = after.row;
  note("name", ch.name.has_value(), b.name, a.name);
  note("description", ch.description.has_value(), opt_json(b.description), opt_json(a.description));
  note("color", ch.color.has_value(), opt_json(b.color), opt_json(a.color));
  note("status", ch.status.has_value(), opt_json(b.status), opt_json(a.status));
  note("start_date", start.has_value(), date_json(b.start_date), date_json(a.start_date));
  note("end_date", end.has_value(), date_json(b.end_date), date_json(a.end_date));
  note("budget", ch.budget.has_value(), opt_json(b.budget), opt_json(a.budget));
  // The diff shows the manager by name, so both ids are looked up; an unset manager appears as
  // null.
  note("manager", manager.has_value(), opt_json(person_name(s, scenario_id, b.manager_id)),
       opt_json(person_name(s, scenario_id, a.manager_id)));
  Json diff{{"entity_type", "project"}, {"entity_id", a.id}, {"entity_name", a.name}, {"changes", changes}};
  return ToolResult(full(s, scenario_id, after), std::move(diff), Json::array(), Json::array());
}

Json remove(db::Session& s, std::int64_t scenario_id, const Json& args) {
  std::vector<Match> found;
  auto it = args.find("projects");
  if (it != args.end() && it->is_array())
    for (const auto& item : *it) {
      // The conditional yields a temporary, which the const reference keeps alive for this
      // iteration. An item that is not an object is read as an empty one, so neither id nor name
      // is found in it.
      const Json& obj = item.is_object() ? item : Json::object();
      auto m = resolve(s, Kind::Project, scenario_id, opt_int(obj, "project_id"), opt_text(obj, "project_name"));
      // Throwing here, in the first pass, means that one unknown project stops the call before any
      // project is deleted.
      if (!m) not_found("Project", obj, "project_id", "project_name");
      found.push_back(*m);
    }
  Json deleted = Json::array();
  std::vector<std::int64_t> done;
  // Skips repeats so that delete_project is called once per id: matches 4, 9, 4 delete 4 and 9,
  // and the reply lists those two. The name comes from the earlier match, so it is still at hand
  // after the row is gone.
  for (const auto& m : found) {
    if (std::find(done.begin(), done.end(), m.id) != done.end()) continue;
    planning::delete_project(s, m.id);
    done.push_back(m.id);
    deleted.push_back({{"project_id", m.id}, {"name", m.name}});
  }
  return Json{{"deleted", std::move(deleted)}};
}

}  // namespace

ToolResult manage_projects(db::Session& s, std::int64_t scenario_id, const Json& args) {
  // Action names must match exactly; an absent one becomes "" and reaches the error, which quotes
  // what was received.
  const std::string action = opt_text(args, "action").value_or("");
  if (action == "create") return create(s, scenario_id, args);
  if (action == "update") return update(s, scenario_id, args);
  if (action == "delete") return remove(s, scenario_id, args);
  throw core::Error(core::ErrorKind::BadRequest,
                    "Invalid action '" + action + "' for manage_projects. Use 'create', 'update', or 'delete'.");
}

}  // namespace tools::crud
