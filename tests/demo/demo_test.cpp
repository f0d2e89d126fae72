// The demo scenario built on in-memory databases: the generator's helpers, determinism per
// anchor, a build for every day of a year, and the invariants the views rely on.
#include "demo/demo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/composition.h"
#include "demo/demo_random.h"
#include "calendar/workweek.h"
#include "core/clock.h"
#include "core/json.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/session.h"
#include "model/epics.h"
#include "model/projects.h"
#include "model/tasks.h"
#include "documents/document.h"
#include "documents/exports.h"
#include "documents/snapshots.h"
#include "scheduling/dependencies.h"
#include "scheduling/effort.h"
#include "support/mspdi_reader.h"
#include "support/test_clock.h"

namespace {


namespace ww = calendar::workweek;
using core::Date;


// Registers the schema first, since the migrations build the tables from it. Each call gives an
// empty database of its own, so ids start afresh and two builds can be compared text for text.
std::shared_ptr<db::Pool> fresh_pool() {
  app::register_schema();
  auto pool = db::Pool::open("sqlite://");
  db::run_migrations(*pool);
  return pool;
}

// Holds the clock at Monday 2 March 2026, 09:00 UTC, and takes weekends out of the working week,
// which the date checks below depend on.
class DemoBuildTest : public ::testing::Test {
 protected:
  DemoBuildTest() {
    core::set_clock(&clock);
    ww::set_include_weekends(false);
  }
  // The global clock points at a member of this fixture, so it has to be detached before that
  // member is destroyed.
  ~DemoBuildTest() override { core::set_clock(nullptr); }

  qvtest::TestClock clock{qvtest::utc(2026, 3, 2, 9)};
};

TEST(DemoRandom, SameSeedSameDrawsAndHelpersStayInBounds) {
  demo::DemoRandom a(42), b(42), c(43);
  std::vector<std::uint64_t> xa, xb, xc;
  for (int i = 0; i < 5; ++i) {
    xa.push_back(a.next());
    xb.push_back(b.next());
    xc.push_back(c.next());
  }
  EXPECT_EQ(xa, xb);
  EXPECT_NE(xa, xc);
  // The engine's stream is fixed by the standard: the 10000th draw of mt19937_64 with the default seed.
  demo::DemoRandom std_seed(5489u);
  // Only the last draw is kept. One extra or skipped engine step in next() would shift the stream
  // and miss the expected value.
  std::uint64_t last = 0;
  for (int i = 0; i < 10000; ++i) last = std_seed.next();
  EXPECT_EQ(last, 9981545732273789042ull);

  demo::DemoRandom r(7);
  std::set<std::int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    // The range is closed at both ends, so -3 to 3 has seven values, while uniform leaves out its
    // upper bound. The seed is fixed, so the outcome is the same on every run.
    auto v = r.range(-3, 3);
    ASSERT_GE(v, -3);
    ASSERT_LE(v, 3);
    seen.insert(v);
    double u = r.uniform(0.8, 1.25);
    ASSERT_GE(u, 0.8);
    ASSERT_LT(u, 1.25);
  }
  EXPECT_EQ(seen.size(), 7u);  // every value reachable, both ends included
  EXPECT_EQ(r.range(5, 5), 5);

  std::vector<int> items = {1, 2, 3, 4, 5, 6};
  // The items are distinct, so four different values in the set mean that nothing was drawn twice.
  // Asking for 10 of 6 gives all 6 instead of failing.
  auto picked = r.sample(items, 4);
  ASSERT_EQ(picked.size(), 4u);
  EXPECT_EQ(std::set<int>(picked.begin(), picked.end()).size(), 4u);
  EXPECT_EQ(r.sample(items, 10).size(), 6u);
  auto shuffled = items;
  r.shuffle(shuffled);
  // Comparing as multisets checks that the shuffle neither loses nor repeats an item. The order
  // itself is not checked.
  EXPECT_EQ(std::multiset<int>(shuffled.begin(), shuffled.end()), std::multiset<int>(items.begin(), items.end()));

  std::vector<int> hits(3);
  // The draw is an index into the weights, so hits needs one slot for each weight. With 1 against
  // 3, about 750 and 2250 of the 3000 draws are expected, which leaves the comparison below a wide
  // margin.
  for (int i = 0; i < 3000; ++i) ++hits[r.weighted({0.0, 1.0, 3.0})];
  EXPECT_EQ(hits[0], 0);  // a zero weight is never drawn
  EXPECT_GT(hits[2], hits[1]);
}

