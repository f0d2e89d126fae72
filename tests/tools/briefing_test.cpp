// The status briefing and the project status report: the health rules on small projects, the
// detail rows and priorities, the demo scenario against the portfolio view, the "since last
// report" delta and its marker, the summary choice, the paragraph and the tool's cap.
#include "tools/briefing.h"

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "history/history_fixture.h"
#include "planning/read_models.h"
#include "support/test_clock.h"
#include "support/tools_on_demo.h"
#include "tools/allocation_tools.h"
#include "tools/dispatcher.h"

namespace {

using tools::briefing::build_project_status_report;
using tools::briefing::build_status_briefing;

// Every relative figure below hangs on this day: Gate, due 2026-02-20, is 10 days overdue and
// Pilot, due 2026-03-09, is 7 days ahead. Moving it means recomputing those texts and the elapsed
// share.
const core::Date kToday(2026, 3, 2);

// The report marker kept in memory, as the digest side would keep it on its row.
class MarkerHooks {
 public:
  // Installs hooks through a global setter, and three of them capture this object, so it must stay
  // in place and alive while reports are built. A default LocalSummary gives the report the reason
  // "not_installed".
  explicit MarkerHooks(tools::briefing::LocalSummary local = {}) {
    tools::briefing::DigestHooks h;
    // A project without an entry yields nullopt, not an empty string. That is the state in which
    // the report lists every note and leaves "since" null.
    h.read_marker = [this](db::Session&, std::int64_t pid) -> std::optional<std::string> {
      auto it = markers.find(pid);
      return it == markers.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // Overwrites an earlier marker of the same project. The timestamp comes from the caller, so
    // the test clock decides it. The session is ignored, which means a rollback would not take the
    // entry back.
    h.write_marker = [this](db::Session&, std::int64_t pid, const std::string& at) { markers[pid] = at; };
    // The state is copied into the lambda, so it outlives the constructor's argument and is the
    // same for every project asked about.
    h.local_summary = [local](db::Session&, std::int64_t) { return local; };
    // Records each request in call order, so a test can tell one nudge from several.
    h.nudge = [this](std::int64_t pid) { nudged.push_back(pid); };
    tools::briefing::set_digest_hooks(std::move(h));
  }
  // Puts empty hooks back. The installed lambdas hold a pointer to this object and would dangle in
  // the next test otherwise.
  ~MarkerHooks() { tools::briefing::set_digest_hooks({}); }
  std::map<std::int64_t, std::string> markers;
  std::vector<std::int64_t> nudged;
};

// Fixture that freezes the time and wraps the two builders. Each helper opens its own session, so
// a test can change rows with sql() between calls and see the effect in the next result.
class Briefing : public qvtest::HistoryTest {
 protected:
  // The constructor body runs after the members are built, so the address of clock is already
  // valid here. The destructor clears the pointer before clock goes away.
  Briefing() { core::set_clock(&clock); }
  ~Briefing() override { core::set_clock(nullptr); }

  // Without a project the briefing covers the whole scenario; with one it narrows to that project.
  // Passing detail adds the row lists that the headline tests don't need.
  Json briefing(std::int64_t scenario, std::optional<std::int64_t> project = std::nullopt, bool detail = false) {
    auto s = tdb.session();
    return build_status_briefing(s, scenario, project, kToday, detail);
  }
  // The scenario is fixed at 1, the one that holds project 3 of the fixture's plan.
  Json report(std::int64_t project) {
    auto s = tdb.session();
    return build_project_status_report(s, 1, project, kToday);
  }
  // Moves the marker to the current test time inside a write transaction. It reaches
  // MarkerHooks::markers when a test has such an object alive, and "since" in the next report then
  // shows that time.
  void mark(std::int64_t project) {
    auto s = tdb.session();
    s.begin_write();
    tools::briefing::mark_reported(s, project);
    s.commit();
  }

