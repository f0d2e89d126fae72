// Employee helpers and the resolve against a real database: placeholder addresses, Unicode-aware
// e-mail comparison, month ranges, split weights, and a resolve that conserves person-days and
// keeps booked issue actuals where they were booked.
#include "planning/employees.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/migrations.h"
#include "model/rows.h"
#include "model/tables.h"
#include "planning/booking.h"
#include "support/temp_db.h"

namespace {

using planning::email_slug;
using planning::fold_case;
using planning::slug_email;

// Checks the employee helpers on literal input first, then runs resolve_employee against a
// migrated temporary database. The ResolveTest fixture seeds and commits one scenario with a
// project, a source employee and three targets; each database test then opens its own session,
// adds the rows it needs and changes the request that request() builds. Results are read back
// through SQL, the mappings and plan_of, so the tests judge the stored rows as well as the
// returned counters. Amounts are chosen so that a split in three cannot come out even, which makes
// the cent rule visible.
const std::string kAt = "@" + std::string(planning::kPlaceholderMailDomain);

// A run of characters other than ASCII letters and digits becomes one dot, and dots at either end
// are dropped. So "Dr. J." gives "dr.j" with no double dot, and the two bytes of "ö" in "Jörg"
// give the single dot of "j.rg". A name with no ASCII letter or digit ends as an empty slug, which
// slug_email has to handle.
TEST(EmailSlugTest, TurnsNamesIntoDottedLocalParts) {
  struct Case {
    std::string name, slug;
  } cases[] = {
      {"Ann Lee", "ann.lee"},
      {"  Dr. J. O'Neil  ", "dr.j.o.neil"},
      {"Jörg Müller", "j.rg.m.ller"},
      {"A--B__c9", "a.b.c9"},
      {"...Zed...", "zed"},
      {"***", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(email_slug(c.name), c.slug) << c.name;
}

// The plain address is tried first, then the suffixes 2, 3 and so on until one is free.
TEST(SlugEmailTest, NumbersTakenAddressesAndFallsBackForEmptySlugs) {
  EXPECT_EQ(slug_email("Ann Lee", {}), "ann.lee" + kAt);
  EXPECT_EQ(slug_email("Ann Lee", {"ann.lee" + kAt}), "ann.lee2" + kAt);
  // Taken addresses are compared without regard to case, so ANN.LEE blocks the plain form; 2 is
  // taken as well, which leaves 3.
  EXPECT_EQ(slug_email("Ann Lee", {"ANN.LEE" + kAt, "ann.lee2" + kAt}), "ann.lee3" + kAt);
  // A taken numbered address does not matter while the plain one is free.
  EXPECT_EQ(slug_email("Ann Lee", {"ann.lee2" + kAt}), "ann.lee" + kAt);
  // This name slugs to an empty string, and an address needs a local part, so the fallback one is
  // used. The next check shows that it is numbered like any other.
  EXPECT_EQ(slug_email("李雷", {}), std::string(planning::kPlaceholderFallbackLocal) + kAt);
  EXPECT_EQ(slug_email("!!", {std::string(planning::kPlaceholderFallbackLocal) + kAt}),
            std::string(planning::kPlaceholderFallbackLocal) + "2" + kAt);
}

// Folding must make two spellings equal when they differ in case or in Unicode composition, and
// must still keep different letters apart.
TEST(FoldCaseTest, ComparesAddressesBeyondAscii) {
  EXPECT_EQ(fold_case("Ann@Example.COM"), fold_case("ann@example.com"));
  EXPECT_EQ(fold_case("ÉVA@x.de"), fold_case("éva@x.de"));
  // Full case folding turns "ß" into "ss", so the folded text can have more letters than the
  // input; lowercasing letter by letter would miss this match.
  EXPECT_EQ(fold_case("STRASSE@x.de"), fold_case("straße@x.de"));
  // Composed and decomposed forms of the same letter are one address.
  EXPECT_EQ(fold_case("Jo\xC3\xABl@x.de"), fold_case("joe\xCC\x88l@x.de"));
  // Accents survive the folding: "e" and "é" remain different addresses.
  EXPECT_NE(fold_case("eva@x.de"), fold_case("éva@x.de"));
  EXPECT_EQ(fold_case("AB\xFF"), "ab\xFF");  // not UTF-8: ASCII letters only
}

// A range runs from the first day of the first month to the last day of the last one, and both
// months may be the same.
TEST(MonthRangeTest, ParsesAndRefuses) {
  auto r = planning::parse_month_range("2025-01", "2025-03");
  EXPECT_EQ(r.start().iso(), "2025-01-01");
  EXPECT_EQ(r.end().iso(), "2025-03-31");
  // 2024 is a leap year, so the last day has to come from the calendar and not from a fixed table
  // of month lengths.
  EXPECT_EQ(planning::parse_month_range("2024-02", "2024-02").end().iso(), "2024-02-29");
  // Months 13 and 00, a month without its leading zero, letters, a reversed range and an empty
  // text all get the same message, so a caller cannot tell a wrong order from a wrong format.
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"2025-13", "2025-12"}, {"2025-00", "2025-01"}, {"2025-1", "2025-02"}, {"abcd-01", "2025-01"},
           {"2025-03", "2025-01"}, {"", "2025-01"}}) {
    try {
      planning::parse_month_range(from, to);
      // Reached only when the call did not throw. ADD_FAILURE records the failure and lets the
      // loop go on to the remaining pairs.
      ADD_FAILURE() << from << " " << to;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.message(), "Invalid date format, expected YYYY-MM");
    }
  }
}

