// MS Project XML (MSPDI) straight from the rows: the scenario as the summary row, then each
// project, its epics and their tasks with subtasks, outlined as the Gantt shows them.
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/number.h"
#include "core/text.h"
#include "model/assignments.h"
#include "model/employees.h"
#include "model/epics.h"
#include "model/projects.h"
#include "model/tasks.h"
#include "documents/exports.h"
#include "documents/exports_flat.h"
#include "planning/scenarios.h"

namespace documents::exports {

using planning::get_scenario;

namespace {

constexpr const char* kNamespace = "http://schemas.microsoft.com/project";

using flat::xml_text;

std::string day(core::Date d) { return d.iso() + "T00:00:00"; }

void child(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
}
void child(pugi::xml_node parent, const char* name, std::int64_t value) {
  child(parent, name, std::to_string(value));
}

// Units as a fraction of a full day; a missing or zero percentage counts as 100.
std::string units(std::optional<double> percent) {
  const double p = (!percent || *percent == 0.0) ? 100.0 : *percent;
  return flat::shortest_decimal(p / 100.0);
}

std::vector<std::int64_t> predecessor_ids(const std::optional<std::string>& list) {
  std::vector<std::int64_t> out;
  if (!list) return out;
  std::string_view text(*list);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = core::trim(text.substr(pos, comma - pos));
    std::int64_t id = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), id);
    if (!part.empty() && ec == std::errc() && ptr == part.data() + part.size()) out.push_back(id);
    pos = comma + 1;
  }
  return out;
}

// One row of the walk, before it is written.
struct Entry {
  enum class Kind { Project, Epic, Task };
  Kind kind;
  std::int64_t uid = 0;
  int level = 0;
  const model::Project* project = nullptr;
  const model::Epic* epic = nullptr;
  const model::Task* task = nullptr;
  bool subtask = false;
};

bool display_order(const model::Task* a, const model::Task* b) {
  return a->sort_order != b->sort_order ? a->sort_order < b->sort_order : a->id < b->id;
}

class StringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
  std::string out;
};

}  // namespace