  // Same day as kToday, at 09:00 UTC. Keep the two in step: the builders get the day as an
  // argument, while generated_at and the marker take their time from this clock.
  qvtest::TestClock clock{qvtest::utc(2026, 3, 2, 9)};
};

// Each case isolates one rule on a single project. The pairs show the edges: a milestone 10 days
// off is at risk with work at 70 % but not at 85 %, and an ended epic counts as behind with an
// unfinished task but not when it is empty. In the last case the stored at_risk gives way to
// behind.
TEST_F(Briefing, HealthRulesOfOneProject) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;  // project 900 of scenario 9 is inserted first
    const char* project_status;
    const char* status;
    // Holds just the counts that matter to the case; keys left out are not compared.
    Json counts;
  } cases[] = {
      {"a stored off-track status is behind even when all is done",
       {"INSERT INTO tasks (project_id, name, start_date, end_date, progress) VALUES (900, 'T', '2026-01-05', '2026-01-09', 100)"},
       "off_track", "behind", {{"overdue_tasks", 0}}},
      {"a blocked task at 100 % is not blocked",
       {"INSERT INTO tasks (project_id, name, start_date, end_date, progress, status) VALUES (900, 'T', '2026-04-06',"
        " '2026-04-10', 100, 'blocked'), (900, 'U', '2026-04-06', '2026-04-10', 10, 'blocked')",
        "INSERT INTO epics (project_id, name, status) VALUES (900, 'E', 'blocked')"},
       "on_track", "on-track", {{"blocked_issues", 2}}},
      {"an epic that ended yesterday with unfinished work",
       {"INSERT INTO epics (id, project_id, name, end_date) VALUES (90, 900, 'E', '2026-03-01'), (91, 900, 'Empty',"
        " '2026-02-01')",
        "INSERT INTO tasks (project_id, epic_id, name, start_date, end_date, progress) VALUES (900, 90, 'A', '2026-03-02',"
        " '2026-03-20', 0), (900, 90, 'B', '2026-03-02', '2026-03-20', 100)"},
       "on_track", "behind", {{"overdue_tasks", 0}}},
      {"an empty epic that ended is not behind",
       {"INSERT INTO epics (project_id, name, end_date) VALUES (900, 'Empty', '2026-02-01')"}, "on_track", "on-track",
       {{"behind", 0}}},
      {"a milestone in 10 days at 70 %",
       {"INSERT INTO tasks (project_id, name, task_type, start_date, end_date) VALUES (900, 'M', 'milestone', '2026-03-12',"
        " '2026-03-12')",
        "INSERT INTO tasks (project_id, name, start_date, end_date, progress) VALUES (900, 'T', '2026-03-02', '2026-03-12', 70)"},
       "on_track", "at-risk", {{"at_risk", 1}}},
      {"a milestone in 10 days at 85 %",
       {"INSERT INTO tasks (project_id, name, task_type, start_date, end_date) VALUES (900, 'M', 'milestone', '2026-03-12',"
        " '2026-03-12')",
        "INSERT INTO tasks (project_id, name, start_date, end_date, progress) VALUES (900, 'T', '2026-03-02', '2026-03-12', 85)"},
       "on_track", "on-track", {{"at_risk", 0}}},
      {"an overdue milestone and an overdue task",
       {"INSERT INTO tasks (project_id, name, task_type, start_date, end_date, progress) VALUES (900, 'M', 'milestone',"
        " '2026-02-27', '2026-02-27', 0), (900, 'T', 'task', '2026-02-23', '2026-02-27', 40)"},
       "at_risk", "behind", {{"overdue_milestones", 1}, {"overdue_tasks", 1}}},
  };
  for (const auto& c : cases) {
    // Children go before parents, tasks and epics before the project and the project before its
    // scenario, so no row is left pointing at a deleted one. Clearing first lets every case reuse
    // the ids 900 and 9.
    sql({"DELETE FROM tasks WHERE project_id = 900", "DELETE FROM epics WHERE project_id = 900",
         "DELETE FROM projects WHERE id = 900", "DELETE FROM scenarios WHERE id = 9",
         "INSERT INTO scenarios (id, name) VALUES (9, 'Case')",
         "INSERT INTO projects (id, name, scenario_id, status, start_date, end_date) VALUES (900, 'P', 9, '" +
             std::string(c.project_status) + "', '2026-01-05', '2026-06-26')"});
    sql(c.rows);
    const Json b = briefing(9);
    EXPECT_EQ(b["status"], c.status) << c.what;
    for (const auto& [key, n] : c.counts.items()) EXPECT_EQ(b["counts"][key], n) << c.what << " " << key;
    // Every count is the length of the id lists it opens.
    const Json& l = b["links"];
    EXPECT_EQ(b["counts"]["behind"], l["behind"]["project_ids"].size()) << c.what;
    // Tasks and epics have separate id spaces, so the links keep two lists and the count is their
    // sum. In the blocked case that is task U plus epic E, 2 in total, while T at 100 % is left
    // out.
    EXPECT_EQ(b["counts"]["blocked_issues"],
              l["blocked_issues"]["task_ids"].size() + l["blocked_issues"]["epic_ids"].size())
        << c.what;
  }
}