// Spaces around an id are ignored and empty items are skipped, but one item that is not an integer
// refuses the entire list.
TEST(ProjectIdsTest, ParsesCommaSeparatedIds) {
  EXPECT_EQ(planning::parse_project_ids("1, 2,3"), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(planning::parse_project_ids(""), std::vector<std::int64_t>{});
  EXPECT_EQ(planning::parse_project_ids("4,,5,"), (std::vector<std::int64_t>{4, 5}));
  EXPECT_THROW(planning::parse_project_ids("1,x"), core::Error);
  // The number must use up the whole item: "1.5" is refused and not read as 1.
  EXPECT_THROW(planning::parse_project_ids("1.5"), core::Error);
}

// Weights come back in the order of the targets. Custom values are looked up by the employee id as
// text and divided by their sum: 30 and 10 give 30/40 and 10/40. A target without an entry counts
// as 0, and a sum of 0 yields zeros, not a division by zero. An empty or absent map falls back to
// equal shares, as does an unknown mode. Proportional divides each capacity by the total, here 80
// + 100.
TEST(ResolveWeightsTest, FollowsTheSplitMode) {
  model::Employee a, b;
  a.id = 5;
  a.capacity = 80.0;
  b.id = 6;
  b.capacity = std::nullopt;  // counts as 100
  std::vector<model::Employee> targets{a, b};
  struct Case {
    std::string mode;
    std::optional<std::map<std::string, double>> custom;
    std::vector<double> expected;
  } cases[] = {
      {"equal", std::nullopt, {0.5, 0.5}},
      {"anything", std::nullopt, {0.5, 0.5}},
      {"custom", std::map<std::string, double>{{"5", 30}, {"6", 10}}, {0.75, 0.25}},
      {"custom", std::map<std::string, double>{{"5", 30}}, {1.0, 0.0}},
      {"custom", std::map<std::string, double>{{"5", 0}, {"6", 0}}, {0.0, 0.0}},
      {"custom", std::map<std::string, double>{}, {0.5, 0.5}},
      {"custom", std::nullopt, {0.5, 0.5}},
      {"proportional", std::nullopt, {80.0 / 180.0, 100.0 / 180.0}},
  };
  for (const auto& c : cases) {
    auto w = planning::resolve_weights(c.mode, c.custom, targets);
    // ASSERT ends the test here on a wrong size, before the lines below index the vector.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_DOUBLE_EQ(w[0], c.expected[0]) << c.mode;
    EXPECT_DOUBLE_EQ(w[1], c.expected[1]) << c.mode;
  }
}

// Each test gets its own fixture object and with it a new database, so rows of one test cannot
// reach another.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::register_core_tables();
    db::run_migrations(tdb.pool());
    auto s = tdb.session();
    model::Scenario sc;
    sc.name = "S";
    model::Scenario::mapping().insert(s, sc);
    // insert writes the new key back into the row, so sc.id is valid from here on; the project and
    // the employees need it.
    scenario = sc.id;
    model::Project p;
    p.name = "P";
    p.scenario_id = scenario;
    model::Project::mapping().insert(s, p);
    project = p.id;
    source = employee(s, "Source");
    for (auto name : {"T1", "T2", "T3"}) targets.push_back(employee(s, name));
    // The tests work in sessions of their own, so the seeded rows have to be committed here.
    s.commit();
  }

  // The address is built from the name, so callers pass different names to get different
  // addresses.
  std::int64_t employee(db::Session& s, const std::string& name) {
    model::Employee e;
    e.name = name;
    e.email = name + "@x.de";
    e.scenario_id = scenario;
    return model::Employee::mapping().insert(s, e);
  }

  // The source's booking of 1.00 PD in January 2025.
  std::int64_t allocation_task(db::Session& s) {
    model::Task t;
    t.project_id = project;
    t.name = "Allocation — Source";
    // Both dates lie in January, inside the range of request(), so the whole estimate of 1.0 falls
    // into the month being resolved.
    t.start_date = *core::Date::parse("2025-01-06");
    t.end_date = *core::Date::parse("2025-01-10");
    t.estimated_pd = 1.0;
    // This link is what makes the row an allocation task; the tests count such tasks by this
    // column being set.
    t.allocation_for_employee_id = source;
    model::Task::mapping().insert(s, t);
    model::Assignment a;
    a.task_id = t.id;
    a.employee_id = source;
    model::Assignment::mapping().insert(s, a);
    return t.id;
  }

  // Sums the plan over all its months. Having no allocation task also gives 0.0, so a test that
  // cares about the difference must call find_allocation_task itself.
  double plan_of(db::Session& s, std::int64_t employee_id) {
    auto t = planning::find_allocation_task(s, project, employee_id);
    if (!t) return 0.0;
    double sum = 0.0;
    for (const auto& [ym, pd] : planning::allocation_monthly(s, *t, employee_id)) sum += pd;
    return sum;
  }

  // Leaves the split mode at its default, under which the three targets share evenly.
  planning::ResolveRequest request() {
    planning::ResolveRequest r;
    r.source_employee_id = source;
    r.target_employee_ids = targets;
    r.year_month_from = "2025-01";
    r.year_month_to = "2025-01";
    return r;
  }

  qvtest::TempDb tdb;
  std::int64_t scenario = 0, project = 0, source = 0;
  std::vector<std::int64_t> targets;
};

