/*
 * Writes a whole scenario as one JSON document and copies a scenario by writing that document and
 * applying it to a new one. Serialization loads the scenario's rows type by type, groups the
 * children by their owner's id in maps, and then nests them: epics, tasks and notes under
 * projects, absences under employees, assignments and month cells under tasks. Ids are written as
 * stored, so references inside the document point to the "id" fields of that same document.
 * Cloning takes the source's document before it creates the copy, all in the caller's session. The
 * base64 helpers carry attachment bytes as text.
 */
#include "documents/document.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "calendar/absences.h"
#include "core/error.h"
#include "db/session.h"
#include "model/allocations.h"
#include "model/assignments.h"
#include "model/employees.h"
#include "model/epics.h"
#include "model/label_links.h"
#include "model/note_attachments.h"
#include "model/notes.h"
#include "model/plan_overrides.h"
#include "model/projects.h"
#include "model/rules.h"
#include "model/scenarios.h"
#include "model/task_actuals.h"
#include "model/tasks.h"
#include "planning/scenarios.h"

namespace documents {

using planning::get_scenario;
using planning::ScenarioCreate;
using planning::create_scenario;

namespace {

// An absent value becomes an explicit JSON null, so the key is present in the document either way.
// Fields written with or_empty() or or_default() instead lose the difference between absent and
// empty.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }
Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(); }
Json opt(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(); }
Json opt(const std::optional<core::Date>& v) { return v ? Json(v->iso()) : Json(); }
std::string or_empty(const std::optional<std::string>& v) { return v.value_or(""); }
std::string or_default(const std::optional<std::string>& v, const char* fallback) {
  // An empty string takes the fallback as well, so a status or priority stored as "" is written
  // like one that was not set.
  return v && !v->empty() ? *v : std::string(fallback);
}

Json label_ids(const std::map<std::int64_t, std::vector<model::Label>>& links, std::int64_t owner) {
  Json out = Json::array();
  // An owner without links gets an empty array rather than null, so "label_ids" can be read as a
  // list without a check.
  auto it = links.find(owner);
  if (it != links.end())
    for (const auto& l : it->second) out.push_back(l.id);
  return out;
}

// Stored "YYYY-MM-DD HH:MM:SS.ffffff" as ISO without zone; a zero fraction is left out.
Json iso_created_at(const std::string& stored) {
  // 19 is the length of "YYYY-MM-DD HH:MM:SS". Anything shorter is passed on unchanged, or as null
  // when empty, which also guarantees that index 10 below exists.
  if (stored.size() < 19) return stored.empty() ? Json() : Json(stored);
  std::string out = stored;
  out[10] = 'T';
  auto dot = out.find('.');
  // Drops the fraction only if nothing but zeros follows the dot: ".000000" goes, while ".120000"
  // stays with all its digits.
  if (dot != std::string::npos && out.find_first_not_of('0', dot + 1) == std::string::npos) out.erase(dot);
  return out;
}

// Month cells of a task (pins or actuals) ordered by employee, year and month.
template <class Row>
std::map<std::int64_t, std::vector<Row>> by_task_in_month_order(std::vector<Row> rows) {
  // Sorting once before grouping is enough: rows are appended to their task's list in this order,
  // so each list comes out sorted. The task id can stay out of the key because the map separates
  // the tasks.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.employee_id, a.year, a.month) < std::tie(b.employee_id, b.year, b.month);
  });
  std::map<std::int64_t, std::vector<Row>> out;
  for (auto& r : rows) out[r.task_id].push_back(std::move(r));
  return out;
}

template <class Row>
Json month_cells(const std::map<std::int64_t, std::vector<Row>>& by_task, std::int64_t task_id) {
  // Serves pins and actuals alike, as both row types have these four fields. A task without cells
  // gets an empty array.
  Json out = Json::array();
  auto it = by_task.find(task_id);
  if (it == by_task.end()) return out;
  for (const auto& r : it->second)
    out.push_back(Json{{"employee_id", r.employee_id}, {"year", r.year}, {"month", r.month}, {"pd", r.pd}});
  return out;
}

}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  // The length sodium reports includes a terminating NUL: 3 bytes need 5, of which 4 are text. The
  // buffer must have room for it, and the resize below takes it off again, so empty input gives an
  // empty string.
  const std::size_t len = sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the terminating NUL
  return out;
}

