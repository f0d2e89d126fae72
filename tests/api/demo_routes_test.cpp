// POST /api/scenarios/demo on a real server: build then open, the name clash while no demo
// exists, the anchor warning, and two builds racing.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/temp_db.h"
#include "support/test_server.h"

namespace {

using qvtest::HttpResult;
using qvtest::TestServer;

// The members are built in declaration order and destroyed in reverse, so SEED_TODAY is set before
// the server starts and stays set until it has stopped. gtest builds a new fixture for each test,
// so every test here begins on its own server without a demo.
class DemoRoutesTest : public ::testing::Test {
 protected:
  qvtest::ScopedEnv seed{"SEED_TODAY", "2026-03-04"};
  TestServer server;
};

TEST_F(DemoRoutesTest, FirstRequestBuildsSecondOpens) {
  // 201 together with created=true marks a build; opening an existing demo answers 200 with
  // created=false.
  auto first = server.post("/api/scenarios/demo", Json::object());
  ASSERT_EQ(first.status, 201) << first.body;
  auto a = first.json();
  EXPECT_EQ(a["created"], true);
  EXPECT_EQ(a["scenario"]["name"], "Test Data");
  EXPECT_EQ(a["scenario"]["is_demo"], true);
  // A reference into a, so a must stay unchanged while counts is read further down; the later
  // answers go into variables of their own.
  const auto& counts = a["counts"];
  EXPECT_EQ(counts["scenarios"], 1);
  EXPECT_EQ(counts["projects"], 6);
  EXPECT_EQ(counts["employees"], 20);
  EXPECT_EQ(counts["labels"], 13);
  EXPECT_EQ(counts["scenario_id"], a["scenario"]["id"]);
  for (const char* key : {"epics", "tasks", "subtasks", "assignments", "project_allocations", "tasks_with_estimate",
                          "assignment_pd_rows", "project_notes", "baseline_snapshot_id"})
    EXPECT_GT(counts[key].get<long long>(), 0) << key;
  // Exact figures are possible because the fixture pins the day to 2026-03-04; with a moving
  // anchor they could depend on when the test runs.
  EXPECT_EQ(counts["baseline_late"], 6);
  EXPECT_EQ(counts["baseline_early"], 2);
  EXPECT_EQ(counts["baseline_new"], 1);
  EXPECT_EQ(counts["baseline_epic_late"], 1);

  // The second request opens the same scenario, whatever name it asks for.
  auto second = server.post("/api/scenarios/demo", Json{{"name", "Something else"}});
  ASSERT_EQ(second.status, 200) << second.body;
  auto b = second.json();
  EXPECT_EQ(b["created"], false);
  // The whole object is compared, so opening the demo must not rename it or touch another field.
  EXPECT_EQ(b["scenario"], a["scenario"]);
  EXPECT_TRUE(!b.contains("counts") || b["counts"].is_null());

  // No body at all is fine too; "demo" is never read as a scenario id.
  EXPECT_EQ(server.request("POST", "/api/scenarios/demo").status, 200);
  // The id comes from the first answer, and each URL below is built from it.
  const std::string sid = std::to_string(a["scenario"]["id"].get<long long>());
  auto baseline = server.get("/api/scenarios/" + sid + "/baseline");
  ASSERT_EQ(baseline.status, 200) << baseline.body;
  EXPECT_EQ(baseline.json()["snapshot"]["id"], counts["baseline_snapshot_id"]);

  // The build is audited row by row like any write, and a scenario creation is no undoable step.
  auto audit = server.get("/api/audit?scenario_id=" + sid + "&entity_type=Task&limit=1");
  ASSERT_EQ(audit.status, 200) << audit.body;
  // limit=1 cuts the rows returned, not the total. The total may exceed the number of tasks, since
  // one task can have more than one audit row, so only the lower bound is checked.
  EXPECT_GE(audit.json()["total"].get<long long>(), counts["tasks"].get<long long>());
  auto undo = server.get("/api/scenarios/" + sid + "/undo/state");
  ASSERT_EQ(undo.status, 200) << undo.body;
  EXPECT_EQ(undo.json()["can_undo"], false) << undo.body;

  // The views read the demo like any plan.
  auto gantt = server.get("/api/gantt/?scenario_id=" + sid);
  ASSERT_EQ(gantt.status, 200) << gantt.body;
  // The names are searched in the raw body, so the check does not depend on where the chart nests
  // its tasks.
  EXPECT_NE(gantt.body.find("Hardening sprint (added after baseline)"), std::string::npos);
  EXPECT_NE(gantt.body.find("-- Go-Live Milestone"), std::string::npos);
  auto utilization = server.get("/api/gantt/utilization?scenario_id=" + sid);
  EXPECT_EQ(utilization.status, 200) << utilization.body;
  EXPECT_EQ(server.get("/api/portfolio/").status, 200);

  // Deleting the demo lets the next request build a fresh one.
  ASSERT_EQ(server.del("/api/scenarios/" + sid).status, 200);
  auto rebuilt = server.post("/api/scenarios/demo", Json::object());
  ASSERT_EQ(rebuilt.status, 201) << rebuilt.body;
  EXPECT_EQ(rebuilt.json()["created"], true);
}

TEST_F(DemoRoutesTest, NameClashIsRefusedOnlyWhileNoDemoExists) {
  ASSERT_EQ(server.post("/api/scenarios", Json{{"name", "Taken"}}).status, 201);
  // The blanks around the name do not avoid the clash: "  Taken " is compared as "Taken".
  auto refused = server.post("/api/scenarios/demo", Json{{"name", "  Taken "}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json(), (Json{{"detail", "Scenario name already in use"}}));
  EXPECT_EQ(server.get("/api/scenarios").json().size(), 1u);  // nothing was written

  // A malformed colour is a validation failure with 422, apart from the 400 of a name clash.
  auto bad_colour = server.post("/api/scenarios/demo", Json{{"color", "red"}});
  EXPECT_EQ(bad_colour.status, 422) << bad_colour.body;

  // The name and description are taken over, while an empty colour is accepted and replaced by the
  // default checked below.
  auto built = server.post("/api/scenarios/demo", Json{{"name", "Sandbox"}, {"color", ""}, {"description", "Mine"}});
  ASSERT_EQ(built.status, 201) << built.body;
  EXPECT_EQ(built.json()["scenario"]["name"], "Sandbox");
  EXPECT_EQ(built.json()["scenario"]["color"], "#0891b2");
  EXPECT_EQ(built.json()["scenario"]["description"], "Mine");

  // With a demo in place the clash no longer matters: the demo is opened.
  auto opened = server.post("/api/scenarios/demo", Json{{"name", "Taken"}});
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.json()["scenario"]["name"], "Sandbox");
}

TEST_F(DemoRoutesTest, TwoBuildsRacingEndWithOneDemo) {
  // The lambda holds the server by reference, which is fine because both futures are collected
  // before the test ends.
  auto call = [&] { return server.post("/api/scenarios/demo", Json::object()); };
  // std::launch::async forces a thread for each call; the default policy could defer both and run
  // them one after the other.
  auto f1 = std::async(std::launch::async, call);
  auto f2 = std::async(std::launch::async, call);
  HttpResult r1 = f1.get(), r2 = f2.get();
  std::vector<int> statuses = {r1.status, r2.status};
  // Either request may win, so the statuses are sorted first: one 201 for the builder and one 200
  // for the request that found its demo.
  std::sort(statuses.begin(), statuses.end());
  ASSERT_EQ(statuses, (std::vector<int>{200, 201})) << r1.body << r2.body;
  EXPECT_EQ(r1.json()["scenario"]["id"], r2.json()["scenario"]["id"]);
  int demos = 0;
  for (const auto& s : server.get("/api/scenarios").json())
    if (s["is_demo"] == true) ++demos;
  EXPECT_EQ(demos, 1);
}

// Uses no fixture, because DemoRoutesTest would set a valid SEED_TODAY before its server starts.
TEST(DemoAnchor, MalformedSeedTodayIsLoggedAndTodayUsed) {
  // Shaped like a date, but there is no month 13 and no day 45.
  qvtest::ScopedEnv seed{"SEED_TODAY", "2026-13-45"};
  std::vector<std::string> warnings;
  // Installed before the server starts, so warnings from startup and from the request are both
  // caught. The message arrives as a view and is copied into a string to outlast the call.
  int cap = core::log::add_capture([&](core::log::Level level, std::string_view, std::string_view, std::string_view m) {
    if (level == core::log::Level::Warning) warnings.emplace_back(m);
  });
  TestServer server;
  auto built = server.post("/api/scenarios/demo", Json::object());
  // Removed before the first assertion: a failing ASSERT returns at once and would leave a
  // callback that refers to the destroyed vector.
  core::log::remove_capture(cap);
  ASSERT_EQ(built.status, 201) << built.body;
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "demo_data: ignoring malformed SEED_TODAY; anchoring on date.today()"),
            warnings.end());
}

}  // namespace
