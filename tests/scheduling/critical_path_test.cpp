/*
 * Feeds small hand-worked task graphs to scheduling::critical_path and checks slack per task, the
 * chain of each project, the tasks left without figures because of a cycle, and the chain into the
 * scenario's last end. A static table holds input and expected results side by side; a single test
 * walks it. The weekend mode is set outside the call, so the test sets it before each calculation
 * and puts it back to false at the end.
 */
#include "scheduling/critical_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "calendar/workweek.h"

namespace {

namespace ww = calendar::workweek;
using scheduling::PathTask;

// The parse result is dereferenced unchecked, so the literal has to be a valid ISO date.
core::Date d(const char* iso) { return *core::Date::parse(iso); }

PathTask task(std::int64_t id, std::int64_t project, const char* start, const char* end,
              std::vector<std::int64_t> deps = {}) {
  return {id, project, d(start), d(end), std::move(deps)};
}

struct Slack {
  long long free_slack;
  long long total_slack;
  // Needed so that whole maps of Slack can be compared in one EXPECT_EQ, which also catches
  // missing or extra tasks.
  bool operator==(const Slack&) const = default;
};

struct Case {
  std::string name;
  bool weekends;
  std::vector<PathTask> tasks;
  // Tasks in or behind a cycle are left out here, so the test fails if they are given figures.
  std::map<std::int64_t, Slack> slack;                            // task id → free, total
  std::map<std::int64_t, std::vector<std::int64_t>> chains;       // project id → chain
  std::vector<std::int64_t> cyclic;
  std::vector<std::int64_t> scenario_chain;                       // into the scenario's last end
};

// 2027-01-04 is a Monday.
const std::vector<Case>& cases() {
  // Slack counts the days strictly between an end and the next start. In the first case task 3
  // ends on Wednesday the 6th and task 4 starts on Monday the 11th, which leaves the 7th and 8th:
  // 2. In the gap case task 1 has the 5th and 6th free before task 2, and task 2 has the 8th and
  // 11th before the project ends, so task 1 has 2 free and 4 in total.
  static const std::vector<Case> c = {
      {"parallel branches: the short branch has slack up to the join",
       false,
       {task(1, 1, "2027-01-04", "2027-01-05"), task(2, 1, "2027-01-06", "2027-01-08", {1}),
        task(3, 1, "2027-01-06", "2027-01-06", {1}), task(4, 1, "2027-01-11", "2027-01-11", {2, 3})},
       {{1, {0, 0}}, {2, {0, 0}}, {3, {2, 2}}, {4, {0, 0}}},
       {{1, {1, 2, 4}}},
       {},
       {1, 2, 4}},
      {"a weekend between two tasks is no slack; a loose task's slack skips the weekend",
       false,
       {task(1, 1, "2027-01-07", "2027-01-08"), task(2, 1, "2027-01-11", "2027-01-12", {1}),
        task(3, 1, "2027-01-04", "2027-01-04")},
       {{1, {0, 0}}, {2, {0, 0}}, {3, {6, 6}}},
       {{1, {1, 2}}},
       {},
       {1, 2}},
      {"with weekends as workdays the same weekend is two days of slack",
       true,
       {task(1, 1, "2027-01-07", "2027-01-08"), task(2, 1, "2027-01-11", "2027-01-11", {1})},
       {{1, {2, 2}}, {2, {0, 0}}},
       {{1, {2}}},
       {},
       {2}},
      {"a milestone ending the project is critical with the chain into it",
       false,
       {task(1, 1, "2027-01-04", "2027-01-06"), task(2, 1, "2027-01-07", "2027-01-07", {1}),
        task(3, 1, "2027-01-04", "2027-01-05")},
       {{1, {0, 0}}, {2, {0, 0}}, {3, {2, 2}}},
       {{1, {1, 2}}},
       {},
       {1, 2}},
      {"a predecessor in another project is critical for the project it feeds",
       false,
       {task(1, 1, "2027-01-04", "2027-01-05"), task(2, 1, "2027-01-04", "2027-01-08"),
        task(3, 2, "2027-01-06", "2027-01-08", {1}), task(4, 2, "2027-01-04", "2027-01-04")},
       {{1, {0, 0}}, {2, {0, 0}}, {3, {0, 0}}, {4, {4, 4}}},
       {{1, {2}}, {2, {1, 3}}},
       {},
       {1, 2, 3}},
      {"a gap before a successor is free slack; the successor's own slack adds to the total",
       false,
       {task(1, 1, "2027-01-04", "2027-01-04"), task(2, 1, "2027-01-07", "2027-01-07", {1}),
        task(3, 1, "2027-01-04", "2027-01-11")},
       {{1, {2, 4}}, {2, {2, 2}}, {3, {0, 0}}},
       {{1, {3}}},
       {},
       {3}},
      {"a cycle and what hangs behind it get no figures; unknown and self dependencies are ignored",
       false,
       {task(1, 1, "2027-01-04", "2027-01-04", {2}), task(2, 1, "2027-01-05", "2027-01-05", {1}),
        task(3, 1, "2027-01-06", "2027-01-06", {2}), task(4, 1, "2027-01-04", "2027-01-08", {4, 99})},
       {{4, {0, 0}}},
       {{1, {4}}},
       {1, 2, 3},
       {4}},
      {"a project ending before the scenario's end keeps its own chain, off the scenario's",
       false,
       {task(1, 1, "2027-01-04", "2027-01-05"), task(2, 2, "2027-01-04", "2027-01-08")},
       {{1, {0, 0}}, {2, {0, 0}}},
       {{1, {1}}, {2, {2}}},
       {},
       {2}},
  };
  return c;
}

TEST(CriticalPath, HandCheckedGraphs) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    ww::set_include_weekends(c.weekends);
    auto r = scheduling::critical_path(c.tasks);
    std::map<std::int64_t, Slack> got;
    for (const auto& t : r.tasks) {
      got[t.task_id] = {t.free_slack, t.total_slack};
      // Critical must mean exactly zero total slack; a task with no free slack but some total
      // slack is not critical.
      EXPECT_EQ(t.critical, t.total_slack == 0) << t.task_id;
    }
    EXPECT_EQ(got, c.slack);
    std::map<std::int64_t, std::vector<std::int64_t>> chains;
    for (const auto& p : r.projects) chains[p.project_id] = p.chain;
    EXPECT_EQ(chains, c.chains);
    EXPECT_EQ(r.cyclic, c.cyclic);
    EXPECT_EQ(r.scenario_chain, c.scenario_chain);
    // The expected scenario end is worked out from the input: the latest end among tasks outside
    // the cyclic list. The first such task seeds the maximum through value_or.
    std::optional<core::Date> end;
    for (const auto& t : c.tasks)
      if (std::find(c.cyclic.begin(), c.cyclic.end(), t.id) == c.cyclic.end()) end = std::max(end.value_or(t.end), t.end);
    EXPECT_EQ(r.scenario_end, end);
  }
  ww::set_include_weekends(false);
}

}  // namespace