bool base64_decode_strict(std::string_view text, std::vector<std::uint8_t>& out) {
  // Reserves more than the text can decode to, with 3 spare bytes for a remainder: 8 characters
  // give a buffer of 9, cut to 6 on success if there is no padding.
  out.assign(text.size() / 4 * 3 + 3, 0);
  std::size_t bin_len = 0;
  const char* end = nullptr;
  // Passing no characters to ignore makes line breaks and spaces invalid. Because an end pointer
  // is passed, sodium may stop early and still report success, so comparing it with the end of the
  // text is what rejects trailing characters. On failure the output is left empty, not half
  // filled.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &bin_len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    out.clear();
    return false;
  }
  out.resize(bin_len);
  return true;
}

// The flag decides only about the attachments' bytes; their metadata is written either way.
// Nothing is written to the database here.
Json serialize_scenario(db::Session& s, std::int64_t scenario_id, bool include_attachment_bytes) {
  Json doc = Json::object();

  Json labels = Json::array();
  for (const auto& l : model::Label::mapping().where(s, "scenario_id = ?", scenario_id))
    labels.push_back(Json{{"id", l.id}, {"name", l.name}, {"color", opt(l.color)}});

  const auto employees = model::employees::of_scenario(s, scenario_id);
  // The ids are gathered first so that one labels_of() call fetches the links of all employees,
  // instead of one call per employee. Projects below are handled the same way.
  std::vector<std::int64_t> employee_ids;
  for (const auto& e : employees) employee_ids.push_back(e.id);
  const auto employee_labels = model::labels_of(s, model::kEmployeeLabelLinks, employee_ids);
  std::map<std::int64_t, Json> absences;
  calendar::AbsenceFilter filter;
  filter.scenario_id = scenario_id;
  for (const auto& a : calendar::list_absences(s, filter)) {
    auto& list = absences[a.employee_id];
    // operator[] creates a null entry for an employee seen for the first time; it is turned into
    // an array before the first push. The maps for epics, tasks and notes follow the same pattern.
    if (list.is_null()) list = Json::array();
    list.push_back(Json{{"kind", a.kind.empty() ? std::string("vacation") : a.kind},
                        {"start_date", a.start_date.iso()},
                        {"end_date", a.end_date.iso()},
                        {"note", or_empty(a.note)}});
  }
  Json employees_out = Json::array();
  for (const auto& e : employees) {
    auto ab = absences.find(e.id);
    // An absent capacity stays null, but an absent daily rate is written as 0.0, so a reader
    // cannot tell an unset rate from a rate of zero.
    employees_out.push_back(Json{{"id", e.id},
                                 {"name", e.name},
                                 {"email", e.email},
                                 {"role", or_empty(e.role)},
                                 {"capacity", opt(e.capacity)},
                                 {"daily_rate", e.daily_rate.value_or(0.0)},
                                 {"resource_manager_id", opt(e.resource_manager_id)},
                                 {"label_ids", label_ids(employee_labels, e.id)},
                                 {"absences", ab == absences.end() ? Json::array() : ab->second}});
  }

  const auto projects = model::projects::of_scenario(s, scenario_id);
  std::vector<std::int64_t> project_ids;
  for (const auto& p : projects) project_ids.push_back(p.id);
  const auto project_labels = model::labels_of(s, model::kProjectLabelLinks, project_ids);

  std::map<std::int64_t, Json> epics_of;
  for (const auto& e : model::epics::of_scenario(s, scenario_id)) {
    auto& list = epics_of[e.project_id];
    if (list.is_null()) list = Json::array();
    // "dependencies" is copied as the stored text, unlike epic or employee references, which are
    // numeric fields of their own. Code that renumbers ids has to treat it separately.
    list.push_back(Json{{"id", e.id},
                        {"name", e.name},
                        {"description", or_empty(e.description)},
                        {"color", opt(e.color)},
                        {"sort_order", e.sort_order},
                        {"estimated_pd", opt(e.estimated_pd)},
                        {"spent_pd", opt(e.spent_pd)},
                        {"start_date", opt(e.start_date)},
                        {"end_date", opt(e.end_date)},
                        {"dependencies", or_empty(e.dependencies)},
                        {"status", or_default(e.status, "new")},
                        {"priority", or_default(e.priority, "medium")}});
  }

  // Grouped up front, so that the task loop below looks its assignments up in the map instead of
  // running a query per task.
  std::map<std::int64_t, std::vector<model::Assignment>> assignments_of;
  for (auto& a : model::assignments::list(s, std::nullopt, scenario_id, std::nullopt))
    assignments_of[a.task_id].push_back(std::move(a));
  const auto pins = by_task_in_month_order(model::plan_overrides::in_scenario(s, scenario_id));
  const auto actuals = by_task_in_month_order(model::task_actuals::in_scenario(s, scenario_id));

  std::map<std::int64_t, Json> tasks_of;
  for (const auto& t : model::tasks::of_scenario(s, scenario_id)) {
    Json assignments = Json::array();
    auto it = assignments_of.find(t.id);
    if (it != assignments_of.end())
      for (const auto& a : it->second)
        assignments.push_back(Json{{"employee_id", a.employee_id},
                                   {"allocation", opt(a.allocation)},
                                   {"plan_weight", opt(a.plan_weight)}});
    auto& list = tasks_of[t.project_id];
    if (list.is_null()) list = Json::array();
    // "epic_id", "parent_id" and the employee ids repeat ids written elsewhere in this document.
    // Changing how one side is written without the other would break the links for whoever applies
    // it.
    list.push_back(Json{{"id", t.id},
                        {"name", t.name},
                        {"epic_id", opt(t.epic_id)},
                        {"parent_id", opt(t.parent_id)},
                        {"task_type", opt(t.task_type)},
                        {"start_date", t.start_date.iso()},
                        {"end_date", t.end_date.iso()},
                        {"progress", opt(t.progress)},
                        {"dependencies", or_empty(t.dependencies)},
                        {"sort_order", t.sort_order},
                        {"estimated_pd", opt(t.estimated_pd)},
                        {"status", or_default(t.status, "new")},
                        {"priority", or_default(t.priority, "medium")},
                        {"allocation_for_employee_id", opt(t.allocation_for_employee_id)},
                        {"assignments", std::move(assignments)},
                        {"plan_overrides", month_cells(pins, t.id)},
                        {"actuals", month_cells(actuals, t.id)}});
  }

  auto notes = model::notes::of_scenario(s, scenario_id);
  // Ordering by id fixes the order of notes in the document, independent of how the query returns
  // them; attachments are sorted the same way below.
  std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<std::int64_t> note_ids;
  for (const auto& n : notes) note_ids.push_back(n.id);
  std::map<std::int64_t, std::vector<model::note_attachments::Attachment>> files_of;
  for (auto& a : model::note_attachments::of_notes(s, note_ids)) files_of[a.note_id].push_back(std::move(a));
  std::map<std::int64_t, Json> notes_of;
  for (const auto& n : notes) {
    Json files = Json::array();
    auto it = files_of.find(n.id);
    if (it != files_of.end()) {
      auto list = it->second;
      std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
      for (const auto& a : list) {
        // Stays null when bytes were not asked for and also when no blob is found for the hash. A
        // reader must therefore accept a null "data_b64" and go by "sha256" and "byte_size".
        Json bytes;
        if (include_attachment_bytes)
          if (auto blob = model::note_attachments::blob_bytes(s, a.sha256))
            bytes = base64_encode(blob->bytes.data(), blob->bytes.size());
        files.push_back(Json{{"id", a.id},
                             {"filename", a.filename},
                             {"content_type", a.content_type},
                             {"byte_size", a.byte_size},
                             {"sha256", a.sha256},
                             {"data_b64", std::move(bytes)}});
      }
    }
    auto& list = notes_of[n.project_id];
    if (list.is_null()) list = Json::array();
    list.push_back(Json{{"id", n.id},
                        {"epic_id", opt(n.epic_id)},
                        {"task_id", opt(n.task_id)},
                        {"category", n.category.empty() ? std::string("general") : n.category},
                        {"title", n.title},
                        {"note_date", n.note_date.iso()},
                        {"body_markdown", opt(n.body_markdown)},
                        {"mentions_json", opt(n.mentions_json)},
                        {"risk_state", opt(n.risk_state)},
                        {"impact_date", opt(n.impact_date)},
                        {"estimated_cost", opt(n.estimated_cost)},
                        {"created_at", iso_created_at(n.created_at)},
                        {"attachments", std::move(files)}});
  }

  // Moves the list out of the map, so it may be called once per key; a second call would find a
  // moved-from value. It works here because each project is visited once. A project without
  // children gets an empty array, and children whose project is not in the list are not written.
  auto take = [](std::map<std::int64_t, Json>& from, std::int64_t key) {
    auto it = from.find(key);
    return it == from.end() ? Json::array() : std::move(it->second);
  };
  Json projects_out = Json::array();
  for (const auto& p : projects) {
    projects_out.push_back(Json{{"id", p.id},
                                {"name", p.name},
                                {"description", or_empty(p.description)},
                                {"color", opt(p.color)},
                                {"status", or_default(p.status, "on_track")},
                                {"ignored", p.ignored},
                                {"manager_id", opt(p.manager_id)},
                                {"budget", opt(p.budget)},
                                {"label_ids", label_ids(project_labels, p.id)},
                                {"start_date", opt(p.start_date)},
                                {"end_date", opt(p.end_date)},
                                {"epics", take(epics_of, p.id)},
                                {"tasks", take(tasks_of, p.id)},
                                {"notes", take(notes_of, p.id)}});
  }

  // Key order, so that a scenario written twice reads the same whichever order the rows were
  // inserted in (the derived lane adds rows of its own while a document is applied).
  auto rows = model::allocations::in_scenario(s, scenario_id);
  // employee_id is optional, and an empty optional sorts before any value, so within a project the
  // rows without an employee come first. Rows equal in all five keys keep their query order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::tie(a.project_id, a.employee_id, a.year, a.month, a.week) <
           std::tie(b.project_id, b.employee_id, b.year, b.month, b.week);
  });
  Json allocations = Json::array();
  for (const auto& r : rows)
    allocations.push_back(Json{{"project_id", r.project_id},
                               {"employee_id", opt(r.employee_id)},
                               {"year", r.year},
                               {"month", r.month},
                               {"week", r.week},
                               {"actual_pd", r.actual_pd.value_or(0.0)},
                               {"issue_actual_pd", r.issue_actual_pd},
                               {"preliminary_pd", opt(r.preliminary_pd)}});

  doc["labels"] = std::move(labels);
  doc["employees"] = std::move(employees_out);
  doc["projects"] = std::move(projects_out);
  doc["allocations"] = std::move(allocations);
  return doc;
}