// Of the source's 1.25 PD, 0.25 belong to an issue and stay, so 1.00 moves. A third of it is no
// whole number of cents: the shares become 0.34, 0.33 and 0.33, with the odd cent going to the
// first target, so their sum is still exactly what was taken away.
TEST_F(ResolveTest, SplitsActualsAndTheBookingInWholeCents) {
  auto s = tdb.session();
  allocation_task(s);
  // 0.25 PD of the month come from an issue the source worked on.
  model::Task issue;
  issue.project_id = project;
  issue.name = "Issue";
  issue.start_date = *core::Date::parse("2025-01-06");
  issue.end_date = *core::Date::parse("2025-01-06");
  model::Task::mapping().insert(s, issue);
  model::TaskActual worked;
  worked.task_id = issue.id;
  worked.employee_id = source;
  worked.year = 2025;
  worked.month = 1;
  worked.pd = 0.25;
  model::TaskActual::mapping().insert(s, worked);
  model::ProjectAllocation row;
  row.project_id = project;
  row.employee_id = source;
  row.year = 2025;
  row.month = 1;
  // actual_pd is the total including the issue part, so the movable direct part is 1.25 - 0.25 =
  // 1.00.
  row.actual_pd = 1.25;
  row.issue_actual_pd = 0.25;
  model::ProjectAllocation::mapping().insert(s, row);
  // T1 already has a direct actual in that month; the share lands on top of it.
  model::ProjectAllocation t1 = row;
  // row received its key on insert and the copy took it over, so the id is reset before the copy
  // goes in as a row of its own.
  t1.id = 0;
  t1.employee_id = targets[0];
  t1.actual_pd = 0.5;
  t1.issue_actual_pd = 0.0;
  model::ProjectAllocation::mapping().insert(s, t1);

  auto res = planning::resolve_employee(s, request());
  // Counts months of the source, not target rows: one month split three ways is still 1.
  EXPECT_EQ(res.actual_months_moved, 1);
  EXPECT_DOUBLE_EQ(res.total_actual, 1.0);
  EXPECT_EQ(res.allocation_tasks_split, 1);
  // The source logged time on the issue but has no assignment to it, so there is no task to hand
  // over.
  EXPECT_EQ(res.tasks_reassigned, 0);

  auto actual = [&](std::int64_t emp) {
    return s.query_value("SELECT actual_pd FROM project_allocations WHERE employee_id = ? AND year = 2025 AND month = 1",
                         emp)
        ->as_double();
  };
  EXPECT_DOUBLE_EQ(actual(source), 0.25);  // the issue part stays
  // The 0.50 already there plus the first share of 0.34.
  EXPECT_DOUBLE_EQ(actual(targets[0]), 0.84);
  EXPECT_DOUBLE_EQ(actual(targets[1]), 0.33);
  EXPECT_DOUBLE_EQ(actual(targets[2]), 0.33);

  EXPECT_FALSE(planning::find_allocation_task(s, project, source));
  // One allocation task for each target, and the source's own is gone.
  EXPECT_EQ(s.query_value("SELECT COUNT(*) FROM tasks WHERE allocation_for_employee_id IS NOT NULL")->as_int(), 3);
  // The planned 1.00 PD is split by the same cent rule as the actuals.
  EXPECT_DOUBLE_EQ(plan_of(s, targets[0]), 0.34);
  EXPECT_DOUBLE_EQ(plan_of(s, targets[1]), 0.33);
  EXPECT_DOUBLE_EQ(plan_of(s, targets[2]), 0.33);
}

