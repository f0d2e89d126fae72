/*
 * Feeds the dated tasks of a scenario to the critical path calculation and, when a project is
 * given, cuts the finished answer down to it, so slack and chains still reflect the whole
 * scenario.
 */
#include "planning/critical_path.h"

#include <algorithm>
#include <unordered_set>

#include "scheduling/task_graph.h"

namespace planning {

scheduling::CriticalPath build_critical_path(db::Session& s, std::optional<std::int64_t> scenario_id,
                                             std::optional<std::int64_t> project_id) {
  auto graph = scheduling::detail::TaskGraph::load_scenario(s, scenario_id);
  std::vector<scheduling::PathTask> tasks;
  tasks.reserve(graph.nodes().size());
  for (auto& n : graph.nodes())
    if (n.dated) tasks.push_back({n.id, n.project_id, n.start, n.end, std::move(n.deps)});
  auto all = scheduling::critical_path(tasks);
  if (!project_id) return all;

  scheduling::CriticalPath one;
  std::unordered_set<std::int64_t> keep;
  // The chain is noted before the project is moved away, because it may name tasks of other
  // projects that have to stay in the answer.
  for (auto& p : all.projects)
    if (p.project_id == *project_id) {
      keep.insert(p.chain.begin(), p.chain.end());
      one.projects.push_back(std::move(p));
    }
  for (const auto& t : all.tasks)
    if (t.project_id == *project_id || keep.count(t.task_id)) one.tasks.push_back(t);
  std::unordered_set<std::int64_t> own;
  for (const auto& t : tasks)
    if (t.project_id == *project_id) own.insert(t.id);
  for (auto id : all.cyclic)
    if (own.count(id)) one.cyclic.push_back(id);
  return one;
}

}  // namespace planning