TEST_F(DemoBuildTest, SameAnchorGivesTheSameDocumentOnFreshDatabases) {
  const Date anchor(2026, 3, 4);
  // Builds on a new database, commits, and reads the result back through a second session. The
  // counts go out through the reference and the document comes back as text.
  auto build = [&](demo::DemoCounts& counts) {
    auto pool = fresh_pool();
    db::Session s(*pool, db::Access::Write);
    counts = demo::build_demo_scenario(s, anchor, {});
    s.commit();
    db::Session r(*pool);
    Json doc = documents::serialize_scenario(r, counts.scenario_id);
    // The number of baseline tasks is added to the text, so two builds whose baselines differ in
    // size do not compare equal.
    doc["baseline"] = Json(documents::get_baseline(r, counts.scenario_id).tasks.size());
    return doc.dump();
  };
  demo::DemoCounts c1, c2;
  const std::string first = build(c1);
  const std::string second = build(c2);
  EXPECT_EQ(first, second);
  EXPECT_EQ(c1.tasks, c2.tasks);
  EXPECT_EQ(c1.assignments, c2.assignments);

  // Another anchor gives another plan.
  auto pool = fresh_pool();
  db::Session s(*pool, db::Access::Write);
  auto other = demo::build_demo_scenario(s, anchor + 1, {});
  s.commit();
  db::Session r(*pool);
  EXPECT_NE(documents::serialize_scenario(r, other.scenario_id).dump(), first);
}

// What breaks the engine's date rules: a task date off the working week, a task starting before
// the workday after a predecessor's end, an epic starting before a predecessor epic ends, a child
// outside its epic or project.
std::vector<std::string> schedule_faults(db::Session& s, std::int64_t sid) {
  // Faults are collected with the name of the row instead of stopping at the first, so a failing
  // comparison prints them all. An empty list means the plan keeps the rules.
  std::vector<std::string> out;
  auto tasks = model::tasks::of_scenario(s, sid);
  auto epics = model::epics::of_scenario(s, sid);
  std::map<std::int64_t, model::Task> task_by_id;
  for (const auto& t : tasks) task_by_id[t.id] = t;
  std::map<std::int64_t, model::Epic> epic_by_id;
  for (const auto& e : epics) epic_by_id[e.id] = e;
  std::map<std::int64_t, model::Project> project_by_id;
  for (const auto& p : model::projects::of_scenario(s, sid)) project_by_id[p.id] = p;
  // Both bounds are inclusive, and a missing start or end counts as outside.
  auto outside = [](core::Date lo, core::Date hi, std::optional<core::Date> start, std::optional<core::Date> end) {
    return !start || !end || *start < lo || *end > hi;
  };
  for (const auto& t : tasks) {
    if (!ww::is_workday(t.start_date) || !ww::is_workday(t.end_date)) out.push_back("off the working week: " + t.name);
    if (t.end_date < t.start_date) out.push_back("ends before it starts: " + t.name);
    for (auto pid : scheduling::parse_dependency_ids(t.dependencies.value_or(""))) {
      auto it = task_by_id.find(pid);
      // An unknown predecessor is reported as a fault. For a known one, the end date is moved to
      // the next workday: if it ends on Friday 6 March 2026, a start before Monday 9 March is a
      // fault.
      if (it == task_by_id.end())
        out.push_back("unknown predecessor of " + t.name);
      else if (t.start_date < ww::next_workday(it->second.end_date))
        out.push_back(t.name + " starts before " + it->second.name + " ends");
    }
    if (t.epic_id) {
      const auto& e = epic_by_id.at(*t.epic_id);
      // The epic's dates are tested before they are dereferenced, so an epic without dates is
      // reported through its tasks.
      if (!e.start_date || !e.end_date || outside(*e.start_date, *e.end_date, t.start_date, t.end_date))
        out.push_back("outside its epic: " + t.name);
    }
    const auto& p = project_by_id.at(t.project_id);
    if (outside(*p.start_date, *p.end_date, t.start_date, t.end_date)) out.push_back("outside its project: " + t.name);
  }
  for (const auto& e : epics) {
    // Epics are held to a looser rule than tasks: one may start on the very day its predecessor
    // ends. With an end of 6 March, a start on 6 March passes and one on 5 March is a fault.
    for (auto pid : scheduling::parse_dependency_ids(e.dependencies.value_or("")))
      if (*e.start_date < *epic_by_id.at(pid).end_date) out.push_back("epic " + e.name + " starts too early");
    const auto& p = project_by_id.at(e.project_id);
    if (outside(*p.start_date, *p.end_date, e.start_date, e.end_date)) out.push_back("outside its project: " + e.name);
  }
  return out;
}