TEST_F(Briefing, HeadlinesNeverCarryADate) {
  // The two 3s are unrelated: the new scenario 3 stays without projects, while the task goes to
  // project 3 of scenario 1. The spaces around "Empty" check that the headline trims the name.
  sql({"INSERT INTO scenarios (id, name) VALUES (3, '  Empty ')",
       "INSERT INTO tasks (project_id, name, start_date, end_date, progress) VALUES (3, 'Late', '2026-02-02',"
       " '2026-02-06', 50)"});
  const Json empty = briefing(3);
  EXPECT_EQ(empty["headline"], "Scenario Empty · 0 projects · all on track");
  EXPECT_EQ(empty["status"], "on-track");
  for (const auto& [key, n] : empty["counts"].items()) EXPECT_EQ(n, 0) << key;

  // Apollo has three overdue tasks at this point and still counts as on track: overdue tasks alone
  // don't make a project behind, unlike an overdue milestone or an ended epic with open work.
  EXPECT_EQ(briefing(1)["headline"], "Scenario Plan A · 1 project · all on track");
  // The extra task "Late" at 50 % shows up here: it lifts Apollo from 0.0 % and 2 overdue tasks,
  // as seen in the delta test, to 16.7 % and 3.
  const Json one = briefing(1, 3);
  EXPECT_EQ(one["scope"], "project");
  EXPECT_EQ(one["headline"], "Apollo · 16.7% complete · 3 overdue tasks");
  // A budget that was not set stays null, so a reader can tell it from a budget of zero. The other
  // figures are 0.0 when nothing was booked.
  EXPECT_EQ(one["project_kpis"], (Json{{"plan_pd", 5.0}, {"actual_pd", 0.0}, {"plan_cost", 5000.0}, {"ist_cost", 0.0},
                                       {"budget", nullptr}}));
  // An unknown project id gives a briefing with a plain headline instead of an exception.
  EXPECT_EQ(briefing(1, 77)["headline"], "Project 77 has no data.");
}

