// Comparing versions of a plan over HTTP: a clone compares equal to its source, known edits in the
// clone show up as exactly those differences, a snapshot compares without leaving anything behind,
// and the refusals.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/temp_db.h"
#include "support/test_server.h"

namespace {

using qvtest::TestServer;

// Compares the demo scenario with a clone or a snapshot of it through the compare route. The left
// side is the baseline: a project found only on the right is "added", one found only on the left
// is "removed", and deltas are right minus left. The two comparison tests first establish that
// everything is "same", then edit one side through the ordinary routes and repeat the same query,
// so each difference has a known cause. Projects are matched by name in the answers, while edits
// use the id from the side being changed.
class CompareRoutes : public ::testing::Test {
 protected:
  // Must stay above srv: members are constructed in declaration order, so the date is set before
  // the server starts.
  qvtest::ScopedEnv seed{"SEED_TODAY", "2026-03-04"};
  TestServer srv;

  std::int64_t build_demo() {
    auto r = srv.post("/api/scenarios/demo", Json::object());
    // ASSERT_* can't be used in a function that returns a value, so a wrong status is recorded and
    // the code carries on.
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json()["scenario"]["id"].get<std::int64_t>();
  }
  Json compare(const std::string& query) {
    auto r = srv.get("/api/portfolio/compare?" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  // Returns a reference into cmp, so the caller must keep that answer alive. An unknown name
  // records a failure and yields a static null, on which a lookup such as ["change"] throws.
  static const Json& project(const Json& cmp, const std::string& name) {
    for (const auto& p : cmp["projects"])
      if (p["name"] == name) return p;
    ADD_FAILURE() << "no project " << name;
    static const Json none;
    return none;
  }
  // Every person's months add up to their totals, and the people to the grand totals of the Plan.
  static void expect_sums_hold(const Json& cmp) {
    for (const auto& p : cmp["people"]) {
      double l = 0, r = 0;
      for (const auto& m : p["months"]) {
        l += m["left_pd"].get<double>();
        r += m["right_pd"].get<double>();
        EXPECT_NEAR(m["delta"].get<double>(), m["right_pd"].get<double>() - m["left_pd"].get<double>(), 1e-9);
      }
      // The tolerance allows 0.05 for each month and 0.05 for the total, as much as rounding to
      // one decimal could shift them. Twelve months give 0.05 * 13 = 0.65.
      EXPECT_NEAR(l, p["left_pd"].get<double>(), 0.05 * (p["months"].size() + 1)) << p["name"];
      EXPECT_NEAR(r, p["right_pd"].get<double>(), 0.05 * (p["months"].size() + 1)) << p["name"];
    }
  }
};

TEST_F(CompareRoutes, CloneEqualsSourceAndKnownEditsAreTheDifferences) {
  const auto demo = build_demo();
  auto clone = srv.post("/api/scenarios/" + std::to_string(demo) + "/clone", Json::object());
  ASSERT_EQ(clone.status, 201) << clone.body;
  const auto copy = clone.json()["id"].get<std::int64_t>();
  const std::string q = "left_scenario_id=" + std::to_string(demo) + "&right_scenario_id=" + std::to_string(copy);

  auto same = compare(q);
  // Has to stop the test on a mismatch, because projects 0 and 1 are picked by index below.
  ASSERT_EQ(same["projects"].size(), 6u);
  for (const auto& p : same["projects"]) {
    EXPECT_EQ(p["change"], "same") << p["name"];
    EXPECT_EQ(p["plan_cost_delta"], 0.0);
  }
  for (const auto& p : same["people"]) EXPECT_EQ(p["change"], "same") << p["name"];
  EXPECT_EQ(same["totals"]["left_cost"], same["totals"]["right_cost"]);
  // Without this, two totals of zero would also pass as equal.
  EXPECT_GT(same["totals"]["left_cost"].get<double>(), 0.0);
  EXPECT_EQ(same["totals"]["projects_changed"], 0);
  EXPECT_FALSE(same["months"].empty());
  expect_sums_hold(same);

  // In the clone: one project moves two weeks later, one is deleted, one is new.
  const Json& moved = project(same, same["projects"][0]["name"].get<std::string>());
  const std::string moved_name = moved["name"];
  // The id is taken from the right side because the clone's rows have ids of their own; the left
  // id would edit the source plan instead.
  const auto moved_id = moved["right"]["id"].get<std::int64_t>();
  const std::string gone_name = same["projects"][1]["name"];
  const auto gone_id = same["projects"][1]["right"]["id"].get<std::int64_t>();
  ASSERT_EQ(srv.post("/api/projects/" + std::to_string(moved_id) + "/shift", Json{{"days", 14}}).status, 200);
  ASSERT_EQ(srv.del("/api/projects/" + std::to_string(gone_id)).status, 200);
  // The scenario id puts the new project in the clone, the right side, so it has to show up as
  // "added".
  ASSERT_EQ(srv.post("/api/projects", Json{{"name", "Brand new"}, {"scenario_id", copy}}).status, 201);

  auto diff = compare(q);
  const Json& m = project(diff, moved_name);
  EXPECT_EQ(m["change"], "changed");
  EXPECT_EQ(m["start_shift_days"], 14);
  EXPECT_EQ(m["end_shift_days"], 14);
  EXPECT_EQ(project(diff, gone_name)["change"], "removed");
  EXPECT_TRUE(project(diff, gone_name)["right"].is_null());
  EXPECT_EQ(project(diff, "Brand new")["change"], "added");
  EXPECT_EQ(diff["totals"]["projects_added"], 1);
  EXPECT_EQ(diff["totals"]["projects_removed"], 1);
  const double removed_cost = project(diff, gone_name)["left"]["plan_cost"].get<double>();
  // The new project has no tasks and is expected to cost nothing, so the total moves only by the
  // removed project and the shifted one. If the removed project cost 1000 and the shift added 20,
  // the delta would be -980. The margin leaves room for a cent of rounding.
  EXPECT_NEAR(diff["totals"]["cost_delta"].get<double>(),
              -removed_cost + m["plan_cost_delta"].get<double>(), 0.011);
  EXPECT_GT(diff["totals"]["people_changed"].get<int>(), 0);
  expect_sums_hold(diff);

  // Swapping the sides mirrors every figure.
  auto back = compare("left_scenario_id=" + std::to_string(copy) + "&right_scenario_id=" + std::to_string(demo));
  EXPECT_EQ(project(back, gone_name)["change"], "added");
  EXPECT_EQ(project(back, moved_name)["start_shift_days"], -14);
  // Compared exactly, with no tolerance: swapping the sides may change nothing but the sign.
  EXPECT_EQ(back["totals"]["cost_delta"].get<double>(), -diff["totals"]["cost_delta"].get<double>());
}

TEST_F(CompareRoutes, SnapshotComparesWithoutLeavingAnythingBehind) {
  const auto demo = build_demo();
  const std::string sid = std::to_string(demo);
  auto snap = srv.post("/api/scenarios/" + sid + "/snapshots", Json{{"name", "Before"}});
  ASSERT_EQ(snap.status, 201) << snap.body;
  const auto snap_id = snap.json()["id"].get<std::int64_t>();

  auto first = compare("left_scenario_id=" + sid + "&right_snapshot_id=" + std::to_string(snap_id));
  for (const auto& p : first["projects"]) EXPECT_EQ(p["change"], "same") << p["name"];
  EXPECT_EQ(first["right"]["snapshot_id"], snap_id);
  // The snapshot side also names the scenario it was taken from, here the same one as on the left.
  EXPECT_EQ(first["right"]["scenario_id"], demo);
  EXPECT_NE(first["right"]["label"].get<std::string>().find("Before"), std::string::npos);

  const std::string gone_name = first["projects"][2]["name"];
  // The left id belongs to the live plan, so the project goes from there while the snapshot keeps
  // it.
  ASSERT_EQ(srv.del("/api/projects/" + std::to_string(first["projects"][2]["left"]["id"].get<std::int64_t>())).status,
            200);
  // Both baselines are read after the delete, which is an edit of its own, and before the
  // comparison, so a difference further down can only come from comparing.
  const auto scenarios_before = srv.get("/api/scenarios").json().size();
  const auto undo_before = srv.get("/api/scenarios/" + sid + "/undo/state").body;

  auto diff = compare("left_scenario_id=" + sid + "&right_snapshot_id=" + std::to_string(snap_id));
  EXPECT_EQ(project(diff, gone_name)["change"], "added");  // still in the snapshot, gone from the plan
  EXPECT_EQ(diff["totals"]["projects_added"], 1);
  expect_sums_hold(diff);

  // Comparing with a snapshot must add neither a scenario to the list nor a change to the plan's
  // undo state.
  EXPECT_EQ(srv.get("/api/scenarios").json().size(), scenarios_before);
  EXPECT_EQ(srv.get("/api/scenarios/" + sid + "/undo/state").body, undo_before);
}

TEST_F(CompareRoutes, Refusals) {
  const auto demo = build_demo();
  const std::string sid = std::to_string(demo);
  // A right side that is missing or given twice is 400, an id that doesn't exist on either side is
  // 404, and an id that isn't a number is 422. The valid demo id fills the other side, so each
  // query has one thing wrong.
  for (const auto& [query, status] : std::vector<std::pair<std::string, int>>{
           {"left_scenario_id=" + sid, 400},
           {"left_scenario_id=" + sid + "&right_scenario_id=" + sid + "&right_snapshot_id=1", 400},
           {"left_scenario_id=999&right_scenario_id=" + sid, 404},
           {"left_scenario_id=" + sid + "&right_scenario_id=999", 404},
           {"left_scenario_id=" + sid + "&right_snapshot_id=999", 404},
           {"left_scenario_id=x&right_scenario_id=" + sid, 422},
       }) {
    SCOPED_TRACE(query);
    EXPECT_EQ(srv.get("/api/portfolio/compare?" + query).status, status);
  }
}

}  // namespace