// Every day of a year must build: a drift rule without an eligible row would fail the request.
TEST_F(DemoBuildTest, EveryAnchorOfAYearBuilds) {
  // One database serves all the builds, which saves migrating it for each day. This works because
  // every round ends in a rollback.
  auto pool = fresh_pool();
  const Date start(2026, 1, 1);
  // Day 0 is 1 January 2026 and day 365 is 1 January 2027, so the turn of the year is covered.
  for (int day = 0; day < 366; ++day) {
    const Date anchor = start + day;
    db::Session s(*pool, db::Access::Write);
    demo::DemoCounts c;
    // The stored snapshot is switched off here, yet the drift counts are still filled in and
    // checked below. The assertion stops at the first anchor that throws and names it.
    ASSERT_NO_THROW(c = demo::build_demo_scenario(s, anchor, {}, {.baseline_snapshot = false})) << anchor.iso();
    EXPECT_EQ(c.baseline_late, 6) << anchor.iso();
    EXPECT_EQ(c.baseline_early, 2) << anchor.iso();
    EXPECT_EQ(c.baseline_new, 1) << anchor.iso();
    EXPECT_EQ(c.baseline_epic_late, 1) << anchor.iso();
    EXPECT_EQ(schedule_faults(s, c.scenario_id), std::vector<std::string>{}) << anchor.iso();
    // Removes this day's scenario, so the next build does not meet its name or its rows.
    s.rollback();
  }
}

// Keeps the pool together with the counts, because the in-memory database must outlive the build
// for the tests to open sessions on it.
struct Built {
  std::shared_ptr<db::Pool> pool;
  demo::DemoCounts counts;
};

// Builds with default options and commits, so sessions opened later on the returned pool see the
// scenario.
Built build_at(Date anchor) {
  Built b{fresh_pool(), {}};
  db::Session s(*b.pool, db::Access::Write);
  b.counts = demo::build_demo_scenario(s, anchor, {});
  s.commit();
  return b;
}

