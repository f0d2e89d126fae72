/*
 * Turns task dates into workday positions, links tasks finish to start and works out how far they
 * can slip. One topological order feeds two backward passes: the first bounds a task by its own
 * project's end and its successors, the second by the scenario's last end and its successors.
 * Slack from the first pass marks the critical tasks and steers the walk back through each
 * project's chain; the second pass picks the scenario chain. Inside, tasks are indexes into the
 * input, and ids return when the result is filled.
 */
#include "scheduling/critical_path.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "calendar/workweek.h"

namespace scheduling {

namespace ww = calendar::workweek;

CriticalPath critical_path(const std::vector<PathTask>& input) {
  CriticalPath out;
  const std::size_t n = input.size();
  if (n == 0) return out;

  // Dates become workday positions: a task occupies the workdays [first, last]; an end on a
  // non-workday counts as the workday before it, a start on one as the workday after.
  core::Date epoch = input.front().start;
  // Starting a week before the earliest date keeps the counted ranges, even the one ending the day
  // before a start, from running backwards.
  for (const auto& t : input) epoch = std::min({epoch, t.start, t.end});
  epoch = epoch.add_days(-7);
  std::vector<long long> first(n), last(n);
  for (std::size_t i = 0; i < n; ++i) {
    // With weekends off, a task from Saturday to the following Tuesday gets the positions of
    // Monday and Tuesday. A task lying wholly on a weekend gets last = first - 1, a length of zero
    // workdays.
    first[i] = ww::workday_count(epoch, input[i].start.add_days(-1)) + 1;
    last[i] = ww::workday_count(epoch, input[i].end);
  }

  std::unordered_map<std::int64_t, std::size_t> index;
  index.reserve(n);
  for (std::size_t i = 0; i < n; ++i) index.emplace(input[i].id, i);

  // Edges pred → succ, once per distinct pair, self-references dropped.
  std::vector<std::vector<std::size_t>> preds(n), succs(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::int64_t d : input[i].deps) {
      auto it = index.find(d);
      if (it == index.end() || it->second == i) continue;
      preds[i].push_back(it->second);
    }
    std::sort(preds[i].begin(), preds[i].end());
    preds[i].erase(std::unique(preds[i].begin(), preds[i].end()), preds[i].end());
    for (std::size_t p : preds[i]) succs[p].push_back(i);
  }

  // Project ends.
  std::unordered_map<std::int64_t, long long> project_last;
  std::unordered_map<std::int64_t, core::Date> project_end;
  for (std::size_t i = 0; i < n; ++i) {
    // Tasks in a cycle count toward their project's end too, though they get no slack figures.
    auto [it, fresh] = project_last.emplace(input[i].project_id, last[i]);
    if (!fresh) it->second = std::max(it->second, last[i]);
    auto [dt, dfresh] = project_end.emplace(input[i].project_id, input[i].end);
    if (!dfresh) dt->second = std::max(dt->second, input[i].end);
  }

