#pragma once
// The settle step over already loaded task graphs, shared by the epic cascade and the container
// moves so one top-level call loads each scenario once.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "scheduling/envelopes.h"
#include "scheduling/task_graph.h"

namespace scheduling::detail {

// Partial task graphs by scenario, made on first use.
class GraphSet {
 public:
  explicit GraphSet(db::Session& s) : s_(s) {}
  TaskGraph& scenario(std::optional<std::int64_t> scenario_id);
  // The node of a task in any graph loaded so far, loading the task's scenario when needed.
  TaskNode* task(std::int64_t task_id);

 private:
  db::Session& s_;
  std::map<std::optional<std::int64_t>, TaskGraph> graphs_;
};

std::vector<DependencyShift> settle(db::Session& s, GraphSet& graphs, const std::vector<std::int64_t>& moved,
                                    std::set<std::int64_t> epics, std::set<std::int64_t> projects,
                                    std::vector<PlanPinCleared>* cleared);

// "... (epic FS cascade)" task records and the null-date warning of the moves.
inline constexpr const char* kEpicCascadeSuffix = " (epic FS cascade)";
void warn_undated(const TaskNode& node);

}  // namespace scheduling::detail
