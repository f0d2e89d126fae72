/*
 * Checks parent links and dependency lists before they are stored, and takes deleted ids out of
 * the lists that remain. Tasks and epics share one validator and one stripping routine, each
 * driven by a small table of wording and storage functions. Validation reads rows but writes none:
 * it returns the text for the caller to store or throws at the first broken rule. Stripping has to
 * run while the rows to be deleted still exist, because the project variant looks up their ids
 * first.
 */
#include "planning/issue_rules.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "db/session.h"
#include "model/epics.h"
#include "model/linked_rows.h"
#include "model/tasks.h"
#include "model/vocab.h"
#include "scheduling/dependencies.h"

namespace planning {

namespace {

// Above this many distinct ids the text pre-filter is dropped and the stored lists are read
// without it.
constexpr std::size_t kPrefilterLimit = 50;

[[noreturn]] void refuse(std::string message) { throw core::Error(core::ErrorKind::BadRequest, std::move(message)); }

// Accepts a part only if it is a whole number from end to end: "12a", a lone "+" and a value too
// large for 64 bits all give nullopt. The plus sign is removed by hand because from_chars does not
// accept one.
std::optional<std::int64_t> parse_int(std::string_view part) {
  std::string_view digits = part;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// An empty vector gives "", which is also how a list that lost its last id is stored.
std::string join_ids(const std::vector<std::int64_t>& ids, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += sep;
    out += std::to_string(ids[i]);
  }
  return out;
}

// Everything that differs between tasks and epics in the routines below: the words for messages
// and the functions that reach the right table. A new rule written against this struct applies to
// both kinds.
struct Words {
  const char* kind;  // "task" / "epic"
  const char* Kind;  // "Task" / "Epic"
  // (id, scenario, dependencies, name) of the listed ids.
  std::vector<model::tasks::DependencyFacts> (*facts)(db::Session&, const std::vector<std::int64_t>&);
  // (id, list) of the non-empty lists, pre-filtered by texts they contain.
  std::vector<std::pair<std::int64_t, std::string>> (*lists)(db::Session&, const std::vector<std::string>&);
  void (*set_list)(db::Session&, std::int64_t, const std::string&);
};

const Words kTaskWords{"task", "Task", model::tasks::dependency_facts, model::tasks::dependency_lists,
                       model::tasks::set_dependencies};
const Words kEpicWords{"epic", "Epic", model::epics::dependency_facts, model::epics::dependency_lists,
                       model::epics::set_dependencies};

// Works from cheap to costly: syntax and self-reference are settled on the text alone, and only
// then are the predecessors read, in a single call. For example " 3, 5,,+3" comes back as "3,5,3".
std::string validate_list(db::Session& s, const Words& w, std::optional<std::int64_t> own_id,
                          const std::optional<std::string>& text, std::optional<std::int64_t> scenario_id) {
  if (!text || core::is_blank(*text)) return "";
  std::vector<std::int64_t> ids;
  std::string_view rest = *text;
  while (true) {
    auto comma = rest.find(',');
    std::string_view part = core::trim(rest.substr(0, comma));
    // Empty parts are skipped, so doubled or trailing commas are accepted; text made of commas
    // alone leaves no ids and returns "" below.
    if (!part.empty()) {
      auto v = parse_int(part);
      if (!v)
        refuse(std::string(w.Kind) + " dependencies must be a CSV of integer " + w.kind + " IDs, got '" +
               std::string(part) + "'.");
      ids.push_back(*v);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (ids.empty()) return "";
  if (own_id && std::find(ids.begin(), ids.end(), *own_id) != ids.end())
    refuse(std::string(w.Kind) + " " + std::to_string(*own_id) + " cannot depend on itself.");

  // Repeats are dropped only for the lookup and the messages, so a bad id is named once; the
  // returned text is still built from the full list.
  std::vector<std::int64_t> distinct;
  for (auto id : ids)
    if (std::find(distinct.begin(), distinct.end(), id) == distinct.end()) distinct.push_back(id);
  struct Found {
    std::optional<std::int64_t> scenario_id;
    std::string deps;
    std::string name;
  };
  std::unordered_map<std::int64_t, Found> found;
  for (auto& f : w.facts(s, distinct))
    found[f.id] = Found{f.scenario_id, f.dependencies.value_or(""), std::move(f.name)};

  // Both groups are collected before anything is refused, so the message names all offending ids
  // of its group. Unknown ids are reported ahead of foreign ones.
  std::vector<std::int64_t> unknown, foreign;
  for (auto id : distinct) {
    auto it = found.find(id);
    // Compares optionals: a predecessor without a scenario matches only when the given scenario is
    // absent too.
    if (it == found.end())
      unknown.push_back(id);
    else if (it->second.scenario_id != scenario_id)
      foreign.push_back(id);
  }
  if (!unknown.empty()) refuse("Unknown predecessor " + std::string(w.kind) + " ID(s): " + join_ids(unknown, ", ") + ".");
  if (!foreign.empty())
    refuse("Predecessor " + std::string(w.kind) + " ID(s) " + join_ids(foreign, ", ") +
           " belong to a different scenario.");
  // A row being created has no id yet, so no stored list is compared with it. On update each
  // predecessor's own list is searched for this id: if task 7 asks for "3" while task 3 stores
  // "7,9", the request is refused.
  if (own_id) {
    for (auto id : distinct) {
      // The entry is certain to exist, since unknown ids were refused above.
      const auto& pred = found[id];
      auto back = scheduling::parse_dependency_ids(pred.deps);
      if (std::find(back.begin(), back.end(), *own_id) != back.end())
        refuse("Cycle detected: " + std::string(w.kind) + " " + std::to_string(*own_id) + " cannot depend on " +
               w.kind + " " + std::to_string(id) + " ('" + pred.name + "') because " + std::to_string(id) +
               " already depends on " + std::to_string(*own_id) + ".");
    }
  }
  return join_ids(ids, ",");
}

// Rewrites the lists of one table that name any of the deleted ids.
void strip_table(db::Session& s, const Words& w, const std::vector<std::int64_t>& deleted) {
  if (deleted.empty()) return;
  std::unordered_set<std::int64_t> gone(deleted.begin(), deleted.end());
  std::vector<std::string> containing;
  // The filter matches text, not numbers: looking for "1" also finds a list holding "12". It only
  // narrows the candidates; the parsed ids below decide.
  if (gone.size() <= kPrefilterLimit)
    for (auto id : std::set<std::int64_t>(gone.begin(), gone.end())) containing.push_back(std::to_string(id));
  std::vector<std::pair<std::int64_t, std::string>> rewrites;
  for (const auto& [id, list] : w.lists(s, containing)) {
    // Rows that are about to go themselves need no rewrite.
    if (gone.count(id)) continue;
    auto ids = scheduling::parse_dependency_ids(list);
    std::vector<std::int64_t> kept;
    bool hit = false;
    for (auto d : ids) {
      if (gone.count(d))
        hit = true;
      else
        kept.push_back(d);
    }
    // Lists without a deleted id are not written, so they cause no tracked change. With 7 deleted,
    // "3,7,9" becomes "3,9" and "7" becomes "".
    if (hit) rewrites.emplace_back(id, join_ids(kept, ","));
  }
  for (const auto& [id, text] : rewrites) w.set_list(s, id, text);
}

}  // namespace

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

std::optional<ParentFacts> load_parent_facts(db::Session& s, std::int64_t task_id) {
  return model::tasks::placement(s, task_id);
}

// Needs no database, as the caller supplies the parent's facts. The order of the tests matters:
// the type rules come before the first look at the parent, so a caller may pass nullopt for a
// non-subtask without getting the "not found" message.
void check_parent(std::string_view task_type, std::optional<std::int64_t> parent_id,
                  const std::optional<ParentFacts>& parent, std::optional<std::int64_t> child_project_id,
                  std::optional<std::int64_t> child_scenario_id) {
  const bool subtask = task_type == model::vocab::kSubtask;
  if (subtask && !parent_id) refuse("subtask requires a parent_id");
  if (!parent_id) return;
  if (!subtask)
    refuse("only subtask may have a parent_id; task_type='" + std::string(task_type) +
           "' does not support nesting");
  if (!parent) refuse("parent task with id=" + std::to_string(*parent_id) + " not found");
  // A parent with no type goes through the type test, and into the message, as "None".
  std::string ptype = parent->task_type.value_or("None");
  if (!model::vocab::contains(model::vocab::kLevelZeroTaskTypes, ptype))
    refuse("parent task '" + parent->name + "' has type '" + ptype +
           "' which cannot be a parent. Only ['bug', 'milestone', 'story', 'task'] are valid parents.");
  if (child_project_id && parent->project_id != *child_project_id)
    refuse("subtask must be in the same project as its parent (parent project_id=" +
           std::to_string(parent->project_id) + ", child project_id=" + std::to_string(*child_project_id) + ").");
  // An unknown child scenario skips this test, but a parent without a scenario counts as different
  // from a known one and is refused.
  if (child_scenario_id && parent->scenario_id != child_scenario_id) {
    auto text = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("None"); };
    refuse("subtask's parent task belongs to scenario " + text(parent->scenario_id) +
           ", but the child belongs to scenario " + text(child_scenario_id) +
           ". Cross-scenario subtasks are not allowed.");
  }
}

// When a type other than subtask comes with a parent id, the parent stays unloaded and the check
// throws on the type. A normal return with nullopt therefore means that no parent was proposed.
std::optional<ParentFacts> validate_parent(db::Session& s, std::string_view task_type,
                                           std::optional<std::int64_t> parent_id,
                                           std::optional<std::int64_t> child_project_id,
                                           std::optional<std::int64_t> child_scenario_id) {
  std::optional<ParentFacts> parent;
  // The type rules come first, so a misplaced parent id is refused without a read.
  if (parent_id && task_type == model::vocab::kSubtask) parent = load_parent_facts(s, *parent_id);
  check_parent(task_type, parent_id, parent, child_project_id, child_scenario_id);
  return parent;
}

std::string validate_task_dependencies(db::Session& s, std::optional<std::int64_t> own_id,
                                       const std::optional<std::string>& text,
                                       std::optional<std::int64_t> scenario_id) {
  return validate_list(s, kTaskWords, own_id, text, scenario_id);
}

std::string validate_dependencies(db::Session& s, std::optional<std::int64_t> own_id,
                                  const std::optional<std::string>& text, std::optional<std::int64_t> scenario_id) {
  return validate_list(s, kEpicWords, own_id, text, scenario_id);
}

// Task ids and epic ids are separate number ranges, so each list is applied to its own table:
// deleting task 5 leaves an epic list that names epic 5 alone.
void strip_deleted_dependency_refs(db::Session& s, const std::vector<std::int64_t>& task_ids,
                                   const std::vector<std::int64_t>& epic_ids) {
  strip_table(s, kTaskWords, task_ids);
  strip_table(s, kEpicWords, epic_ids);
}

// The ids are read from the projects' current rows, so call this before those rows are deleted;
// afterwards there would be nothing to find.
void strip_dependency_refs_for_projects(db::Session& s, const std::vector<std::int64_t>& project_ids) {
  strip_deleted_dependency_refs(s, model::tasks::ids_in_projects(s, project_ids),
                                model::epics::ids_in_projects(s, project_ids));
}

std::int64_t delete_issue_map_rows(db::Session& s, std::string_view entity_kind, std::int64_t entity_id) {
  std::int64_t removed = 0;
  {
    // The inner block ends the untracked scope right after the removal, so later changes in the
    // session are captured again.
    db::UntrackedScope untracked(s);
    removed = model::linked_rows::entities_removed(s, entity_kind, {entity_id});
  }
  // Undo has no record of rows removed outside capture and could not bring them back, hence the
  // mark. There may be no current undo group, in which case nothing is marked.
  if (removed > 0)
    if (auto* group = core::current_undo_group()) group->mark_non_undoable("orm_bypass");
  return removed;
}

}  // namespace planning