TEST_F(DemoBuildTest, CatalogueSizesAndNamesFollowTheRules) {
  // An anchor off the working week, so the catalogue has to come out whole without a workday to
  // start from.
  auto b = build_at(Date(2026, 5, 16));  // a Saturday
  const auto& c = b.counts;
  EXPECT_EQ(c.scenarios, 1);
  EXPECT_EQ(c.projects, 6);
  EXPECT_EQ(c.employees, 20);
  EXPECT_EQ(c.labels, 13);
  EXPECT_GE(c.epics, 12);
  EXPECT_LE(c.epics, 30);
  EXPECT_GT(c.subtasks, 0);
  EXPECT_GT(c.assignments, 0);
  EXPECT_GT(c.tasks_with_estimate, 0);
  EXPECT_GT(c.assignment_pd_rows, 0);
  EXPECT_GE(c.project_notes, 6 * 4);
  EXPECT_GT(c.baseline_snapshot_id, 0);

  db::Session s(*b.pool);
  auto scenario = s.query_one("SELECT name, color, description, is_demo FROM scenarios WHERE id = ?", c.scenario_id);
  ASSERT_TRUE(scenario);
  EXPECT_EQ((*scenario).get<std::string>("name"), "Test Data");
  EXPECT_EQ((*scenario).get<std::string>("color"), "#0891b2");
  EXPECT_EQ((*scenario).get<std::string>("description"), "Auto-generated test data scenario.");
  EXPECT_EQ((*scenario).get<std::int64_t>("is_demo"), 1);

  auto projects = model::projects::of_scenario(s, c.scenario_id);
  ASSERT_EQ(projects.size(), 6u);
  // Statuses are matched by position, so the order in which of_scenario returns the projects
  // matters here.
  const std::vector<std::string> statuses = {"on_track", "on_track", "on_track", "on_track", "at_risk", "off_track"};
  int under = 0, over = 0, none = 0;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    EXPECT_EQ(projects[i].status, statuses[i]);
    EXPECT_NE(projects[i].description->find("-- strategic initiative for the Cost-Center-"), std::string::npos);
    auto milestones = s.query("SELECT name, sort_order FROM tasks WHERE project_id = ? AND task_type = 'milestone'",
                              projects[i].id);
    ASSERT_EQ(milestones.size(), 1u);
    EXPECT_EQ(milestones[0].get<std::string>("name"), projects[i].name + " -- Go-Live Milestone");
    // The classes come from the project's position, not from comparing the budget with any cost.
    // Positions 0 and 3 count as under, 1 and 4 as over, and 2 and 5 must have no budget.
    if (!projects[i].budget)
      ++none;
    else if (i % 3 == 0)
      ++under;
    else
      ++over;
    // A remainder of zero means the budget is a whole multiple of 5000, as 120000 is.
    if (projects[i].budget) EXPECT_EQ(std::fmod(*projects[i].budget, 5000.0), 0.0);
    if (i % 3 == 2) EXPECT_FALSE(projects[i].budget);
  }
  EXPECT_GT(none, 0);
  EXPECT_GT(under + over, 0);

  // Every employee carries one function label; e-mails are placeholders.
  auto emails = s.query("SELECT e.email, COUNT(l.label_id) AS n FROM employees e LEFT JOIN employee_labels l ON "
                        "l.employee_id = e.id WHERE e.scenario_id = ? GROUP BY e.id",
                        c.scenario_id);
  ASSERT_EQ(emails.size(), 20u);
  for (const auto& row : emails) {
    EXPECT_NE(row.get<std::string>("email").find("@placeholder."), std::string::npos);
    EXPECT_EQ(row.get<std::int64_t>("n"), 1);
  }

  // Each of the three rarer statuses occurs among tasks and among epics.
  for (const char* table : {"tasks", "epics"}) {
    for (const char* status : {"in_progress", "done", "blocked"}) {
      // A table name cannot be bound as a parameter, so it is joined into the text from the fixed
      // list above, while the scenario and status are bound.
      auto n = s.query_value(std::string("SELECT COUNT(*) FROM ") + table +
                                 " x JOIN projects p ON p.id = x.project_id WHERE p.scenario_id = ? AND x.status = ?",
                             c.scenario_id, std::string(status));
      EXPECT_GT(n->as_int(), 0) << table << " " << status;
    }
  }

  // Notes carry their mentions; the risk notes are dated and priced.
  auto mentioned = s.query_value(
      "SELECT COUNT(*) FROM project_notes n JOIN projects p ON p.id = n.project_id WHERE p.scenario_id = ? AND "
      "n.mentions_json IS NOT NULL",
      c.scenario_id);
  EXPECT_GE(mentioned->as_int(), 6 * 3);
}