std::string ms_project_xml(db::Session& s, std::int64_t scenario_id, core::Date today) {
  const model::Scenario scenario = get_scenario(s, scenario_id);
  const auto projects = model::projects::of_scenario(s, scenario_id);
  auto epics = model::epics::of_scenario(s, scenario_id);
  const auto tasks = model::tasks::of_scenario(s, scenario_id);
  const auto employees = model::employees::of_scenario(s, scenario_id);
  const auto assignments = model::assignments::list(s, std::nullopt, scenario_id, std::nullopt);

  std::optional<core::Date> first, last;
  for (const auto& p : projects)
    for (const auto& d : {p.start_date, p.end_date}) {
      if (!d) continue;
      if (!first || *d < *first) first = *d;
      if (!last || *d > *last) last = *d;
    }

  // Where each row goes: epics by project, top-level tasks by (project, epic), subtasks by parent.
  std::stable_sort(epics.begin(), epics.end(), [](const model::Epic& a, const model::Epic& b) {
    return a.sort_order != b.sort_order ? a.sort_order < b.sort_order : a.id < b.id;
  });
  std::unordered_map<std::int64_t, std::vector<const model::Epic*>> epics_of;
  std::unordered_map<std::int64_t, std::int64_t> epic_project;
  for (const auto& e : epics) {
    epics_of[e.project_id].push_back(&e);
    epic_project[e.id] = e.project_id;
  }
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<const model::Task*>> top_level;  // epic 0: none
  std::unordered_map<std::int64_t, std::vector<const model::Task*>> children;
  for (const auto& t : tasks) {
    if (t.parent_id) {
      children[*t.parent_id].push_back(&t);
      continue;
    }
    // A task whose epic is not one of its project's own is listed with the tasks without an epic.
    std::int64_t epic = 0;
    if (t.epic_id) {
      auto it = epic_project.find(*t.epic_id);
      if (it != epic_project.end() && it->second == t.project_id) epic = *t.epic_id;
    }
    top_level[{t.project_id, epic}].push_back(&t);
  }
  for (auto& [_, list] : top_level) std::sort(list.begin(), list.end(), display_order);
  for (auto& [_, list] : children) std::sort(list.begin(), list.end(), display_order);

  std::vector<Entry> rows;
  rows.reserve(projects.size() + epics.size() + tasks.size());
  std::unordered_map<std::int64_t, std::int64_t> task_uid;
  task_uid.reserve(tasks.size());
  std::int64_t next_uid = 1;
  auto add_tasks = [&](const model::Project& p, std::int64_t epic, int level) {
    auto it = top_level.find({p.id, epic});
    if (it == top_level.end()) return;
    for (const model::Task* t : it->second) {
      rows.push_back(Entry{Entry::Kind::Task, next_uid, level, &p, nullptr, t, false});
      task_uid[t->id] = next_uid++;
      auto kids = children.find(t->id);
      if (kids == children.end()) continue;
      for (const model::Task* k : kids->second) {
        rows.push_back(Entry{Entry::Kind::Task, next_uid, level + 1, &p, nullptr, k, true});
        task_uid[k->id] = next_uid++;
      }
    }
  };
  for (const auto& p : projects) {
    rows.push_back(Entry{Entry::Kind::Project, next_uid++, 1, &p, nullptr, nullptr, false});
    auto es = epics_of.find(p.id);
    if (es != epics_of.end())
      for (const model::Epic* e : es->second) {
        rows.push_back(Entry{Entry::Kind::Epic, next_uid++, 2, &p, e, nullptr, false});
        add_tasks(p, e->id, 3);
      }
    add_tasks(p, 0, 2);
  }

  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto root = doc.append_child("Project");
  root.append_attribute("xmlns") = kNamespace;
  const std::string name = xml_text(scenario.name);
  child(root, "Name", name);
  child(root, "SaveVersion", "14");
  child(root, "StartDate", day(first.value_or(today)));
  child(root, "FinishDate", day(last.value_or(today)));

  auto tasks_node = root.append_child("Tasks");
  auto summary = tasks_node.append_child("Task");
  child(summary, "UID", 0);
  child(summary, "ID", 0);
  child(summary, "Name", name.empty() ? std::string("Project") : name);
  child(summary, "OutlineLevel", 0);
  for (const auto& r : rows) {
    auto node = tasks_node.append_child("Task");
    child(node, "UID", r.uid);
    child(node, "ID", r.uid);
    if (r.kind == Entry::Kind::Task) {
      const model::Task& t = *r.task;
      child(node, "Name", xml_text(t.name));
      child(node, "OutlineLevel", r.level);
      child(node, "Summary", "0");
      const bool milestone = !r.subtask && t.task_type && *t.task_type == "milestone";
      child(node, "Milestone", milestone ? "1" : "0");
      child(node, "Start", day(t.start_date));
      child(node, "Finish", day(milestone ? t.start_date : t.end_date));
      const double progress = core::round_half_even(t.progress.value_or(0.0), 0);
      child(node, "PercentComplete", static_cast<std::int64_t>(std::llround(progress)));
      for (std::int64_t pred : predecessor_ids(t.dependencies)) {
        auto uid = task_uid.find(pred);
        if (uid == task_uid.end()) continue;
        auto link = node.append_child("PredecessorLink");
        child(link, "PredecessorUID", uid->second);
        child(link, "Type", "1");
      }
      continue;
    }
    const model::Project& p = *r.project;
    std::optional<core::Date> start = p.start_date, finish = p.end_date;
    if (r.kind == Entry::Kind::Epic) {
      child(node, "Name", xml_text(r.epic->name));
      if (r.epic->start_date) start = r.epic->start_date;
      if (r.epic->end_date) finish = r.epic->end_date;
    } else {
      child(node, "Name", xml_text(p.name));
    }
    child(node, "OutlineLevel", r.level);
    child(node, "Summary", "1");
    if (start) child(node, "Start", day(*start));
    if (finish) child(node, "Finish", day(*finish));
  }

  auto resources = root.append_child("Resources");
  std::unordered_map<std::int64_t, std::int64_t> resource_uid;
  std::int64_t next_resource = 1;
  for (const auto& e : employees) {
    auto node = resources.append_child("Resource");
    resource_uid[e.id] = next_resource;
    child(node, "UID", next_resource);
    child(node, "ID", next_resource);
    ++next_resource;
    child(node, "Name", xml_text(e.name));
    if (!e.email.empty()) child(node, "EmailAddress", xml_text(e.email));
    child(node, "MaxUnits", units(e.capacity));
  }

  std::unordered_map<std::int64_t, const model::Task*> task_by_id;
  task_by_id.reserve(tasks.size());
  for (const auto& t : tasks) task_by_id[t.id] = &t;
  auto assignments_node = root.append_child("Assignments");
  std::int64_t next_assignment = 1;
  for (const auto& a : assignments) {
    auto tu = task_uid.find(a.task_id);
    auto ru = resource_uid.find(a.employee_id);
    if (tu == task_uid.end() || ru == resource_uid.end()) continue;
    const model::Task* t = task_by_id[a.task_id];
    if (t->task_type && *t->task_type == "subtask") continue;
    auto node = assignments_node.append_child("Assignment");
    child(node, "UID", next_assignment++);
    child(node, "TaskUID", tu->second);
    child(node, "ResourceUID", ru->second);
    child(node, "Units", units(a.allocation));
  }

  StringWriter writer;
  doc.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  return std::move(writer.out);
}

}  // namespace documents::exports
