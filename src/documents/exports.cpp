/*
 * Turns the rows of one scenario into a downloadable file. JSON, workbook and CSV output share one
 * route: the rows are read section by section into a single Json document, which a renderer then
 * turns into text or bytes, while the MS Project output is built from the session without that
 * document. Within the document, ids are replaced by names through lookup maps filled along the
 * way, so the order of the sections matters: employee emails come before projects, project names
 * before epics and tasks, and task paths before assignments. The same name guard is applied where
 * a name is written and where it is referenced, which keeps the two equal.
 */
#include "documents/exports.h"

#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calendar/absences.h"
#include "core/clock.h"
#include "core/text.h"
#include "model/allocations.h"
#include "model/assignments.h"
#include "model/employees.h"
#include "model/epics.h"
#include "model/label_links.h"
#include "model/projects.h"
#include "model/tasks.h"
#include "planning/labels.h"
#include "planning/scenarios.h"

namespace documents::exports {

using planning::get_scenario;
using planning::list_labels;

namespace {

// Keeps an absent value apart from an empty or zero one: nullopt becomes JSON null, while an
// optional holding 0 is written as 0.
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json date_or_null(const std::optional<core::Date>& d) { return d ? Json(d->iso()) : Json(nullptr); }

// "YYYY-MM-DDTHH:MM:SSZ": whole seconds, UTC.
std::string stamp(std::chrono::system_clock::time_point now) {
  // Flooring drops the fraction instead of rounding it, so 12:00:05.9 is stamped as 12:00:05.
  return core::utc_iso(std::chrono::floor<std::chrono::seconds>(now)) + "Z";
}

// Works for any row type with an `id`, and keeps the order of the rows. The result is the list of
// owners handed to the label lookup.
template <class Row>
std::vector<std::int64_t> ids_of(const std::vector<Row>& rows) {
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// Takes the links of all owners and picks out one. An owner without an entry gets an empty array,
// not null, so a reader can loop over the labels without a check. `n` is the caller's name guard,
// so a label is spelled here as it is in the document's own label list.
template <class Guard>
Json label_names(const std::map<std::int64_t, std::vector<model::Label>>& links, std::int64_t owner, Guard&& n) {
  Json out = Json::array();
  auto it = links.find(owner);
  if (it != links.end())
    for (const auto& l : it->second) out.push_back(n(l.name));
  return out;
}

}  // namespace

// The match is exact and case-sensitive: "JSON" gives nullopt. A new format needs a name here as
// well as a case in export_scenario.
std::optional<Format> format_named(std::string_view name) {
  if (name == "json") return Format::Json;
  if (name == "csv") return Format::Csv;
  if (name == "xlsx") return Format::Xlsx;
  if (name == "msproject") return Format::MsProject;
  return std::nullopt;
}

bool looks_like_formula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

// Builds the document from top to bottom, and each section may use the maps filled by the ones
// above it. The maps of emails, project names and epic names hold pointers into local vectors, so
// those vectors must stay alive and unchanged until the function returns.
Json export_document(db::Session& s, std::int64_t scenario_id, std::chrono::system_clock::time_point now,
                     NameGuard guard) {
  // Comes first so that an unknown scenario ends the export before other rows are read.
  const model::Scenario scenario = get_scenario(s, scenario_id);
  // A name as every cell writes it, the references inside lists included, so they still match.
  auto n = [guard](const std::string& text) {
    // With Formulas, "=A1" becomes "'=A1" and "Alpha" stays as it is; with None, both pass through
    // unchanged.
    return guard == NameGuard::Formulas && looks_like_formula(text) ? "'" + text : text;
  };
  Json doc = Json::object();
  doc["schema_version"] = "1.0";
  doc["exported_at"] = stamp(now);
  doc["scenario"] = Json{{"name", scenario.name},
                         {"description", scenario.description.value_or("")},
                         {"color", or_null(scenario.color)}};

  Json labels = Json::array();
  for (const auto& l : list_labels(s, scenario_id)) labels.push_back(Json{{"name", n(l.name)}, {"color", or_null(l.color)}});
  doc["labels"] = std::move(labels);

  const auto employees = model::employees::of_scenario(s, scenario_id);
  std::unordered_map<std::int64_t, const std::string*> email;
  for (const auto& e : employees) email[e.id] = &e.email;
  // Turns an employee id into the guarded email. No id, and an id that is not among this
  // scenario's employees, both give null.
  auto email_or_null = [&](std::optional<std::int64_t> id) -> Json {
    if (!id) return nullptr;
    auto it = email.find(*id);
    return it == email.end() ? Json(nullptr) : Json(n(*it->second));
  };
  // The links of all employees are fetched in one call and then looked up per employee, which
  // avoids a call for each row.
  const auto employee_labels = model::labels_of(s, model::kEmployeeLabelLinks, ids_of(employees));
  // Groups the absences by employee in one pass, so the employee loop below can take each finished
  // list by id.
  std::unordered_map<std::int64_t, Json> absences;
  calendar::AbsenceFilter filter;
  filter.scenario_id = scenario_id;
  for (const auto& a : calendar::list_absences(s, filter)) {
    auto& list = absences[a.employee_id];
    // operator[] creates a null Json the first time an employee is seen; it is made an array
    // before the first absence goes in.
    if (list.is_null()) list = Json::array();
    list.push_back(Json{{"kind", a.kind.empty() ? std::string("vacation") : a.kind},
                        {"start_date", a.start_date.iso()},
                        {"end_date", a.end_date.iso()},
                        {"note", a.note.value_or("")}});
  }
  Json employees_out = Json::array();
  for (const auto& e : employees) {
    auto abs = absences.find(e.id);
    // Absent values are not all treated alike: a missing capacity is written as null, but a
    // missing role becomes "" and a missing daily rate 0.0, so in the output these two can't be
    // told from a stored empty or zero value. The absence list is moved out of the map, so it can
    // be used only once per employee.
    employees_out.push_back(Json{{"name", n(e.name)},
                                 {"email", n(e.email)},
                                 {"role", e.role.value_or("")},
                                 {"capacity", or_null(e.capacity)},
                                 {"daily_rate", e.daily_rate.value_or(0.0)},
                                 {"resource_manager", email_or_null(e.resource_manager_id)},
                                 {"labels", label_names(employee_labels, e.id, n)},
                                 {"absences", abs == absences.end() ? Json::array() : std::move(abs->second)}});
  }
  doc["employees"] = std::move(employees_out);

  const auto projects = model::projects::of_scenario(s, scenario_id);
  std::unordered_map<std::int64_t, const std::string*> project_name;
  std::vector<std::string> guarded_project_names;
  guarded_project_names.reserve(projects.size());
  for (const auto& p : projects) guarded_project_names.push_back(n(p.name));
  // The pointers are taken in a second loop, once the vector of guarded names is complete and will
  // no longer grow.
  for (std::size_t i = 0; i < projects.size(); ++i) project_name[projects[i].id] = &guarded_project_names[i];
  const auto project_labels = model::labels_of(s, model::kProjectLabelLinks, ids_of(projects));
  Json projects_out = Json::array();
  for (const auto& p : projects)
    projects_out.push_back(Json{{"name", n(p.name)},
                                {"description", or_null(p.description)},
                                {"color", or_null(p.color)},
                                {"status", p.status.value_or("on_track")},
                                {"start_date", date_or_null(p.start_date)},
                                {"end_date", date_or_null(p.end_date)},
                                {"manager", email_or_null(p.manager_id)},
                                {"budget", or_null(p.budget)},
                                {"labels", label_names(project_labels, p.id, n)}});
  doc["projects"] = std::move(projects_out);
  // The stored names have already been through the guard, so they are written as they are. An
  // unknown project id gives null.
  auto name_of_project = [&](std::int64_t id) -> Json {
    auto it = project_name.find(id);
    return it == project_name.end() ? Json(nullptr) : Json(*it->second);
  };

  const auto epics = model::epics::of_scenario(s, scenario_id);
  std::unordered_map<std::int64_t, const std::string*> epic_name;
  Json epics_out = Json::array();
  std::vector<std::string> guarded_epic_names;
  // Needed for correctness, not just speed: the loop takes a pointer to each name while it is
  // still adding more, and a reallocation would leave the earlier pointers dangling.
  guarded_epic_names.reserve(epics.size());
  for (const auto& e : epics) {
    guarded_epic_names.push_back(n(e.name));
    epic_name[e.id] = &guarded_epic_names.back();
    epics_out.push_back(Json{{"project", name_of_project(e.project_id)},
                             {"name", guarded_epic_names.back()},
                             {"description", or_null(e.description)},
                             {"color", or_null(e.color)},
                             {"status", e.status},
                             {"priority", e.priority}});
  }
  doc["epics"] = std::move(epics_out);

  const auto tasks = model::tasks::of_scenario(s, scenario_id);
  // "Project/Task" of every task, the way dependencies and assignments name it.
  std::unordered_map<std::int64_t, std::string> task_path;
  // All paths are built before any task is written, because a task may depend on one that comes
  // later in the list.
  task_path.reserve(tasks.size());
  for (const auto& t : tasks) {
    auto p = project_name.find(t.project_id);
    // Project and task name are guarded separately: with Formulas, project "=A" and task "-B" give
    // "'=A/'-B". If the project is unknown, the path starts with the slash, as in "/B".
    task_path[t.id] = (p == project_name.end() ? std::string() : *p->second) + "/" + n(t.name);
  }
  Json tasks_out = Json::array();
  for (const auto& t : tasks) {
    std::string deps, dep_ids;
    const std::string_view list = t.dependencies ? std::string_view(*t.dependencies) : std::string_view();
    std::size_t pos = 0;
    // Splits the stored comma-separated ids and keeps those that belong to a task of this
    // scenario. With tasks 3 and 9 present and 7 absent, "3, 7,x,9" gives dependency_ids "3,9" and
    // the two matching paths joined by ";". After the last part `pos` becomes size + 1, which ends
    // the loop; the separate empty test skips a missing or empty list.
    while (pos <= list.size() && !list.empty()) {
      std::size_t comma = list.find(',', pos);
      if (comma == std::string_view::npos) comma = list.size();
      // Trimming is required because from_chars does not skip leading spaces, so " 7" would fail
      // to parse.
      std::string_view part = core::trim(list.substr(pos, comma - pos));
      std::int64_t id = 0;
      auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), id);
      // The whole part must be a number: "12a" stops before its end, and a value too large for 64
      // bits sets `ec`. Such parts are skipped without an error, as is the empty one after a
      // trailing comma.
      if (!part.empty() && ec == std::errc() && ptr == part.data() + part.size()) {
        auto it = task_path.find(id);
        if (it != task_path.end()) {
          if (!deps.empty()) deps += ';';
          deps += it->second;
          if (!dep_ids.empty()) dep_ids += ',';
          dep_ids += std::to_string(id);
        }
      }
      pos = comma + 1;
    }
    // Stays null when the task has no epic or its epic is not among those of this scenario.
    Json epic = nullptr;
    if (t.epic_id) {
      auto it = epic_name.find(*t.epic_id);
      if (it != epic_name.end()) epic = *it->second;
    }
    // The row ids travel with the names so parents, links and assignments resolve inside the file
    // even where names repeat.
    tasks_out.push_back(Json{{"id", t.id},
                             {"project", name_of_project(t.project_id)},
                             {"name", n(t.name)},
                             {"epic", std::move(epic)},
                             {"task_type", t.task_type.value_or("task")},
                             {"parent_id", or_null(t.parent_id)},
                             {"start_date", t.start_date.iso()},
                             {"end_date", t.end_date.iso()},
                             {"progress", t.progress.value_or(0.0)},
                             {"dependencies", std::move(deps)},
                             {"dependency_ids", std::move(dep_ids)},
                             {"status", t.status},
                             {"priority", t.priority},
                             {"allocation_for", email_or_null(t.allocation_for_employee_id)}});
  }
  doc["tasks"] = std::move(tasks_out);

