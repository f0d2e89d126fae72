// The update, release-notes and onboarding routes end to end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "support/fake_http_server.h"
#include "support/test_server.h"

namespace {

using qvtest::FakeReply;

// Checks what the release-notes, onboarding and update routes answer for a fresh, an upgraded, a
// channel-less and a snap installation. The tests start their own server, and the update tests set
// its options through a callback. Stored settings steer the answers: the seen version decides
// whether notes show, and update_check_enabled turns the check off unless the request forces it.
TEST(AppServicesApiTest, AFreshDatabaseOnboardsAndHidesItsOwnNotes) {
  qvtest::TestServer srv;
  auto notes = srv.get("/api/whats-new");
  ASSERT_EQ(notes.status, 200) << notes.body;
  Json n = notes.json();
  EXPECT_EQ(n["version"], "3.3.3");
  EXPECT_EQ(n["seen_version"], "3.3.3");
  EXPECT_TRUE(n["notes_markdown"].is_string());
  EXPECT_EQ(n["show"], false);
  EXPECT_TRUE(n["changelog_url"].is_string());

  EXPECT_EQ(srv.get("/api/onboarding").json(), Json::parse(R"({"pending":true})"));
  // Completing ignores an unreadable body, and a second completion further down also answers 200.
  auto done = srv.request("POST", "/api/onboarding/complete", "not json at all");
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.json(), Json::parse(R"({"pending":false})"));
  EXPECT_EQ(srv.get("/api/onboarding").json(), Json::parse(R"({"pending":false})"));
  EXPECT_EQ(srv.post("/api/onboarding/complete", Json::object()).status, 200);

  // The version sent by the client is not taken over: the acknowledgement records the running
  // version.
  auto ack = srv.post("/api/whats-new/ack", Json{{"seen_version", "9.9.9"}});
  EXPECT_EQ(ack.status, 200);
  EXPECT_EQ(ack.json(), Json::parse(R"({"seen_version":"3.3.3"})"));
}

TEST(AppServicesApiTest, NotesShowOnceOnAnUpgradedInstallation) {
  qvtest::TestServer srv;
  // An older acknowledgement: the running version's notes show until acknowledged.
  {
    // The inner scope ends the session before the first request is sent.
    auto s = db::Session(srv.app().pool(), db::Access::Write);
    // An UPDATE without a matching row changes nothing, so this relies on the database setup
    // having stored the key already.
    s.exec("UPDATE settings SET value = '3.3.2' WHERE key = 'whats_new_seen_version'");
    s.commit();
  }
  auto before = srv.get("/api/whats-new").json();
  EXPECT_EQ(before["seen_version"], "3.3.2");
  EXPECT_EQ(before["show"], true);
  EXPECT_TRUE(before["summary"].is_string());
  srv.post("/api/whats-new/ack", Json::object());
  EXPECT_EQ(srv.get("/api/whats-new").json()["show"], false);
}

TEST(AppServicesApiTest, UpdateRoutesAnswerOnlyLocalPagesAndNeedAChannel) {
  qvtest::TestServer dev(nullptr, [](app::ServerOptions& o) { o.distribution = "dev"; });
  auto check = dev.get("/api/updates/check?force=true");
  ASSERT_EQ(check.status, 200) << check.body;
  // Even a forced check is skipped when there is no channel to ask, and the unknown fields are
  // present as null.
  EXPECT_EQ(check.json(), Json::parse(R"({"state":"skipped","distribution":"dev","installed":"3.3.3","latest":null,
      "source":null,"update_url":null,"checked_at":null,"reason":"no_channel"})"));
  EXPECT_EQ(dev.get("/api/updates/check?force=maybe").status, 422);

  // The refusal depends on the missing channel; the url in the body plays no part in it.
  auto open = dev.request("POST", "/api/updates/open", "{\"url\":\"https://evil.example\"}");
  EXPECT_EQ(open.status, 409);
  EXPECT_EQ(open.json(), Json::parse(R"({"detail":"This build is not installed from a store, so there is no page to open.",
                                        "code":"no_channel"})"));

  qvtest::HeaderList foreign = {{"Origin", "http://evil.example"}};
  // The same path answered 200 above without an Origin header, so the header alone causes the 403.
  // A loopback origin passes again at the end.
  for (auto* r : {"/api/updates/check"}) {
    auto refused = dev.get(r, foreign);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(refused.json()["code"], "foreign_origin");
  }
  EXPECT_EQ(dev.request("POST", "/api/updates/open", "", foreign).status, 403);
  EXPECT_EQ(dev.get("/api/updates/check", {{"Origin", "http://127.0.0.1:8001"}}).status, 200);
}

TEST(AppServicesApiTest, TheCheckReadsTheDetectedChannelAndHonoursTheSwitch) {
  qvtest::FakeHttpServer fake;
  // The fake store offers 3.4.0 on its stable channel, newer than the installed 3.3.3, hence
  // "update_available" below.
  fake.on("GET", "/v2/snaps/info/quorvin",
          FakeReply::json(R"({"channel-map":[{"channel":{"track":"latest","risk":"stable"},"version":"3.4.0"}]})"));
  qvtest::TestServer srv(nullptr, [&](app::ServerOptions& o) {
    o.distribution = "snap";
    // Points the lookup at the fake server, which also lets the test count requests.
    o.update_url = fake.url();
  });
  ASSERT_EQ(srv.put("/api/settings/update_check_enabled", Json{{"value", "0"}}).status, 200);
  auto off = srv.get("/api/updates/check");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(off.json()["state"], "disabled");
  // No request arrived, so the switch takes effect before the network is used.
  EXPECT_EQ(fake.requests().size(), 0u);

  // Forcing overrides the switch that is still off.
  auto forced = srv.get("/api/updates/check?force=1").json();
  EXPECT_EQ(forced["state"], "update_available");
  EXPECT_EQ(forced["latest"], "3.4.0");
  EXPECT_EQ(forced["source"], "snap_store");
  // These are the same eight fields that the skipped answer above spells out.
  EXPECT_EQ(forced.size(), 8u);
}

}  // namespace