  // Topological order (Kahn); what is left over sits in or behind a cycle.
  std::vector<std::size_t> indeg(n), order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i) indeg[i] = preds[i].size();
  for (std::size_t i = 0; i < n; ++i)
    if (indeg[i] == 0) order.push_back(i);
  // The order grows while it is walked, so the loop goes by index; push_back may move the storage.
  for (std::size_t k = 0; k < order.size(); ++k)
    for (std::size_t s : succs[order[k]])
      if (--indeg[s] == 0) order.push_back(s);
  std::vector<bool> ordered(n, false);
  for (std::size_t i : order) ordered[i] = true;

  // Backward pass in reverse topological order. A successor left out (in a cycle) bounds nothing.
  std::vector<long long> latest_last(n), free_slack(n);
  // In reverse order, latest_last of an ordered successor is known by the time its predecessor is
  // reached.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::size_t i = *it;
    long long bound = project_last[input[i].project_id];
    long long fr = bound - last[i];
    bool has_succ = false;
    for (std::size_t s : succs[i]) {
      if (!ordered[s]) continue;
      // A successor at positions 8 to 10 that may end at 12 may start at 10, so this task must end
      // by 9.
      long long succ_latest_first = latest_last[s] - (last[s] - first[s]);
      bound = std::min(bound, succ_latest_first - 1);
      long long gap = first[s] - last[i] - 1;
      fr = has_succ ? std::min(fr, gap) : gap;
      has_succ = true;
    }
    latest_last[i] = bound;
    // Stored dates may overlap a successor, which makes the gap negative; that counts as no slack.
    free_slack[i] = std::max(0LL, fr);
  }

  // The same pass against the scenario's last end only.
  long long scenario_last = std::numeric_limits<long long>::min();
  for (std::size_t i : order) scenario_last = std::max(scenario_last, last[i]);
  std::vector<long long> scenario_latest(n);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::size_t i = *it;
    long long bound = scenario_last;
    for (std::size_t s : succs[i])
      if (ordered[s]) bound = std::min(bound, scenario_latest[s] - (last[s] - first[s]) - 1);
    scenario_latest[i] = bound;
  }

  std::vector<long long> total(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!ordered[i]) {
      out.cyclic.push_back(input[i].id);
      continue;
    }
    total[i] = std::max(0LL, latest_last[i] - last[i]);
  }
  std::vector<std::size_t> by_id;
  by_id.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (ordered[i]) by_id.push_back(i);
  std::sort(by_id.begin(), by_id.end(), [&](std::size_t a, std::size_t b) { return input[a].id < input[b].id; });
  out.tasks.reserve(by_id.size());
  // The gap to a successor can exceed total slack. A task that ends on its own project's last day
  // has none, even if its successor in another project starts days later, so free slack is capped
  // at total slack.
  for (std::size_t i : by_id)
    out.tasks.push_back({input[i].id, input[i].project_id, std::min(free_slack[i], total[i]), total[i], total[i] == 0});
  std::sort(out.cyclic.begin(), out.cyclic.end());

  auto by_start = [&](std::size_t a, std::size_t b) {
    return input[a].start != input[b].start ? input[a].start < input[b].start : input[a].id < input[b].id;
  };
  if (!order.empty()) {
    std::vector<std::size_t> members;
    for (std::size_t i : order) {
      if (scenario_latest[i] > last[i]) continue;
      members.push_back(i);
      // With weekends off, a Friday end and the Sunday end after it share one position; the later
      // calendar date is reported.
      if (last[i] == scenario_last && (!out.scenario_end || input[i].end > *out.scenario_end)) out.scenario_end = input[i].end;
    }
    std::sort(members.begin(), members.end(), by_start);
    for (std::size_t i : members) out.scenario_chain.push_back(input[i].id);
  }

  // Each project's chain: from its critical tasks at the project's last workday, back through
  // critical predecessors with no gap.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> ends_of;
  for (std::size_t i : by_id)
    if (total[i] == 0 && last[i] == project_last[input[i].project_id]) ends_of[input[i].project_id].push_back(i);
  std::vector<std::int64_t> project_ids;
  for (const auto& [pid, _] : project_last) project_ids.push_back(pid);
  std::sort(project_ids.begin(), project_ids.end());
  // Holds the last project whose walk reached the task, so a task can join several chains without
  // a reset between projects.
  std::vector<std::int64_t> seen(n, std::numeric_limits<std::int64_t>::min());
  for (std::int64_t pid : project_ids) {
    ProjectPath path{pid, project_end[pid], {}};
    std::vector<std::size_t> stack = ends_of[pid];
    std::vector<std::size_t> members;
    for (std::size_t i : stack) seen[i] = pid;
    while (!stack.empty()) {
      std::size_t i = stack.back();
      stack.pop_back();
      members.push_back(i);
      // The walk follows a predecessor from any project if it is critical and ends on the workday
      // right before this task's first.
      for (std::size_t p : preds[i])
        if (ordered[p] && total[p] == 0 && seen[p] != pid && first[i] == last[p] + 1) {
          seen[p] = pid;
          stack.push_back(p);
        }
    }
    std::sort(members.begin(), members.end(), by_start);
    for (std::size_t i : members) path.chain.push_back(input[i].id);
    out.projects.push_back(std::move(path));
  }
  return out;
}

}  // namespace scheduling
