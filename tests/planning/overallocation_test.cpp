// Fixing an over-allocated month, checked against brute force: Ann is over in June 2025 with
// Big (15 PD) and Side (10 PD) against 21 workdays; Bob shares her label and is away two days,
// Cid works half time, Dee is booked full in June; Ann has 12 PD of 23 in July.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/error.h"
#include "core/number.h"
#include "planning/overallocation.h"
#include "scheduling/effort.h"
#include "scheduling/scheduling_fixture.h"

namespace {

using namespace planning;
using qvtest::D;

class Overallocation : public qvtest::SchedulingTest {
 protected:
  void SetUp() override {
    SchedulingTest::SetUp();
    ann = add_person("Ann", 100);
    bob = add_person("Bob", 100);
    cid = add_person("Cid", 50);
    dee = add_person("Dee", 100);
    s.exec("INSERT INTO labels (name, scenario_id) VALUES ('Backend', ?)", scenario);
    const auto backend = s.last_insert_id();
    s.exec("INSERT INTO labels (name, scenario_id) VALUES ('Design', ?)", scenario);
    const auto design = s.last_insert_id();
    s.exec("INSERT INTO employee_labels (employee_id, label_id) VALUES (?, ?), (?, ?), (?, ?)", ann, backend, bob,
           backend, cid, design);
    s.exec("INSERT INTO employee_absences (employee_id, start_date, end_date) VALUES (?, '2025-06-16', '2025-06-17')",
           bob);
    big = add_estimated("Big", "2025-06-02", "2025-06-27", 15, {ann});
    side = add_estimated("Side", "2025-06-09", "2025-06-20", 10, {ann});
    add_estimated("Full", "2025-06-01", "2025-06-30", 21, {dee});
    add_estimated("July", "2025-07-01", "2025-07-31", 12, {ann});
    add_estimated("Bob's July", "2025-07-01", "2025-07-31", 20, {bob});
    scheduling::effort::recompute_project_assignment_pd(s, project);
  }
  std::int64_t add_person(const char* name, double capacity) {
    s.exec("INSERT INTO employees (name, email, scenario_id, capacity) VALUES (?, ?, ?, ?)", name,
           std::string(name) + "@x.invalid", scenario, capacity);
    capacities[s.last_insert_id()] = capacity;
    return s.last_insert_id();
  }
  std::int64_t add_estimated(const char* name, const char* start, const char* end, double pd,
                             const std::vector<std::int64_t>& people) {
    const auto id = add_task(name, start, end);
    s.exec("UPDATE tasks SET estimated_pd = ? WHERE id = ?", pd, id);
    for (auto p : people) s.exec("INSERT INTO assignments (task_id, employee_id) VALUES (?, ?)", id, p);
    return id;
  }

  // Capacity by walking the days: Monday to Friday, absences left out, at the person's capacity.
  double brute_capacity(std::int64_t id, int y, unsigned m) {
    const core::Month month{y, m};
    int days = 0;
    for (auto d = month.first_day(); d <= month.last_day(); d = d + 1) {
      const bool away = s.query_one("SELECT COUNT(*) FROM employee_absences WHERE employee_id = ? AND start_date <= ? "
                                    "AND end_date >= ?",
                                    id, d.iso(), d.iso())
                            ->get<std::int64_t>(0) > 0;
      if (d.weekday() < 5 && !away) ++days;
    }
    return days * capacities[id] / 100.0;
  }
  // Plan as stored, summed over the rows.
  double stored_plan(std::int64_t id, int y, unsigned m) {
    return s.query_one("SELECT COALESCE(SUM(assignment_pd), 0) FROM project_allocations WHERE employee_id = ? AND "
                       "year = ? AND month = ?",
                       id, y, static_cast<int>(m))
        ->get<double>(0);
  }
  double brute_free(std::int64_t id, core::Date start, core::Date end) {
    double free = 0.0;
    for (auto m = start.month_of(); m <= end.month_of(); m = m.next())
      free += std::max(0.0, brute_capacity(id, m.year, m.month) - stored_plan(id, m.year, m.month));
    return core::round_half_even(free, 1);
  }
  // The first workday start, from the current one on, at which the task moved there (the stored
  // Plan recomputed) leaves none of its assignees over in a month it covers.
  core::Date brute_earliest(std::int64_t task, core::Date start, core::Date end, const std::vector<std::int64_t>& on) {
    for (long long d = 0;; ++d) {
      const auto ns = start + d, ne = end + d;
      if (ns.weekday() >= 5) continue;
      set_task(task, ns.iso(), ne.iso());
      scheduling::effort::recompute_project_assignment_pd(s, project);
      bool fits = true;
      for (auto id : on)
        for (auto m = ns.month_of(); m <= ne.month_of(); m = m.next())
          if (stored_plan(id, m.year, m.month) > brute_capacity(id, m.year, m.month) + 0.005) fits = false;
      set_task(task, start.iso(), end.iso());
      scheduling::effort::recompute_project_assignment_pd(s, project);
      if (fits) return ns;
    }
  }

  std::map<std::int64_t, double> capacities;
  std::int64_t ann = 0, bob = 0, cid = 0, dee = 0, big = 0, side = 0;
};

TEST_F(Overallocation, TasksCandidatesAndEarliestStartAgreeWithBruteForce) {
  const auto fix = overallocation_fix(s, ann, 2025, 6);
  EXPECT_DOUBLE_EQ(fix.capacity_pd, 21.0);
  EXPECT_NEAR(fix.plan_pd, 25.0, 1e-9);
  ASSERT_EQ(fix.tasks.size(), 2u);  // July's task has no Plan in June
  EXPECT_EQ(fix.tasks[0].task_id, big);
  EXPECT_EQ(fix.tasks[1].task_id, side);

  for (const auto& t : fix.tasks) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.assignee_ids, std::vector<std::int64_t>{ann});
    // Everyone not on the task with free days over its months, Bob (same label) first.
    std::vector<std::pair<std::int64_t, double>> expected;
    for (auto id : {bob, cid, dee}) {
      const double free = brute_free(id, t.start, t.end);
      if (free > 0) expected.emplace_back(id, free);
    }
    std::vector<std::pair<std::int64_t, double>> got;
    for (const auto& c : t.candidates) got.emplace_back(c.employee_id, c.free_pd);
    EXPECT_EQ(got, expected);
    ASSERT_FALSE(t.candidates.empty());
    EXPECT_EQ(t.candidates[0].employee_id, bob);
    EXPECT_EQ(t.candidates[0].shared_labels, 1);

    ASSERT_TRUE(t.earliest_start);
    EXPECT_EQ(t.earliest_start->iso(), brute_earliest(t.task_id, t.start, t.end, t.assignee_ids).iso());
  }
  // Side fits from 23 June: six of its ten days in June (15 + 6 = 21), four in July (12 + 4 ≤ 23).
  EXPECT_EQ(fix.tasks[1].earliest_start->iso(), "2025-06-23");
}

TEST_F(Overallocation, MonthWithinCapacityAndUnknownPerson) {
  const auto july = overallocation_fix(s, ann, 2025, 7);
  ASSERT_EQ(july.tasks.size(), 1u);
  // Nothing to move: the task already fits where it is.
  EXPECT_EQ(july.tasks[0].earliest_start->iso(), "2025-07-01");
  EXPECT_TRUE(overallocation_fix(s, ann, 2026, 1).tasks.empty());
  EXPECT_THROW(overallocation_fix(s, 999999, 2025, 6), core::Error);
}

}  // namespace
