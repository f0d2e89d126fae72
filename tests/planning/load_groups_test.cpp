// Load by group and by week over November and December 2026. Week 49 (30 Nov – 6 Dec) crosses
// the month boundary. Ann (Backend and Design) has Cross, 15 PD over 23 Nov – 11 Dec, alone, and
// is away 2–3 Dec; Bob (Backend, half time) and Cid (no label) share Pair, 20 PD over 16 Nov –
// 18 Dec; Cid also has 6 PD typed into December on a project without tasks. Ann's task on an
// ignored project counts nowhere.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "planning/load_groups.h"
#include "scheduling/effort.h"
#include "scheduling/scheduling_fixture.h"

namespace {

using namespace planning;
using qvtest::D;

class LoadGroups : public qvtest::SchedulingTest {
 protected:
  void SetUp() override {
    SchedulingTest::SetUp();
    ann = add_person("Ann", 100, "Developer");
    bob = add_person("Bob", 50, "developer");
    cid = add_person("Cid", 100, "Designer");
    s.exec("UPDATE employees SET resource_manager_id = ? WHERE id IN (?, ?)", ann, bob, cid);
    backend = add_label("Backend");
    design = add_label("Design");
    s.exec("INSERT INTO employee_labels (employee_id, label_id) VALUES (?, ?), (?, ?), (?, ?)", ann, backend, ann,
           design, bob, backend);
    s.exec("INSERT INTO employee_absences (employee_id, start_date, end_date) VALUES (?, '2026-12-02', '2026-12-03')",
           ann);
    add_estimated("Cross", "2026-11-23", "2026-12-11", 15, {ann});
    add_estimated("Pair", "2026-11-16", "2026-12-18", 20, {bob, cid});
    scheduling::effort::recompute_project_assignment_pd(s, project);
    // A shelved project counts nowhere, neither in the months nor in how weeks share them.
    const auto shelved = add_project("Shelved");
    s.exec("UPDATE projects SET ignored = 1 WHERE id = ?", shelved);
    const auto parked = add_task("Parked", "2026-12-14", "2026-12-18", "", std::nullopt, shelved);
    s.exec("UPDATE tasks SET estimated_pd = 5 WHERE id = ?", parked);
    s.exec("INSERT INTO assignments (task_id, employee_id) VALUES (?, ?)", parked, ann);
    scheduling::effort::recompute_project_assignment_pd(s, shelved);
    const auto side = add_project("Side");
    s.exec("INSERT INTO project_allocations (project_id, employee_id, year, month, week, assignment_pd) "
           "VALUES (?, ?, 2026, 12, 0, 6)",
           side, cid);
  }
  std::int64_t add_person(const char* name, double capacity, const char* role) {
    s.exec("INSERT INTO employees (name, email, scenario_id, capacity, role) VALUES (?, ?, ?, ?, ?)", name,
           std::string(name) + "@x.invalid", scenario, capacity, role);
    return s.last_insert_id();
  }
  std::int64_t add_label(const char* name) {
    s.exec("INSERT INTO labels (name, scenario_id) VALUES (?, ?)", name, scenario);
    return s.last_insert_id();
  }
  void add_estimated(const char* name, const char* start, const char* end, double pd,
                     const std::vector<std::int64_t>& people) {
    const auto id = add_task(name, start, end);
    s.exec("UPDATE tasks SET estimated_pd = ? WHERE id = ?", pd, id);
    for (auto p : people) s.exec("INSERT INTO assignments (task_id, employee_id) VALUES (?, ?)", id, p);
  }
  LoadAnswer load(const char* start, const char* end, LoadZoom zoom, LoadGrouping by = LoadGrouping::None,
                  std::vector<std::int64_t> labels = {}) {
    return load_by_group(s, {scenario, D(start), D(end), zoom, by, std::move(labels)});
  }
  static const LoadPerson& person(const LoadAnswer& a, std::int64_t id) {
    for (const auto& p : a.people)
      if (p.id == id) return p;
    throw std::runtime_error("no such person");
  }
  static std::size_t period(const LoadAnswer& a, const std::string& key) {
    for (std::size_t i = 0; i < a.periods.size(); ++i)
      if (a.periods[i].key == key) return i;
    throw std::runtime_error("no such period " + key);
  }

