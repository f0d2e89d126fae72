/*
 * Carries the effects of a set of moved tasks through the schedule: dependent tasks are pushed
 * later, then epic and project envelopes are applied and project assignments recomputed. settle
 * works on the graphs held in one GraphSet, so dates written by one cascade are what the next one
 * reads. The order matters: flush, snapshot of the moved rows, cascades, envelopes, recompute.
 * Several shifts of one task come back as a single record.
 */
#include "scheduling/settle.h"

#include <algorithm>
#include <unordered_map>

#include "core/log.h"
#include "db/session.h"
#include "model/tasks.h"
#include "scheduling/effort.h"

namespace scheduling::detail {

TaskGraph& GraphSet::scenario(std::optional<std::int64_t> scenario_id) {
  auto it = graphs_.find(scenario_id);
  // The new graph has read no tasks yet. A std::map never relocates its entries, so references to
  // earlier graphs survive this insertion.
  if (it == graphs_.end()) it = graphs_.emplace(scenario_id, TaskGraph::partial(s_, scenario_id)).first;
  return it->second;
}

TaskNode* GraphSet::task(std::int64_t task_id) {
  for (auto& [sid, g] : graphs_)
    if (TaskNode* n = g.loaded(task_id)) return n;
  auto sid = model::tasks::scenario_of(s_, task_id);
  if (!sid) return nullptr;
  return scenario(*sid).find(task_id);
}

void warn_undated(const TaskNode& node) {
  static const core::log::Logger logger("scheduling.moves");
  logger.warning("Skipping task id={} ('{}') during a container move: start_date=None end_date=None (NULL date).",
                 node.id, node.name);
}

std::vector<DependencyShift> settle(db::Session& s, GraphSet& graphs, const std::vector<std::int64_t>& moved,
                                    std::set<std::int64_t> epics, std::set<std::int64_t> projects,
                                    std::vector<PlanPinCleared>* cleared) {
  // The moves so far form their own recorder window, before the knock-on cascade.
  s.flush();
  std::vector<TaskNode*> rows;
  for (std::int64_t id : moved) {
    TaskNode* n = graphs.task(id);
    if (!n || !n->dated) continue;
    // An id given twice resolves to the same node, so {7, 7} is cascaded once.
    if (std::find(rows.begin(), rows.end(), n) != rows.end()) continue;
    rows.push_back(n);
    if (n->epic_id) epics.insert(*n->epic_id);
    projects.insert(n->project_id);
  }
  // Snapshot the order first: the cascades below move these rows.
  std::vector<std::pair<core::Date, std::int64_t>> order;
  for (TaskNode* n : rows) order.emplace_back(n->start, n->id);
  // Earliest start first, equal starts by lower id.
  std::sort(order.begin(), order.end());

  std::vector<DependencyShift> folded;
  std::unordered_map<std::int64_t, std::size_t> at;
  for (const auto& [start, id] : order) {
    TaskNode* n = graphs.task(id);
    // A fresh visited set per row: a successor settled early is revisited when a later row pushes it.
    for (auto& rec : graphs.scenario(n->scenario_id).cascade(s, id)) {
      auto it = at.find(rec.task_id);
      if (it == at.end()) {
        at.emplace(rec.task_id, folded.size());
        folded.push_back(std::move(rec));
        continue;
      }
      DependencyShift& f = folded[it->second];
      // old_start and old_end stay those of the first shift, the rest comes from the latest one. A
      // task pushed from the 3rd to the 5th and then to the 9th is reported as 3rd to 9th, which
      // is why the message is rebuilt.
      f.new_start = rec.new_start;
      f.new_end = rec.new_end;
      f.predecessor_id = rec.predecessor_id;
      f.predecessor_name = rec.predecessor_name;
      f.predecessor_ids = std::move(rec.predecessor_ids);
      f.predecessor_names = std::move(rec.predecessor_names);
      f.predecessor_end_dates = std::move(rec.predecessor_end_dates);
      f.predecessor_is_blocker = std::move(rec.predecessor_is_blocker);
      f.message = task_shift_message(f.task_name, f.old_start, f.new_start, f.old_end, f.new_end,
                                     fs_cascade_suffix(f.predecessor_name));
    }
  }
  // A pushed task can sit in another epic or project than the rows that started the move, so its
  // containers join the sets before the envelopes run.
  for (const auto& rec : folded) {
    TaskNode* n = graphs.task(rec.task_id);
    if (!n) continue;
    if (n->epic_id) epics.insert(*n->epic_id);
    projects.insert(n->project_id);
  }
  for (std::int64_t e : epics) apply_envelope_for_epic(s, e);
  for (std::int64_t p : projects) apply_envelope_for_project(s, p);
  // Projects reached through cross-project dependencies get their Plan lane re-derived too.
  for (std::int64_t p : projects) {
    auto pins = effort::recompute_project_assignment_pd(s, p);
    // Without a receiver the recompute still runs; just its report is dropped.
    if (cleared) cleared->insert(cleared->end(), pins.begin(), pins.end());
  }
  return folded;
}

}  // namespace scheduling::detail