  Json assignments_out = Json::array();
  for (const auto& a : model::assignments::list(s, std::nullopt, scenario_id, std::nullopt)) {
    auto path = task_path.find(a.task_id);
    Json employee = email_or_null(a.employee_id);
    // Here an unresolved task or employee is written as an empty string, unlike the null used for
    // references in the other sections. The task id is written either way.
    assignments_out.push_back(Json{{"task", path == task_path.end() ? std::string() : path->second},
                                   {"task_id", a.task_id},
                                   {"employee", employee.is_null() ? Json("") : std::move(employee)},
                                   {"allocation", or_null(a.allocation)}});
  }
  doc["assignments"] = std::move(assignments_out);

  Json allocations_out = Json::array();
  for (const auto& a : model::allocations::of_scenario(s, scenario_id))
    allocations_out.push_back(Json{{"project", name_of_project(a.project_id)},
                                   {"employee", email_or_null(a.employee_id)},
                                   {"year", a.year},
                                   {"month", a.month},
                                   {"week", a.week},
                                   {"actual_pd", a.actual_pd.value_or(0.0)},
                                   {"preliminary_pd", or_null(a.preliminary_pd)}});
  doc["allocations"] = std::move(allocations_out);
  return doc;
}

std::string json_text(const Json& document) { return core::dump_json_pretty(document, 2); }

