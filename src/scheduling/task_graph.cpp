/*
 * Holds tasks and their dependency edges in memory and moves tasks that start before their
 * predecessors allow. A whole graph is read up front with its own successor lists; a partial one
 * has a session, reads rows on demand and takes its edges from the shared successor index. cascade
 * follows the successors of one task, writing each move at once and returning a record of it,
 * while settle_all passes over the loaded tasks in topological order and writes all moves
 * together. Both choose the deciding predecessor through trigger_of.
 */
#include "scheduling/task_graph.h"

#include <algorithm>

#include "calendar/workweek.h"
#include "core/log.h"
#include "db/session.h"
#include "model/tasks.h"
#include "scheduling/successor_index.h"

namespace scheduling::detail {

namespace ww = calendar::workweek;

namespace {

const core::log::Logger& log() {
  static const core::log::Logger logger("scheduling.dependencies");
  return logger;
}

}  // namespace

// Appends the node but leaves index_ alone: load fills the index after sorting, load_ids right
// after each call. Until then find and loaded cannot see the task.
void TaskGraph::add(const model::tasks::ScheduleRow& r) {
  TaskNode n;
  n.id = r.id;
  if (r.name) n.name = *r.name;
  n.project_id = r.project_id;
  n.epic_id = r.epic_id;
  n.scenario_id = r.scenario_id;
  std::optional<core::Date> s_date = r.start_date ? core::Date::parse(*r.start_date) : std::nullopt;
  std::optional<core::Date> e_date = r.end_date ? core::Date::parse(*r.end_date) : std::nullopt;
  // Both dates must parse. With one missing or unreadable the node keeps dated false and default
  // dates, which must not be compared with real ones.
  if (s_date && e_date) {
    n.dated = true;
    n.start = *s_date;
    n.end = *e_date;
  }
  if (r.dependencies && !r.dependencies->empty()) n.deps = parse_dependency_ids(*r.dependencies);
  nodes_.push_back(std::move(n));
}

TaskGraph TaskGraph::load(db::Session& s, bool every_scenario, std::optional<std::int64_t> scenario_id) {
  TaskGraph g;
  auto add = [&g](const model::tasks::ScheduleRow& r) { g.add(r); };
  if (every_scenario)
    model::tasks::each_schedule_row(s, add);
  else
    model::tasks::each_schedule_row_of_scenario(s, scenario_id, add);
  // The rows come unsorted: SQLite's sorter costs more than the whole scan.
  std::sort(g.nodes_.begin(), g.nodes_.end(), [](const TaskNode& a, const TaskNode& b) { return a.id < b.id; });
  // Positions are recorded after the sort, since index_ stores places in nodes_ and sorting later
  // would make them point at other tasks.
  g.index_.reserve(g.nodes_.size());
  for (std::size_t i = 0; i < g.nodes_.size(); ++i) g.index_.emplace(g.nodes_[i].id, i);
  // Nodes are in id order, so each successor list is in row order too.
  for (const auto& n : g.nodes_)
    for (std::int64_t pred : n.deps) g.successors_[pred].push_back(n.id);
  return g;
}

TaskGraph TaskGraph::load_scenario(db::Session& s, std::optional<std::int64_t> scenario_id) {
  return load(s, false, scenario_id);
}

TaskGraph TaskGraph::load_for_task(db::Session& s, std::int64_t task_id) {
  auto scenario = model::tasks::scenario_of(s, task_id);
  // The empty graph has no session, so find returns null on it and cascade returns no shifts,
  // without a read.
  if (!scenario) return TaskGraph{};
  return load_scenario(s, *scenario);
}

TaskGraph TaskGraph::load_all(db::Session& s) { return load(s, true, std::nullopt); }

TaskGraph TaskGraph::partial(db::Session& s, std::optional<std::int64_t> scenario_id) {
  TaskGraph g;
  g.session_ = &s;
  g.scenario_ = scenario_id;
  return g;
}

TaskGraph TaskGraph::partial_for_task(db::Session& s, std::int64_t task_id) {
  auto scenario = model::tasks::scenario_of(s, task_id);
  if (!scenario) return TaskGraph{};
  return partial(s, *scenario);
}

// Needs session_, so callers check for a partial graph first. Ids already loaded or known absent
// are left out, which keeps a node from being added twice and its dates in memory from being
// replaced by a second read.
void TaskGraph::load_ids(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> wanted;
  for (std::int64_t id : ids)
    if (!index_.count(id) && !absent_.count(id)) wanted.push_back(id);
  if (wanted.empty()) return;
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  model::tasks::each_schedule_row_of_ids(*session_, wanted, [this](const model::tasks::ScheduleRow& r) {
    // A row of another scenario is not indexed, so the loop below marks it absent and it is not
    // read again.
    if (r.scenario_id != scenario_) return;
    add(r);
    index_.emplace(r.id, nodes_.size() - 1);
  });
  for (std::int64_t id : wanted)
    if (!index_.count(id)) absent_.insert(id);
}

const std::vector<std::int64_t>* TaskGraph::successors_of(std::int64_t id) const {
  // For a partial graph index_map_ must be set already; reach does that before the first lookup.
  const SuccessorMap& map = session_ ? *index_map_ : successors_;
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

void TaskGraph::reach(std::int64_t task_id) {
  // Taken once and kept for the life of this graph, so successor lists stay the same between its
  // cascades.
  if (!index_map_) index_map_ = successor_index(*session_);
  // Everything downstream (other scenarios' tasks are read once and dropped), then the
  // predecessors the visited tasks compare against.
  // A task reached by an earlier cascade of this call has its whole downstream loaded already.
  if (reached_.count(task_id)) return;
  std::vector<std::int64_t> order{task_id};
  std::unordered_set<std::int64_t> seen{task_id};
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The downstream of this task was loaded by an earlier call, so the walk need not go past it.
    if (i > 0 && reached_.count(order[i])) continue;
    if (const auto* succ = successors_of(order[i]))
      for (std::int64_t s : *succ)
        if (seen.insert(s).second) order.push_back(s);
  }
  load_ids(order);
  // Example: 2 follows 1, and 3 follows both 2 and 4. Reaching from 1 loads 1, 2 and 3 first; 4 is
  // not downstream but is needed to judge 3, so it comes in this second read.
  std::vector<std::int64_t> preds;
  for (std::int64_t id : order) {
    auto it = index_.find(id);
    if (it == index_.end()) continue;
    for (std::int64_t p : nodes_[it->second].deps)
      if (!index_.count(p) && !absent_.count(p)) preds.push_back(p);
  }
  load_ids(preds);
  // Marked only after both reads, because a marked task promises that its downstream and their
  // predecessors need no further loading.
  reached_.insert(order.begin(), order.end());
}

TaskNode* TaskGraph::loaded(std::int64_t id) {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &nodes_[it->second];
}

TaskNode* TaskGraph::find(std::int64_t id) {
  auto it = index_.find(id);
  if (it != index_.end()) return &nodes_[it->second];
  // A whole graph has nothing more to read, and an id known to be absent would give the same
  // answer again.
  if (!session_ || absent_.count(id)) return nullptr;
  load_ids({id});
  it = index_.find(id);
  return it == index_.end() ? nullptr : &nodes_[it->second];
}

std::vector<std::int64_t> TaskGraph::tasks_of_epic(std::int64_t epic_id) {
  std::vector<std::int64_t> out;
  if (session_) {
    auto ids = model::tasks::ids_of_epic(*session_, epic_id);
    load_ids(ids);
    // Ids that load_ids rejected, such as tasks of another scenario, drop out here; the order is
    // that of the query.
    for (std::int64_t id : ids)
      if (index_.count(id)) out.push_back(id);
    return out;
  }
  for (const auto& n : nodes_)
    if (n.epic_id == epic_id) out.push_back(n.id);
  return out;
}

std::vector<std::int64_t> TaskGraph::tasks_of_project(std::int64_t project_id) {
  std::vector<std::int64_t> out;
  if (session_) {
    auto ids = model::tasks::ids_of_project(*session_, project_id);
    load_ids(ids);
    for (std::int64_t id : ids)
      if (index_.count(id)) out.push_back(id);
    return out;
  }
  for (const auto& n : nodes_)
    if (n.project_id == project_id) out.push_back(n.id);
  return out;
}

void TaskGraph::write_dates(db::Session& s, TaskNode& node, core::Date start, core::Date end) {
  // The row is written first, so if that throws the node still holds its former dates.
  model::tasks::set_dates(s, node.id, start, end);
  node.start = start;
  node.end = end;
  node.dated = true;
}

const TaskNode* TaskGraph::trigger_of(const TaskNode& node, std::vector<const TaskNode*>* preds) {
  // Predecessors are read as a set, in ascending id order; only same-scenario, dated ones count.
  std::vector<std::int64_t> ids = node.deps;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const TaskNode* trigger = nullptr;
  for (std::int64_t id : ids) {
    // find may append to nodes_ in a partial graph. A deque keeps references valid on push_back,
    // so node and the pointers collected so far still hold.
    const TaskNode* p = find(id);
    if (!p || !p->dated || p->scenario_id != node.scenario_id) continue;
    if (preds) preds->push_back(p);
    // The strict comparison lets the first of equal ends win: if tasks 4 and 9 both end last on
    // the same day, 4 is the trigger.
    if (!trigger || p->end > trigger->end) trigger = p;
  }
  return trigger;
}

std::optional<DependencyShift> TaskGraph::enforce(db::Session& s, TaskNode& node) {
  if (!node.dated || node.deps.empty()) return std::nullopt;
  std::vector<const TaskNode*> preds;
  const TaskNode* trigger = trigger_of(node, &preds);
  if (!trigger) return std::nullopt;
  core::Date earliest = ww::next_workday(trigger->end);
  // Tasks are only pushed later. One that starts on or after the earliest day stays, so a gap
  // behind its predecessor is not closed.
  if (!(node.start < earliest)) return std::nullopt;

  DependencyShift rec;
  rec.task_id = node.id;
  rec.task_name = node.name;
  rec.old_start = node.start;
  rec.old_end = node.end;
  rec.project_id = node.project_id;
  rec.epic_id = node.epic_id;
  rec.predecessor_id = trigger->id;
  rec.predecessor_name = trigger->name;
  for (const TaskNode* p : preds) {
    rec.predecessor_ids.push_back(p->id);
    rec.predecessor_names.push_back(p->name);
    rec.predecessor_end_dates.push_back(p->end);
    // Compared with the start before the move, so this has to run ahead of write_dates. For a
    // start on the 5th and predecessors that allow the 4th and the 8th, the flags are false and
    // true.
    rec.predecessor_is_blocker.push_back(ww::next_workday(p->end) > node.start);
  }
  DateRange r = shifted_range(node.start, node.end, earliest);
  write_dates(s, node, r.start, r.end);
  rec.new_start = r.start;
  rec.new_end = r.end;
  rec.message = task_shift_message(rec.task_name, rec.old_start, rec.new_start, rec.old_end, rec.new_end,
                                   fs_cascade_suffix(rec.predecessor_name));
  return rec;
}

std::vector<DependencyShift> TaskGraph::cascade(db::Session& s, std::int64_t task_id) {
  std::vector<DependencyShift> out;
  if (!find(task_id)) return out;
  if (session_) reach(task_id);
  // Depth-first preorder without recursion: successors are pushed in reverse so the first one is
  // taken next, and the visited check happens when a task is taken, as a recursive walk would.
  std::vector<char> visited(nodes_.size(), 0);
  std::vector<std::int64_t> stack{task_id};
  while (!stack.empty()) {
    std::int64_t id = stack.back();
    stack.pop_back();
    auto it = index_.find(id);
    // Successor lists of a partial graph span all scenarios; an id that was not loaded is dropped
    // here, and the walk does not continue through it.
    if (it == index_.end()) continue;
    if (it->second >= visited.size()) visited.resize(nodes_.size(), 0);
    // Each task is evaluated at most once per call, which also ends the walk on a dependency
    // cycle.
    if (visited[it->second]) continue;
    visited[it->second] = 1;
    // The starting task is checked against its own predecessors as well, so it may be the first
    // record. Successors are followed even when a task did not move.
    if (auto rec = enforce(s, nodes_[it->second])) out.push_back(std::move(*rec));
    if (const auto* succ = successors_of(id)) stack.insert(stack.end(), succ->rbegin(), succ->rend());
  }
  return out;
}

std::int64_t TaskGraph::settle_all(db::Session& s) {
  const std::size_t n = nodes_.size();
  // In-set predecessors (distinct) and the reverse edges between loaded tasks.
  std::vector<std::size_t> waiting(n, 0);
  std::vector<std::vector<std::size_t>> next(n);
  std::vector<std::size_t> scratch;
  for (std::size_t i = 0; i < n; ++i) {
    scratch.clear();
    for (std::int64_t pred : nodes_[i].deps) {
      auto it = index_.find(pred);
      if (it != index_.end()) scratch.push_back(it->second);
    }
    std::sort(scratch.begin(), scratch.end());
    scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
    // The count and the edges in next come from the same distinct list, so every counted
    // predecessor later takes off exactly one. Predecessors of other scenarios are waited for if
    // loaded, though trigger_of ignores their dates.
    waiting[i] = scratch.size();
    for (std::size_t p : scratch) next[p].push_back(i);
  }
  // A task enters the queue when its last predecessor settles; the tasks freed by one settle join
  // in row order. This is the order of a queue that rescans all tasks after every settle, whose
  // repeated entries are skipped anyway.
  std::vector<std::size_t> queue;
  queue.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (waiting[i] == 0) queue.push_back(i);
  std::vector<char> settled(n, 0);
  // The pass only counts: it moves each task in memory (later tasks read it from there) and
  // writes every moved row at the end in one statement, the order of the moves kept.
  std::vector<model::tasks::DatesUpdate> writes;
  // The queue grows while it is read, hence the index instead of an iterator. A task enters once,
  // when its count reaches zero, so writes holds it at most once and its size is the number of
  // moved tasks.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    std::size_t i = queue[head];
    TaskNode& node = nodes_[i];
    if (node.dated && !node.deps.empty())
      if (const TaskNode* trigger = trigger_of(node, nullptr)) {
        core::Date earliest = ww::next_workday(trigger->end);
        if (node.start < earliest) {
          DateRange r = shifted_range(node.start, node.end, earliest);
          node.start = r.start;
          node.end = r.end;
          writes.push_back({node.id, r.start, r.end});
        }
      }
    settled[i] = 1;
    std::size_t first_new = queue.size();
    for (std::size_t succ : next[i])
      if (--waiting[succ] == 0) queue.push_back(succ);
    std::sort(queue.begin() + static_cast<std::ptrdiff_t>(first_new), queue.end());
  }
  model::tasks::set_dates_many(s, writes);
  const auto moved = static_cast<std::int64_t>(writes.size());
  // Tasks on a cycle, and those behind one, never reach a count of zero. If 1 and 2 depend on each
  // other and 3 on 2, all three are skipped and keep their dates.
  if (queue.size() < n) {
    std::size_t skipped = n - queue.size();
    std::string list;
    std::size_t listed = 0;
    // The log names at most five: seven skipped tasks give five names and the ellipsis, while the
    // count still says seven.
    for (std::size_t i = 0; i < n && listed < 5; ++i) {
      if (settled[i]) continue;
      if (listed++) list += ", ";
      list += std::to_string(nodes_[i].id) + " ('" + nodes_[i].name + "')";
    }
    if (skipped > 5) list += " …";
    log().warning(
        "apply_for_all_tasks: {} task(s) could not be processed in topological order (possible cycle). Skipped: {}",
        skipped, list);
  }
  return moved;
}

}  // namespace scheduling::detail
