// get_employee_utilization through the dispatcher on the demo scenario: its plan equals the
// utilisation view's for every person and month, the window rules, the month reader and filters.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/composition.h"
#include "calendar/workweek.h"
#include "core/date.h"
#include "core/number.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "demo/demo.h"
#include "model/projects.h"
#include "planning/read_models.h"
#include "support/test_clock.h"
#include "support/tools_on_demo.h"
#include "tools/dispatcher.h"
#include "tools/envelope.h"
#include "tools/query_tools.h"
#include "tools/utilization_tool.h"

namespace {

// Calls the utilisation tool through the dispatcher on demo data and checks its answers against
// independent sources. Planned days are added up again from the utilisation view, and filtered
// results are counted again from the unfiltered list. Other tests pin the window chosen for given
// or missing months, together with the exact refusal texts. Month parsing is also tested directly
// with a fixed date, without the demo data.
class EmployeeUtilizationTool : public qvtest::ToolsOnDemo {
 protected:
  // Hides the inherited call, so the base version has to be named explicitly here.
  Json call(const Json& args) { return ToolsOnDemo::call("get_employee_utilization", args); }
};

TEST_F(EmployeeUtilizationTool, PlanEqualsTheUtilizationViewForEveryPersonAndMonth) {
  Json out = call(Json{{"month", "2026-01"}, {"month_to", "2026-12"}});
  ASSERT_TRUE(tools::succeeded(out)) << out.dump();
  const Json& data = out["data"];
  EXPECT_EQ(data["window_start"], "2026-01-01");
  EXPECT_EQ(data["window_end"], "2026-12-31");

  // Planned days by employee id, year and month, summed over projects and left unrounded.
  std::map<std::tuple<std::int64_t, int, int>, double> view_plan;
  // Filled for each person in the view, including those without any allocation, who have no entry
  // in view_plan.
  std::set<std::int64_t> view_people;
  {
    db::Session s(*pool);
    // The view's figures for ignored projects are skipped below, because the tool's plan is
    // expected to leave those projects out.
    std::set<std::int64_t> ignored;
    for (const auto& p : model::projects::of_scenario(s, scenario))
      if (p.ignored) ignored.insert(p.id);
    for (const auto& e : Json::parse(planning::build_utilization(s, scenario))) {
      view_people.insert(e["id"].get<std::int64_t>());
      for (const auto& p : e["projects"]) {
        if (ignored.count(p["project_id"].get<std::int64_t>())) continue;
        // Only entries with week 0 enter the monthly sum.
        for (const auto& m : p["monthly_allocations"])
          if (m["week"] == 0)
            view_plan[{e["id"].get<std::int64_t>(), m["year"].get<int>(), m["month"].get<int>()}] +=
                m["assignment_pd"].get<double>();
      }
    }
  }
  // Equal counts here, with the membership check in the loop, tie the tool's people to those of
  // the view.
  ASSERT_EQ(data["employee_count"].get<std::size_t>(), view_people.size());
  double any_plan = 0.0;
  // Starts above any real value so that the first employee passes; after that, free days may only
  // stay equal or fall.
  double previous_free = 1e18;
  for (const auto& e : data["employees"]) {
    const auto id = e["employee_id"].get<std::int64_t>();
    EXPECT_TRUE(view_people.count(id));
    // The loop below indexes months 0 to 11, so all twelve must be present, even those without a
    // plan.
    ASSERT_EQ(e["months"].size(), 12u);
    EXPECT_LE(e["free_pd"].get<double>(), previous_free) << "sorted by free person-days";
    previous_free = e["free_pd"].get<double>();
    for (int month = 1; month <= 12; ++month) {
      const Json& m = e["months"][month - 1];
      // Seven characters such as "2026-01" plus the terminating null fill this exactly.
      char key[8];
      std::snprintf(key, sizeof key, "2026-%02d", month);
      EXPECT_EQ(m["month"], key);
      const double expected = view_plan.count({id, 2026, month}) ? view_plan[{id, 2026, month}] : 0.0;
      // Rounding to one decimal happens once, on the sum over projects; rounding each project
      // first could give another figure.
      EXPECT_DOUBLE_EQ(m["plan_pd"].get<double>(), core::round_half_even(expected, 1)) << id << " " << key;
      // Figures rounded separately can disagree by 0.1: capacity 10.04 and plan 3.06 leave 6.98,
      // shown as 7.0, while 10.0 minus 3.1 is 6.9. The extra 0.01 absorbs floating-point error.
      EXPECT_NEAR(m["free_pd"].get<double>(), m["capacity_pd"].get<double>() - m["plan_pd"].get<double>(), 0.11);
      if (m["free_pd"].get<double>() < 0) EXPECT_TRUE(e.contains("overloaded_months"));
      any_plan += expected;
    }
  }
  // Without this, the comparison would also pass if both sides were zero throughout.
  EXPECT_GT(any_plan, 0.0) << "the demo plans people in 2026";
}

TEST_F(EmployeeUtilizationTool, WindowsAndTheirRefusals) {
  Json one = call(Json{{"month", "September"}});
  ASSERT_TRUE(tools::succeeded(one)) << one.dump();
  EXPECT_EQ(one["data"]["window_start"], "2026-09-01");
  EXPECT_EQ(one["data"]["window_end"], "2026-09-30");
  // A window of one month carries no monthly breakdown.
  EXPECT_FALSE(one["data"]["employees"][0].contains("months"));

  // With no arguments the window covers six whole months.
  Json fallback = call(Json::object());
  EXPECT_EQ(fallback["data"]["window_start"], "2026-03-01");
  EXPECT_EQ(fallback["data"]["window_end"], "2026-08-31");
  // Both ends count, so November to October is twelve months, the longest window allowed. The
  // first refusal below goes one month further and is counted as 13.
  EXPECT_TRUE(tools::succeeded(call(Json{{"month", "2026-11"}, {"month_to", "2027-10"}})));

  struct Case {
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {Json{{"month", "2026-11"}, {"month_to", "2027-11"}}, "Window is 13 months; at most 12. Narrow month / month_to."},
      {Json{{"month", "2026-11"}, {"month_to", "2026-10"}}, "month_to (2026-10) is before month (2026-11)."},
      {Json{{"month_to", "2026-10"}}, "month_to needs month: pass month (the first month) as well."},
      {Json{{"month", "2026-13"}},
       "Invalid month '2026-13'. Use 'YYYY-MM', a month name ('September', 'Sep 2026'), 'this month' or 'next month'."},
      {Json{{"month", "soon"}},
       "Invalid month 'soon'. Use 'YYYY-MM', a month name ('September', 'Sep 2026'), 'this month' or 'next month'."},
  };
  for (const auto& c : cases) {
    Json out = call(c.args);
    EXPECT_FALSE(tools::succeeded(out)) << c.args.dump();
    // A missing error field reads as an empty string, so it shows up as a mismatch with the
    // arguments printed.
    EXPECT_EQ(out.value("error", ""), c.error) << c.args.dump();
  }
}

TEST(ReadMonth, NamesAndNumbers) {
  // December makes "next month" cross into 2027.
  const core::Date today(2026, 12, 15);
  struct Case {
    const char* text;
    int year;
    unsigned month;
  };
  // A bare month name takes the year of today even when that month has passed: "jan" gives January
  // 2026, not 2027. A full date is accepted and its day dropped.
  const Case cases[] = {{"2027-3", 2027, 3},        {" 2027-03 ", 2027, 3}, {"This Month", 2026, 12},
                        {"next month", 2027, 1},     {"Sept.", 2026, 9},     {"jan", 2026, 1},
                        {"Sep 2027", 2027, 9},       {"2027-05-20", 2027, 5}};
  for (const auto& c : cases) {
    auto m = tools::read_month(c.text, today);
    EXPECT_EQ(m.year, c.year) << c.text;
    EXPECT_EQ(m.month, c.month) << c.text;
  }
}

TEST_F(EmployeeUtilizationTool, Filters) {
  const Json args{{"month", "2026-01"}, {"month_to", "2026-12"}};
  Json all = call(args)["data"]["employees"];
  for (const char* filter : {"available", "overloaded", "underused"}) {
    // A fresh copy in each round leaves the shared window arguments without a filter.
    Json a = args;
    a["filter"] = filter;
    Json out = call(a);
    ASSERT_TRUE(tools::succeeded(out)) << out.dump();
    std::size_t expected = 0;
    for (const auto& e : all) {
      const std::string f = filter;
      // Each comparison adds 0 or 1. Free days are judged over the whole window but overload by
      // month, so one person can count under both filters. The bounds are strict: zero free days
      // is not available, and exactly 50 percent is not underused.
      expected += f == "available"    ? e["free_pd"].get<double>() > 0
                  : f == "overloaded" ? e.contains("overloaded_months")
                                      : e["capacity_utilization_pct"].get<double>() < 50;
    }
    EXPECT_EQ(out["data"]["employee_count"].get<std::size_t>(), expected) << filter;
    EXPECT_EQ(out["data"]["filter"], filter);
  }
}

}  // namespace
