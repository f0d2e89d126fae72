/*
 * Pushes epics forward when they start before a predecessor has ended, and carries their tasks
 * along. The scenario's epics are loaded once into memory, then walked depth first from the given
 * epic along the successor map. Each move is written both to the database and to the in-memory
 * node, because the epics visited later compute their earliest start from those nodes. When the
 * walk is over, the dragged tasks go through the shared settle step, and its records are merged
 * with those of the drag.
 */
#include <algorithm>
#include <unordered_map>

#include "db/session.h"
#include "model/epics.h"
#include "scheduling/envelopes.h"
#include "scheduling/settle.h"

namespace scheduling {

namespace {

struct EpicNode {
  std::int64_t id = 0;
  std::string name;
  std::optional<core::Date> start;
  std::optional<core::Date> end;
  std::vector<std::int64_t> deps;
};

std::string epic_shift_message(const EpicDependencyShift& r) {
  std::string out = "Epic '" + r.epic_name + "' shifted: ";
  bool any = false;
  if (r.old_start != r.new_start) {
    out += "start_date " + r.old_start.iso() + " → " + r.new_start.iso();
    any = true;
  }
  // The end is reported only when it exists and has changed, so an epic without an end gets a
  // message about its start alone.
  if (r.old_end && r.new_end && *r.old_end != *r.new_end) {
    if (any) out += ", ";
    out += "end_date " + r.old_end->iso() + " → " + r.new_end->iso();
  }
  return out + " (epic FS cascade from predecessor)";
}

}  // namespace

EpicCascadeResult apply_for_epic(db::Session& s, std::int64_t epic_id, std::vector<PlanPinCleared>* cleared) {
  EpicCascadeResult out;
  auto scen = model::epics::scenario_of(s, epic_id);
  if (!scen) return out;
  auto scenario_id = *scen;

  // Every epic of the scenario, with the successor map inverted from their lists in id order.
  std::vector<EpicNode> epics;
  // Gives the position of an epic in the vector above. Ids that a dependency list names but the
  // scenario does not hold are not found here, and are ignored both as successors and as
  // predecessors.
  std::unordered_map<std::int64_t, std::size_t> index;
  SuccessorMap successors;
  for (const auto& r : model::epics::schedule_of_scenario(s, scenario_id)) {
    EpicNode n;
    n.id = r.id;
    n.name = r.name.value_or("");
    n.start = r.start;
    n.end = r.end;
    if (r.dependencies) n.deps = parse_dependency_ids(*r.dependencies);
    for (std::int64_t pred : n.deps) successors[pred].push_back(n.id);
    index.emplace(n.id, epics.size());
    epics.push_back(std::move(n));
  }

  detail::GraphSet graphs(s);
  // Set when the first epic moves, so a cascade that changes nothing loads no task graph.
  detail::TaskGraph* tasks = nullptr;
  std::vector<std::int64_t> moved;
  // An epic is handled at most once, which also ends the walk when the dependencies form a cycle.
  std::vector<char> visited(epics.size(), 0);
  std::vector<std::int64_t> stack{epic_id};
  while (!stack.empty()) {
    std::int64_t id = stack.back();
    stack.pop_back();
    auto it = index.find(id);
    if (it == index.end() || visited[it->second]) continue;
    visited[it->second] = 1;
    EpicNode& e = epics[it->second];
    auto succ = successors.find(id);
    // Successors are stacked before the date checks, so the walk continues through epics that are
    // undated or need no move. They are taken only in later rounds, after this epic has its new
    // end, and the reversed insertion makes the first successor the next one taken.
    if (succ != successors.end()) stack.insert(stack.end(), succ->second.rbegin(), succ->second.rend());
    if (!e.start) continue;

    // The same day as the latest predecessor end is allowed.
    std::optional<core::Date> earliest;
    for (std::int64_t pred : e.deps) {
      auto p = index.find(pred);
      if (p == index.end() || !epics[p->second].end) continue;
      if (!earliest || *epics[p->second].end > *earliest) earliest = epics[p->second].end;
    }
    if (!earliest || !(*e.start < *earliest)) continue;

    // Always positive here, so epics only move later. With a start on 3 June, an end on 7 June and
    // a latest predecessor end on 5 June, delta is 2 and the epic becomes 5–9 June.
    long long delta = *earliest - *e.start;
    EpicDependencyShift rec;
    rec.epic_id = e.id;
    rec.epic_name = e.name;
    rec.old_start = *e.start;
    rec.old_end = e.end;
    e.start = *earliest;
    if (e.end) e.end = *e.end + delta;
    rec.new_start = *e.start;
    rec.new_end = e.end;
    rec.message = epic_shift_message(rec);
    model::epics::set_dates(s, e.id, e.start, e.end);
    out.epic_shifts.push_back(std::move(rec));

    // Its tasks are dragged by the same calendar delta, without snapping to workdays.
    if (!tasks) tasks = &graphs.scenario(scenario_id);
    for (std::int64_t tid : tasks->tasks_of_epic(e.id)) {
      detail::TaskNode* t = tasks->find(tid);
      if (!t->dated) {
        detail::warn_undated(*t);
        continue;
      }
      DependencyShift tr;
      tr.task_id = t->id;
      tr.task_name = t->name;
      // The old dates must be copied before write_dates, which overwrites them in the node.
      tr.old_start = t->start;
      tr.old_end = t->end;
      tr.project_id = t->project_id;
      tr.epic_id = t->epic_id;
      tasks->write_dates(s, *t, t->start + delta, t->end + delta);
      tr.new_start = t->start;
      tr.new_end = t->end;
      tr.message = task_shift_message(tr.task_name, tr.old_start, tr.new_start, tr.old_end, tr.new_end,
                                      detail::kEpicCascadeSuffix);
      out.task_shifts.push_back(std::move(tr));
      moved.push_back(tid);
    }
  }

  if (!moved.empty()) {
    auto settled = detail::settle(s, graphs, moved, {}, {}, cleared);
    std::unordered_map<std::int64_t, std::size_t> at;
    for (std::size_t i = 0; i < out.task_shifts.size(); ++i) at.emplace(out.task_shifts[i].task_id, i);
    for (auto& rec : settled) {
      // A task that was dragged and then pushed keeps one record with its first old dates: dragged
      // from the 3rd to the 5th and pushed on to the 8th, it reads 3rd → 8th. Tasks that only the
      // settle step reached keep the record they came with.
      auto it = at.find(rec.task_id);
      if (it == at.end()) {
        out.task_shifts.push_back(std::move(rec));
        continue;
      }
      DependencyShift& r = out.task_shifts[it->second];
      r.new_start = rec.new_start;
      r.new_end = rec.new_end;
      r.message = task_shift_message(r.task_name, r.old_start, r.new_start, r.old_end, r.new_end,
                                     detail::kEpicCascadeSuffix);
    }
  }
  return out;
}

}  // namespace scheduling