// The scenario is read up front for its name, so an unknown id fails the same way for each format.
// `now` reaches only the formats built from the export document, and `today` only the MS Project
// one.
ExportFile export_scenario(db::Session& s, std::int64_t scenario_id, Format format,
                           std::chrono::system_clock::time_point now, core::Date today) {
  const model::Scenario scenario = get_scenario(s, scenario_id);
  ExportFile out;
  out.scenario_name = scenario.name;
  // There is no default case: a format added to the enum without a case here would come back with
  // an empty body, media type and extension.
  switch (format) {
    case Format::Json:
      out.body = json_text(export_document(s, scenario_id, now));
      out.media_type = "application/json";
      out.extension = ".json";
      break;
    case Format::Xlsx:
      out.body = workbook(export_document(s, scenario_id, now));
      out.media_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
      out.extension = ".xlsx";
      break;
    case Format::Csv:
      // The only format that asks for the formula guard; the JSON and workbook exports keep names
      // exactly as stored.
      out.body = csv_archive(export_document(s, scenario_id, now, NameGuard::Formulas));
      out.media_type = "application/zip";
      out.extension = ".zip";
      break;
    case Format::MsProject:
      out.body = ms_project_xml(s, scenario_id, today);
      out.media_type = "application/xml";
      out.extension = ".xml";
      break;
  }
  return out;
}

}  // namespace documents::exports
