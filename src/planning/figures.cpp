/*
 * Computes person-day and price figures from task, epic and settings rows. effective_epic_pd()
 * reads the tasks of all given epics, then their allocations, and sums task_plan_pd() per epic in
 * memory, so the number of reads does not grow with the epics. The sums add task values already
 * rounded to one decimal.
 */
#include "planning/figures.h"

#include "core/number.h"
#include "core/text.h"

#include <charconv>
#include <cmath>
#include <string>

#include "db/session.h"
#include "model/assignments.h"
#include "model/tasks.h"
#include "model/vocab.h"
#include "settings/store.h"

namespace planning {

double task_plan_pd(const model::Task& task, const std::vector<double>& allocations) {
  if (task.estimated_pd) return core::round_half_even(*task.estimated_pd, 1);
  // Both end days count. Monday to Sunday is 7 days, so one assignment at 50 percent gives 7 × 5 /
  // 7 × 0.5 = 2.5.
  const double days = static_cast<double>(task.end_date - task.start_date + 1);
  double sum = 0.0;
  for (double a : allocations) sum += days * 5.0 / 7.0 * a / 100.0;
  return core::round_half_even(sum, 1);
}

std::map<std::int64_t, std::vector<double>> assignment_allocations(db::Session& s,
                                                                   const std::vector<std::int64_t>& task_ids) {
  std::map<std::int64_t, std::vector<double>> out;
  for (const auto& [task_id, allocation] : model::assignments::allocations_of_tasks(s, task_ids))
    out[task_id].push_back(allocation.value_or(100.0));
  return out;
}

std::map<std::int64_t, EpicPd> effective_epic_pd(db::Session& s, const std::vector<model::Epic>& epics) {
  std::map<std::int64_t, EpicPd> out;
  if (epics.empty()) return out;
  std::vector<std::int64_t> epic_ids;
  for (const auto& e : epics) epic_ids.push_back(e.id);
  auto tasks = model::tasks::of_epics(s, epic_ids);
  std::vector<std::int64_t> ids;
  for (const auto& t : tasks) ids.push_back(t.id);
  auto allocations = assignment_allocations(s, ids);

  struct Sum {
    double plan = 0.0;
    double earned = 0.0;
    bool any = false;
  };
  std::map<std::int64_t, Sum> sums;
  static const std::vector<double> kNone;
  for (const auto& t : tasks) {
    // Skipped before sums is touched, so an epic with only milestones has no entry: its plan stays
    // 0.0 and, without spent PD, its actual stays unset.
    if (t.task_type && *t.task_type == model::vocab::kMilestone) continue;
    auto it = allocations.find(t.id);
    double pd = task_plan_pd(t, it == allocations.end() ? kNone : it->second);
    auto& sum = sums[*t.epic_id];
    sum.plan += pd;
    sum.earned += pd * t.progress.value_or(0.0) / 100.0;
    sum.any = true;
  }
  for (const auto& e : epics) {
    EpicPd pd;
    const auto it = sums.find(e.id);
    if (it != sums.end()) pd.plan = core::round_half_even(it->second.plan, 1);
    // Tests for presence, not size: a stored 0 wins over the value earned through progress.
    if (e.spent_pd)
      pd.actual = core::round_half_even(*e.spent_pd, 1);
    else if (it != sums.end() && it->second.any)
      pd.actual = core::round_half_even(it->second.earned, 1);
    out[e.id] = pd;
  }
  return out;
}

double price_per_pd(db::Session& s) {
  auto raw = settings::get_raw(s, "price_per_pd");
  if (!raw) return 1000.0;
  const std::string_view t = core::trim(*raw);
  if (t.empty()) return 1000.0;
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be a number, so "1200 EUR" falls back to 1000.0. from_chars also accepts
  // "inf" and "nan", which the isfinite() test turns away.
  if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v)) return 1000.0;
  return v < 0 ? 0.0 : v;
}

double effective_daily_rate(std::optional<double> own_rate, double price) {
  return own_rate && *own_rate > 0 ? *own_rate : price;
}

}  // namespace planning