TEST_F(Briefing, DetailRowsAndRankedPriorities) {
  // Builds two projects that differ in health. Apollo gets an overdue milestone and one critical
  // task among its overdue ones; Borealis gets a stored at_risk, a milestone within a week, a
  // blocked task and an active risk.
  sql({"UPDATE projects SET end_date = '2026-05-29' WHERE id = 3",
       "UPDATE tasks SET priority = 'critical' WHERE id = 101",
       "INSERT INTO tasks (id, project_id, name, task_type, start_date, end_date) VALUES (110, 3, 'Gate', 'milestone',"
       " '2026-02-20', '2026-02-20'), (111, 3, 'Launch', 'milestone', '2026-03-30', '2026-03-30')",
       "INSERT INTO projects (id, name, scenario_id, status, start_date, end_date) VALUES (5, 'Borealis', 1, 'at_risk',"
       " '2026-02-02', '2026-04-24')",
       "INSERT INTO tasks (id, project_id, name, task_type, start_date, end_date, status, progress) VALUES"
       " (120, 5, 'Pilot', 'milestone', '2026-03-09', '2026-03-09', 'new', 0),"
       " (121, 5, 'Wire', 'task', '2026-03-02', '2026-03-20', 'blocked', 20)",
       "INSERT INTO assignments (task_id, employee_id) VALUES (121, 10)",
       "INSERT INTO project_notes (project_id, category, title, note_date, created_at, risk_state, estimated_cost) VALUES"
       " (5, 'risk', 'Supplier', '2026-02-20', '2026-02-20 10:00:00', 'active', 1200.5)"});
  const Json b = briefing(1, std::nullopt, true);
  EXPECT_EQ(b["today"], "2026-03-02");
  ASSERT_EQ(b["projects"].size(), 2u);
  EXPECT_EQ(b["projects"][0]["name"], "Apollo");  // behind before at-risk
  // Depends on the end date set above as well as on kToday; changing either one changes this
  // share.
  EXPECT_EQ(b["projects"][0]["elapsed_pct"], 38.9);
  // Gate is earlier but already past, so the next milestone is the first one still ahead.
  EXPECT_EQ(b["projects"][0]["next_milestone"], (Json{{"name", "Launch"}, {"date", "2026-03-30"}}));
  EXPECT_EQ(b["projects"][1]["status"], "at-risk");
  EXPECT_EQ(b["projects"][1]["active_risks"], 1);
  EXPECT_EQ(b["projects"][1]["risk_cost"], 1200.5);

  // Milestones of both projects come in one list by date, not grouped by project. From 2026-03-02,
  // Gate is 10 days past, Pilot 7 days ahead and thus "due soon", and Launch 28 days ahead and
  // thus "upcoming".
  std::vector<std::pair<std::string, std::string>> milestones;
  for (const auto& m : b["milestones"]) milestones.emplace_back(m["name"], m["state"]);
  EXPECT_EQ(milestones, (std::vector<std::pair<std::string, std::string>>{
                            {"Gate", "overdue"}, {"Pilot", "due soon"}, {"Launch", "upcoming"}}));

  std::vector<std::tuple<std::string, std::string, std::string>> items;
  for (const auto& p : b["priorities"]) items.emplace_back(p["tier"], p["subject"], p["detail"]);
  using Items = decltype(items);
  // The order goes by tier: critical, high, watch. Gate's 10 days run from 2026-02-20 to
  // 2026-03-02, "1 critical/high" is task 101 raised above, and the blocked issue is task 121.
  // Launch has no entry because it is still 28 days away.
  EXPECT_EQ(items, (Items{{"critical", "Gate", "Milestone overdue by 10 days · Apollo"},
                          {"critical", "Apollo", "Behind · 2 overdue tasks, 1 critical/high · 1 overdue milestone"},
                          {"high", "Pilot", "Milestone due in 7 days · Borealis at risk"},
                          {"watch", "Borealis", "1 blocked issue"}}));
  EXPECT_EQ(b["priorities"][0]["rank"], 1);
  EXPECT_EQ(b["priorities"][1]["date"], "2026-01-09");
  // Matches the two overdue tasks; the overdue milestone in the same detail text is not added to
  // it.
  EXPECT_EQ(b["priorities"][1]["magnitude"], 2.0);
  // Collects the keys in iteration order, so this test also pins the order in which they are
  // written. Sorted keys would begin with "date". Gate's row carries employee_id too, although
  // nobody is assigned to it.
  std::vector<std::string> keys;
  for (const auto& [k, _] : b["priorities"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"rank", "tier", "kind", "subject", "detail", "date", "magnitude", "project_id",
                                            "employee_id", "milestone_id"}));
}

