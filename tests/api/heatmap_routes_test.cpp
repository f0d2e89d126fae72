// The heatmap's compact answer and its per-person detail, checked against the utilization view
// they stand in for, on the demo plan (people with Plan in many months, absences, two scenarios).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "support/temp_db.h"
#include "support/test_server.h"

namespace {

using qvtest::TestServer;

class HeatmapRoutesTest : public ::testing::Test {
 protected:
  qvtest::ScopedEnv seed{"SEED_TODAY", "2026-03-04"};
  TestServer server;
};

using MonthKey = std::pair<int, int>;

TEST_F(HeatmapRoutesTest, CompactAnswerAndDetailMatchTheUtilizationView) {
  auto demo = server.post("/api/scenarios/demo", Json::object());
  ASSERT_EQ(demo.status, 201) << demo.body;
  const std::string sid = std::to_string(demo.json()["scenario"]["id"].get<std::int64_t>());
  Json view = server.get("/api/gantt/utilization?scenario_id=" + sid).json();
  ASSERT_GE(view.size(), 2u);
  for (const auto& [who, from, to] : {std::tuple{0, "2026-03-30", "2026-04-02"}, std::tuple{0, "2026-05-04", "2026-05-04"},
                                      std::tuple{1, "2026-03-10", "2026-03-12"}}) {
    auto a = server.post("/api/absences", Json{{"employee_id", view[static_cast<std::size_t>(who)]["id"]},
                                               {"start_date", from}, {"end_date", to}});
    ASSERT_EQ(a.status, 201) << a.body;
  }
  view = server.get("/api/gantt/utilization?scenario_id=" + sid).json();
  const Json absences = server.get("/api/absences?scenario_id=" + sid).json()["absences"];
  auto heat = server.get("/api/utilization/heatmap?scenario_id=" + sid);
  ASSERT_EQ(heat.status, 200) << heat.body;
  const Json people = heat.json()["people"];
  ASSERT_EQ(people.size(), view.size());
  ASSERT_GT(absences.size(), 0u);

  std::size_t cells = 0;
  for (std::size_t i = 0; i < view.size(); ++i) {
    const Json& e = view[i];
    const Json& p = people[i];
    EXPECT_EQ(p["employee_id"], e["id"]);
    EXPECT_EQ(p["name"], e["name"]);
    EXPECT_EQ(p["role"], e["role"]);
    EXPECT_EQ(p["capacity"], e["capacity"]);
    // Plan per month: the week-0 cells of every project row, summed.
    std::map<MonthKey, double> want;
    for (const auto& pr : e["projects"])
      for (const auto& a : pr["monthly_allocations"])
        if (a["week"].get<int>() == 0) want[{a["year"].get<int>(), a["month"].get<int>()}] += a["assignment_pd"].get<double>();
    std::map<MonthKey, double> got;
    for (const auto& c : p["plan"]) got[{c[0].get<int>(), c[1].get<int>()}] = c[2].get<double>();
    ASSERT_EQ(got.size(), want.size()) << e["name"];
    for (const auto& [k, pd] : want) EXPECT_NEAR(got[k], pd, 1e-9) << e["name"] << " " << k.first << "-" << k.second;
    cells += got.size();
    Json mine = Json::array();
    for (const auto& a : absences)
      if (a["employee_id"] == e["id"]) mine.push_back(Json::array({a["start_date"], a["end_date"]}));
    std::sort(mine.begin(), mine.end());
    Json ranges = p["absences"];
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, mine) << e["name"];
  }
  EXPECT_GT(cells, view.size());

  // A cell's detail is the person's entry of the view, figure for figure.
  for (std::size_t i : {std::size_t{0}, view.size() / 2, view.size() - 1}) {
    const std::string id = std::to_string(view[i]["id"].get<std::int64_t>());
    auto one = server.get("/api/utilization/heatmap/" + id + "?scenario_id=" + sid);
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(one.json(), view[i]);
  }
}

TEST_F(HeatmapRoutesTest, UnknownPeopleAndOtherScenariosAreNotFound) {
  auto demo = server.post("/api/scenarios/demo", Json::object());
  ASSERT_EQ(demo.status, 201) << demo.body;
  const auto sid = demo.json()["scenario"]["id"].get<std::int64_t>();
  auto other = server.post("/api/scenarios", Json{{"name", "Empty"}});
  ASSERT_EQ(other.status, 201) << other.body;
  const std::string empty = std::to_string(other.json()["id"].get<std::int64_t>());
  const Json view = server.get("/api/gantt/utilization?scenario_id=" + std::to_string(sid)).json();
  const std::string someone = std::to_string(view[0]["id"].get<std::int64_t>());

  EXPECT_EQ(server.get("/api/utilization/heatmap?scenario_id=" + empty).json(), (Json{{"people", Json::array()}}));
  EXPECT_EQ(server.get("/api/utilization/heatmap/" + someone + "?scenario_id=" + empty).status, 404);
  EXPECT_EQ(server.get("/api/utilization/heatmap/999999?scenario_id=" + std::to_string(sid)).status, 404);
  EXPECT_EQ(server.get("/api/utilization/heatmap/abc").status, 422);
}

}  // namespace
