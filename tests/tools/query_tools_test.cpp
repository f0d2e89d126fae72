// The query tools through the dispatcher on the demo scenario: their figures equal the read
// models the REST views answer from, for every project.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/composition.h"
#include "calendar/workweek.h"
#include "core/date.h"
#include "core/number.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "demo/demo.h"
#include "model/allocations.h"
#include "model/assignments.h"
#include "model/employees.h"
#include "model/projects.h"
#include "model/tasks.h"
#include "planning/read_models.h"
#include "support/test_clock.h"
#include "support/tools_on_demo.h"
#include "tools/dispatcher.h"
#include "tools/envelope.h"
#include "tools/query_tools.h"

namespace {

using QueryToolsOnDemo = qvtest::ToolsOnDemo;

// The tool's figures are checked against totals computed directly for the same projects, rounded
// to one decimal with halves going to the even digit.
TEST_F(QueryToolsOnDemo, AllocationOverviewEqualsTheProjectTotals) {
  Json out = call("get_allocation_overview", Json::object());
  ASSERT_TRUE(tools::succeeded(out)) << out.dump();
  const Json& data = out["data"];

  db::Session s(*pool);
  // Ignored projects are left out here, so the tool must leave them out as well for the counts to
  // agree.
  std::vector<std::int64_t> active;
  for (const auto& p : model::projects::of_scenario(s, scenario))
    if (!p.ignored) active.push_back(p.id);
  const auto totals = planning::pd_totals_by_project(s, active);
  ASSERT_EQ(data["project_count"].get<std::size_t>(), active.size());
  ASSERT_EQ(data["projects"].size(), active.size());

  // The start value lies above any real plan, so the first row always passes the descending check.
  double plan_sum = 0.0, actual_sum = 0.0, previous = 1e18;
  bool zeros_started = false;
  for (const auto& p : data["projects"]) {
    // at() throws for an id that is not among the totals, so an ignored or foreign project in the
    // answer fails the test.
    const auto& t = totals.at(p["project_id"].get<std::int64_t>());
    EXPECT_DOUBLE_EQ(p["planned_pd"].get<double>(), core::round_half_even(t.plan_pd, 1)) << p.dump();
    EXPECT_DOUBLE_EQ(p["actual_pd"].get<double>(), core::round_half_even(t.actual_pd, 1)) << p.dump();
    // Projects with neither staff nor plan come after the sorted ones. From the first such row on,
    // the order is no longer checked.
    if (p["employee_count"] == 0 && p["planned_pd"] == 0.0) zeros_started = true;
    if (!zeros_started) {
      EXPECT_LE(p["planned_pd"].get<double>(), previous) << "largest plan first";
      previous = p["planned_pd"].get<double>();
    }
    // The totals add the figures as shown, already rounded. Two projects of 0.25 PD appear as 0.2
    // each and total 0.4, not the 0.5 that the exact values would give.
    plan_sum += p["planned_pd"].get<double>();
    actual_sum += p["actual_pd"].get<double>();
  }
  // Without this the comparisons could all pass on a scenario where nothing is planned.
  EXPECT_GT(plan_sum, 0.0);
  EXPECT_DOUBLE_EQ(data["total_planned_pd"].get<double>(), core::round_half_even(plan_sum, 1));
  EXPECT_DOUBLE_EQ(data["total_actual_pd"].get<double>(), core::round_half_even(actual_sum, 1));
}

// The search terms are real names read from the demo data, so the test does not depend on
// particular wording there.
TEST_F(QueryToolsOnDemo, SearchEntitiesFindsFullRowsOfEachKind) {
  std::string project, employee, task;
  std::int64_t project_id = 0, employee_id = 0;
  {
    db::Session s(*pool);
    const auto p = model::projects::of_scenario(s, scenario).front();
    project = p.name;
    project_id = p.id;
    const auto e = model::employees::of_scenario(s, scenario).front();
    employee = e.name;
    employee_id = e.id;
    task = model::tasks::of_project(s, p.id).front().name;
  }
  Json found = call("search_entities", Json{{"query", project}});
  ASSERT_TRUE(tools::succeeded(found)) << found.dump();
  ASSERT_FALSE(found["data"]["projects"].empty());
  // Searching for the full name must put that very project first, not just somewhere in the list.
  EXPECT_EQ(found["data"]["projects"][0]["id"], project_id);
  EXPECT_TRUE(found["data"]["projects"][0].contains("labels")) << "full rows";
  // Each kind is capped at ten rows, however many match.
  for (const char* kind : {"projects", "employees", "tasks", "labels", "epics"})
    EXPECT_LE(found["data"][kind].size(), 10u) << kind;

  Json person = call("search_entities", Json{{"query", employee}});
  ASSERT_FALSE(person["data"]["employees"].empty()) << person.dump();
  EXPECT_EQ(person["data"]["employees"][0]["id"], employee_id);

  Json by_task = call("search_entities", Json{{"query", task}});
  ASSERT_FALSE(by_task["data"]["tasks"].empty()) << by_task.dump();
  // Only the task's name was kept above, so the hit is compared by name and not by id.
  EXPECT_EQ(by_task["data"]["tasks"][0]["name"], task);

  // A search without matches is still a success: all five lists are present and empty.
  Json none = call("search_entities", Json{{"query", "qqxqqzz"}});
  ASSERT_TRUE(tools::succeeded(none));
  for (const char* kind : {"projects", "employees", "tasks", "labels", "epics"}) EXPECT_TRUE(none["data"][kind].empty());
}

TEST_F(QueryToolsOnDemo, ScheduleHealthWindowsAndLists) {
  // 2026-03-02 is a Monday.
  struct Case {
    const char* window;
    Json range_end;
  };
  // Counted from Monday 2026-03-02: the week ends on Sunday 03-08, 30 days on is 04-01 and 90 days
  // on is 05-31. March closes the first quarter, so the month and the quarter share an end. The
  // overdue window has no end and reports null.
  const Case cases[] = {{"overdue", nullptr},           {"this_week", "2026-03-08"},    {"this_month", "2026-03-31"},
                        {"this_quarter", "2026-03-31"}, {"next_30_days", "2026-04-01"}, {"next_90_days", "2026-05-31"}};
  for (const auto& c : cases) {
    Json out = call("get_schedule_health", Json{{"window", c.window}});
    ASSERT_TRUE(tools::succeeded(out)) << out.dump();
    const Json& d = out["data"];
    EXPECT_EQ(d["today"], "2026-03-02");
    EXPECT_EQ(d["range_end"], c.range_end) << c.window;
    for (const char* list : {"overdue_projects", "upcoming_projects", "overdue_tasks", "upcoming_tasks",
                             "upcoming_milestones"}) {
      // At least, not equal: a list may show fewer rows than its count says.
      EXPECT_GE(d["counts"][list].get<std::size_t>(), d[list].size()) << list;
      // ISO dates sort as text in date order, and the empty string sorts before all of them, so
      // the first row passes.
      std::string previous;
      for (const auto& row : d[list]) {
        const std::string end = row["end_date"];
        EXPECT_LE(previous, end) << list << " sorted by end date";
        previous = end;
        // The list's name decides which side of today its rows must lie on: strictly before for
        // the overdue lists, today or later for the others.
        const bool overdue_list = std::string(list).rfind("overdue", 0) == 0;
        if (overdue_list) EXPECT_LT(end, "2026-03-02") << list;
        // upcoming_milestones also carries past milestones flagged as overdue. Those are exempt
        // from the window check, which would otherwise fail on them.
        if (!overdue_list && !(std::string(list) == "upcoming_milestones" && row["overdue"] == true)) {
          EXPECT_GE(end, "2026-03-02") << list;
          if (!c.range_end.is_null()) EXPECT_LE(end, c.range_end.get<std::string>()) << list;
        }
      }
    }
    // Milestones have a list of their own, so a late one must not be counted among the overdue
    // tasks too.
    for (const auto& t : d["overdue_tasks"]) EXPECT_NE(t["task_type"], "milestone");
    for (const auto& t : d["upcoming_milestones"]) EXPECT_EQ(t["task_type"], "milestone");
    // Without a range end nothing can be upcoming. The milestone list is left out of this check
    // because overdue milestones may still be in it.
    if (c.range_end.is_null()) {
      EXPECT_TRUE(d["upcoming_projects"].empty());
      EXPECT_TRUE(d["upcoming_tasks"].empty());
    }
  }
  // The loops above also pass on empty lists, so this makes sure that the widest window has tasks
  // to check.
  Json ahead = call("get_schedule_health", Json{{"window", "next_90_days"}});
  EXPECT_GT(ahead["data"]["counts"]["upcoming_tasks"].get<std::size_t>(), 0u) << "the demo has work ahead";
}

TEST_F(QueryToolsOnDemo, ScheduleHealthMarksAPastMilestoneOverdue) {
  // A year on, every unfinished demo milestone lies in the past: it is listed as an overdue
  // milestone, never among the overdue tasks.
  clock.wall = qvtest::utc(2028, 3, 2, 9);
  Json out = call("get_schedule_health", Json{{"window", "overdue"}});
  ASSERT_TRUE(tools::succeeded(out)) << out.dump();
  const Json& d = out["data"];
  ASSERT_FALSE(d["upcoming_milestones"].empty());
  // In the overdue window this list holds late milestones only, despite its name.
  for (const auto& m : d["upcoming_milestones"]) EXPECT_EQ(m["overdue"], true);
  EXPECT_FALSE(d["overdue_projects"].empty());
  // An overdue project must be both past its end and unfinished; one that has reached 100 percent
  // does not belong here.
  for (const auto& p : d["overdue_projects"]) {
    EXPECT_LT(p["days_remaining"].get<long long>(), 0);
    EXPECT_LT(p["progress_pct"].get<double>(), 100.0);
  }
}

TEST_F(QueryToolsOnDemo, ProjectSummaryEqualsTheUtilizationViewForEveryProjectAndMonth) {
  std::map<std::int64_t, std::map<std::pair<int, int>, std::pair<double, double>>> view;  // project → month → plan, actual
  std::vector<model::Project> projects;
  std::map<std::int64_t, planning::ProjectCosts> costs;
  {
    db::Session s(*pool);
    projects = model::projects::of_scenario(s, scenario);
    costs = planning::costs_by_project(s, scenario);
    // The view is grouped by person, then project, then month. The loops regroup it by project and
    // month, adding up everyone who works on the project.
    for (const auto& e : Json::parse(planning::build_utilization(s, scenario)))
      for (const auto& p : e["projects"])
        for (const auto& m : p["monthly_allocations"]) {
          // A cell that does not exist yet is created with both sums at zero, so adding to it
          // needs no special first case.
          auto& cell = view[p["project_id"].get<std::int64_t>()][{m["year"].get<int>(), m["month"].get<int>()}];
          cell.first += m["assignment_pd"].get<double>();
          cell.second += m["actual_pd"].get<double>();
        }
  }
  ASSERT_FALSE(projects.empty());
  for (const auto& p : projects) {
    Json out = call("get_project_summary", Json{{"project_id", p.id}});
    ASSERT_TRUE(tools::succeeded(out)) << out.dump();
    const Json& d = out["data"];
    EXPECT_EQ(d["project"]["id"], p.id);
    // A project nobody has allocations on gets an empty map here, and the tool must then report no
    // months for it.
    const auto& months = view[p.id];
    ASSERT_EQ(d["monthly_totals"].size(), months.size()) << p.name;
    double plan = 0.0, actual = 0.0;
    for (const auto& m : d["monthly_totals"]) {
      // at() throws for a month the view does not have. Together with the equal sizes above, this
      // ties the tool's months to those of the view.
      const auto& cell = months.at({m["year"].get<int>(), m["month"].get<int>()});
      // The tolerance allows for sums of doubles that were added up in a different order.
      EXPECT_NEAR(m["planned_pd"].get<double>(), cell.first, 1e-9) << p.name;
      EXPECT_NEAR(m["actual_pd"].get<double>(), cell.second, 1e-9) << p.name;
      plan += cell.first;
      actual += cell.second;
    }
    // Rounded once, from the exact monthly figures. The allocation overview differs: its total
    // adds rows that are already rounded.
    EXPECT_DOUBLE_EQ(d["total_planned_pd"].get<double>(), core::round_half_even(plan, 1)) << p.name;
    EXPECT_DOUBLE_EQ(d["total_actual_pd"].get<double>(), core::round_half_even(actual, 1)) << p.name;
    // A project without an entry in the costs is compared with a default ProjectCosts.
    const auto c = costs.count(p.id) ? costs.at(p.id) : planning::ProjectCosts{};
    EXPECT_DOUBLE_EQ(d["plan_cost"].get<double>(), c.plan_cost) << p.name;
    EXPECT_DOUBLE_EQ(d["ist_cost"].get<double>(), c.ist_cost) << p.name;
    double previous = 1e18;
    for (const auto& e : d["employees"]) {
      EXPECT_LE(e["planned_pd"].get<double>(), previous) << "largest plan first";
      previous = e["planned_pd"].get<double>();
    }
    EXPECT_EQ(d["employee_count"].get<std::size_t>(), d["employees"].size());
  }
}

TEST_F(QueryToolsOnDemo, ProjectSummaryReferences) {
  struct Case {
    Json args;
    std::string error;
  };
  // An empty error marks the case that is checked by a fragment of the message only. In the full
  // messages, whichever of id and name was not given is printed as null.
  const Case cases[] = {
      {Json::object(), ""},
      {Json{{"project_name", "qqxqqzz"}}, "Project not found: id=null, name=qqxqqzz"},
      {Json{{"project_id", 999999}}, "Project not found: id=999999, name=null"},
  };
  for (const auto& c : cases) {
    Json out = call("get_project_summary", c.args);
    EXPECT_FALSE(tools::succeeded(out)) << c.args.dump();
    if (c.error.empty())
      EXPECT_NE(out.value("error", "").find("project reference is required"), std::string::npos) << out.dump();
    else
      EXPECT_EQ(out.value("error", ""), c.error);
  }
  // Someone assigned to a task of the project without any allocation row on it is listed with zeros.
  std::string name;
  // Zero stands for "nobody found" until the loop below has picked someone.
  std::int64_t newcomer = 0;
  std::string newcomer_name;
  {
    db::Session s(*pool, db::Access::Write);
    const auto project = model::projects::of_scenario(s, scenario).back();
    name = project.name;
    // Everyone with an allocation row on the project. The newcomer has to be outside this set, or
    // the zeros expected below would not hold.
    std::set<std::int64_t> staffed;
    for (const auto& r : model::allocations::staff_rows(s, {project.id}, scenario)) staffed.insert(r.employee_id);
    for (const auto& e : model::employees::of_scenario(s, scenario))
      if (!staffed.count(e.id)) {
        newcomer = e.id;
        newcomer_name = e.name;
      }
    // Stops the test if the whole staff already has rows on the project, as there is then nobody
    // to try this with.
    ASSERT_NE(newcomer, 0);
    // The assignment to a task is the newcomer's only link to the project, so being listed can
    // come from nothing else.
    model::assignments::add(s, model::tasks::of_project(s, project.id).front().id, newcomer, 50.0);
    s.commit();
  }
  Json by_name = call("get_project_summary", Json{{"project_name", name}});
  ASSERT_TRUE(tools::succeeded(by_name)) << by_name.dump();
  EXPECT_EQ(by_name["data"]["project"]["name"], name);
  // The newcomer counts as listed only if all four figures are zero; the right name with any other
  // figure is not enough.
  bool listed = false;
  for (const auto& e : by_name["data"]["employees"])
    if (e["name"] == newcomer_name && e["planned_pd"] == 0.0 && e["actual_pd"] == 0.0 && e["utilization_pct"] == 0.0 && e["remaining_pd"] == 0.0) {
      listed = true;
    }
  EXPECT_TRUE(listed) << by_name["data"]["employees"].dump();
  EXPECT_EQ(by_name["data"]["employee_count"].get<std::size_t>(), by_name["data"]["employees"].size());
}

TEST_F(QueryToolsOnDemo, EmployeeSummaryEqualsTheUtilizationViewForEveryPersonAndMonth) {
  std::map<std::int64_t, std::map<std::pair<int, int>, std::pair<double, double>>> view;  // person → month → plan, actual
  std::vector<std::int64_t> people;
  {
    db::Session s(*pool);
    // The same view as in the project test, but summed per person and month over all of that
    // person's projects.
    for (const auto& e : Json::parse(planning::build_utilization(s, scenario))) {
      const auto id = e["id"].get<std::int64_t>();
      people.push_back(id);
      for (const auto& p : e["projects"])
        for (const auto& m : p["monthly_allocations"]) {
          auto& cell = view[id][{m["year"].get<int>(), m["month"].get<int>()}];
          cell.first += m["assignment_pd"].get<double>();
          cell.second += m["actual_pd"].get<double>();
        }
    }
  }
  ASSERT_FALSE(people.empty());
  double planned_anyone = 0.0;
  for (auto id : people) {
    Json out = call("get_employee_summary", Json{{"employee_id", id}});
    ASSERT_TRUE(tools::succeeded(out)) << out.dump();
    const Json& d = out["data"];
    EXPECT_EQ(d["employee"]["id"], id);
    // Indexed by year and month so that the two sides can be compared in both directions.
    std::map<std::pair<int, int>, std::pair<double, double>> tool;
    for (const auto& m : d["monthly_totals"])
      tool[{m["year"].get<int>(), m["month"].get<int>()}] = {m["planned_pd"].get<double>(), m["actual_pd"].get<double>()};
    double plan = 0.0;
    for (const auto& [ym, cell] : view[id]) {
      // The tool may leave out a month, which then counts as zero. That passes only where the
      // view's figures are zero too, within the tolerance.
      auto it = tool.find(ym);
      const auto got = it == tool.end() ? std::pair<double, double>{0.0, 0.0} : it->second;
      EXPECT_NEAR(got.first, cell.first, 1e-9) << id << " " << ym.first << "-" << ym.second;
      EXPECT_NEAR(got.second, cell.second, 1e-9) << id << " " << ym.first << "-" << ym.second;
      plan += cell.first;
    }
    // The other direction: the tool must not report a month the view knows nothing about.
    for (const auto& [ym, _] : tool) EXPECT_TRUE(view[id].count(ym)) << id;
    EXPECT_DOUBLE_EQ(d["total_planned_pd"].get<double>(), core::round_half_even(plan, 1)) << id;
    // The number of months reported, but never less than 1, even for a person with no months at
    // all.
    EXPECT_EQ(d["period_months"].get<std::size_t>(), std::max<std::size_t>(1, tool.size()));
    EXPECT_EQ(d["project_count"].get<std::size_t>(), d["projects"].size());
    planned_anyone += plan;
  }
  // At least one person must have a plan, or the whole comparison would have been between zeros.
  EXPECT_GT(planned_anyone, 0.0);

  Json none = call("get_employee_summary", Json::object());
  EXPECT_FALSE(tools::succeeded(none));
  EXPECT_NE(none.value("error", "").find("employee reference is required"), std::string::npos) << none.dump();
  // A name that matches nobody is answered with an error that repeats the reference, as for
  // projects.
  Json unknown = call("get_employee_summary", Json{{"employee_name", "qqxqqzz"}});
  EXPECT_EQ(unknown.value("error", ""), "Employee not found: id=null, name=qqxqqzz");
}

TEST_F(QueryToolsOnDemo, RiskDashboard) {
  // A full-time person planned 25 PD in a month with nothing else: 21 PD of capacity, 19 % over.
  std::int64_t person = 0;
  {
    db::Session s(*pool, db::Access::Write);
    // Takes the first person at 100 percent; a person with no capacity set counts as full-time.
    for (const auto& e : model::employees::of_scenario(s, scenario))
      if (e.capacity.value_or(100.0) == 100.0) {
        person = e.id;
        break;
      }
    ASSERT_NE(person, 0);
    model::allocations::insert_plan_cell(s, model::projects::of_scenario(s, scenario).front().id, person, 2031, 1, 25.0);
    s.commit();
  }
  Json out = call("get_risk_dashboard", Json::object());
  ASSERT_TRUE(tools::succeeded(out)) << out.dump();
  const Json& d = out["data"];
  bool found = false;
  for (const auto& e : d["overloaded_employees"]) {
    // At most six months are listed per person. This holds for everyone, while the exact figures
    // are checked only for the person planned above.
    EXPECT_LE(e["overloaded_months"].size(), 6u);
    if (e["id"] != person) continue;
    for (const auto& m : e["overloaded_months"])
      if (m["year"] == 2031 && m["month"] == 1) {
        found = true;
        EXPECT_DOUBLE_EQ(m["planned_pd"].get<double>(), 25.0);
        EXPECT_DOUBLE_EQ(m["capacity_pd"].get<double>(), 21.0);
        // 25 planned against 21 available is 4 over, and 4 / 21 = 0.1905, reported as 19.0.
        EXPECT_DOUBLE_EQ(m["over_pct"].get<double>(), 19.0);
      }
  }
  EXPECT_TRUE(found) << d["overloaded_employees"].dump();

  db::Session s(*pool);
  std::vector<std::int64_t> active;
  std::map<std::int64_t, model::Project> by_id;
  for (const auto& p : model::projects::of_scenario(s, scenario))
    if (!p.ignored) {
      active.push_back(p.id);
      by_id.emplace(p.id, p);
    }
  const auto totals = planning::pd_totals_by_project(s, active);
  std::size_t over = 0;
  // Adds 1 for each project whose actual work exceeds its plan. A project without a plan is not
  // counted, however much work was booked on it.
  for (const auto& [id, t] : totals) over += t.plan_pd > 0 && t.actual_pd > t.plan_pd;
  EXPECT_EQ(d["over_budget_projects"].size(), over);
  for (const auto& p : d["over_budget_projects"]) EXPECT_GT(p["overrun_pd"].get<double>(), 0.0);
  for (const auto& p : d["at_risk_projects"]) {
    const std::string status = p["status"];
    EXPECT_TRUE(status == "at_risk" || status == "off_track") << status;
  }
  // Starts above any real number of days, so the first row passes the descending check.
  long long previous = 1LL << 40;
  for (const auto& p : d["overdue_projects"]) {
    EXPECT_LE(p["days_overdue"].get<long long>(), previous) << "most overdue first";
    previous = p["days_overdue"].get<long long>();
    EXPECT_LT(p["progress_pct"].get<double>(), 100.0);
  }
  // Maps each count to its list. Two names are irregular; the others take "_projects", so
  // "unstaffed" is checked against "unstaffed_projects".
  for (const char* k : {"at_risk", "over_budget", "unstaffed", "overloaded", "overdue"}) {
    const std::string list = std::string(k) == "at_risk"       ? "at_risk_projects"
                             : std::string(k) == "overloaded" ? "overloaded_employees"
                                                               : std::string(k) + "_projects";
    // Here the count must equal the list's length, unlike in the schedule health answer, where it
    // may be larger.
    EXPECT_EQ(d["counts"][k].get<std::size_t>(), d[list].size()) << k;
  }
  std::int64_t risk_count = 0;
  // Each row carries a count of its own, so the total is their sum and not the number of rows:
  // rows with 2 and 3 make 5 active risks.
  for (const auto& r : d["active_risk_notes"]) risk_count += r["count"].get<std::int64_t>();
  EXPECT_EQ(d["counts"]["active_risks"].get<std::int64_t>(), risk_count);
  EXPECT_TRUE(d["totals"].contains("risk_cost"));
}

}  // namespace
