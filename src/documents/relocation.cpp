/*
 * Moves or copies a project into another scenario, and turns an epic into a project or a task into
 * an epic. Moving and copying share one path: prepare reads what travels and makes the refusals,
 * then provision fills the target with labels and employees and returns the id maps that later
 * steps use to translate references. A move rewrites the project's own rows in place, while a copy
 * inserts new rows and leaves the source as it was. Reading must finish before writing, because
 * link lists, label names and employee matches describe the source as it stood. The conversions
 * stay within one scenario, so they need no employee or label maps.
 */
#include "documents/relocation.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/error.h"
#include "core/log.h"
#include "core/number.h"
#include "core/text.h"
#include "db/error.h"
#include "db/session.h"
#include "history/audit.h"
#include "history/undo.h"
#include "model/assignments.h"
#include "model/employees.h"
#include "model/epics.h"
#include "model/label_links.h"
#include "model/note_attachments.h"
#include "model/notes.h"
#include "model/plan_overrides.h"
#include "model/relocation.h"
#include "model/rules.h"
#include "model/scenarios.h"
#include "model/task_actuals.h"
#include "model/tasks.h"
#include "notes/mentions.h"
#include "notes/notes.h"
#include "documents/snapshots.h"
#include "planning/employees.h"
#include "planning/issue_rules.h"
#include "planning/scenarios.h"
#include "scheduling/dependencies.h"
#include "scheduling/effort.h"
#include "scheduling/envelopes.h"