TEST_F(DemoBuildTest, TheResultKeepsEveryInvariantOfTheEngine) {
  // A Wednesday in midyear planning and two Sundays, one just before the year turns and one on the
  // last day of February.
  for (Date anchor : {Date(2026, 3, 4), Date(2026, 12, 27), Date(2027, 2, 28)}) {
    SCOPED_TRACE(anchor.iso());
    auto b = build_at(anchor);
    // A write session, because the recomputes and the scheduling pass below may write. The
    // rollback at the end of the round drops whatever they did.
    db::Session s(*b.pool, db::Access::Write);
    const auto sid = b.counts.scenario_id;
    auto tasks = model::tasks::of_scenario(s, sid);
    auto epics = model::epics::of_scenario(s, sid);
    auto projects = model::projects::of_scenario(s, sid);
    // Stops here if the build's own count disagrees with the table, since the checks below walk
    // this list.
    ASSERT_EQ(static_cast<std::int64_t>(tasks.size()), b.counts.tasks);
    std::map<std::int64_t, model::Task> by_id;
    for (const auto& t : tasks) by_id[t.id] = t;

    EXPECT_EQ(schedule_faults(s, sid), std::vector<std::string>{});
    for (const auto& t : tasks)
      if (t.parent_id) EXPECT_EQ(by_id.at(*t.parent_id).project_id, t.project_id) << t.name;

    // The stored Plan is what a full recompute derives: recomputing changes no cell.
    auto lane = [&] {
      // One entry for each project, employee, year and month.
      std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>, double> out;
      for (const auto& row : s.query("SELECT a.project_id, a.employee_id, a.year, a.month, a.assignment_pd, "
                                     "a.issue_actual_pd FROM project_allocations a JOIN projects p ON p.id = "
                                     "a.project_id WHERE p.scenario_id = ?",
                                     sid)) {
        auto key = std::tuple{row.get<std::int64_t>(0), row.get<std::int64_t>(1), row.get<std::int64_t>(2),
                              row.get<std::int64_t>(3)};
        // Folds both columns into one number, so a change in either shows: 2.5 and 0.75 become
        // 2500.75.
        out[key] = row.get<double>(4) * 1000 + row.get<double>(5);
      }
      return out;
    };
    auto before = lane();
    // Both recomputes run for every project, since each entry of the map mixes their two results.
    for (const auto& p : projects) {
      scheduling::effort::recompute_project_assignment_pd(s, p.id);
      scheduling::effort::recompute_project_issue_actuals(s, p.id);
    }
    auto after = lane();
    ASSERT_EQ(before.size(), after.size());
    // With equal sizes, finding every old key in the new map means the keys are the same. The
    // tolerance allows for sums of doubles added in another order.
    for (const auto& [key, v] : before) EXPECT_NEAR(v, after.at(key), 1e-6);
    // Whole scheduling passes move nothing either.
    EXPECT_EQ(scheduling::apply_for_all_tasks(s, sid), 0);

    // The baseline differs from the live plan by exactly the drift.
    auto baseline = documents::get_baseline(s, sid);
    ASSERT_TRUE(baseline.snapshot);
    EXPECT_EQ(baseline.snapshot->name, "Baseline -- committed plan");
    EXPECT_EQ(baseline.snapshot->id, b.counts.baseline_snapshot_id);
    int task_changes = 0, later = 0, earlier = 0, added = 0;
    for (const auto& t : tasks) {
      // The baseline is keyed by the task id as text, so the live id has to be converted. A task
      // that is not found was added after the baseline was taken.
      auto it = baseline.tasks.find(std::to_string(t.id));
      if (it == baseline.tasks.end()) {
        ++added;
        EXPECT_EQ(t.name, "Hardening sprint (added after baseline)");
        EXPECT_EQ(t.sort_order, 998);
        EXPECT_EQ(t.estimated_pd, 4.0);
        continue;
      }
      const std::string start = t.start_date.iso(), end = t.end_date.iso();
      // Only dates count as drift here. A change to any other field passes unnoticed.
      if (it->second.start_date == start && it->second.end_date == end) continue;
      ++task_changes;
      // ISO dates compare as text in calendar order, so "2026-12-31" sorts before "2027-01-01". A
      // task that moved only its start would add to task_changes but to neither direction.
      if (end > *it->second.end_date) ++later;
      if (end < *it->second.end_date) ++earlier;
    }
    EXPECT_EQ(added, 1);
    // Six later plus two earlier make eight, so every changed task moved its end date.
    EXPECT_EQ(task_changes, 8);
    EXPECT_EQ(later, 6);
    EXPECT_EQ(earlier, 2);
    int epic_changes = 0;
    for (const auto& e : epics) {
      // The lookup throws for an epic that the baseline lacks, so this loop also shows that the
      // drift adds no epic.
      const auto& be = baseline.epics.at(std::to_string(e.id));
      if (be.start_date != e.start_date->iso() || be.end_date != e.end_date->iso()) ++epic_changes;
    }
    EXPECT_EQ(epic_changes, 1);
    EXPECT_EQ(baseline.missing_count, 0);
    s.rollback();
  }
}

