/*
 * Turns a pending tool call into the JSON that a confirmation dialog can show. Each public
 * function looks the tool up with find_tool and returns an empty object when its gate is not the
 * one handled there. Otherwise a helper for that family of tools resolves the references in the
 * arguments, counts linked rows or lists the items, and composes title and description. References
 * that match nothing don't stop a list preview: they are gathered in `missing` and named in the
 * description. The helpers let exceptions through, and the public functions decide which become a
 * fallback preview.
 */
#include "tools/confirm_previews.h"

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/text.h"
#include "model/link_counts.h"
#include "model/notes.h"
#include "tools/catalogue.h"
#include "tools/date_phrase.h"
#include "tools/envelope.h"
#include "tools/resolve.h"

namespace tools {

namespace {

// Limits the rows listed in `items`, not the counts in titles: for 40 employees the title says 40
// and 25 rows are listed. The delete previews don't use it.
constexpr std::size_t kItemCap = 25;

// A value of another type, such as "12" or 12.0, reads as not given instead of throwing, so the
// lookup falls back on the name if there is one.
std::optional<std::int64_t> int_arg(const Json& a, const char* key) {
  auto it = a.find(key);
  if (it == a.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// As with int_arg, a wrong type reads as absent. An empty string is still returned as a value, so
// callers that care must test for it.
std::optional<std::string> str_arg(const Json& a, const char* key) {
  auto it = a.find(key);
  if (it == a.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Returns a reference, either into `a` or to the shared empty array, so the result must not
// outlive `a`. Anything but an array reads as an empty list, which lets callers loop without
// checking.
const Json& list_arg(const Json& a, const char* key) {
  static const Json empty = Json::array();
  auto it = a.find(key);
  return it != a.end() && it->is_array() ? *it : empty;
}

std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "Will also affect: 3 tasks, 1 label tags." for the counts above 0, else `none`.
std::string cascade_text(const Json& cascades, const std::string& none) {
  std::string parts;
  // The keys double as the wording shown, so renaming one changes the dialog: {"epics": 2,
  // "tasks": 0} gives "Will also affect: 2 epics."
  for (const auto& [label, n] : cascades.items()) {
    if (n.get<std::int64_t>() <= 0) continue;
    parts += (parts.empty() ? "" : ", ") + std::to_string(n.get<std::int64_t>()) + " " + label;
  }
  return parts.empty() ? none : "Will also affect: " + parts + ".";
}

// Starts with a space because it is appended to a finished description. Callers use it only when
// `missing` has entries; an empty list would leave a note naming nothing.
std::string not_found_note(const std::vector<std::string>& missing) {
  std::string names;
  for (const auto& m : missing) names += (names.empty() ? "'" : ", '") + m + "'";
  return " NOT FOUND: " + names + " — the tool will fail unless these are corrected.";
}

// The label of a reference item that did not resolve.
std::string reference_label(const Json& item, const std::string& entity) {
  if (!item.is_object()) return "id ?";
  // A name is preferred to an id, and the key with the entity prefix to the plain one, so
  // {"employee_id": 7} gives "id 7" and {"employee_id": 7, "name": "Design"} gives "Design".
  for (const std::string& key : {entity + "_name", std::string("name")}) {
    if (auto v = str_arg(item, key.c_str())) return *v;
  }
  for (const std::string& key : {entity + "_id", std::string("id")}) {
    auto it = item.find(key);
    // dump() would put quotes around a string id, so text is taken as it is and only other types
    // are dumped.
    if (it != item.end() && !it->is_null()) return "id " + (it->is_string() ? it->get<std::string>() : it->dump());
  }
  return "id ?";
}

// Names the reference as the caller wrote it, the name first and then the id: {"task_id": 12}
// gives "Task '12' not found". It sets danger to false and adds an error code, since there is no
// row to delete. `entity` must not be empty, because its first letter is capitalised below.
Json not_found_preview(const Json& a, const std::string& entity) {
  std::string ref = "(unknown)";
  if (auto n = str_arg(a, (entity + "_name").c_str())) {
    ref = *n;
  } else if (auto it = a.find(entity + "_id"); it != a.end() && !it->is_null()) {
    ref = it->is_string() ? it->get<std::string>() : it->dump();
  }
  std::string Entity = entity;
  // toupper is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast to unsigned char.
  Entity[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(Entity[0])));
  return {{"kind", "destructive"},
          {"title", "Delete " + entity},
          {"description", Entity + " '" + ref + "' not found — the tool will return an error."},
          {"danger", false},
          {"error", "not_found"}};
}

// The common shape of a delete preview whose target was found. Callers add "entity" or "entities"
// to it afterwards.
Json destructive(std::string title, std::string description, Json cascades) {
  return {{"kind", "destructive"}, {"title", std::move(title)}, {"description", std::move(description)},
          {"danger", true},        {"cascades", std::move(cascades)}};
}

Json entity_of(const char* type, const Match& m) { return {{"type", type}, {"id", m.id}, {"name", m.name}}; }

// Previews a delete of one row. Each branch resolves its target, returns the not-found preview if
// there is none, and then counts what hangs on it. A name that matches no branch falls through to
// the notes code, so a new single-row delete tool needs its own branch above that.
Json single(db::Session& s, std::string_view name, const Json& a, std::int64_t scenario) {
  if (name == "manage_label") {
    auto label = resolve(s, Kind::Label, scenario, int_arg(a, "label_id"), str_arg(a, "label_name"));
    if (!label) return not_found_preview(a, "label");
    auto c = model::link_counts::of_label(s, label->id);
    Json cascades{{"projects untagged", c.projects}, {"employees untagged", c.employees}};
    Json out = destructive("Delete label \"" + label->name + "\"", cascade_text(cascades, "This label is not attached to anything."),
                           cascades);
    out["entity"] = entity_of("label", *label);
    return out;
  }
  if (name == "delete_task") {
    auto task = resolve(s, Kind::Task, scenario, int_arg(a, "task_id"), str_arg(a, "task_name"));
    if (!task) return not_found_preview(a, "task");
    Json cascades{{"assignments", model::link_counts::task_assignments(s, task->id)}};
    Json out = destructive("Delete task \"" + task->name + "\"", cascade_text(cascades, "This task has no assignments."), cascades);
    out["entity"] = entity_of("task", *task);
    return out;
  }
  if (name == "delete_epic") {
    std::optional<std::int64_t> project = int_arg(a, "project_id");
    // An id of 0 counts as not given. Otherwise it would keep project_name from being read and
    // limit the epic search to project 0.
    if (project == 0) project.reset();
    // The name is looked up only without a project id. A named project that matches nothing ends
    // the preview here, rather than letting the epic search run across projects.
    if (!project && str_arg(a, "project_name")) {
      auto p = resolve(s, Kind::Project, scenario, std::nullopt, str_arg(a, "project_name"));
      if (!p) return not_found_preview(a, "project");
      project = p->id;
    }
    auto epic = resolve(s, Kind::Epic, scenario, int_arg(a, "epic_id"), str_arg(a, "epic_name"), project);
    if (!epic) return not_found_preview(a, "epic");
    const std::int64_t n = model::link_counts::epic_tasks(s, epic->id);
    Json cascades{{"tasks unlinked", n}};
    // Worded separately from cascade_text because the tasks survive and only lose their epic; the
    // count is still handed over in `cascades`.
    Json out = destructive("Delete epic \"" + epic->name + "\"",
                           n > 0 ? std::to_string(n) + " task(s) in this epic will be kept but unlinked from the epic."
                                 : "This epic has no tasks.",
                           cascades);
    out["entity"] = entity_of("epic", *epic);
    return out;
  }
  // manage_notes
  std::optional<model::ProjectNote> note;
  // Notes are looked up by id alone, so a call without an integer note_id gets the not-found
  // preview.
  if (auto id = int_arg(a, "note_id")) {
    note = model::notes::find(s, *id);
    // The note is fetched without the scenario, so its project is looked up within the scenario
    // instead. If that fails, the note is treated as not found and its title isn't shown.
    if (note && !model::name_match::by_id(s, Kind::Project, scenario, note->project_id)) note.reset();
  }
  if (!note) return not_found_preview(a, "note");
  Json cascades{{"attachments removed", model::link_counts::note_attachments(s, note->id)}};
  Json out = destructive("Delete " + note->category + " note \"" + note->title + "\"",
                         cascade_text(cascades, "This note has no attachments."), cascades);
  out["entity"] = {{"type", "note"}, {"id", note->id}, {"name", note->title}};
  return out;
}

// Builds one preview for the whole list, with the linked-row counts of the resolved items added
// together. Two projects with 3 and 4 tasks show as "7 tasks".
Json list_delete(db::Session& s, std::string_view name, const Json& a, std::int64_t scenario) {
  const bool people = name == "manage_employees";
  const std::string entity = people ? "employee" : "project";
  Json entities = Json::array();
  std::vector<std::string> missing;
  // Each key passed to `add` must be seeded here: `add` reads the old count as an integer, and a
  // key not yet present would be null and make get throw. The zeros also keep unused counts in the
  // result.
  Json cascades = people ? Json{{"assignments", 0}, {"allocations (orphaned)", 0}, {"label tags", 0}}
                         : Json{{"epics", 0}, {"tasks", 0}, {"assignments", 0}, {"allocations", 0}, {"label tags", 0}};
  auto add = [&](const char* key, std::int64_t n) { cascades[key] = cascades[key].get<std::int64_t>() + n; };
  for (const auto& item : list_arg(a, people ? "employees" : "projects")) {
    std::optional<Match> m;
    if (item.is_object()) {
      if (people) {
        // The employee id is handed over as raw JSON, null when absent, so its type is left to
        // resolve_employee; project ids go through int_arg and must be integers.
        m = resolve_employee(s, scenario, item.value("employee_id", Json()), str_arg(item, "employee_name"));
      } else {
        m = resolve(s, Kind::Project, scenario, int_arg(item, "project_id"), str_arg(item, "project_name"));
      }
    }
    // An item that is not an object was never looked up and ends here too, reported as "id ?".
    if (!m) {
      missing.push_back(reference_label(item, entity));
      continue;
    }
    entities.push_back(entity_of(people ? "employee" : "project", *m));
    if (people) {
      auto c = model::link_counts::of_employee(s, m->id);
      add("assignments", c.assignments);
      add("allocations (orphaned)", c.allocations);
      add("label tags", c.labels);
    } else {
      auto c = model::link_counts::of_project(s, m->id);
      add("epics", c.epics);
      add("tasks", c.tasks);
      add("assignments", c.assignments);
      add("allocations", c.allocations);
      add("label tags", c.labels);
    }
  }
  // Only resolved rows are counted: three references with one unmatched give "Delete 2 employees",
  // and the third is named in the description.
  const auto n = static_cast<std::int64_t>(entities.size());
  std::string description =
      cascade_text(cascades, people ? "These employees have no linked data." : "These projects have no linked data.");
  if (!missing.empty()) description += not_found_note(missing);
  Json out = destructive("Delete " + plural(n, entity.c_str(), (entity + "s").c_str()), description, cascades);
  out["entities"] = std::move(entities);
  out["missing"] = missing;
  return out;
}

// %g drops trailing zeros, so 50.0 prints as "50" and 12.5 as "12.5". It keeps at most six
// significant digits, so the buffer has ample room for any double.
std::string percent_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::optional<double> number_arg(const Json& a, const char* key) {
  auto it = a.find(key);
  if (it == a.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Serves both directions: any name other than assign_to_task is worded as an unassignment, and
// allocations are shown only when assigning.
Json assignment_preview(db::Session& s, std::string_view name, const Json& a, std::int64_t scenario) {
  const bool assign = name == "assign_to_task";
  std::vector<std::string> missing;
  auto task = resolve(s, Kind::Task, scenario, int_arg(a, "task_id"), str_arg(a, "task_name"));
  std::string task_label;
  // Falls back step by step for the title: the matched name, the name as given, then the id as
  // "task #12", or "task #?" without one.
  if (task) {
    task_label = task->name;
  } else if (auto n = str_arg(a, "task_name")) {
    task_label = *n;
  } else {
    auto id = int_arg(a, "task_id");
    task_label = "task #" + (id ? std::to_string(*id) : std::string("?"));
  }
  if (!task) missing.push_back("task " + task_label);
  // A task that matched nothing doesn't end the preview; the employees are still resolved, so one
  // dialog can report both kinds of problem.
  const Json& refs = list_arg(a, "employees");
  Json items = Json::array();
  std::size_t i = 0;
  for (const auto& item : refs) {
    std::optional<Match> m;
    if (item.is_object()) m = resolve_employee(s, scenario, item.value("employee_id", Json()), str_arg(item, "employee_name"));
    // The position advances for every reference, matched or not. Items past the cap are still
    // resolved, so `missing` covers the whole list and not just the visible rows.
    const bool shown = i++ < kItemCap;
    if (!m) {
      const std::string label = reference_label(item, "employee");
      missing.push_back(label);
      if (shown) items.push_back({{"label", label}, {"meta", "employee • NOT FOUND"}});
      continue;
    }
    if (!shown) continue;
    std::string meta = "employee";
    if (assign) {
      // The item's own allocation wins, then the one given for the whole call, then 100. With 50
      // on the call and 80 on one item, that item shows 80% and the others 50%.
      const double pct = (item.is_object() ? number_arg(item, "allocation") : std::nullopt)
                             .value_or(number_arg(a, "allocation").value_or(100.0));
      meta += " • " + percent_text(pct) + "%";
    }
    items.push_back({{"label", m->name}, {"id", m->id}, {"meta", meta}});
  }
  // Counts the references as given, unmatched ones included, unlike the title in list_delete.
  const auto n = static_cast<std::int64_t>(refs.size());
  std::string title = assign ? "Assign " + plural(n, "employee", "employees") + " to \"" + task_label + "\""
                             : "Unassign " + plural(n, "employee", "employees") + " from \"" + task_label + "\"";
  std::string description = assign ? "These employees will be assigned. Reject to cancel."
                                   : "These employees will be unassigned. Reject to cancel.";
  if (!missing.empty()) description += not_found_note(missing);
  return {{"kind", "bulk_create"}, {"title", title}, {"description", description}, {"items", items}, {"missing", missing}};
}

// Labels are resolved before entities because each matched entity row shows the joined label
// names.
Json tagging_preview(db::Session& s, const Json& a, std::int64_t scenario) {
  // A call without an action is previewed as an add; any value other than "add" is worded as a
  // removal.
  const std::string action = str_arg(a, "action").value_or("add");
  std::vector<std::string> missing;
  std::vector<std::string> label_names;
  for (const auto& ref : list_arg(a, "labels")) {
    std::optional<Match> m;
    if (ref.is_object()) {
      // Both spellings of the keys are accepted, the plain one first: "id" before "label_id" and
      // "name" before "label_name".
      auto id = int_arg(ref, "id");
      if (!id) id = int_arg(ref, "label_id");
      auto nm = str_arg(ref, "name");
      if (!nm) nm = str_arg(ref, "label_name");
      m = resolve(s, Kind::Label, scenario, id, nm);
    }
    if (m) {
      label_names.push_back(m->name);
    } else {
      const std::string label = reference_label(ref, "label");
      // An unmatched label stays in the joined text with a mark, so the entity rows show it as
      // well as the closing note.
      label_names.push_back(label + " (NOT FOUND)");
      missing.push_back("label " + label);
    }
  }
  std::string joined;
  for (const auto& l : label_names) joined += (joined.empty() ? "" : ", ") + l;
  const Json& refs = list_arg(a, "entities");
  Json items = Json::array();
  std::size_t i = 0;
  for (const auto& ref : refs) {
    std::string type = ref.is_object() ? str_arg(ref, "type").value_or("entity") : "entity";
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::optional<Match> m;
    // The type was lowercased above, so "Project" matches too. Only projects and employees are
    // looked up; an item of another type, or with none, is listed as NOT FOUND.
    if (ref.is_object() && (type == "project" || type == "employee"))
      m = resolve(s, type == "project" ? Kind::Project : Kind::Employee, scenario, int_arg(ref, "id"), str_arg(ref, "name"));
    const bool shown = i++ < kItemCap;
    if (!m) {
      const std::string label = reference_label(ref, type);
      missing.push_back(type + " " + label);
      if (shown) items.push_back({{"label", label}, {"meta", type + " • NOT FOUND"}});
      continue;
    }
    if (shown) items.push_back({{"label", m->name}, {"id", m->id}, {"meta", type + " • " + joined}});
  }
  const auto n = static_cast<std::int64_t>(refs.size());
  // Taken from the raw list, so unmatched labels count too; two entities and one label give "Tag 2
  // entities with 1 label".
  const auto labels = static_cast<std::int64_t>(list_arg(a, "labels").size());
  std::string title = action == "add" ? "Tag " + plural(n, "entity", "entities") + " with " + plural(labels, "label", "labels")
                                      : "Remove " + plural(labels, "label", "labels") + " from " + plural(n, "entity", "entities");
  std::string description = action == "add" ? "These label assignments will be applied. Reject to cancel."
                                            : "These label associations will be removed. Reject to cancel.";
  if (!missing.empty()) description += not_found_note(missing);
  return {{"kind", "bulk_create"}, {"title", title}, {"description", description}, {"items", items}, {"missing", missing}};
}

std::string failure_text(const std::exception& e) {
  if (auto* ce = dynamic_cast<const core::Error*>(&e)) return ce->message();
  return e.what();
}

}  // namespace

Json preview_destructive_call(db::Session& s, std::string_view name, const Json& arguments, std::int64_t scenario_id) {
  auto facts = find_tool(name);
  if (!facts) return Json::object();
  // A Destructive tool qualifies whatever its arguments are, while a DestructiveOnDelete tool
  // needs the action to be exactly "delete". Other actions get the empty object, which means there
  // is nothing to preview.
  const bool deletes = facts->gate == Gate::Destructive ||
                       (facts->gate == Gate::DestructiveOnDelete && str_arg(arguments, "action") == "delete");
  if (!deletes) return Json::object();
  try {
    if (name == "manage_employees" || name == "manage_projects") return list_delete(s, name, arguments, scenario_id);
    return single(s, name, arguments, scenario_id);
  } catch (const MultipleMatchError&) {
    // This clause has to stay ahead of the general one, which could otherwise turn an ambiguity
    // into preview text and the user would not be asked which row was meant.
    throw;
  } catch (const std::exception& e) {
    // The fallback keeps the destructive kind and danger set to true, so a failed preview is still
    // presented as a delete. It has no cascades or entity, so readers can't count on those keys.
    return {{"kind", "destructive"},
            {"title", "Run " + std::string(name)},
            {"description", "Could not preview: " + failure_text(e)},
            {"danger", true}};
  }
}

Json preview_bulk_mutation_call(db::Session& s, std::string_view name, const Json& arguments, std::int64_t scenario_id) {
  auto facts = find_tool(name);
  if (!facts || facts->gate != Gate::BulkMutation) return Json::object();
  try {
    // Every other tool with this gate is previewed as a task assignment, so a new BulkMutation
    // tool needs its own branch here.
    if (name == "tag_entities") return tagging_preview(s, arguments, scenario_id);
    return assignment_preview(s, name, arguments, scenario_id);
  } catch (const MultipleMatchError&) {
    throw;
  } catch (const std::exception& e) {
    return {{"kind", "bulk_create"},
            {"title", "Run " + std::string(name)},
            {"description", "Could not preview: " + failure_text(e)},
            {"items", Json::array()}};
  }
}

namespace {

// Has three results: empty for an absent or blank date, "(bad date)" for text the reader can't
// parse, and otherwise the ISO date. Callers test only for empty, so a bad date is shown in the
// row instead of vanishing.
std::string day_text(const Json& item, const char* key, const DateReader& read_date) {
  auto v = str_arg(item, key);
  if (!v || core::trim(*v).empty()) return "";
  auto d = read_date(*v);
  return d ? d->iso() : "(bad date)";
}

Json bulk_item(const Json& item, const DateReader& read_date) {
  std::string label = item.is_object() ? std::string(core::trim(str_arg(item, "name").value_or(""))) : "";
  if (label.empty()) label = "(unnamed)";
  // A named object, not a temporary, so that `it` can refer to either operand without a copy. It
  // has to live as long as `it` does.
  const Json none = Json::object();
  const Json& it = item.is_object() ? item : none;
  const std::string type = str_arg(it, "task_type").value_or("task");
  std::string meta;
  if (type == "milestone") {
    meta = "milestone";
    // The first date that isn't blank is shown, in the same order of preference build_task uses
    // for a milestone. The loop ends there even if that date is unreadable, and no later key is
    // tried.
    for (const char* key : {"date", "start_date", "end_date"}) {
      auto v = str_arg(it, key);
      if (!v || core::trim(*v).empty()) continue;
      meta += " • " + day_text(it, key, read_date);
      break;
    }
  } else {
    // Shows only the dates given and fills in no defaults: both give "task • 2026-05-04 →
    // 2026-05-08", and an end alone gives "task • ends 2026-05-08".
    const std::string start = day_text(it, "start_date", read_date), end = day_text(it, "end_date", read_date);
    meta = type;
    if (!start.empty() && !end.empty()) {
      meta += " • " + start + " → " + end;
    } else if (!start.empty()) {
      meta += " • " + start;
    } else if (!end.empty()) {
      meta += " • ends " + end;
    }
  }
  return {{"label", label}, {"meta", meta}};
}

}  // namespace

Json preview_bulk_call(db::Session& s, std::string_view name, const Json& arguments, std::int64_t scenario_id,
                       const DateReader& read_date) {
  auto facts = find_tool(name);
  if (!facts || facts->gate != Gate::BulkCreate) return Json::object();
  // Declared outside the try block so that the fallback below can still name the project if the
  // failure comes after it was found.
  std::string project = "(unknown project)";
  try {
    std::optional<Match> p;
    // An id of 0 counts as not given. Only an id is looked up; a project_name is shown as written,
    // without checking that it exists.
    if (auto id = int_arg(arguments, "project_id"); id && *id != 0)
      p = model::name_match::by_id(s, Kind::Project, scenario_id, *id);
    if (p) {
      project = p->name;
    } else if (auto n = str_arg(arguments, "project_name")) {
      project = *n;
    }
    const bool epic = name == "create_epic_with_stories";
    const Json& list = list_arg(arguments, epic ? "stories" : "tasks");
    Json items = Json::array();
    // The epic's own row comes first and doesn't count towards the cap, so this list can reach 26
    // rows.
    if (epic) {
      std::string e(core::trim(str_arg(arguments, "epic_name").value_or("")));
      items.push_back({{"label", e.empty() ? "(unnamed epic)" : e}, {"meta", "epic"}});
    }
    std::size_t i = 0;
    for (const auto& item : list) {
      // Stopping early is fine here because the rows are only formatted, not resolved, and the
      // count in the title comes from the list itself.
      if (i++ >= kItemCap) break;
      items.push_back(bulk_item(item, read_date));
    }
    const auto n = static_cast<std::int64_t>(list.size());
    std::string title, description;
    if (epic) {
      std::string e(core::trim(str_arg(arguments, "epic_name").value_or("")));
      title = "Create epic \"" + (e.empty() ? std::string("(unnamed epic)") : e) + "\" with " + plural(n, "story", "stories") +
              " in " + project;
      description = "The epic and its stories will be added. Reject to cancel.";
    } else {
      title = "Create " + plural(n, "task", "tasks") + " in " + project;
      description = "These will be added. Reject to cancel.";
    }
    return {{"kind", "bulk_create"}, {"title", title}, {"description", description}, {"items", items}, {"project_name", project}};
  } catch (const MultipleMatchError&) {
    throw;
  } catch (const std::exception& e) {
    return {{"kind", "bulk_create"},
            {"title", "Run " + std::string(name)},
            {"description", "Could not preview: " + failure_text(e)},
            {"items", Json::array()},
            {"project_name", project}};
  }
}

Json preview_bulk_call(db::Session& s, std::string_view name, const Json& arguments, std::int64_t scenario_id) {
  // Today is read once and captured by value, so phrases such as "in 3 days" count from the same
  // day in every row, even if midnight passes meanwhile.
  const core::Date today = core::Date::today();
  return preview_bulk_call(s, name, arguments, scenario_id,
                           [today](const std::string& text) { return parse_date(text, today); });
}

}  // namespace tools
