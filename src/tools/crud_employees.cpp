// manage_employees: create, update or delete the scenario's employees through the employee service.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "planning/employees.h"
#include "tools/crud_lists.h"
#include "tools/crud_support.h"
#include "tools/resolve.h"
#include "tools/serialise.h"

namespace tools::crud {
namespace {

// Turns the JSON arguments of one employee tool call into calls on the planning service, then
// shapes the rows that come back into the tool's reply. manage_employees picks the operation from
// the action argument and hands on the same session, scenario id and arguments. Create replies
// with the new employee, update adds a before/after diff, and delete resolves its whole list
// before it removes anyone. Missing required arguments and unmatched employees end the call by
// exception, ahead of any write made here.
std::vector<IdName> label_pairs(const std::vector<model::Label>& labels) {
  std::vector<IdName> out;
  for (const auto& l : labels) out.emplace_back(l.id, l.name);
  return out;
}

// Lists the whole scenario and scans it for the id. The match is returned by value, so it outlives
// the temporary list; an id that is not in this scenario's list throws not-found.
planning::EmployeeView view_of(db::Session& s, std::int64_t scenario_id, std::int64_t id) {
  for (auto& v : planning::list_employees(s, scenario_id))
    if (v.row.id == id) return v;
  not_found("Employee", Json(id), Json());
}

Json field_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }
Json field_json(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

Json create(db::Session& s, std::int64_t scenario_id, const Json& args) {
  auto name = opt_text(args, "name");
  if (!name)
    throw core::Error(core::ErrorKind::BadRequest,
                      "Missing required argument: 'name' is required for action='create'.");
  planning::EmployeeCreate in;
  in.name = *name;
  in.scenario_id = scenario_id;
  in.email = opt_text(args, "email");
  in.role = opt_text(args, "role");
  // When non_negative yields nothing, capacity and daily_rate keep the values EmployeeCreate
  // starts with.
  if (auto c = non_negative("capacity", args.value("capacity", Json()))) in.capacity = *c;
  if (auto r = non_negative("daily_rate", args.value("daily_rate", Json()))) in.daily_rate = *r;
  auto v = planning::create_employee(s, in);
  return employee_full(v.row, label_pairs(v.labels));
}

ToolResult update(db::Session& s, std::int64_t scenario_id, const Json& args) {
  // Kept as raw JSON because opt_int would drop an id that is not an integer before
  // resolve_employee could see it.
  const Json id = args.value("employee_id", Json());
  const auto name_ref = opt_text(args, "employee_name");
  // An empty-string id counts as not passed: employee_id "" alone fails here, but with an
  // employee_name the call goes on to the lookup.
  if ((id.is_null() || (id.is_string() && id.get<std::string>().empty())) && !name_ref)
    throw core::Error(core::ErrorKind::BadRequest,
                      "Missing required argument: provide 'employee_id' or 'employee_name' for action='update'.");
  auto m = resolve_employee(s, scenario_id, id, name_ref);
  if (!m) not_found("Employee", args, "employee_id", "employee_name");
  // Must be read before update_employee runs, or the diff would compare the new row with itself.
  const auto before = view_of(s, scenario_id, m->id).row;

  planning::EmployeeChanges ch;
  // An absent or null argument leaves its field in ch unset, and note() below then treats it as
  // not passed. An empty string is still a value and is sent on as one.
  if (auto v = opt_text(args, "name")) ch.name = std::optional<std::string>(*v);
  if (auto v = opt_text(args, "email")) ch.email = std::optional<std::string>(*v);
  if (auto v = opt_text(args, "role")) ch.role = std::optional<std::string>(*v);
  if (auto v = non_negative("capacity", args.value("capacity", Json()))) ch.capacity = std::optional<double>(*v);
  if (auto v = non_negative("daily_rate", args.value("daily_rate", Json()))) ch.daily_rate = std::optional<double>(*v);
  auto after_view = planning::update_employee(s, m->id, ch);
  const auto& after = after_view.row;

  Json changes = Json::array();
  // Records a field only if the caller passed it and the stored value moved: passing capacity 40
  // over a stored 40 adds nothing. The new value comes from the row the service returned, not from
  // the arguments.
  auto note = [&](const char* field, const Json& old_value, const Json& new_value, bool passed) {
    if (passed && old_value != new_value) changes.push_back({{"field", field}, {"before", old_value}, {"after", new_value}});
  };
  note("name", before.name, after.name, ch.name.has_value());
  note("email", before.email, after.email, ch.email.has_value());
  note("role", field_json(before.role), field_json(after.role), ch.role.has_value());
  note("capacity", field_json(before.capacity), field_json(after.capacity), ch.capacity.has_value());
  note("daily_rate", field_json(before.daily_rate), field_json(after.daily_rate), ch.daily_rate.has_value());
  Json diff{{"entity_type", "employee"}, {"entity_id", after.id}, {"entity_name", after.name}, {"changes", changes}};
  return ToolResult(employee_full(after, label_pairs(after_view.labels)), std::move(diff), Json::array(),
                    Json::array());
}

Json remove(db::Session& s, std::int64_t scenario_id, const Json& args) {
  std::vector<Match> found;
  auto it = args.find("employees");
  // Every item is resolved before the delete, so one unknown employee throws while all are still
  // in place. Without an employees array the id list is simply empty.
  if (it != args.end() && it->is_array())
    for (const auto& item : *it) {
      const Json id = item.is_object() ? item.value("employee_id", Json()) : Json();
      const Json name = item.is_object() ? item.value("employee_name", Json()) : Json();
      auto m = resolve_employee(s, scenario_id, id,
                                name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt);
      if (!m) not_found("Employee", id, name);
      found.push_back(*m);
    }
  std::vector<std::int64_t> ids;
  // Sends each id once, in order of first mention: matches 7, 3, 7 give ids 7, 3.
  for (const auto& m : found)
    if (std::find(ids.begin(), ids.end(), m.id) == ids.end()) ids.push_back(m.id);
  auto result = planning::bulk_delete_employees(s, ids);
  Json deleted = Json::array();
  for (const auto& m : found) deleted.push_back({{"employee_id", m.id}, {"name", m.name}});
  Json out{{"deleted", std::move(deleted)}};
  add_pin_notice(s, out, result.plan_overrides_cleared);
  return out;
}

}  // namespace

ToolResult manage_employees(db::Session& s, std::int64_t scenario_id, const Json& args) {
  // A missing or non-string action becomes "" and so ends in the error below; the comparison is
  // case-sensitive.
  const std::string action = opt_text(args, "action").value_or("");
  if (action == "create") return create(s, scenario_id, args);
  if (action == "update") return update(s, scenario_id, args);
  if (action == "delete") return remove(s, scenario_id, args);
  throw core::Error(core::ErrorKind::BadRequest,
                    "Invalid action '" + action + "' for manage_employees. Use 'create', 'update', or 'delete'.");
}

}  // namespace tools::crud