TEST_F(DemoBuildTest, NameColourAndDescriptionRules) {
  auto pool = fresh_pool();
  {
    db::Session s(*pool, db::Access::Write);
    // Takes the default name and its first numbered variant, so the build has to go on to 3.
    s.exec("INSERT INTO scenarios (name) VALUES ('Test Data'), ('Test Data 2')");
    // The fields are name, description and colour, in that order. A name of blanks counts as no
    // name and falls back to the default.
    auto c = demo::build_demo_scenario(s, Date(2026, 3, 4), {std::string("  "), std::nullopt, std::string()});
    auto row = s.query_one("SELECT name, color FROM scenarios WHERE id = ?", c.scenario_id);
    EXPECT_EQ((*row).get<std::string>("name"), "Test Data 3");
    EXPECT_EQ((*row).get<std::string>("color"), "#0891b2");
    // Undoes the two inserted names as well as the build, and the block then closes this session
    // before the next one opens.
    s.rollback();
  }
  db::Session s(*pool, db::Access::Write);
  auto c = demo::build_demo_scenario(s, Date(2026, 3, 4),
                                     {std::string(" Sandbox "), std::string("Mine"), std::string("#123456")});
  auto row = s.query_one("SELECT name, color, description FROM scenarios WHERE id = ?", c.scenario_id);
  // The blanks around a given name are trimmed.
  EXPECT_EQ((*row).get<std::string>("name"), "Sandbox");
  EXPECT_EQ((*row).get<std::string>("color"), "#123456");
  EXPECT_EQ((*row).get<std::string>("description"), "Mine");
}

}  // namespace

namespace {

// The demo leaves the building whole: a clone keeps every task's dates (milestones are one day,
// as every apply makes them), and its MS Project XML keeps every row, link and assignment for a
// reader that rebuilds the outline by OutlineNumber.
TEST_F(DemoBuildTest, TheDemoSurvivesACloneAndTheMsProjectExport) {
  auto b = build_at(Date(2026, 3, 4));
  db::Session s(*b.pool, db::Access::Write);
  const auto sid = b.counts.scenario_id;
  const auto tasks = model::tasks::of_scenario(s, sid);
  // Every task as (project, name, start, end), sorted: names repeat inside a project.
  auto dated = [&](std::int64_t scenario) {
    // Project ids differ between the original and its clone, so tasks are matched by project name
    // instead.
    std::map<std::int64_t, std::string> project_name;
    for (const auto& p : model::projects::of_scenario(s, scenario)) project_name[p.id] = p.name;
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> out;
    for (const auto& t : model::tasks::of_scenario(s, scenario))
      out.emplace_back(project_name[t.project_id], t.name, t.start_date.iso(), t.end_date.iso());
    // Sorting removes any difference in row order between the two scenarios, and repeated names
    // still count one by one.
    std::sort(out.begin(), out.end());
    return out;
  };
  std::size_t links = 0, milestones = 0;
  for (const auto& t : tasks) {
    // Counts each predecessor of each task, to be compared with the links found in the XML.
    links += scheduling::parse_dependency_ids(t.dependencies.value_or("")).size();
    if (t.task_type == "milestone") {
      ++milestones;
      EXPECT_EQ(t.start_date, t.end_date) << t.name;
    }
  }
  EXPECT_GT(milestones, 0u);
  // The clone is made in the same uncommitted session, so it is read back there and disappears
  // with it.
  const auto copy = documents::clone_scenario(s, sid);
  EXPECT_EQ(dated(copy.id), dated(sid));

  const std::string xml = documents::exports::ms_project_xml(s, sid, Date(2026, 3, 4));
  EXPECT_EQ(qvtest::mspdi::schema_problems(xml), std::vector<std::string>{});
  const auto o = qvtest::mspdi::read(xml);
  EXPECT_EQ(o.problems, std::vector<std::string>{});
  // Projects, epics and tasks each become one row of the outline, so the three sizes add up to the
  // expected total.
  const std::size_t rows = model::projects::of_scenario(s, sid).size() + model::epics::of_scenario(s, sid).size() +
                           tasks.size();
  EXPECT_EQ(o.order.size(), rows);
  std::size_t written_links = 0;
  for (const auto& [uid, row] : o.rows) {
    // The sum has to equal the links between tasks alone, so a link written for an epic or a
    // project would break the comparison.
    written_links += row.predecessors.size();
    // A row is marked as a summary exactly when it has children, so an epic without tasks must not
    // be marked.
    EXPECT_EQ(row.summary, !row.children.empty()) << row.name;
    EXPECT_TRUE(row.has_milestone) << row.name;
  }
  EXPECT_EQ(written_links, links);
  EXPECT_EQ(o.assignments.size(), static_cast<std::size_t>(b.counts.assignments));
}

}  // namespace
