#pragma once
// The large plan several benchmarks read: 10 000 tasks (or as many as asked) in 50 projects (a
// 400-task project first), 300 people, written by plain SQL and given its derived Plan lane by the
// product's own code.
#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "calendar/workweek.h"
#include "core/date.h"
#include "db/session.h"
#include "scheduling/effort.h"

namespace bench {

constexpr int kProjects = 50;
constexpr int kTasks = 10000;
constexpr int kBigProject = 400;  // project 1; the others share the rest
constexpr int kEmployees = 300;

// Tasks of 3 to 60 workdays starting anywhere in 24 months; 1 to 5 distinct assignees each.
inline void generate_large_plan(db::Session& s, int tasks = kTasks) {
  db::UntrackedScope quiet(s);
  s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Bench')");
  std::mt19937 rng(11);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int e = 1; e <= kEmployees; ++e)
    s.exec("INSERT INTO employees (id, name, email, role, capacity, daily_rate, scenario_id) VALUES (?, ?, ?, ?, ?, ?, 1)",
           e, "Employee " + std::to_string(e), "e" + std::to_string(e) + "@example.org", "Engineer",
           e % 5 == 0 ? 80.0 : 100.0, 400.0 + (e % 7) * 50.0);
  for (int p = 1; p <= kProjects; ++p)
    s.exec("INSERT INTO projects (id, name, scenario_id, start_date, end_date, budget) VALUES (?, ?, 1, '2026-01-01', "
           "'2027-12-31', ?)",
           p, "Project " + std::to_string(p), 100000.0 * p);
  auto task = s.prepare(
      "INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd, progress) VALUES (?, ?, ?, ?, ?, ?, "
      "?)");
  auto assign = s.prepare("INSERT INTO assignments (task_id, employee_id, allocation) VALUES (?, ?, ?)");
  const core::Date base = *core::Date::parse("2026-01-05");
  const int per_project = (tasks - kBigProject + kProjects - 2) / (kProjects - 1);
  for (std::int64_t id = 1; id <= tasks; ++id) {
    const int project = id <= kBigProject ? 1 : 2 + static_cast<int>((id - kBigProject - 1) / per_project);
    core::Date start = calendar::workweek::roll_to_workday(base + uniform(0, 24 * 30 - 45));
    core::Date end = calendar::workweek::advance_workdays(start, uniform(2, 59));
    task.reset();
    task.bind(1, id).bind(2, project).bind(3, "Task " + std::to_string(id)).bind(4, start.iso()).bind(5, end.iso());
    task.bind(6, static_cast<double>(uniform(2, 40))).bind(7, static_cast<double>(uniform(0, 10) * 10));
    task.run();
    std::set<int> chosen;
    const int n = uniform(1, 5);
    while (static_cast<int>(chosen.size()) < n) chosen.insert(uniform(1, kEmployees));
    for (int e : chosen) {
      assign.reset();
      assign.bind(1, id).bind(2, e).bind(3, uniform(0, 3) == 0 ? 50.0 : 100.0);
      assign.run();
    }
  }
  // The derived Plan lane, by the product's own code, as every edit keeps it.
  for (std::int64_t p = 1; p <= kProjects; ++p) scheduling::effort::recompute_project_assignment_pd(s, p);
  s.commit();
}

}  // namespace bench
