#pragma once
// What makes one person's month over-allocated and how to fix it: the tasks with Plan in the
// month and, for each, who else has free capacity over its months (people sharing the person's
// labels first) and the earliest start at which its current assignees take it without going
// over capacity. Built on the utilisation figures (monthly_free_capacity) and the effort
// derivation (task_contribution); nothing here writes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"

namespace db {
class Session;
}

namespace planning {

struct FixCandidate {
  std::int64_t employee_id = 0;
  std::string name;
  int shared_labels = 0;  // labels in common with the over-allocated person
  double free_pd = 0.0;   // Σ over the task's months of max(0, capacity − Plan), 1 decimal
};

struct FixTask {
  std::int64_t task_id = 0;
  std::string name;
  std::int64_t project_id = 0;
  core::Date start;
  core::Date end;
  double month_pd = 0.0;  // the task's Plan for the person in the month
  std::int64_t assignment_id = 0;  // the person's assignment on the task
  std::vector<std::int64_t> assignee_ids;
  std::vector<FixCandidate> candidates;  // same labels first, then most free; at most 8
  // The first start (the same length kept) from the current one on, within two years, at which
  // no assignee goes over capacity in a month the task covers; none when there is no such start.
  std::optional<core::Date> earliest_start;
};

struct OverallocationFix {
  std::int64_t employee_id = 0;
  int year = 0;
  unsigned month = 0;
  double capacity_pd = 0.0;
  double plan_pd = 0.0;
  std::vector<FixTask> tasks;  // by Plan in the month, largest first
};

// The days searched for an earliest start.
inline constexpr int kFixSearchDays = 730;

// NotFound for an unknown employee.
OverallocationFix overallocation_fix(db::Session& s, std::int64_t employee_id, int year, unsigned month);

}  // namespace planning