// Deleting the source's allocation task would lose the 0.5 PD logged on it. So the row stays as an
// ordinary task: its employee link, estimate and assignment go, its actuals remain.
TEST_F(ResolveTest, KeepsAnAllocationTaskThatCarriesIssueActuals) {
  auto s = tdb.session();
  auto task = allocation_task(s);
  model::TaskActual ta;
  ta.task_id = task;
  ta.employee_id = source;
  ta.year = 2025;
  ta.month = 1;
  ta.pd = 0.5;
  model::TaskActual::mapping().insert(s, ta);

  auto req = request();
  req.target_employee_ids = {targets[0]};
  auto res = planning::resolve_employee(s, req);
  // The booking counts as split even when a single target takes all of it.
  EXPECT_EQ(res.allocation_tasks_split, 1);

  auto kept = model::Task::mapping().find(s, task);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->allocation_for_employee_id);
  EXPECT_FALSE(kept->estimated_pd);
  EXPECT_FALSE(s.query_one("SELECT 1 FROM assignments WHERE task_id = ?", task));
  EXPECT_EQ(s.query_value("SELECT pd FROM task_actuals WHERE task_id = ?", task)->as_double(), 0.5);
  // The target receives the full planned 1.0; the 0.5 already worked is not subtracted from the
  // plan.
  EXPECT_DOUBLE_EQ(plan_of(s, targets[0]), 1.0);
}

// Some cases break two rules at once, and the expected message shows which is checked first: a
// source among the targets comes before a bad month, and a reversed range comes before an unknown
// target.
TEST_F(ResolveTest, ValidatesInOrderBeforeAnyWrite) {
  auto s = tdb.session();
  // The employee() helper ties its rows to the fixture's scenario, so this one is inserted by hand
  // under a second scenario.
  auto other_scenario = [&] {
    model::Scenario sc;
    sc.name = "Other";
    model::Scenario::mapping().insert(s, sc);
    model::Employee e;
    e.name = "Elsewhere";
    e.email = "e@x.de";
    e.scenario_id = sc.id;
    return model::Employee::mapping().insert(s, e);
  }();
  struct Case {
    std::function<void(planning::ResolveRequest&)> change;
    core::ErrorKind kind;
    std::string message;
  } cases[] = {
      {[](auto& r) { r.target_employee_ids.clear(); }, core::ErrorKind::BadRequest,
       "At least one target employee required"},
      {[&](auto& r) { r.target_employee_ids.push_back(source); r.year_month_from = "bad"; },
       core::ErrorKind::BadRequest, "Source employee cannot be a target"},
      {[](auto& r) { r.year_month_to = "2024-12"; r.target_employee_ids = {999}; }, core::ErrorKind::BadRequest,
       "Invalid date format, expected YYYY-MM"},
      {[](auto& r) { r.target_employee_ids.push_back(999); }, core::ErrorKind::NotFound, "Employee not found"},
      {[](auto& r) { r.source_employee_id = 999; }, core::ErrorKind::NotFound, "Employee not found"},
      {[&](auto& r) { r.target_employee_ids.push_back(other_scenario); }, core::ErrorKind::BadRequest,
       "Targets must be in the source resource's scenario"},
  };
  for (const auto& c : cases) {
    // A new request for each case keeps the changes from adding up.
    auto req = request();
    c.change(req);
    try {
      planning::resolve_employee(s, req);
      ADD_FAILURE() << c.message;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.message;
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