TEST_F(Briefing, TheReportsDeltaFollowsTheMarker) {
  // Must exist before the first report. Its map starts empty, which is the "never reported" state
  // the first half relies on.
  MarkerHooks hooks;
  sql({"INSERT INTO project_notes (id, project_id, category, title, note_date, created_at) VALUES"
       " (1, 3, 'decision', 'Use vendor A', '2026-02-10', '2026-02-10 10:00:00'),"
       " (2, 3, 'meeting', 'Weekly', '2026-02-11', '2026-02-11 10:00:00')",
       "INSERT INTO project_notes (id, project_id, category, title, note_date, created_at, risk_state, impact_date,"
       " estimated_cost) VALUES (3, 3, 'risk', 'Vendor late', '2026-02-12', '2026-02-12 10:00:00', 'active',"
       " '2026-04-01', 2500)"});

  const Json first = report(3);
  EXPECT_EQ(first["delta"]["all_notes"], true);
  EXPECT_EQ(first["delta"]["since"], nullptr);
  // With no marker all three notes count, one per category used, and "general" is still listed
  // with 0.
  EXPECT_EQ(first["delta"]["counts"],
            (Json{{"risk", 1}, {"decision", 1}, {"meeting", 1}, {"general", 0}, {"total", 3}}));
  EXPECT_EQ(first["delta"]["notes"][0]["title"], "Vendor late");
  EXPECT_EQ(first["delta"]["notes"][0]["change"], "new");
  EXPECT_EQ(first["generated_at"], "2026-03-02T09:00:00");
  EXPECT_EQ(first["facts"]["decisions"], (Json{{{"id", 1}, {"date", "2026-02-10"}, {"title", "Use vendor A"}}}));
  EXPECT_EQ(first["facts"]["active_risks"]["top"][0]["estimated_cost"], 2500.0);
  // The cost 2500.0 is printed without decimals. The risk sentence stops after the cost, because
  // without a marker there is no earlier report to compare with; the second report adds that
  // clause.
  EXPECT_EQ(first["summary"]["text"],
            "Apollo is on track at 0.0% complete, planned to end 2026-03-27. Top priority: Apollo (2 overdue tasks). 1 "
            "active risk with an estimated cost of 2500 €.");

  // Sets the marker to 09:00, before the clock moves on. Swapping this with the next line would
  // put it at 10:00, after both edits below, and the second delta would miss them.
  mark(3);
  clock.wall = qvtest::utc(2026, 3, 2, 10);
  // Both stamps fall between the marker at 09:00 and the new time of 10:00. They use a space where
  // the marker has a "T", and a space sorts before "T", so comparing the raw texts would place
  // 09:30 before 09:00 and lose both notes.
  sql({"UPDATE project_notes SET title = 'Weekly sync', updated_at = '2026-03-02 09:30:00' WHERE id = 2",
       "INSERT INTO project_notes (id, project_id, category, title, note_date, created_at) VALUES"
       " (4, 3, 'decision', 'Ship in May', '2026-03-02', '2026-03-02 09:40:00')"});
  const Json second = report(3);
  EXPECT_EQ(second["delta"]["all_notes"], false);
  EXPECT_EQ(second["delta"]["since"], "2026-03-02T09:00:00");
  EXPECT_EQ(second["delta"]["counts"]["total"], 2);
  // Note 4 was created after the marker and is "new"; note 2 is from February but was edited after
  // it and is "updated". Notes 1 and 3 drop out as unchanged. The order follows the note date,
  // newest first, not the time of the edit.
  EXPECT_EQ(second["delta"]["notes"], (Json{{{"id", 4}, {"date", "2026-03-02"}, {"category", "decision"},
                                             {"title", "Ship in May"}, {"change", "new"}},
                                            {{"id", 2}, {"date", "2026-02-11"}, {"category", "meeting"},
                                             {"title", "Weekly sync"}, {"change", "updated"}}}));
  const std::string text = second["summary"]["text"];
  // The two numbers answer different questions: the risk is still active, so it counts as 1, but
  // it has not changed since 09:00, so the second number is 0.
  EXPECT_NE(text.find("1 active risk with an estimated cost of 2500 €; 0 risk notes new or updated since the last report."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("New decisions: Ship in May."), std::string::npos) << text;
}

TEST_F(Briefing, TheSummaryFollowsTheLocalModelState) {
  using tools::briefing::DigestStatus;
  using tools::briefing::LocalSummary;
  // One state of the local model and what the report must make of it. A null reason means that
  // nothing went wrong, even when the deterministic text is used, as with "digest_only", a blank
  // summary or one still pending.
  struct Case {
    LocalSummary local;
    const char* tier;
    Json reason;
    bool refreshing;
    bool hint;
  } cases[] = {
      {{}, "deterministic", "not_installed", false, false},
      {{"", false, true}, "deterministic", "not_installed", false, true},
      {{"digest_only", true, true}, "deterministic", nullptr, false, false},
      {{"local", true, true, "Small model", DigestStatus::Current, "All fine."}, "local_ai", nullptr, false, false},
      {{"local", true, true, "Small model", DigestStatus::Current, " "}, "deterministic", nullptr, false, false},
      {{"local", true, true, "Small model", DigestStatus::Failed}, "deterministic", "model_error", false, false},
      {{"local", true, true, "Small model", DigestStatus::Pending}, "deterministic", nullptr, true, false},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so nudged starts empty and the hooks of the previous case are
    // already gone.
    MarkerHooks hooks(c.local);
    const Json r = report(3);
    EXPECT_EQ(r["summary"]["tier"], c.tier) << r["summary"];
    EXPECT_EQ(r["summary"]["unavailable_reason"], c.reason) << r["summary"];
    EXPECT_EQ(r["summary"]["refreshing"], c.refreshing) << r["summary"];
    EXPECT_EQ(r["hint"]["enable_local_ai"], c.hint) << r["summary"];
    // Building a report while the summary is pending asks for it once; a current or failed summary
    // causes no request.
    EXPECT_EQ(hooks.nudged.size(), c.refreshing ? 1u : 0u);
    // Turned into a std::string because == on two char pointers would compare addresses, not text.
    if (std::string(c.tier) == "local_ai") {
      EXPECT_EQ(r["summary"]["heading"], "AI summary");
      EXPECT_EQ(r["summary"]["model_label"], "Small model");
      EXPECT_EQ(r["summary"]["text"], "All fine.");
    } else {
      EXPECT_EQ(r["summary"]["heading"], "Summary");
    }
  }
}

TEST_F(Briefing, TheParagraphsSentences) {
  // Four decisions with a risk in between: the paragraph names the first three, A, B and C, skips
  // R because of its category and drops D as the fourth.
  const Json delta_with_marker{{"all_notes", false},
                               {"counts", {{"risk", 2}}},
                               {"notes", {{{"category", "decision"}, {"title", "A"}}, {{"category", "decision"}, {"title", "B"}},
                                          {{"category", "risk"}, {"title", "R"}}, {{"category", "decision"}, {"title", "C"}},
                                          {{"category", "decision"}, {"title", "D"}}}}};
  // The nulls and empty values stand for clauses that must vanish: no end date removes "planned to
  // end", no detail removes the brackets after Pilot, and an empty overdue list adds no sentence.
  const Json facts{{"status", "at-risk"},
                   {"progress_pct", 42.5},
                   {"end_date", nullptr},
                   {"priorities", Json::array({Json{{"subject", "Pilot"}, {"detail", nullptr}}})},
                   {"milestones", {{"overdue", Json::array()}, {"upcoming", {{{"name", "Pilot"}, {"date", "2026-03-09"}}}}}},
                   {"active_risks", {{"count", 2}, {"cost", 1200.5}}}};
  // The empty name becomes "The project", and the empty currency leaves no trailing space after
  // 1200.5.
  EXPECT_EQ(tools::briefing::tier2_paragraph(facts, delta_with_marker, "", ""),
            "The project is at risk at 42.5% complete. Top priority: Pilot. 2 active risks with an estimated cost of "
            "1200.5; 2 risk notes new or updated since the last report. Next milestone: Pilot on 2026-03-09. New "
            "decisions: A; B; C.");
  // Keys such as progress_pct, priorities and milestones are absent altogether here, not null, and
  // must be left out of the text without an error.
  EXPECT_EQ(tools::briefing::tier2_paragraph(Json{{"status", nullptr}, {"active_risks", {{"count", 0}}}},
                                             Json{{"all_notes", true}}, "Zed", "€"),
            "Zed is without a status. No active risks.");
}

TEST_F(Briefing, TheToolCapsItsReportAndMovesTheMarkerOnlyWhenAsked) {
  MarkerHooks hooks;
  // Titles of 600 characters in 40 notes come to 24,000 characters of decisions, enough to force
  // the cut. The letters a to z need no escaping inside the SQL text.
  for (int i = 0; i < 40; ++i)
    sql({"INSERT INTO project_notes (project_id, category, title, note_date, created_at) VALUES (3, 'decision', '" +
         std::string(600, static_cast<char>('a' + i % 26)) + "', '2026-02-01', '2026-02-01 10:00:00')"});
  tools::Registry registry;
  tools::register_allocation_tools(registry);
  // Runs the tool in a write transaction of its own, since a call with mark_reported moves the
  // marker, and commits so that the next call starts afresh.
  auto call = [&](const Json& args) {
    auto s = tdb.session();
    s.begin_write();
    Json out = tools::execute_tool(registry, "get_project_status_report", args, s, 1);
    s.commit();
    return out;
  };
  Json out = call({{"project_name", "Apollo"}});
  // Stops the test on failure, because the checks below read into "data".
  ASSERT_EQ(out["success"], true) << out;
  EXPECT_EQ(out["data"]["truncated"], true);
  // The cap is measured on the serialised text of the data, not on the number of notes.
  EXPECT_LE(core::dump_json(out["data"]).size(), tools::briefing::kReportMaxChars);
  // Reading a report leaves the marker alone; the next call moves it by passing mark_reported.
  EXPECT_TRUE(hooks.markers.empty());
  EXPECT_EQ(call({{"project_id", 3}, {"mark_reported", true}})["success"], true);
  EXPECT_EQ(hooks.markers.count(3), 1u);

  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), "project_id or project_name is required"},
      {{{"project_id", 4}}, "Project not found: id=4"},
      {{{"project_name", "Zeus"}}, "Project not found: name='Zeus'"},
  };
  // Bad arguments come back as an error text in the result, not as an exception. A call that
  // succeeded would give "" here and fail the comparison.
  for (const auto& c : cases) EXPECT_EQ(call(c.args).value("error", ""), c.error) << c.args.dump();
}