  std::int64_t ann = 0, bob = 0, cid = 0, backend = 0, design = 0;
};

// The weeks of each month, and of both, add up to the monthly figures of every person and of
// the whole; the boundary week's halves go to their months.
TEST_F(LoadGroups, WeeksAddUpToMonths) {
  const auto months = load("2026-11-01", "2026-12-31", LoadZoom::Month);
  ASSERT_EQ(months.periods.size(), 2u);
  struct Range {
    const char* start;
    const char* end;
    std::vector<std::size_t> months;  // the monthly periods it covers
  };
  for (const auto& r : std::vector<Range>{{"2026-11-01", "2026-11-30", {0}},
                                          {"2026-12-01", "2026-12-31", {1}},
                                          {"2026-11-01", "2026-12-31", {0, 1}}}) {
    SCOPED_TRACE(std::string(r.start) + " – " + r.end);
    const auto weeks = load(r.start, r.end, LoadZoom::Week);
    for (const auto& p : months.people) {
      SCOPED_TRACE(p.name);
      LoadCell want, got;
      for (auto i : r.months) {
        want.capacity_pd += p.cells[i].capacity_pd;
        want.plan_pd += p.cells[i].plan_pd;
        want.absent_days += p.cells[i].absent_days;
      }
      for (const auto& c : person(weeks, p.id).cells) {
        got.capacity_pd += c.capacity_pd;
        got.plan_pd += c.plan_pd;
        got.absent_days += c.absent_days;
        EXPECT_NEAR(c.free_pd, c.capacity_pd - c.plan_pd, 1e-9);
      }
      EXPECT_NEAR(got.capacity_pd, want.capacity_pd, 1e-9);
      EXPECT_NEAR(got.plan_pd, want.plan_pd, 1e-9);
      EXPECT_EQ(got.absent_days, want.absent_days);
    }
    double total = 0.0, whole = 0.0;
    for (const auto& c : weeks.totals) total += c.plan_pd;
    for (auto i : r.months) whole += months.totals[i].plan_pd;
    EXPECT_NEAR(total, whole, 1e-9);
  }
}

// Figures worked out by hand. Cross plans 1 PD on each of its 15 workdays; Ann's absence takes
// two of them away, both in week 49, which leaves her three PD against three present days: full,
// not over. Cid's typed 6 PD spread over
// December's 23 workdays; in week 52 Pair is over, so only five of them are left.
TEST_F(LoadGroups, WeeklyCellsFollowTheTasksDaysAndTheTypedFigures) {
  const auto a = load("2026-11-01", "2026-12-31", LoadZoom::Week);
  EXPECT_EQ(a.periods.front().key, "2026-W44");
  EXPECT_EQ(a.periods.front().start, D("2026-11-01"));  // the first week cut to the range
  const auto w49 = period(a, "2026-W49");
  EXPECT_EQ(a.periods[w49].start, D("2026-11-30"));
  EXPECT_EQ(a.periods[w49].end, D("2026-12-06"));
  const auto& ann_w49 = person(a, ann).cells[w49];
  EXPECT_DOUBLE_EQ(ann_w49.capacity_pd, 3.0);
  EXPECT_NEAR(ann_w49.plan_pd, 3.0, 1e-9);
  EXPECT_EQ(ann_w49.absent_days, 2.0);
  EXPECT_EQ(ann_w49.over, 0);
  const auto& cid_w52 = person(a, cid).cells[period(a, "2026-W52")];
  EXPECT_NEAR(cid_w52.plan_pd, 30.0 / 23.0, 1e-9);
  EXPECT_EQ(cid_w52.over, 0);
  // Bob works half time: 2.5 PD a full week.
  EXPECT_DOUBLE_EQ(person(a, bob).cells[period(a, "2026-W52")].capacity_pd, 2.5);
}

// Ann carries two labels and is counted in both groups; the overall totals count her once.
TEST_F(LoadGroups, GroupsTheirMembersAndTotals) {
  struct Case {
    LoadGrouping by;
    std::vector<std::int64_t> labels;
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> groups;
    bool overlap;
  };
  const std::vector<Case> cases{
      {LoadGrouping::Label, {}, {{"Backend", {ann, bob}}, {"Design", {ann}}, {"No label", {cid}}}, true},
      {LoadGrouping::Label, {design}, {{"Design", {ann}}, {"No label", {bob, cid}}}, false},
      {LoadGrouping::Role, {}, {{"Designer", {cid}}, {"Developer", {ann, bob}}}, false},
      {LoadGrouping::Manager, {}, {{"Ann", {bob, cid}}, {"No manager", {ann}}}, false},
  };
  for (const auto& c : cases) {
    const auto a = load("2026-11-01", "2026-12-31", LoadZoom::Month, c.by, c.labels);
    SCOPED_TRACE(a.group_by + " " + std::to_string(c.labels.size()));
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> got;
    for (const auto& g : a.groups) got.emplace_back(g.name, g.people);
    EXPECT_EQ(got, c.groups);
    EXPECT_EQ(a.groups_overlap, c.overlap);
    for (const auto& g : a.groups)
      for (std::size_t i = 0; i < a.periods.size(); ++i) {
        double capacity = 0.0, plan = 0.0;
        int over = 0, shared = 0;
        for (auto id : g.people) {
          capacity += person(a, id).cells[i].capacity_pd;
          plan += person(a, id).cells[i].plan_pd;
          over += person(a, id).cells[i].over;
          shared += person(a, id).groups.size() > 1 ? 1 : 0;
        }
        EXPECT_NEAR(g.totals[i].capacity_pd, capacity, 1e-9) << g.name;
        EXPECT_NEAR(g.totals[i].plan_pd, plan, 1e-9) << g.name;
        EXPECT_EQ(g.totals[i].over, over) << g.name;
        EXPECT_EQ(g.shared_people, shared) << g.name;
      }
  }
  // Every person once in the whole, whatever the grouping.
  const auto plain = load("2026-11-01", "2026-12-31", LoadZoom::Month);
  const auto grouped = load("2026-11-01", "2026-12-31", LoadZoom::Month, LoadGrouping::Label);
  ASSERT_EQ(plain.totals.size(), grouped.totals.size());
  for (std::size_t i = 0; i < plain.totals.size(); ++i) {
    double each = 0.0;
    for (const auto& p : plain.people) each += p.cells[i].plan_pd;
    EXPECT_NEAR(plain.totals[i].plan_pd, each, 1e-9);
    EXPECT_NEAR(grouped.totals[i].plan_pd, each, 1e-9);
  }
}

TEST_F(LoadGroups, RefusesBadRequests) {
  s.exec("INSERT INTO scenarios (name) VALUES ('Other')");
  const auto other = s.last_insert_id();
  s.exec("INSERT INTO labels (name, scenario_id) VALUES ('Elsewhere', ?)", other);
  const auto elsewhere = s.last_insert_id();
  struct Case {
    LoadRequest q;
    core::ErrorKind kind;
  };
  const std::vector<Case> cases{
      {{scenario + 100, D("2026-11-01"), D("2026-11-30")}, core::ErrorKind::NotFound},
      {{scenario, D("2026-11-30"), D("2026-11-01")}, core::ErrorKind::BadRequest},
      {{scenario, D("2026-01-01"), D("2036-01-01")}, core::ErrorKind::BadRequest},
      {{scenario, D("2026-01-01"), D("2029-12-31"), LoadZoom::Week}, core::ErrorKind::BadRequest},
      {{scenario, D("2026-11-01"), D("2026-11-30"), LoadZoom::Month, LoadGrouping::Role, {backend}},
       core::ErrorKind::BadRequest},
      {{scenario, D("2026-11-01"), D("2026-11-30"), LoadZoom::Month, LoadGrouping::Label, {elsewhere}},
       core::ErrorKind::BadRequest},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      load_by_group(s, cases[i].q);
      ADD_FAILURE() << "answered";
    } catch (const core::Error& e) {
      EXPECT_EQ(e.kind(), cases[i].kind) << e.what();
    }
  }
}

}  // namespace
