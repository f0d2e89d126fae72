// The holiday routes end to end against a scripted feed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "settings/store.h"
#include "support/fake_http_server.h"
#include "support/test_server.h"

namespace {

using qvtest::FakeReply;

class HolidaysApiTest : public ::testing::Test {
 protected:
  HolidaysApiTest() : srv(nullptr, [this](app::ServerOptions& o) { o.holidays_url = fake.url() + "/v3"; }) {}
  void setting(const std::string& key, const std::string& value) {
    db::Session s(srv.app().pool(), db::Access::Write);
    settings::put_raw(s, key, value);
    s.commit();
  }
  qvtest::FakeHttpServer fake;
  qvtest::TestServer srv;
};

TEST_F(HolidaysApiTest, RangeReadWithTheConfiguredCountry) {
  auto none = srv.get("/api/holidays/?start=2026-01-01&end=2026-12-31");
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.json(), Json::parse(R"({"configured":false,"country":"","subdivision":null,"holidays":[],
                                         "years":[],"unfetched":[],"stale":false,"offline":false})"));

  setting("holiday_country", "DE");
  fake.on("GET", "/v3/PublicHolidays/2026/DE",
          FakeReply::json(R"([{"date":"2026-12-25","localName":"Weihnachtstag","name":"Christmas Day","global":true}])"));
  fake.on("GET", "/v3/PublicHolidays/2027/DE", FakeReply::json("[]", 404));
  auto r = srv.get("/api/holidays?start=2026-12-01&end=2027-01-31");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json::parse(R"({"configured":true,"country":"DE","subdivision":null,
      "holidays":[{"date":"2026-12-25","local_name":"Weihnachtstag","name":"Christmas Day"}],
      "years":[2026],"unfetched":[2027],"stale":false,"offline":false})"));
  EXPECT_EQ(fake.requests().at(0).header("accept"), "application/json");
}

TEST_F(HolidaysApiTest, RefusalsNameTheProblem) {
  struct Case {
    std::string path;
    int status;
    std::string detail;  // empty: a 422 list
  };
  const std::vector<Case> cases = {
      {"/api/holidays?start=2026-02-01&end=2026-01-01", 400, "'end' must not be earlier than 'start'."},
      {"/api/holidays?start=2026-01-01&end=2026-02-01&country=Germany", 400,
       "'Germany' is not an ISO-3166-1 alpha-2 country code (e.g. 'DE')."},
      {"/api/holidays?start=2026-01-01&end=2026-02-01&country=DE&subdivision=Bayern", 400,
       "'Bayern' is not an ISO-3166-2 subdivision code (e.g. 'DE-BY')."},
      {"/api/holidays?start=2026-01-01", 422, ""},
      {"/api/holidays?start=2026-01-01&end=tomorrow", 422, ""},
      {"/api/holidays/subdivisions?country=", 400, "A country code is required."},
      {"/api/holidays/subdivisions", 422, ""},
      {"/api/holidays/subdivisions?country=DE&year=next", 422, ""},
  };
  for (const auto& c : cases) {
    auto r = srv.get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
    if (!c.detail.empty()) EXPECT_EQ(r.json()["detail"], c.detail) << c.path;
    else EXPECT_TRUE(r.json()["detail"].is_array()) << c.path;
  }
  auto sync = srv.post("/api/holidays/sync", Json::object());
  EXPECT_EQ(sync.status, 400);
  EXPECT_EQ(sync.json()["detail"], "No holiday country configured.");
  auto many = srv.post("/api/holidays/sync", Json{{"country", "DE"}, {"years", {2020, 2021, 2022, 2023, 2024, 2025}}});
  EXPECT_EQ(many.status, 400);
  EXPECT_EQ(many.json()["detail"], "At most 5 years per sync request.");
  EXPECT_EQ(srv.post("/api/holidays/sync", Json{{"years", "2026"}}).status, 422);
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(HolidaysApiTest, AFeedThatIsGoneNeverBecomesAServerError) {
  fake.stop();
  setting("holiday_country", "AT");
  auto range = srv.get("/api/holidays?start=2026-01-01&end=2026-12-31");
  ASSERT_EQ(range.status, 200) << range.body;
  EXPECT_EQ(range.json()["unfetched"], Json::array({2026}));
  EXPECT_EQ(range.json()["offline"], true);

  auto sync = srv.post("/api/holidays/sync", Json{{"years", {2026, 2026, 2027}}, {"ignored", true}});
  ASSERT_EQ(sync.status, 200) << sync.body;
  EXPECT_EQ(sync.json()["fetched"], Json::array());
  EXPECT_EQ(sync.json()["failed"].size(), 2u);
  EXPECT_EQ(sync.json()["offline"], true);

  auto countries = srv.get("/api/holidays/countries");
  ASSERT_EQ(countries.status, 200);
  EXPECT_EQ(countries.json(), Json::parse(R"({"countries":[],"available":false,"source":"none",
                                              "error":"Country list unavailable — check your connection"})"));
  auto subs = srv.get("/api/holidays/subdivisions?country=at");
  ASSERT_EQ(subs.status, 200);
  EXPECT_EQ(subs.json(), Json::parse(R"({"country":"AT","subdivisions":[],"available":false})"));
}

TEST_F(HolidaysApiTest, SyncFetchesEachYearOnce) {
  for (int y : {2026, 2027})
    fake.on("GET", "/v3/PublicHolidays/" + std::to_string(y) + "/DE",
            FakeReply::json(R"([{"date":")" + std::to_string(y) + R"(-01-01","localName":"Neujahr","name":"New Year's Day","global":true}])"));
  auto r = srv.post("/api/holidays/sync", Json{{"country", "de"}, {"years", {2026, 2026, 2027}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json::parse(R"({"fetched":[{"year":2026,"count":1},{"year":2027,"count":1}],"failed":[],"offline":false})"));
  EXPECT_EQ(fake.requests().size(), 2u);
}

}  // namespace