class BriefingOnDemo : public qvtest::ToolsOnDemo {};

TEST_F(BriefingOnDemo, EveryActiveProjectOfThePortfolioHasItsRow) {
  db::Session s(*pool, db::Access::Read);
  const Json b = build_status_briefing(s, scenario, std::nullopt, core::Date(2026, 3, 2), true);
  // Two independent paths to the same facts: the portfolio view and the briefing rows are both
  // reduced to id and stored status. Maps are compared, so the different sort order of the two
  // lists doesn't matter.
  std::map<std::int64_t, std::string> portfolio;
  for (const auto& sc : planning::build_portfolio(s))
    if (sc.id == scenario)
      for (const auto& p : sc.projects) portfolio[p.id] = p.status;
  std::map<std::int64_t, std::string> rows;
  for (const auto& r : b["projects"]) rows[r["id"].get<std::int64_t>()] = r["stored_status"].get<std::string>();
  EXPECT_EQ(rows, portfolio);
  EXPECT_EQ(b["counts"]["projects"], portfolio.size());
  const Json& l = b["links"];
  for (const char* key : {"overdue_milestones", "overdue_tasks"})
    EXPECT_EQ(b["counts"][key], l[key]["task_ids"].size()) << key;
  // Searching backwards from position 0 can match just at the start, so a result of 0 means
  // "starts with".
  EXPECT_EQ(b["headline"].get<std::string>().rfind("Scenario ", 0), 0u);
  EXPECT_FALSE(b["priorities"].empty());
  // Ranks must run 1, 2, 3 without gaps or repeats across the tiers. The increment inside the
  // macro is sound because EXPECT_EQ evaluates each argument once.
  std::int64_t rank = 0;
  for (const auto& p : b["priorities"]) EXPECT_EQ(p["rank"], ++rank);
  // The project scope agrees with its row of the scenario scope.
  const auto first = b["projects"][0];
  // Builds the same project again through the narrow scope and compares the whole row, so a figure
  // calculated differently in the two scopes shows up here.
  const Json one = build_status_briefing(s, scenario, first["id"].get<std::int64_t>(), core::Date(2026, 3, 2), true);
  EXPECT_EQ(one["status"], first["status"]);
  EXPECT_EQ(one["projects"][0], first);
}

}  // namespace
