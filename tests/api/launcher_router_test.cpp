/*
 * Checks over HTTP how the launcher routes answer on a server started by the desktop launcher and
 * on one started otherwise. A test picks the start with managed() or unmanaged(), sends requests,
 * and compares the answers with the preference file, the recorded browser calls or the presence
 * tracker. The throttle and the exit delay are reached by moving the manual clock, so no test
 * waits. own_url() is also called directly, since both the reported state and open-in-browser
 * depend on its result.
 */
#include "api/routers/launcher_router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "api/presence.h"
#include "support/test_clock.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;

// The real server with the launcher routes as composed, over the process-wide presence tracker,
// throttle and browser opener (all reset) and a manual clock.
class LauncherRoutes : public ::testing::Test {
 protected:
  // These objects outlive a single test, so tabs or a throttled call from an earlier one would
  // otherwise show up here.
  void SetUp() override {
    api::presence().reset();
    api::open_throttle().reset();
    api::set_url_opener([this](const std::string& url) {
      // Recorded before the throw, so a failing attempt still counts in opened.
      opened.push_back(url);
      if (opener_throws) throw std::runtime_error("no display");
      return true;
    });
  }
  void TearDown() override {
    // The server goes first, while everything its requests may use still exists. By declaration
    // order opened would be destroyed before server_, and the opener holds this fixture, so
    // neither can be left to the destructor.
    server_.reset();
    api::set_url_opener(nullptr);
    api::presence().reset();
    api::open_throttle().reset();
  }

  // A server as the desktop launcher starts it: with its data directory, the port value it
  // serves on and whether a window browser was found.
  qvtest::TestServer& managed(const std::string& port = "8002", bool app_window = true) {
    // A second call replaces the server, and references from the first call are then dead. The
    // data directory is shared, so a preference written through one server is there for the next.
    server_ = std::make_unique<qvtest::TestServer>(nullptr, [&](app::ServerOptions& o) {
      o.data_dir = data.path().string();
      o.cors_port_value = port;
      o.app_window_available = app_window;
    });
    return *server_;
  }
  // A server started any other way.
  qvtest::TestServer& unmanaged() {
    server_ = std::make_unique<qvtest::TestServer>();
    return *server_;
  }

  // Declared before server_, so the manual clock is in place before a server starts.
  qvtest::ScopedTestClock clock;
  qvtest::TempDir data;
  std::unique_ptr<qvtest::TestServer> server_;
  std::vector<std::string> opened;
  bool opener_throws = false;
};

// Compares the status first and stops there if it differs, because an unexpected answer may not
// have a JSON body to read.
void expect_refusal(const qvtest::HttpResult& r, int status, const std::string& code, const std::string& detail) {
  EXPECT_EQ(r.status, status) << r.body;
  if (r.status != status) return;
  Json body = r.json();
  EXPECT_EQ(body["code"], code);
  EXPECT_EQ(body["detail"], detail);
}

TEST_F(LauncherRoutes, UnmanagedServerSaysSoEverywhere) {
  auto& server = unmanaged();
  auto state = server.get("/api/launcher");
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(state.json(), (Json{{"managed", false},
                                {"launch_mode", "app"},
                                {"lifetime", "window"},
                                {"app_window_available", false},
                                {"url", nullptr}}));
  const std::string not_managed = "This server was not started by the Quorvin desktop app.";
  expect_refusal(server.put("/api/launcher/launch-mode", Json{{"launch_mode", "browser"}}), 409, "not_managed",
                 not_managed);
  expect_refusal(server.request("POST", "/api/launcher/open-in-browser"), 409, "not_managed", not_managed);
  // Presence is switched on deliberately: the heartbeat still answers tracked false, so being
  // unmanaged is enough to refuse tracking.
  api::presence().enable(clock.clock.mono);
  auto beat = server.request("POST", "/api/launcher/heartbeat?tab_id=t1");
  ASSERT_EQ(beat.status, 200);
  EXPECT_EQ(beat.json(), (Json{{"tracked", false}}));
  EXPECT_TRUE(opened.empty());
}

TEST_F(LauncherRoutes, ManagedStateFollowsWhatTheLauncherSaidTheFileAndPresence) {
  auto& server = managed("8002", true);
  auto state = server.get("/api/launcher");
  EXPECT_EQ(state.json(), (Json{{"managed", true},
                                {"launch_mode", "app"},
                                {"lifetime", "window"},
                                {"app_window_available", true},
                                {"url", "http://127.0.0.1:8002"}}));

  auto put = server.put("/api/launcher/launch-mode", Json{{"launch_mode", "browser"}});
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.json()["launch_mode"], "browser");
  // The file holds the bare word, with no line end or other wrapping.
  std::ifstream in(data.path() / "launch-mode");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "browser");

  // The lifetime follows the tracker at the time of the request, so the same running server
  // changes its answer without a restart.
  api::presence().enable(clock.clock.mono);
  state = server.get("/api/launcher");
  EXPECT_EQ(state.json()["lifetime"], "presence");
  EXPECT_EQ(state.json()["launch_mode"], "browser");

  // Without a window browser the page is told so; the preference file is read afresh.
  EXPECT_EQ(managed("8002", false).get("/api/launcher").json(), (Json{{"managed", true},
                                                                       {"launch_mode", "browser"},
                                                                       {"lifetime", "presence"},
                                                                       {"app_window_available", false},
                                                                       {"url", "http://127.0.0.1:8002"}}));
}