std::string clone_name(db::Session& s, const std::string& source_name) {
  // A source "Plan" gives "Plan (Copy)", then "Plan (Copy) 2", "Plan (Copy) 3" and so on until a
  // name is free. Copying a copy appends the suffix again: "Plan (Copy) (Copy)".
  const std::string base = source_name + " (Copy)";
  auto taken = [&](const std::string& name) {
    return model::scenarios::name_taken(s, name);
  };
  if (!taken(base)) return base;
  for (int n = 2;; ++n) {
    std::string name = base + " " + std::to_string(n);
    if (!taken(name)) return name;
  }
}

model::Scenario clone_scenario(db::Session& s, std::int64_t scenario_id) {
  const model::Scenario source = get_scenario(s, scenario_id);
  // Taken before the new scenario is created, and without attachment bytes: the copy lives in the
  // same database, and the document still names each file by its hash.
  const Json doc = serialize_scenario(s, scenario_id, false);
  ScenarioCreate in;
  in.name = clone_name(s, source.name);
  in.description = source.description;
  // A stored colour that is not a valid hex colour is left out, and the copy then gets the default
  // of ScenarioCreate instead of the value being passed on.
  if (source.color && model::is_hex_color(*source.color)) in.color = *source.color;
  model::Scenario copy = create_scenario(s, in);
  // Runs after create_scenario() because it needs the new scenario to fill. There is no commit
  // here; creating and filling both happen in the caller's session.
  apply_data(s, copy, doc);
  return copy;
}

}  // namespace documents
