// list_labels, manage_label and tag_entities: the scenario's labels through the label service,
// and tagging projects and employees with them through the project and employee services.
#include <algorithm>
#include <cctype>
#include <map>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "model/employees.h"
#include "model/label_links.h"
#include "model/projects.h"
#include "planning/employees.h"
#include "planning/labels.h"
#include "planning/projects.h"
#include "tools/allocation_tools.h"
#include "tools/crud_support.h"
#include "tools/dispatcher.h"
#include "tools/resolve.h"
#include "tools/serialise.h"

namespace tools::booking {
namespace {

// Throws a plain core::Error, not a ToolError, so the dispatcher derives the hint and code from
// the wording. "Missing required argument" gives the invalid-argument code, and rewording a
// message can change both.
[[noreturn]] void fail(const std::string& message) { throw core::Error(core::ErrorKind::BadRequest, message); }

// Shows at most the first three members, in the order they come in.
Json heads_json(const std::vector<IdName>& members) {
  Json out = Json::array();
  for (std::size_t i = 0; i < members.size() && i < 3; ++i)
    out.push_back({{"id", members[i].first}, {"name", members[i].second}});
  return out;
}

// label id → its members (id order).
std::map<std::int64_t, std::vector<IdName>> members(db::Session& s, const model::LabelLinks& links,
                                                    const std::vector<IdName>& owners) {
  std::vector<std::int64_t> ids;
  for (const auto& o : owners) ids.push_back(o.first);
  // One lookup covers all owners, and the result is then turned round: owner 7 with labels 1 and 2
  // is added to both lists. Walking the owners in their given order fixes the order inside each
  // list. A label nobody carries gets no entry.
  const auto labels = model::labels_of(s, links, ids);
  std::map<std::int64_t, std::vector<IdName>> out;
  for (const auto& o : owners)
    if (auto it = labels.find(o.first); it != labels.end())
      for (const auto& l : it->second) out[l.id].push_back(o);
  return out;
}

// Searches the scenario's own list, so the id of a label in another scenario finds nothing.
std::optional<model::Label> label_by_id(db::Session& s, std::int64_t scenario_id, std::int64_t id) {
  for (auto& l : planning::list_labels(s, scenario_id))
    if (l.id == id) return l;
  return std::nullopt;
}

// A missing key and an explicit null look the same here. An id of the wrong type still counts as
// given and is left for resolve_label to handle.
bool reference_given(const Json& args, const char* id_key, const char* name_key) {
  const Json id = args.value(id_key, Json());
  return !id.is_null() || crud::opt_text(args, name_key).has_value();
}

// An id that is not an integer, or a name that is not a string, is passed to resolve as absent.
// The match is then exchanged for the full label, because callers also need its colour.
model::Label resolve_label(db::Session& s, std::int64_t scenario_id, const Json& id, const Json& name) {
  auto m = resolve(s, Kind::Label, scenario_id, id.is_number_integer() ? std::optional<std::int64_t>(id.get<std::int64_t>()) : std::nullopt,
                   name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt);
  if (!m) crud::not_found("Label", id, name);
  return *label_by_id(s, scenario_id, m->id);
}

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

}  // namespace

ToolResult list_labels(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const bool verbose = crud::flag(args, "verbose");
  const auto labels = planning::list_labels(s, scenario_id);
  std::map<std::int64_t, std::vector<IdName>> projects, employees;
  // Only verbose rows show members, so the brief form skips the project, employee and link
  // queries.
  if (verbose) {
    std::vector<IdName> ps, es;
    for (const auto& p : model::projects::of_scenario(s, scenario_id)) ps.emplace_back(p.id, p.name);
    for (const auto& e : model::employees::heads(s, scenario_id)) es.emplace_back(e.id, e.name);
    projects = members(s, model::kProjectLabelLinks, ps);
    employees = members(s, model::kEmployeeLabelLinks, es);
  }
  std::vector<Json> rows;
  for (const auto& l : labels) {
    if (!verbose) {
      rows.push_back(label_skinny(l));
      continue;
    }
    Json row = label_full(l);
    // operator[] creates an empty list for a label without members, which yields counts of 0 and
    // empty top lists.
    const auto& p = projects[l.id];
    const auto& e = employees[l.id];
    row["project_count"] = p.size();
    row["employee_count"] = e.size();
    // The counts cover all members while the top lists stop at three: 4 projects and 2 employees
    // give member_count 6, with 3 projects and 2 employees listed.
    row["member_count"] = p.size() + e.size();
    row["top_projects"] = heads_json(p);
    row["top_employees"] = heads_json(e);
    rows.push_back(std::move(row));
  }
  // Paging works on the finished rows, so a small limit shortens the answer but not the work
  // above.
  return list_page(std::move(rows), crud::opt_int(args, "limit"), crud::opt_int(args, "offset"));
}

ToolResult manage_label(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const std::string action = crud::opt_text(args, "action").value_or("");
  if (action == "create") {
    auto name = crud::opt_text(args, "name");
    if (!name) fail("Missing required argument: 'name' is required for action='create'.");
    planning::LabelCreate in;
    in.name = *name;
    in.scenario_id = scenario_id;
    if (auto c = crud::opt_text(args, "color")) in.color = hex_colour(*c);
    return label_full(planning::create_label(s, in));
  }
  if (action == "update" || action == "delete") {
    if (!reference_given(args, "label_id", "label_name"))
      fail("Missing required argument: provide 'label_id' or 'label_name' for action='" + action + "'.");
    // Loaded before any change, since it supplies the before values of the diff and the name that
    // a delete reports.
    const auto label = resolve_label(s, scenario_id, args.value("label_id", Json()), args.value("label_name", Json()));
    if (action == "delete") {
      planning::delete_label(s, label.id);
      return Json{{"deleted", label.name}};
    }
    planning::LabelChanges ch;
    const auto name = crud::opt_text(args, "name");
    const auto colour = crud::opt_text(args, "color");
    // Only arguments that were given are set, and the same two optionals choose the diff entries
    // below. Giving neither therefore yields an empty changes list.
    if (name) ch.name = std::optional<std::string>(*name);
    if (colour) ch.color = std::optional<std::string>(hex_colour(*colour));
    const auto after = planning::update_label(s, label.id, ch);
    Json changes = Json::array();
    // The after value comes from the label the service returned, not from the argument.
    if (name) changes.push_back({{"field", "name"}, {"before", label.name}, {"after", after.name}});
    if (colour) changes.push_back({{"field", "color"}, {"before", opt(label.color)}, {"after", opt(after.color)}});
    Json diff{{"entity_type", "label"}, {"entity_id", after.id}, {"entity_name", after.name}, {"changes", changes}};
    return ToolResult(label_full(after), std::move(diff), Json::array(), Json::array());
  }
  fail("Invalid action '" + action + "' for manage_label. Use 'create', 'update', or 'delete'.");
}

// Each pair of entity and label ends up in exactly one of the two lists, so 3 entities and 2
// labels give 6 rows. All labels are resolved before the first link is written, but entities are
// resolved as the loop reaches them. An unknown entity late in the list thus throws after earlier
// links were changed, and the dispatcher's savepoint takes those back.
ToolResult tag_entities(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const std::string action = crud::opt_text(args, "action").value_or("");
  if (action != "add" && action != "remove") fail("Invalid action '" + action + "'. Use 'add' or 'remove'.");
  const bool add = action == "add";

  std::vector<model::Label> labels;
  for (const auto& item : args.value("labels", Json::array())) {
    if (!item.is_object()) crud::not_found("Label", Json(), Json());
    // label_id and label_name are read only when id and name are missing or null, so the short
    // keys win when both are present.
    Json id = item.value("id", Json());
    if (id.is_null()) id = item.value("label_id", Json());
    Json name = item.value("name", Json());
    if (name.is_null()) name = item.value("label_name", Json());
    labels.push_back(resolve_label(s, scenario_id, id, name));
  }

  Json tagged = Json::array(), skipped = Json::array();
  for (const auto& item : args.value("entities", Json::array())) {
    // An item that is not an object gets an empty type and so ends in the unknown-type failure
    // below.
    std::string type = item.is_object() ? item.value("type", std::string()) : std::string();
    // Makes "Project" and "project" equal. The parameter is unsigned char because tolower is
    // undefined for negative char values.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    const Json id = item.is_object() ? item.value("id", Json()) : Json();
    const Json name = item.is_object() ? item.value("name", Json()) : Json();
    const auto name_text = name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt;
    std::optional<Match> m;
    const model::LabelLinks* links = nullptr;
    if (type == "project") {
      m = resolve(s, Kind::Project, scenario_id,
                  id.is_number_integer() ? std::optional<std::int64_t>(id.get<std::int64_t>()) : std::nullopt, name_text);
      if (!m) crud::not_found("Project", id, name);
      links = &model::kProjectLabelLinks;
    } else if (type == "employee") {
      m = resolve_employee(s, scenario_id, id, name_text);
      if (!m) crud::not_found("Employee", id, name);
      links = &model::kEmployeeLabelLinks;
    } else {
      fail("Unknown entity type '" + type + "'. Use 'project' or 'employee'.");
    }
    for (const auto& l : labels) {
      const bool has = model::has_label_link(s, *links, m->id, l.id);
      Json row{{"entity_type", type}, {"entity", {{"id", m->id}, {"name", m->name}}}, {"label", {{"id", l.id}, {"name", l.name}}}};
      // Equal flags mean the link is already as requested: present when adding, or absent when
      // removing. That is reported as skipped rather than raised as a failure, so repeating a
      // request doesn't break it.
      if (add == has) {
        row["reason"] = add ? "already tagged" : "not tagged";
        skipped.push_back(std::move(row));
        continue;
      }
      if (type == "project")
        add ? planning::add_project_label(s, m->id, l.id) : planning::remove_project_label(s, m->id, l.id);
      else
        add ? planning::add_employee_label(s, m->id, l.id) : planning::remove_employee_label(s, m->id, l.id);
      tagged.push_back(std::move(row));
    }
  }
  return Json{{"action", action}, {"tagged", std::move(tagged)}, {"skipped", std::move(skipped)}};
}

}  // namespace tools::booking
