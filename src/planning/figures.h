#pragma once
// Shared person-day and money figures of tasks and epics that several views and dashboards read:
// a task's Plan PD, an epic's effective Plan and Actual PD, the effective daily rate.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "model/rows.h"

namespace db {
class Session;
}

namespace planning {

// A task's Plan PD: its estimate rounded to 1 decimal when set; otherwise the calendar estimate
// Σ (calendar days × 5 / 7 × allocation / 100) over its assignments' allocations, rounded to 1
// decimal (0.0 without assignees). The 5/7 factor does not follow the working-week setting.
double task_plan_pd(const model::Task& task, const std::vector<double>& allocations);

// Allocation percentages of the assignments of the given tasks (task id → in assignment id order).
std::map<std::int64_t, std::vector<double>> assignment_allocations(db::Session& s,
                                                                   const std::vector<std::int64_t>& task_ids);

struct EpicPd {
  double plan = 0.0;            // Σ Plan PD of the non-milestone tasks, 1 decimal
  std::optional<double> actual;  // the stored spent PD, else Σ Plan PD × progress / 100, else none
};

// effective_epic_pd for every given epic, with one read of their tasks and one of the assignments.
std::map<std::int64_t, EpicPd> effective_epic_pd(db::Session& s, const std::vector<model::Epic>& epics);

// The setting price_per_pd as a number: 1000.0 when missing, empty or not a number; negatives count as 0.
double price_per_pd(db::Session& s);
// The employee's own daily rate when above 0, else the price per person-day.
double effective_daily_rate(std::optional<double> own_rate, double price_per_pd);

}  // namespace planning