namespace documents {

using planning::create_scenario;
using planning::epic_views;
using planning::EpicView;
using planning::fold_case;
using planning::get_scenario;
using planning::kNotFound;
using planning::list_scenarios;
using planning::project_view;
using planning::ProjectView;
using planning::ScenarioCreate;
using planning::strip_deleted_dependency_refs;

namespace {

const core::log::Logger kLog("documents.relocation");

// Used for a new scenario when the project has no colour or its colour is not a hex value.
constexpr const char* kDefaultScenarioColor = "#0891b2";

using IdMap = std::unordered_map<std::int64_t, std::int64_t>;

[[noreturn]] void not_found() { throw core::Error(core::ErrorKind::NotFound, kNotFound); }

// The relocation routes answer their refusals as {"detail": {"error", "detail"}}.
[[noreturn]] void relocation_refusal(core::ErrorKind kind, const char* code, const char* detail) {
  // The detail text goes in twice: as the error's message, and in the JSON body next to the code.
  throw core::Error(kind, detail, {}, Json{{"error", code}, {"detail", detail}});
}

[[noreturn]] void name_taken() {
  relocation_refusal(core::ErrorKind::Conflict, kScenarioNameTakenCode, kScenarioNameTaken);
}

// An empty id and an id without a counterpart both give nothing. A caller that must tell the two
// apart has to look at the original id as well, as the allocation copy does.
std::optional<std::int64_t> mapped(const IdMap& map, std::optional<std::int64_t> id) {
  if (!id) return std::nullopt;
  auto it = map.find(*id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::string in_quotes(const std::string& name) { return "\"" + name + "\""; }

// Writes a dependency list in its stored form: {3, 7} gives "3,7", and no ids give the empty text.
std::string join_ids(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ids[i]);
  }
  return out;
}

// ---- what travels ----

struct PoolLabel {
  std::string name;
  std::optional<std::string> color;
};

// What the project takes along, read before anything is written. Labels are matched by name rather
// than id, because the same name has a different id in each scenario.
struct Travel {
  model::Project project;
  std::vector<model::Employee> resources;                         // id order
  std::map<std::int64_t, std::vector<model::Label>> resource_labels;  // by resource id
  std::vector<model::Label> project_labels;
  std::vector<PoolLabel> pool;                       // by exact name, first seen first
  std::map<std::int64_t, std::string> label_names;   // every source label seen → its name
};

// Resources are the staffed employees plus the project's manager, who may not be staffed. The
// result is a copy of the source state, so later changes to the project row do not alter it.
Travel collect(db::Session& s, const model::Project& project) {
  Travel t;
  t.project = project;
  auto ids = model::relocation::staffed_employee_ids(s, project.id);
  // The binary search needs the staffed ids in ascending order. Sorting again after the push keeps
  // the id order that decides which resource wins a shared address in match_resources.
  if (project.manager_id && !std::binary_search(ids.begin(), ids.end(), *project.manager_id)) {
    ids.push_back(*project.manager_id);
    std::sort(ids.begin(), ids.end());
  }
  t.resources = model::relocation::employees_by_ids(s, ids);
  std::vector<std::int64_t> found;
  for (const auto& e : t.resources) found.push_back(e.id);
  t.resource_labels = model::labels_of(s, model::kEmployeeLabelLinks, found);
  auto project_labels = model::labels_of(s, model::kProjectLabelLinks, {project.id});
  t.project_labels = project_labels[project.id];

  // Every label id is recorded with its name, but a name enters the pool once. If labels 5 and 8
  // are both called "Backend", both ids lead to one pool entry, which keeps the colour of the one
  // seen first.
  std::set<std::string> names;
  auto add = [&](const model::Label& l) {
    t.label_names.emplace(l.id, l.name);
    if (names.insert(l.name).second) t.pool.push_back(PoolLabel{l.name, l.color});
  };
  // Project labels go first, so their colour wins over that of an employee label with the same
  // name.
  for (const auto& l : t.project_labels) add(l);
  for (const auto& e : t.resources)
    for (const auto& l : t.resource_labels[e.id]) add(l);
  return t;
}

// Addresses compare without surrounding blanks and without regard to case; an address of blanks
// alone gives an empty key, which never matches.
std::string email_key(const std::string& email) { return fold_case(core::trim(email)); }

// Source resource → the target employee it reuses. A target employee is reused by one resource
// at most: a second resource with the same address becomes an employee of its own, so no two
// source rows ever land on one target row (their assignments and allocation rows would collide).
IdMap match_resources(db::Session& s, const std::vector<model::Employee>& resources, std::int64_t target_id) {
  // When several target employees share an address, the lowest id stands for it, whatever order
  // the rows arrive in.
  std::map<std::string, std::int64_t> by_email;
  for (const auto& [id, email] : model::employees::emails_in_scenario(s, target_id)) {
    if (!email) continue;
    auto key = email_key(*email);
    if (key.empty()) continue;
    auto [it, added] = by_email.emplace(key, id);
    if (!added && id < it->second) it->second = id;
  }
  IdMap out;
  std::set<std::int64_t> used;
  for (const auto& r : resources) {
    auto key = email_key(r.email);
    if (key.empty()) continue;
    auto it = by_email.find(key);
    // The insert into used runs only after an address was found, and it fails when that employee
    // is already taken. With source employees 3 and 6 sharing an address that target employee 40
    // has, 3 maps to 40 and 6 stays out of the map, so provision creates a row for it.
    if (it != by_email.end() && used.insert(it->second).second) out.emplace(r.id, it->second);
  }
  return out;
}

// ---- cross-project dependency links ----

struct Link {
  char kind;  // 't' task, 'e' epic
  std::int64_t holder;
  std::int64_t named;
  auto operator<=>(const Link&) const = default;
};

// The links that cross the project's border, with the text of each list they were found in.
// Outbound means that a holder inside the project names something outside it; inbound is the
// reverse.
struct Links {
  std::set<Link> outbound;
  std::set<Link> inbound;
  std::map<std::pair<char, std::int64_t>, std::string> lists;  // holder → its list as stored
};

// Looks at every task and epic list of the project's scenario, since an inbound link is stored
// with the other project's row. Task lists are checked against the project's tasks and epic lists
// against its epics.
Links cross_links(db::Session& s, const model::Project& project) {
  Links out;
  const std::set<std::int64_t> own_tasks = [&] {
    auto v = model::tasks::ids_in_projects(s, {project.id});
    return std::set<std::int64_t>(v.begin(), v.end());
  }();
  const std::set<std::int64_t> own_epics = [&] {
    auto v = model::epics::ids_in_projects(s, {project.id});
    return std::set<std::int64_t>(v.begin(), v.end());
  }();
  auto scan = [&](char kind, const std::vector<model::relocation::DependencyList>& lists,
                  const std::set<std::int64_t>& own) {
    // With own tasks {1, 2}, the list "2,9" of task 1 gives one outbound link to 9, and the list
    // "1,5" of a foreign task gives one inbound link to 1. An id repeated in a list counts once,
    // because links are kept in sets.
    for (const auto& l : lists) {
      const bool inside = l.project_id == project.id;
      bool hit = false;
      for (auto id : scheduling::parse_dependency_ids(l.list)) {
        if (inside && !own.count(id)) {
          out.outbound.insert(Link{kind, l.id, id});
          hit = true;
        } else if (!inside && own.count(id)) {
          out.inbound.insert(Link{kind, l.id, id});
          hit = true;
        }
      }
      // Only lists with a crossing link are kept. strip_links looks up every holder here and
      // relies on finding it.
      if (hit) out.lists.emplace(std::pair{kind, l.id}, l.list);
    }
  };
  // A project outside any scenario has no lists to scan, so it reports no links.
  if (project.scenario_id) {
    scan('t', model::relocation::task_lists_in_scenario(s, *project.scenario_id), own_tasks);
    scan('e', model::relocation::epic_lists_in_scenario(s, *project.scenario_id), own_epics);
  }
  return out;
}

// Every affected list loses exactly the ids of the links; returns the number of links.
std::int64_t strip_links(db::Session& s, const Links& links) {
  // Ids are gathered per holder first, so a list that loses several ids is rewritten once, from
  // its full stored text.
  std::map<std::pair<char, std::int64_t>, std::set<std::int64_t>> drop;
  for (const auto* set : {&links.outbound, &links.inbound})
    for (const auto& l : *set) drop[{l.kind, l.holder}].insert(l.named);
  for (const auto& [holder, ids] : drop) {
    std::vector<std::int64_t> kept;
    // Starts from the text read by cross_links, not from the database, so a list must not change
    // between the two calls. With link id 9, the list "4,9,12" becomes "4,12".
    for (auto id : scheduling::parse_dependency_ids(links.lists.at(holder)))
      if (!ids.count(id)) kept.push_back(id);
    if (holder.first == 't')
      model::tasks::set_dependencies(s, holder.second, join_ids(kept));
    else
      model::epics::set_dependencies(s, holder.second, join_ids(kept));
  }
  // Counts links, not lists: one list that loses two ids adds two.
  return static_cast<std::int64_t>(links.outbound.size() + links.inbound.size());
}

// ---- target ----

model::Project load_project(db::Session& s, std::int64_t id) {
  auto p = model::Project::mapping().find(s, id);
  if (!p) not_found();
  return *p;
}

// Gives nothing when no target id was passed, which means a new scenario is wanted. An unknown id
// and the project's own scenario are refused; a project without a scenario can go to any existing
// one.
std::optional<model::Scenario> resolve_target(db::Session& s, const model::Project& project,
                                              std::optional<std::int64_t> target_id) {
  if (!target_id) return std::nullopt;
  auto target = model::Scenario::mapping().find(s, *target_id);
  if (!target) not_found();
  if (project.scenario_id && *project.scenario_id == target->id)
    relocation_refusal(core::ErrorKind::BadRequest, kTargetIsSourceCode, kTargetIsSource);
  return target;
}

bool scenario_name_taken(db::Session& s, const std::string& name) { return model::scenarios::name_taken(s, name); }

// Inserts the new scenario. The earlier name check cannot rule out a concurrent insert, so a
// constraint error is answered with the same refusal as that check; other database errors pass
// through.
model::Scenario create_target(db::Session& s, const std::string& name, const model::Project& project) {
  ScenarioCreate in;
  in.name = name;
  in.description = "";
  in.color = project.color && model::is_hex_color(*project.color) ? *project.color : kDefaultScenarioColor;
  try {
    return create_scenario(s, in);
  } catch (const db::DbError& e) {
    // A name taken between the check and the insert.
    if (e.is_constraint()) name_taken();
    throw;
  }
}

// Resources and labels are counted from what travels, so they include an unstaffed manager and
// count a label name once; the rest comes from the database.
RelocationCounts counts_of(db::Session& s, const Travel& t) {
  auto c = model::relocation::counts(s, t.project.id);
  RelocationCounts out;
  out.epics = c.epics;
  out.issues = c.issues;
  out.subtasks = c.subtasks;
  out.resources = static_cast<std::int64_t>(t.resources.size());
  out.labels = static_cast<std::int64_t>(t.pool.size());
  out.assignments = c.assignments;
  out.allocations = c.allocations;
  return out;
}

// ---- provisioning ----

struct Provisioned {
  IdMap employees;                              // source resource → target employee
  std::map<std::string, std::int64_t> labels;   // pool name → target label
  std::vector<std::int64_t> created_employees;
  std::vector<std::int64_t> created_labels;
};

// Makes sure that every travelling label name and employee has a row in the target, and returns
// the maps to them. Each resource ends up in the employee map, matched or created, which is why
// callers may use at() with a resource id.
Provisioned provision(db::Session& s, const Travel& t, std::int64_t target_id, const IdMap& matches,
                      bool existing_target) {
  Provisioned out;
  // Without this a pool label would be inserted next to one of the same name. A scenario just
  // created is not asked, so all its pool labels are inserted.
  if (existing_target)
    for (const auto& l : model::relocation::labels_of_scenario(s, target_id)) out.labels.emplace(l.name, l.id);
  for (const auto& p : t.pool) {
    // A label that the target already has is reused with its own colour; the source colour matters
    // only for labels created here.
    if (out.labels.count(p.name)) continue;
    model::Label row;
    row.name = p.name;
    row.color = p.color;
    row.scenario_id = target_id;
    model::Label::mapping().insert(s, row);
    out.labels.emplace(p.name, row.id);
    out.created_labels.push_back(row.id);
  }
  std::vector<const model::Employee*> created_from;
  for (const auto& r : t.resources) {
    // A matched employee is taken as it is: the skip means that its role, rate, labels and manager
    // in the target are not touched.
    if (auto it = matches.find(r.id); it != matches.end()) {
      out.employees.emplace(r.id, it->second);
      continue;
    }
    model::Employee row;
    row.name = r.name;
    row.email = r.email;
    row.role = r.role;
    row.capacity = r.capacity;
    row.daily_rate = r.daily_rate;
    row.scenario_id = target_id;
    // The source manager's id means nothing in the target, and the manager's own row may not exist
    // yet. The last loop fills this in.
    row.resource_manager_id = std::nullopt;
    model::Employee::mapping().insert(s, row);
    out.employees.emplace(r.id, row.id);
    out.created_employees.push_back(row.id);
    // These pointers refer to the travel data, which is constant here and outlives the call.
    created_from.push_back(&r);
    // Two source labels of the same name lead to one target label, and this set keeps it from
    // being linked to the employee twice.
    std::set<std::int64_t> linked;
    auto labels = t.resource_labels.find(r.id);
    if (labels == t.resource_labels.end()) continue;
    for (const auto& l : labels->second) {
      auto label = out.labels.find(l.name);
      if (label != out.labels.end() && linked.insert(label->second).second)
        model::insert_label_link(s, model::kEmployeeLabelLinks, row.id, label->second);
    }
  }
  // Second pass, once all employees have target ids. With employee 3 managed by 8, the row for 8
  // is created after that for 3, so the link cannot be set in the first loop. A manager who does
  // not travel leaves the field empty.
  for (const auto* r : created_from)
    if (auto manager = mapped(out.employees, r->resource_manager_id))
      model::relocation::set_employee_manager(s, out.employees.at(r->id), *manager);
  return out;
}

// The target's labels with the names of the given source labels, each once.
std::vector<std::int64_t> pool_label_ids(const Provisioned& p, const std::vector<model::Label>& labels) {
  // Keeps the order of the source labels; names without a target label are left out.
  std::vector<std::int64_t> out;
  std::set<std::int64_t> seen;
  for (const auto& l : labels) {
    auto it = p.labels.find(l.name);
    if (it != p.labels.end() && seen.insert(it->second).second) out.push_back(it->second);
  }
  return out;
}

// Mentions remapped: employees through the map, labels by name through the pool, and the other
// kinds through their maps when given; an id without a counterpart stays as written.
struct MentionMaps {
  // The first three must be set, since they are used without a check. The last three may stay
  // null, and mentions of those kinds are then left as written.
  const IdMap* employees = nullptr;
  const Travel* travel = nullptr;
  const Provisioned* provisioned = nullptr;
  const IdMap* projects = nullptr;
  const IdMap* epics = nullptr;
  const IdMap* tasks = nullptr;
};

// The remapped mention list, or nothing when no entry changed.
std::optional<std::optional<std::string>> remap_note_mentions(const std::optional<std::string>& raw,
                                                              const MentionMaps& maps) {
  // The outer optional tells whether the note needs a write; the inner one is the value to store,
  // which may itself be empty.
  auto list = notes::parse_mentions(raw);
  bool changed = false;
  for (auto& m : list) {
    std::optional<std::int64_t> to;
    if (m.type == "employee") {
      to = mapped(*maps.employees, m.id);
    } else if (m.type == "label") {
      // Labels take two steps, from the source id to its name and from the name to the target id.
      // A label that did not travel fails at the first step and keeps its id.
      auto name = maps.travel->label_names.find(m.id);
      if (name != maps.travel->label_names.end()) {
        auto it = maps.provisioned->labels.find(name->second);
        if (it != maps.provisioned->labels.end()) to = it->second;
      }
    } else if (m.type == "project") {
      if (maps.projects) to = mapped(*maps.projects, m.id);
    } else if (m.type == "epic") {
      if (maps.epics) to = mapped(*maps.epics, m.id);
    } else if (maps.tasks) {  // task and milestone
      to = mapped(*maps.tasks, m.id);
    }
    // An id that maps to itself does not count as a change, so a note with only such mentions is
    // not rewritten.
    if (to && *to != m.id) {
      m.id = *to;
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return notes::mentions_json(list);
}

// The parts both actions share, up to the first write.
struct Prepared {
  Travel travel;
  std::optional<model::Scenario> target;
  IdMap matches;
  Links links;
  RelocationCounts counts;
};

// Runs the refusals that depend on the database and reads everything the actions need. The undo
// group is pinned to the source scenario for a move and to the target for a copy; a copy into a
// new scenario has no id to pin yet, so its caller pins after creating it.
Prepared prepare(db::Session& s, std::int64_t project_id, const std::optional<std::string>& scenario_name,
                 std::optional<std::int64_t> target_id, bool pin_to_source) {
  Prepared p;
  auto project = load_project(s, project_id);
  p.target = resolve_target(s, project, target_id);
  if (pin_to_source)
    history::pin_group_scenario(project.scenario_id);
  else if (p.target)
    history::pin_group_scenario(p.target->id);
  p.travel = collect(s, project);
  if (p.target) p.matches = match_resources(s, p.travel.resources, p.target->id);
  // The name matters only when a scenario is to be created. Checking it here refuses a taken name
  // before the caller has written anything.
  if (!p.target && scenario_name && scenario_name_taken(s, *scenario_name)) name_taken();
  p.links = cross_links(s, project);
  p.counts = counts_of(s, p.travel);
  return p;
}

void require_one_target(const std::optional<std::string>& name, std::optional<std::int64_t> target_id) {
  // The request shape checks this already; a caller inside the server gets the same sentence.
  if (name.has_value() == target_id.has_value())
    throw core::Error(core::ErrorKind::Unprocessable, "exactly one of scenario_name / target_scenario_id must be set");
}

}  // namespace

// Gives the project's name if it is free, otherwise the name with the lowest free number from 2
// up: with "Alpha" and "Alpha 2" taken it returns "Alpha 3". It reserves nothing, so the name may
// be gone by the time it is used.
std::string suggest_scenario_name(db::Session& s, const std::string& project_name) {
  std::string base(core::cut(core::trim(project_name), kMaxScenarioName));
  if (base.empty()) base = "Scenario";
  std::set<std::string> taken;
  for (const auto& sc : list_scenarios(s)) taken.insert(sc.name);
  if (!taken.count(base)) return base;
  for (int n = 2; n <= 1001; ++n) {
    const std::string suffix = " " + std::to_string(n);
    // The base is shortened to make room for the suffix, so the number survives at full length.
    // Trimming after the cut avoids two blanks in a row when the cut falls behind a blank.
    std::string candidate(core::trim(core::cut(base, kMaxScenarioName - suffix.size())));
    candidate += suffix;
    if (!taken.count(candidate)) return candidate;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<int> digit(0, 15);
  // Reached after the 1000 numbers from 2 to 1001 are all taken. At most 93 characters of the
  // base, a blank and 6 hex digits make 100.
  std::string out(core::cut(base, 93));
  out += " ";
  for (int i = 0; i < 6; ++i) out += kHex[digit(gen)];
  return out;
}

// Shows what a move or copy would do without changing anything. It uses the same collecting,
// matching and link search as the actions, so its figures hold as long as the data does not change
// in between.
RelocationPreview preview_relocation(db::Session& s, std::int64_t project_id,
                                     std::optional<std::int64_t> target_scenario_id) {
  auto project = load_project(s, project_id);
  auto target = resolve_target(s, project, target_scenario_id);
  Travel t = collect(s, project);
  Links links = cross_links(s, project);
  RelocationPreview out;
  out.project = ProjectRef{project.id, project.name, project.scenario_id};
  out.counts = counts_of(s, t);
  out.cross_project_dependency_links = {static_cast<std::int64_t>(links.outbound.size()),
                                        static_cast<std::int64_t>(links.inbound.size())};
  out.has_jira_config = model::relocation::has_jira_config(s, project.id);
  out.suggested_scenario_name = suggest_scenario_name(s, project.name);
  // Matches can be told only for an existing target. With 5 resources of which 2 match, 3 are to
  // be created.
  if (target) {
    auto matches = match_resources(s, t.resources, target->id);
    out.target_scenario = ScenarioRef{target->id, target->name};
    out.resource_matches = static_cast<std::int64_t>(matches.size());
    out.resource_creates = out.counts.resources - *out.resource_matches;
  }
  return out;
}

// Moves the project and keeps its id, as well as those of its epics, tasks and notes. What changes
// is the references to employees and labels, which belong to a scenario.
RelocationResult move_project_to_new_scenario(db::Session& s, std::int64_t project_id,
                                              const std::optional<std::string>& scenario_name,
                                              std::optional<std::int64_t> target_scenario_id) {
  require_one_target(scenario_name, target_scenario_id);
  Prepared p = prepare(s, project_id, scenario_name, target_scenario_id, true);
  // A working copy: the steps below change it, while the one in the travel data keeps the source
  // values.
  model::Project project = p.travel.project;
  const auto source_id = project.scenario_id;

  // Every refusal is behind us: from here on the operation writes.
  history::mark_group_non_undoable(kRelocationReason);
  if (p.target)
    history::write_barrier_entry(s, p.target->id, kRelocationReason,
                                 "Moved project " + in_quotes(project.name) + " in from another scenario");

  std::optional<std::int64_t> snapshot_id;
  // Must come before the project leaves its scenario, or the snapshot would lack the very project
  // it is meant to preserve. A project without a scenario has nothing to snapshot.
  if (source_id) snapshot_id = create_snapshot_row(s, *source_id, "Before moving " + in_quotes(project.name), "auto");

  const model::Scenario scenario = p.target ? *p.target : create_target(s, *scenario_name, project);
  Provisioned prov = provision(s, p.travel, scenario.id, p.matches, p.target.has_value());

  // The project itself: scenario, manager and labels.
  project.scenario_id = scenario.id;
  // The manager is among the collected resources, so an existing manager has an entry in the map.
  project.manager_id = mapped(prov.employees, project.manager_id);
  model::Project::mapping().update(s, project);
  // The old links name labels of the source scenario, so they are removed before the target's
  // labels of the same names are linked.
  for (const auto& l : p.travel.project_labels) model::unlink_label(s, model::kProjectLabelLinks, project.id, l.id);
  for (auto id : pool_label_ids(prov, p.travel.project_labels))
    model::link_label(s, model::kProjectLabelLinks, project.id, id);

  // Employee references inside the project. Markers naming someone who does not travel go first,
  // while every marker still names a source employee.
  for (auto marker : model::relocation::allocation_markers(s, project.id))
    if (!prov.employees.count(marker)) model::relocation::repoint_employee(s, project.id, marker, std::nullopt);
  for (const auto& r : p.travel.resources)
    model::relocation::repoint_employee(s, project.id, r.id, prov.employees.at(r.id));

  // Mentions: employees and labels change ids; projects, epics and tasks keep theirs.
  MentionMaps maps;
  // The maps for projects, epics and tasks stay null, because those ids do not change in a move.
  maps.employees = &prov.employees;
  maps.travel = &p.travel;
  maps.provisioned = &prov;
  for (const auto& note : model::notes::of_project(s, project.id))
    if (auto remapped = remap_note_mentions(note.mentions_json, maps))
      model::relocation::set_note_mentions(s, note.id, *remapped);

  // Both directions go, since after the move the two ends of each link lie in different scenarios.
  // The links were read in prepare, when the project was still in its source scenario.
  const std::int64_t dropped = strip_links(s, p.links);
  // Runs after the assignments point to the target employees, because the employee behind an
  // assignment may now be a different row.
  scheduling::effort::recompute_project_assignment_pd(s, project.id);

  kLog.info("moved project {} into scenario {} ({} resource(s) matched, {} created; {} dependency link(s) dropped)",
            project.id, scenario.id, p.matches.size(), prov.created_employees.size(), dropped);

  RelocationResult out;
  out.mode = "move";
  out.scenario = get_scenario(s, scenario.id);
  out.project_id = project.id;
  out.counts = p.counts;
  out.dropped_dependency_links = dropped;
  out.snapshot_id = snapshot_id;
  return out;
}

// Builds a second project from the source, parents before the rows that refer to them: project,
// epics, tasks, then assignments, figures and notes. Each stage records old to new ids for the
// next one.
RelocationResult copy_project_to_new_scenario(db::Session& s, std::int64_t project_id,
                                              const std::optional<std::string>& scenario_name,
                                              std::optional<std::int64_t> target_scenario_id) {
  require_one_target(scenario_name, target_scenario_id);
  Prepared p = prepare(s, project_id, scenario_name, target_scenario_id, false);
  const model::Project& source = p.travel.project;

  history::mark_group_non_undoable(kRelocationReason);
  // A new scenario is created before tracking is switched off below, and its id is needed for the
  // pin that follows.
  const model::Scenario scenario = p.target ? *p.target : create_target(s, *scenario_name, source);
  history::pin_group_scenario(scenario.id);

  // The copy is a barrier already, so nothing of it is captured row by row: a large project
  // would otherwise sit in memory until the commit and write one audit row per entity. Its
  // audit trail is the coarse rows below.
  db::UntrackedScope untracked(s);
  Provisioned prov = provision(s, p.travel, scenario.id, p.matches, p.target.has_value());

  model::Project project;
  // The fields are listed one by one, so a field added to the project model is not copied until it
  // is named here.
  project.name = source.name;
  project.description = source.description;
  project.color = source.color;
  project.status = source.status;
  project.ignored = source.ignored;
  project.start_date = source.start_date;
  project.end_date = source.end_date;
  project.budget = source.budget;
  project.scenario_id = scenario.id;
  project.manager_id = mapped(prov.employees, source.manager_id);
  model::Project::mapping().insert(s, project);
  for (auto id : pool_label_ids(prov, p.travel.project_labels))
    model::insert_label_link(s, model::kProjectLabelLinks, project.id, id);

  // Source id to new id. Epics are copied first because each task row needs its new epic id on
  // insert.
  IdMap epics, tasks;
  const auto source_epics = model::epics::of_project(s, source.id);
  for (const auto& e : source_epics) {
    model::Epic row = e;
    // The insert gives the row a new id, which is read back for the map.
    row.id = 0;
    row.project_id = project.id;
    // The source list names source epics. It stays empty until all epics have new ids, and is then
    // filled in translated form.
    row.dependencies = "";
    if (row.status.empty()) row.status = "new";
    if (row.priority.empty()) row.priority = "medium";
    model::Epic::mapping().insert(s, row);
    epics.emplace(e.id, row.id);
  }
  const auto source_tasks = model::tasks::of_project(s, source.id);
  for (const auto& t : source_tasks) {
    model::Task row = t;
    row.id = 0;
    row.project_id = project.id;
    row.epic_id = mapped(epics, t.epic_id);
    // A subtask may come before its parent in this loop, so the parent is set in a second pass.
    row.parent_id = std::nullopt;
    row.dependencies = "";
    row.allocation_for_employee_id = mapped(prov.employees, t.allocation_for_employee_id);
    model::Task::mapping().insert(s, row);
    tasks.emplace(t.id, row.id);
  }

  // Parents, and the dependency lists reduced to what was copied.
  auto translated = [](const std::optional<std::string>& list, const IdMap& map) {
    // An id outside the copied project has no entry and drops out: with task 4 copied as 104, the
    // list "4,9" becomes "104". This is how outbound links disappear from the copy.
    std::vector<std::int64_t> kept;
    if (list)
      for (auto id : scheduling::parse_dependency_ids(*list))
        if (auto to = mapped(map, id)) kept.push_back(*to);
    return join_ids(kept);
  };
  for (const auto& t : source_tasks) {
    const std::int64_t id = tasks.at(t.id);
    if (auto parent = mapped(tasks, t.parent_id)) model::relocation::set_task_parent(s, id, *parent);
    auto deps = translated(t.dependencies, tasks);
    // The rows were inserted with an empty list, so an empty result needs no write.
    if (!deps.empty()) model::tasks::set_dependencies(s, id, deps);
  }
  for (const auto& e : source_epics) {
    auto deps = translated(e.dependencies, epics);
    if (!deps.empty()) model::epics::set_dependencies(s, epics.at(e.id), deps);
  }

  std::int64_t assignments = 0, pins = 0, actuals = 0, allocations = 0, notes_copied = 0, files = 0;
  for (const auto& a : model::relocation::assignments_of_project(s, source.id)) {
    auto task = mapped(tasks, a.task_id);
    auto employee = mapped(prov.employees, a.employee_id);
    // A row whose task or employee has no counterpart is skipped and not counted, so the audit
    // figures show what was really inserted.
    if (!task || !employee) continue;
    model::Assignment row = a;
    row.id = 0;
    row.task_id = *task;
    row.employee_id = *employee;
    model::Assignment::mapping().insert(s, row);
    ++assignments;
  }
  for (const auto& pin : model::relocation::pins_of_project(s, source.id)) {
    auto task = mapped(tasks, pin.task_id);
    auto employee = mapped(prov.employees, pin.employee_id);
    if (!task || !employee) continue;
    model::plan_overrides::add(s, *task, *employee, static_cast<int>(pin.year), static_cast<int>(pin.month), pin.pd);
    ++pins;
  }
  // Source rows for the same task, employee, year and month are merged: 1.5 and 2.25 become one
  // row of 3.75. Rounding to two decimals happens once, on the sum, so rounding errors of single
  // rows do not add up.
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>, double> actual_sums;
  for (const auto& a : model::relocation::actuals_of_project(s, source.id)) {
    auto task = mapped(tasks, a.task_id);
    auto employee = mapped(prov.employees, a.employee_id);
    if (!task || !employee) continue;
    actual_sums[{*task, *employee, a.year, a.month}] += a.pd;
  }
  for (const auto& [key, pd] : actual_sums) {
    model::task_actuals::add(s, std::get<0>(key), std::get<1>(key), static_cast<int>(std::get<2>(key)),
                             static_cast<int>(std::get<3>(key)), core::round_half_even(pd, 2));
    ++actuals;
  }
  for (const auto& a : model::relocation::allocations_of_project(s, source.id)) {
    model::ProjectAllocation row = a;
    row.id = 0;
    row.project_id = project.id;
    row.employee_id = mapped(prov.employees, a.employee_id);
    // An allocation without an employee is copied as such. One whose employee has no counterpart
    // is skipped, since copying it would turn it into an allocation for nobody.
    if (a.employee_id && !row.employee_id) continue;
    model::ProjectAllocation::mapping().insert(s, row);
    ++allocations;
  }

  // Notes in id order, with their mentions and files (new rows over the same stored bytes).
  auto source_notes = model::notes::of_project(s, source.id);
  std::sort(source_notes.begin(), source_notes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<std::int64_t> note_ids;
  for (const auto& n : source_notes) note_ids.push_back(n.id);
  std::map<std::int64_t, std::vector<model::note_attachments::Attachment>> files_of;
  // The files of all notes are fetched in one query and grouped here, instead of one query for
  // each note.
  for (auto& a : model::note_attachments::of_notes(s, note_ids)) files_of[a.note_id].push_back(std::move(a));
  // Lets a note that mentions its own project point to the copy; mentions of other projects stay
  // as they are.
  const IdMap project_map{{source.id, project.id}};
  // All maps are given here, unlike in a move, because every copied row has a new id.
  MentionMaps maps{&prov.employees, &p.travel, &prov, &project_map, &epics, &tasks};
  const std::string now = core::utc_timestamp(core::clock().now());
  for (const auto& n : source_notes) {
    model::ProjectNote row = n;
    row.id = 0;
    row.project_id = project.id;
    row.epic_id = mapped(epics, n.epic_id);
    row.task_id = mapped(tasks, n.task_id);
    // A stored risk state may not fit the note's category. Rather than fail the whole copy, such a
    // note gets the state that the category yields when none is given.
    try {
      row.risk_state = notes::normalise_risk_state(n.category, n.risk_state);
    } catch (const core::Error&) {
      row.risk_state = notes::normalise_risk_state(n.category, std::nullopt);
    }
    // One time is taken for all notes and files, so the copies share a creation time and count as
    // not yet edited.
    row.created_at = now;
    row.updated_at = std::nullopt;
    if (auto remapped = remap_note_mentions(n.mentions_json, maps)) row.mentions_json = *remapped;
    model::notes::insert(s, row);
    ++notes_copied;
    for (const auto& f : files_of[n.id]) {
      model::note_attachments::Attachment copy = f;
      copy.id = 0;
      copy.note_id = row.id;
      copy.created_at = now;
      model::note_attachments::insert(s, copy);
      ++files;
    }
  }

  scheduling::effort::recompute_project_assignment_pd(s, project.id);

  const std::string into = " copied into scenario " + in_quotes(scenario.name);
  const auto sid = scenario.id;
  const std::string scope = kRelocationReason;
  // Tracking is off in this function from the provisioning on, so these summary rows are written
  // by hand. The project's row also carries the new id; the rows for the other types carry counts
  // only.
  history::record_bulk_write(s, "Project", "create", 1, "Project " + in_quotes(source.name) + into, sid, {project.id},
                             scope);
  auto coarse = [&](const char* type, std::int64_t n, const char* what) {
    history::record_bulk_write(s, type, "create", n, std::to_string(n) + " " + what + " of project " +
                                                         in_quotes(source.name) + into,
                               sid, {}, scope);
  };
  coarse("Label", static_cast<std::int64_t>(prov.created_labels.size()), "label(s)");
  coarse("Employee", static_cast<std::int64_t>(prov.created_employees.size()), "employee(s)");
  coarse("Epic", static_cast<std::int64_t>(epics.size()), "epic(s)");
  coarse("Task", static_cast<std::int64_t>(tasks.size()), "task(s)");
  coarse("Assignment", assignments, "assignment(s)");
  coarse("TaskPlanOverride", pins, "plan pin(s)");
  coarse("TaskActual", actuals, "issue actual(s)");
  coarse("ProjectAllocation", allocations, "allocation row(s)");
  coarse("ProjectNote", notes_copied, "note(s)");
  coarse("NoteAttachment", files, "attachment(s)");

  kLog.info("copied project {} into scenario {} as project {} ({} task(s), {} note(s))", source.id, scenario.id,
            project.id, tasks.size(), notes_copied);

  RelocationResult out;
  out.mode = "copy";
  out.scenario = get_scenario(s, scenario.id);
  out.project_id = project.id;
  out.counts = p.counts;
  // Only outbound links are lost: the inbound ones name the source project's rows, which stay in
  // place with their lists unchanged.
  out.dropped_dependency_links = static_cast<std::int64_t>(p.links.outbound.size());
  return out;
}

// The epic keeps its id and moves with its issues into a new project of the same scenario. All
// refusals come before the first insert.
ProjectView convert_epic_to_project(db::Session& s, std::int64_t epic_id, bool move_linked_notes) {
  auto epic = model::Epic::mapping().find(s, epic_id);
  if (!epic) not_found();
  auto source = model::Project::mapping().find(s, epic->project_id);
  if (!source) not_found();

  // The epic's tasks and the children of those tasks, so that a child not filed under the epic
  // itself still follows its parent. The set removes children found both ways.
  std::vector<std::int64_t> issue_ids;
  for (const auto& t : model::tasks::of_epics(s, {epic_id})) issue_ids.push_back(t.id);
  std::set<std::int64_t> issues(issue_ids.begin(), issue_ids.end());
  for (auto child : model::tasks::child_ids_of(s, issue_ids)) issues.insert(child);
  issue_ids.assign(issues.begin(), issues.end());
  if (model::relocation::in_issue_map(s, "epic", {epic_id}) || model::relocation::in_issue_map(s, "task", issue_ids))
    throw core::Error(core::ErrorKind::Conflict, kEpicJiraMapped, kJiraMappedCode);

  model::Project project;
  project.name = epic->name;
  project.description = epic->description;
  project.color = epic->color;
  project.start_date = epic->start_date;
  project.end_date = epic->end_date;
  project.status = "on_track";
  project.ignored = false;
  // Manager and scenario come from the source project. Since the scenario is the same, employee
  // references stay valid and the source's label ids can be linked directly.
  project.manager_id = source->manager_id;
  project.scenario_id = source->scenario_id;
  model::Project::mapping().insert(s, project);
  auto labels = model::labels_of(s, model::kProjectLabelLinks, {source->id});
  for (const auto& l : labels[source->id]) model::insert_label_link(s, model::kProjectLabelLinks, project.id, l.id);

  model::relocation::set_epic_project(s, epic_id, project.id);
  // Each task stores its project itself, so moving the epic's row alone would leave its issues
  // behind.
  for (auto id : issue_ids) model::relocation::set_task_project(s, id, project.id);

  std::int64_t linked_notes = 0;
  for (auto note : model::notes::of_project(s, source->id)) {
    // A note belongs to the epic if it names the epic or one of the moved issues. Other notes stay
    // with the source project unchanged.
    const bool linked = note.epic_id == epic_id || (note.task_id && issues.count(*note.task_id));
    if (!linked) continue;
    ++linked_notes;
    if (move_linked_notes) {
      note.project_id = project.id;
    } else {
      // The note stays in the source project, so both links are cleared; otherwise it would point
      // to an epic or issue of another project.
      note.epic_id = std::nullopt;
      note.task_id = std::nullopt;
    }
    model::notes::update(s, note);
  }

  scheduling::apply_envelope_for_project(s, project.id);
  // The issues left one project and joined the other, so the derived figures of both are computed
  // anew.
  for (auto pid : {source->id, project.id}) {
    scheduling::effort::recompute_project_issue_actuals(s, pid);
    scheduling::effort::recompute_project_assignment_pd(s, pid);
  }
  kLog.info("converted epic {} into project {} ({} issue(s) moved from project {}; {} linked note(s) {})", epic_id,
            project.id, issue_ids.size(), source->id, linked_notes, move_linked_notes ? "moved" : "unlinked");
  // Read again from the database, because the steps after the insert work by id and do not update
  // the local copy.
  return project_view(s, model::Project::mapping().get(s, project.id));
}

// Replaces the task by a new epic in the same project and makes its children plain tasks of that
// epic. The task is removed last, after children, assignees, notes and dependency lists no longer
// need it.
EpicView convert_task_to_epic(db::Session& s, std::int64_t task_id, bool move_assignees_to_children) {
  auto task = model::Task::mapping().find(s, task_id);
  if (!task) not_found();
  if (!model::Project::mapping().find(s, task->project_id)) not_found();

  auto children = model::tasks::by_ids(s, model::tasks::child_ids(s, task_id));
  // The id breaks ties, so the order does not depend on the query: (sort order, id) pairs (2,7),
  // (1,9), (2,4) become (1,9), (2,4), (2,7).
  std::stable_sort(children.begin(), children.end(), [](const model::Task& a, const model::Task& b) {
    return std::tie(a.sort_order, a.id) < std::tie(b.sort_order, b.id);
  });
  // The children are checked too, since the conversion changes their type and parent as well.
  std::vector<std::int64_t> mapped_ids{task_id};
  for (const auto& c : children) mapped_ids.push_back(c.id);
  if (model::relocation::in_issue_map(s, "task", mapped_ids))
    throw core::Error(core::ErrorKind::Conflict, kIssueJiraMapped, kJiraMappedCode);
  // Refused because the task's row is removed below and the actuals are booked on that row.
  if (model::task_actuals::any_of_task(s, task_id))
    throw core::Error(core::ErrorKind::Conflict, kTaskHasActuals, kTaskHasActualsCode,
                      Json{{"code", kTaskHasActualsCode}});

  model::Epic epic;
  epic.project_id = task->project_id;
  epic.name = task->name;
  epic.description = std::nullopt;
  epic.sort_order = model::epics::next_sort_order(s, task->project_id);
  epic.estimated_pd = task->estimated_pd;
  epic.spent_pd = std::nullopt;
  epic.start_date = task->start_date;
  epic.end_date = task->end_date;
  // The task's list names tasks, whereas an epic's list names epics, so it cannot be taken over.
  epic.dependencies = "";
  epic.status = task->status;
  epic.priority = task->priority;
  model::Epic::mapping().insert(s, epic);

  for (const auto& c : children) {
    model::tasks::set_type(s, c.id, "task");
    // Each child keeps its sort order, joins the new epic and loses its parent. This has to happen
    // before the task is removed, so that no child refers to a removed row.
    model::tasks::set_position(s, c.id, c.sort_order, epic.id, std::nullopt);
  }
  if (move_assignees_to_children && !children.empty()) {
    // Read while the task still exists. Two children and three assignees give up to six new
    // assignments; an employee already assigned to a child keeps that assignment, and a missing
    // allocation counts as 100.
    const auto assignees = model::assignments::list(s, task_id, std::nullopt, std::nullopt);
    for (const auto& c : children)
      for (const auto& a : assignees)
        if (!model::assignments::exists(s, c.id, a.employee_id))
          model::assignments::add(s, c.id, a.employee_id, a.allocation.value_or(100.0));
  }

  for (auto note : model::notes::of_project(s, task->project_id)) {
    // A note without a task compares unequal to the id, so it is passed over like the notes of
    // other tasks.
    if (note.task_id != task_id) continue;
    note.task_id = std::nullopt;
    note.epic_id = epic.id;
    model::notes::update(s, note);
  }

  // Takes the task's id out of the dependency lists that name it, before the row itself goes.
  strip_deleted_dependency_refs(s, {task_id}, {});
  model::Task::mapping().remove(s, task_id);

  scheduling::apply_envelope_for_epic(s, epic.id);
  scheduling::apply_envelope_for_project(s, task->project_id);
  scheduling::effort::recompute_project_assignment_pd(s, task->project_id);
  kLog.info("converted task {} into epic {} ({} child task(s){})", task_id, epic.id, children.size(),
            move_assignees_to_children && !children.empty() ? ", assignees carried over" : "");
  return epic_views(s, {model::Epic::mapping().get(s, epic.id)}).front();
}

}  // namespace documents