// The port is text and must be a number from 1 to 65535. A leading zero is accepted and dropped,
// so "08003" gives 8003, while a leading space is refused and not trimmed.
TEST(LauncherOwnUrl, OnlyForAManagedServerWithAValidPort) {
  struct Case {
    std::string port;
    std::optional<std::string> url;
  } cases[] = {{"8002", "http://127.0.0.1:8002"}, {"08003", "http://127.0.0.1:8003"},
               {"65535", "http://127.0.0.1:65535"}, {"1", "http://127.0.0.1:1"},
               {"0", std::nullopt},   {"65536", std::nullopt}, {"abc", std::nullopt},
               {"", std::nullopt},    {" 8002", std::nullopt}, {"123456", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(api::own_url(api::LaunchInfo{.data_dir = "/data", .port_value = c.port}), c.url) << "'" << c.port << "'";
    // No data directory, no launcher: never a URL, whatever the port.
    EXPECT_EQ(api::own_url(api::LaunchInfo{.port_value = c.port}), std::nullopt) << "'" << c.port << "'";
  }
}

TEST_F(LauncherRoutes, StateAndOpenInBrowserUseTheOwnUrl) {
  EXPECT_EQ(managed("08003").get("/api/launcher").json()["url"], "http://127.0.0.1:8003");
  // Still a managed server, but without a usable port: the state has a null url, and opening is
  // refused with the same code as an unmanaged server and a different detail.
  auto& server = managed("abc");
  EXPECT_EQ(server.get("/api/launcher").json()["url"], nullptr);
  expect_refusal(server.request("POST", "/api/launcher/open-in-browser"), 409, "not_managed",
                 "The desktop app did not report its port.");
  EXPECT_TRUE(opened.empty());
}

TEST_F(LauncherRoutes, LaunchModeBodyIsExactlyOneKnownWord) {
  auto& server = managed();
  // In turn: a known word with an extra key, an unknown word, a missing key, a null, and a body
  // that is not an object.
  for (const Json& body : {Json{{"launch_mode", "browser"}, {"extra", 1}}, Json{{"launch_mode", "tab"}}, Json::object(),
                           Json{{"launch_mode", nullptr}}, Json::array()}) {
    auto r = server.put("/api/launcher/launch-mode", body);
    EXPECT_EQ(r.status, 422) << body.dump();
    EXPECT_TRUE(r.json()["detail"].is_array()) << r.body;
  }
  // Checked after all the refusals, so none of them wrote the preference.
  EXPECT_FALSE(fs::exists(data.path() / "launch-mode"));
}

TEST_F(LauncherRoutes, UnwritablePreferenceIsA500WithItsCode) {
  auto& server = managed();
  fs::create_directory(data.path() / "launch-mode");  // a directory cannot be replaced by a file
  // The body is valid, so the refusal comes from the write itself and gets its own code, not a
  // 422.
  expect_refusal(server.put("/api/launcher/launch-mode", Json{{"launch_mode", "app"}}), 500, "launch_mode_unwritable",
                 "The start-up preference could not be saved.");
}

// Follows four calls on one server. The clock moves between them, and the length of opened tells
// which of them reached the opener.
TEST_F(LauncherRoutes, OpenInBrowserOpensOnlyTheOwnUrlAndIsThrottled) {
  auto& server = managed("8004");
  auto first = server.request("POST", "/api/launcher/open-in-browser");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json(), (Json{{"opened", true}, {"url", "http://127.0.0.1:8004"}}));
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:8004"});

  // One second after the accepted call is too soon, and the refused request must not reach the
  // opener.
  clock.clock.mono += 1.0;
  auto second = server.request("POST", "/api/launcher/open-in-browser");
  expect_refusal(second, 429, "throttled", "The browser was opened a moment ago.");
  EXPECT_EQ(second.header("retry-after"), "3");
  EXPECT_EQ(opened.size(), 1u);

  // The throttle counts from the last accepted call, not from the refused one.
  clock.clock.mono += 2.0;
  // Now three seconds after the first call and two after the refused one. The call is accepted,
  // and an opener that throws gives a 200 with opened false, not an error.
  opener_throws = true;
  auto third = server.request("POST", "/api/launcher/open-in-browser");
  ASSERT_EQ(third.status, 200) << third.body;
  EXPECT_EQ(third.json()["opened"], false);

  // A process that installed no opener (only the desktop launcher has one) opens nothing.
  api::set_url_opener(nullptr);
  // The third call opened nothing but was accepted, so it restarted the throttle and the clock has
  // to move on again.
  clock.clock.mono += 3.0;
  auto fourth = server.request("POST", "/api/launcher/open-in-browser");
  ASSERT_EQ(fourth.status, 200) << fourth.body;
  EXPECT_EQ(fourth.json(), (Json{{"opened", false}, {"url", "http://127.0.0.1:8004"}}));
  // The first and third calls; the fourth had no opener to reach.
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(LauncherRoutes, HeartbeatTracksTabsOnlyWhenPresenceIsOn) {
  auto& server = managed();
  auto off = server.request("POST", "/api/launcher/heartbeat?tab_id=t1");
  EXPECT_EQ(off.json(), (Json{{"tracked", false}}));

  api::Presence& p = api::presence();
  p.enable(clock.clock.mono);
  EXPECT_EQ(server.request("POST", "/api/launcher/heartbeat?tab_id=t1").json(), (Json{{"tracked", true}}));
  EXPECT_EQ(p.live_tabs(), 1u);
  // bye=0 is an ordinary heartbeat and keeps the tab, while bye=1 removes it at once. Both answer
  // tracked true, so the answer alone does not tell them apart.
  EXPECT_EQ(server.request("POST", "/api/launcher/heartbeat?tab_id=t1&bye=0").json(), (Json{{"tracked", true}}));
  EXPECT_EQ(server.request("POST", "/api/launcher/heartbeat?tab_id=t1&bye=1").json(), (Json{{"tracked", true}}));
  EXPECT_EQ(p.live_tabs(), 0u);
  // The clock has stood still since the last tab said goodbye, so this is exactly 30 seconds
  // without tabs: not yet enough to exit. Half a second more is.
  clock.clock.mono += 30.0;
  EXPECT_FALSE(p.should_exit(clock.clock.mono));
  clock.clock.mono += 0.5;
  EXPECT_TRUE(p.should_exit(clock.clock.mono));
}

// A tab id needs 1 to 64 characters and bye must be 0 or 1. Each row breaks one of these, and the
// answer has to name the parameter at fault.
TEST_F(LauncherRoutes, HeartbeatQueryOutOfRangeIs422) {
  auto& server = managed();
  api::presence().enable(clock.clock.mono);
  const std::string long_id(65, 'x');
  struct Case {
    std::string query;
    std::string field;
  } cases[] = {{"tab_id=" + long_id, "tab_id"}, {"tab_id=", "tab_id"}, {"", "tab_id"},
               {"tab_id=a&bye=2", "bye"},       {"tab_id=a&bye=-1", "bye"}, {"tab_id=a&bye=yes", "bye"}};
  for (const auto& c : cases) {
    auto r = server.request("POST", "/api/launcher/heartbeat?" + c.query);
    ASSERT_EQ(r.status, 422) << c.query << " " << r.body;
    Json loc = r.json()["detail"][0]["loc"];
    EXPECT_EQ(loc, (Json{"query", c.field})) << c.query;
  }
  // Presence is on, so an accepted heartbeat would have added a tab; zero shows the refused ones
  // left no trace.
  EXPECT_EQ(api::presence().live_tabs(), 0u);
  // 64 characters are fine.
  EXPECT_EQ(server.request("POST", "/api/launcher/heartbeat?tab_id=" + std::string(64, 'x')).status, 200);
}

TEST_F(LauncherRoutes, EveryRouteRefusesAForeignOriginEvenForReads) {
  // The port value given here decides which origins count as the server's own.
  auto& server = managed("8002");
  qvtest::HeaderList foreign = {{"Origin", "http://evil.example"}};
  qvtest::HeaderList other_port = {{"Origin", "http://127.0.0.1:8001"}};
  // Right host and port, but an origin is compared as a whole, so the extra slash is enough to
  // refuse it.
  qvtest::HeaderList trailing_slash = {{"Origin", "http://127.0.0.1:8002/"}};
  const std::string msg = "This request did not come from Quorvin.";
  // The requests are otherwise valid, so the 403 can only come from the origin. The plain read is
  // covered too, because it reveals the launcher's state.
  for (const auto& headers : {foreign, other_port, trailing_slash}) {
    expect_refusal(server.get("/api/launcher", headers), 403, "foreign_origin", msg);
    expect_refusal(server.put("/api/launcher/launch-mode", Json{{"launch_mode", "app"}}, headers), 403,
                   "foreign_origin", msg);
    expect_refusal(server.request("POST", "/api/launcher/open-in-browser", "", headers), 403, "foreign_origin", msg);
    expect_refusal(server.request("POST", "/api/launcher/heartbeat?tab_id=a", "", headers), 403, "foreign_origin", msg);
  }
  // Nine or more refusals later the opener has not been called: the origin is checked before the
  // route acts.
  EXPECT_TRUE(opened.empty());
  // Both loopback spellings of our own port pass.
  EXPECT_EQ(server.get("/api/launcher", {{"Origin", "http://127.0.0.1:8002"}}).status, 200);
  EXPECT_EQ(server.get("/api/launcher", {{"Origin", "http://localhost:8002"}}).status, 200);
}

}  // namespace
