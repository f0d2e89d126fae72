// The tracker binding's routes against a real server and the loopback fake: validation with
// its fixed messages, credentials only ever shown as set, filters, the connection test, the sync on
// demand, the feature switch, and tokens kept out of every answer.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/log.h"
#include "support/fake_jira.h"
#include "support/test_server.h"

namespace {

using qvtest::FakeIssue;
using qvtest::FakeReply;

// Starts one server with a scenario and a project in it, but no tracker binding: a test that needs
// one posts dc() first, and the others rely on its absence. Requests go to srv, which in turn
// calls fake for anything the tracker would answer.
class JiraRoutes : public ::testing::Test {
 protected:
  JiraRoutes()
      : srv(nullptr, [this](app::ServerOptions& o) {
          // Lets the server accept plain http loopback addresses such as the closed port in the
          // connection test. The https addresses on localhost and in private ranges stay refused,
          // as the validation cases show.
          o.integrations_loopback_http = true;
          o.tempo_cloud_url = fake.url();
        }) {
    // The project body carries the scenario's id, so the scenario has to be created first.
    auto sc = srv.post("/api/scenarios/", Json{{"name", "A"}}).json()["id"].get<std::int64_t>();
    pid = srv.post("/api/projects/", Json{{"name", "Apollo"}, {"scenario_id", sc}}).json()["id"].get<std::int64_t>();
    base = "/api/projects/" + std::to_string(pid) + "/jira-config";
  }

  Json dc(const std::string& jql = "project = APO") {
    // The trailing slash and the spaces around the token are deliberate: the create test expects
    // both to be gone from what is stored.
    return Json{{"base_url", fake.url() + "/"}, {"pat", "  " + fake.pat + "  "}, {"jql", jql}};
  }

  // Polls the binding until no sync runs (a state, not a time).
  Json settled() {
    // Each round is a full request, so the limit counts answers and not milliseconds. When it runs
    // out, the failure is recorded without stopping the test and the caller goes on with a null
    // value.
    for (int i = 0; i < 2000; ++i) {
      auto j = srv.get(base).json();
      if (!j["sync_running"].get<bool>()) return j;
      std::this_thread::yield();
    }
    ADD_FAILURE() << "the sync never ended";
    return {};
  }

  // Must stay above srv: members are built in this order, and the options set while building srv
  // need fake.url(). It also means the server is gone before the fake it calls.
  qvtest::FakeJira fake;
  qvtest::TestServer srv;
  std::int64_t pid = 0;
  std::string base;
};

// Takes one binding through its whole life: refused bodies, creation, patches and deletion. The
// steps build on each other, so a patch sees what the earlier ones left behind.
TEST_F(JiraRoutes, CreateValidatesInTheUsersWordsAndServesCredentialsAsSet) {
  struct Case {
    Json body;
    std::string detail;
  };
  // Each row breaks a single rule, so its message can only come from that rule. A base_url of " /
  // " counts as missing, not as malformed, because nothing is left once spaces and slashes are
  // dropped. Rows without a deployment_type are judged as Data Center / Server.
  const std::vector<Case> cases = {
      {{{"base_url", " / "}, {"pat", "x"}, {"jql", "a"}}, "base_url is required"},
      {{{"base_url", "https://10.1.2.3"}, {"pat", "x"}, {"jql", "a"}},
       "base_url must be a public http(s) URL — private, loopback and non-http addresses are refused"},
      {{{"base_url", "https://localhost:8080"}, {"pat", "x"}, {"jql", "a"}},
       "base_url must be a public http(s) URL — private, loopback and non-http addresses are refused"},
      {{{"base_url", "http://jira.example.com"}, {"pat", "x"}, {"jql", "a"}},
       "base_url must use https: the token would otherwise travel in clear"},
      {{{"base_url", "https://jira.example.com"}, {"pat", "x"}, {"jql", "  "}}, "jql is required"},
      {{{"base_url", "https://jira.example.com"}, {"jql", "a"}}, "pat is required for Data Center / Server deployment"},
      {{{"base_url", "https://x.atlassian.net"}, {"deployment_type", "cloud"}, {"api_token", "t"}, {"jql", "a"}},
       "cloud_email is required for Cloud deployment"},
      {{{"base_url", "https://x.atlassian.net"}, {"deployment_type", "cloud"}, {"cloud_email", "a@b.c"}, {"jql", "a"}},
       "api_token is required for Cloud deployment"},
  };
  for (const auto& c : cases) {
    auto r = srv.post(base, c.body);
    EXPECT_EQ(r.status, 422) << c.body.dump();
    EXPECT_EQ(r.json()["detail"], c.detail) << c.body.dump();
  }
  // An unknown interval is checked by status alone; its wording is not fixed here.
  EXPECT_EQ(srv.post(base, Json{{"base_url", "https://a.example.com"}, {"pat", "x"}, {"jql", "a"}, {"sync_interval", "weekly"}})
                .status,
            422);
  // Still 404 after all the refused bodies, which shows that none of them left a binding behind. A
  // project without a binding and an unknown project get different messages.
  EXPECT_EQ(srv.get(base).status, 404);
  EXPECT_EQ(srv.get(base).json()["detail"], "No Jira config for project " + std::to_string(pid));
  EXPECT_EQ(srv.get("/api/projects/999/jira-config").json()["detail"], "Project 999 not found");

  auto r = srv.post(base, dc());
  ASSERT_EQ(r.status, 201) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["base_url"], fake.url());
  EXPECT_EQ(j["pat_set"], true);
  // The preview is four stars plus the last four characters of the trimmed token; an untrimmed one
  // would end in spaces.
  EXPECT_EQ(j["pat_preview"], "****" + fake.pat.substr(fake.pat.size() - 4));
  EXPECT_EQ(j["api_version"], "v2");
  // The query given at creation becomes the first filter, with order 1, and the binding's own jql
  // is served empty.
  EXPECT_EQ(j["jql"], "");
  EXPECT_EQ(j["cloud_email"], nullptr);
  EXPECT_EQ(j["tempo_pat_set"], false);
  EXPECT_EQ(j["tempo_pat_preview"], nullptr);
  ASSERT_EQ(j["filters"].size(), 1u);
  EXPECT_EQ(j["filters"][0]["jql"], "project = APO");
  EXPECT_EQ(j["filters"][0]["filter_order"], 1);
  // Searches the raw body, so the token would be found in whatever field it turned up.
  EXPECT_EQ(r.body.find(fake.pat), std::string::npos);

  // Patch: a short token previews as stars alone; switching the type clears the credential.
  j = srv.patch(base, Json{{"tempo_pat", "abc"}, {"sync_interval", "daily"}, {"jql", "ignored"}}).json();
  EXPECT_EQ(j["tempo_pat_preview"], "****");
  EXPECT_EQ(j["sync_interval"], "daily");
  // A jql sent in a patch to the binding leaves the existing filter alone; filters change through
  // their own routes.
  EXPECT_EQ(j["filters"][0]["jql"], "project = APO");
  // An empty string means two things here: it clears the optional tempo_pat but leaves the stored
  // pat in place, so a blank form field does not lose the main credential.
  j = srv.patch(base, Json{{"tempo_pat", ""}, {"pat", ""}}).json();
  EXPECT_EQ(j["tempo_pat_set"], false);
  EXPECT_EQ(j["pat_set"], true);
  j = srv.patch(base, Json{{"deployment_type", "cloud"}}).json();
  EXPECT_EQ(j["pat_set"], false);
  EXPECT_EQ(j["api_version"], "v3");
  // The address rules hold for patches as well as for creation.
  EXPECT_EQ(srv.patch(base, Json{{"base_url", "https://192.168.0.1"}}).status, 422);

  EXPECT_EQ(srv.del(base).json(), Json({{"deleted", true}}));
  EXPECT_EQ(srv.get(base).status, 404);
}

// Creating the binding already makes filter 1, so the loop adds orders 2 to 5 and the next request
// is the one over the limit.
TEST_F(JiraRoutes, FiltersKeepTheirOrderAndStopAtFive) {
  ASSERT_EQ(srv.post(base, dc()).status, 201);
  const std::string f = base + "/filters";
  // Refused before the loop on purpose: had it taken a slot, the orders below would be off by one.
  EXPECT_EQ(srv.post(f, Json{{"jql", "  "}}).json()["detail"], "jql is required and must not be blank");
  std::int64_t last = 0;
  for (int i = 2; i <= 5; ++i) {
    auto r = srv.post(f, Json{{"jql", "q" + std::to_string(i)}, {"label", "L" + std::to_string(i)}});
    ASSERT_EQ(r.status, 201);
    EXPECT_EQ(r.json()["filter_order"], i);
    // Ends up as the id of the "q5" filter, which the rest of the test patches, tests and deletes.
    last = r.json()["id"];
  }
  auto sixth = srv.post(f, Json{{"jql", "q6"}});
  EXPECT_EQ(sixth.status, 422);
  EXPECT_EQ(sixth.json()["detail"], "This project already has 5 filters, which is the maximum.");
  const std::string one = f + "/" + std::to_string(last);
  EXPECT_EQ(srv.patch(one, Json{{"jql", " "}}).json()["detail"], "jql must not be blank");
  // An explicit null clears the label. Order 0 puts this filter ahead of the first one, which has
  // order 1.
  auto j = srv.patch(one, Json{{"label", nullptr}, {"enabled", false}, {"filter_order", 0}}).json();
  EXPECT_EQ(j["label"], nullptr);
  EXPECT_EQ(j["enabled"], false);
  EXPECT_EQ(srv.get(base).json()["filters"][0]["id"], last);  // order 0 runs first
  EXPECT_EQ(srv.patch(f + "/9999", Json{{"enabled", true}}).json()["detail"],
            "Filter 9999 not found on project " + std::to_string(pid));
  // Each filter's test says how many issues it finds, or why it cannot.
  std::vector<FakeIssue> two{{.key = "APO-1", .summary = "A"}, {.key = "APO-2", .summary = "B"}};
  fake.set_issues("q5", two);
  // The filter was disabled above and can still be tested: enabled governs the sync, not this
  // check.
  EXPECT_EQ(srv.post(one + "/test", Json::object()).json(), Json({{"ok", true}, {"count", 2}}));
  // Replaces the two issues set for the same query. The tracker's own message and status are
  // passed on inside the answer.
  fake.fail("q5", FakeReply::json(R"({"errorMessages":["Unknown field"]})", 400));
  EXPECT_EQ(srv.post(one + "/test", Json::object()).json(),
            Json({{"ok", false}, {"error", "JQL error: Unknown field"}, {"status_code", 400}}));
  // The count has to come back even when the fake no longer offers its classic search.
  fake.classic_search_gone = true;
  fake.set_issues("q4", two);
  // Relies on ids being handed out one after another: the filter made just before "q5" is "q4".
  EXPECT_EQ(srv.post(f + "/" + std::to_string(last - 1) + "/test", Json::object()).json()["count"], 2);
  EXPECT_EQ(srv.del(one).json()["deleted"], true);
  EXPECT_EQ(srv.del(one).status, 404);
}

// No binding is created here: the address and credentials come from the request body. A failed
// check is reported through ok and error in the body, so callers must not judge by the HTTP
// status.
TEST_F(JiraRoutes, ConnectionTestAlwaysAnswers200AndNeverEchoesTheToken) {
  const std::string t = base + "/test";
  auto ok = srv.post(t, Json{{"base_url", fake.url()}, {"pat", fake.pat}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json(), Json({{"ok", true}, {"display_name", "Pat Doe"}, {"email", "pat@example.com"}}));
  auto bad = srv.post(t, Json{{"base_url", fake.url()}, {"pat", "wrong-token-123"}});
  EXPECT_EQ(bad.json(), Json({{"ok", false},
                              {"error", "Invalid PAT (HTTP 401). Check your Personal Access Token."},
                              {"status_code", 401}}));
  EXPECT_EQ(bad.body.find("wrong-token-123"), std::string::npos);
  // The same 401 from the fake is worded differently for Cloud, because there the email may be at
  // fault as well as the token.
  auto cloud = srv.post(t, Json{{"base_url", fake.url()}, {"deployment_type", "cloud"}, {"cloud_email", "x@y.z"},
                                {"api_token", "nope"}});
  EXPECT_EQ(cloud.json()["error"],
            "Invalid API token or email (HTTP 401). Check your Atlassian API token and account email.");
  EXPECT_EQ(srv.post(t, Json{{"base_url", "https://10.0.0.1"}, {"pat", "x"}}).json()["error"],
            "base_url must be a public http(s) address. Private/loopback URLs are not allowed.");
  EXPECT_EQ(srv.post(t, Json{{"base_url", "https://jira.example.com"}}).json()["error"],
            "pat is required for Data Center / Server");
  EXPECT_EQ(srv.post(t, Json{{"base_url", "https://jira.example.com"}, {"deployment_type", "cloud"}}).json()["error"],
            "cloud_email and api_token are required for Cloud");
  // Nobody listens on this port, so there is no tracker status to report and status_code is null.
  auto gone = srv.post(t, Json{{"base_url", "http://127.0.0.1:" + std::to_string(qvtest::closed_port())}, {"pat", "x"}});
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.json()["status_code"], nullptr);
}

TEST_F(JiraRoutes, SyncNowAnswersAtOnceRunsInTheBackgroundAndKeepsHistory) {
  ASSERT_EQ(srv.post(base, dc()).status, 201);
  fake.set_issues("project = APO", {{.key = "APO-1", .type = "Epic", .summary = "Launch"},
                                    {.key = "APO-2", .type = "Task", .summary = "Build", .epic = "APO-1"}});
  // Collects what is logged while the sync runs, to be searched for the token at the end.
  std::vector<std::string> lines;
  int cap = core::log::add_capture([&](core::log::Level, std::string_view, std::string_view, std::string_view m) {
    lines.emplace_back(m);
  });
  // A slow first page keeps the sync going while a second request asks.
  FakeReply slow = FakeReply::json("{}");
  // Without the stall the first run could finish before the second request arrives, and that one
  // would start a run of its own.
  slow.stall = true;
  fake.fail("project = APO", slow);
  EXPECT_EQ(srv.post(base + "/run", Json::object()).json()["status"], "started");
  EXPECT_EQ(srv.post(base + "/run", Json::object()).json()["status"], "already_running");
  fake.server.stop();  // releases the stalled answer: the run ends with a failure
  auto j = settled();
  EXPECT_NE(j["last_sync_error"], nullptr);
  // The capture writes into a local vector, so it must be removed before the test returns. Waiting
  // for settled() first means the run's lines are in by then.
  core::log::remove_capture(cap);
  for (const auto& l : lines) EXPECT_EQ(l.find(fake.pat), std::string::npos) << l;

  auto runs = srv.get(base + "/runs").json();
  // Two requests but one entry: the one answered "already_running" leaves no history.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["trigger"], "manual");
  EXPECT_EQ(runs[0]["error"], j["last_sync_error"]);

  auto fid = j["filters"][0]["id"].get<std::int64_t>();
  // Switches off the only filter, so the next request has nothing to run and says so.
  srv.patch(base + "/filters/" + std::to_string(fid), Json{{"enabled", false}});
  EXPECT_EQ(srv.post(base + "/run", Json::object()).json()["status"], "no_active_filters");
}

TEST_F(JiraRoutes, SyncNowImportsFromTheFake) {
  ASSERT_EQ(srv.post(base, dc()).status, 201);
  fake.set_issues("project = APO", {{.key = "APO-1", .type = "Epic", .summary = "Launch"},
                                    {.key = "APO-2", .type = "Task", .summary = "Build", .epic = "APO-1"}});
  EXPECT_EQ(srv.post(base + "/run", Json::object()).json()["status"], "started");
  auto j = settled();
  // One epic and one task arrive, so both created counts are 1 and both updated counts are 0.
  EXPECT_EQ(j["last_sync_summary"],
            "1 filter(s) run; 1 epics created; 0 epics updated; 1 tasks created; 0 tasks updated");
  EXPECT_NE(j["last_sync_at"], nullptr);
  // The imported task is marked with its key in the Gantt; other tasks are not.
  srv.post("/api/tasks", Json{{"name", "Own"}, {"project_id", pid}, {"start_date", "2026-03-02"}, {"end_date", "2026-03-03"}});
  std::map<std::string, Json> marks;
  const Json gantt = srv.get("/api/gantt/?project_id=" + std::to_string(pid)).json();
  // The lookup on a const value adds no missing key, so every task is expected to carry jira_key,
  // null when it was not imported.
  for (const auto& t : gantt["tasks"]) marks[t["name"].get<std::string>()] = t["jira_key"];
  EXPECT_EQ(marks["Build"], "APO-2");
  EXPECT_EQ(marks["Own"], nullptr);
}

// A packaged server has the feature off. The project really exists, so the 404 cannot come from a
// missing project, and the plain "Not found" differs from the messages the live routes give.
TEST(JiraSwitch, OffAnswersNotFoundEverywhere) {
  qvtest::TestServer srv(nullptr, [](app::ServerOptions& o) { o.packaged = true; });
  auto sc = srv.post("/api/scenarios/", Json{{"name", "A"}}).json()["id"].get<std::int64_t>();
  auto pid = srv.post("/api/projects/", Json{{"name", "P"}, {"scenario_id", sc}}).json()["id"].get<std::int64_t>();
  const std::string base = "/api/projects/" + std::to_string(pid) + "/jira-config";
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", base}, {"POST", base + "/run"}, {"POST", base + "/test"}, {"DELETE", base + "/filters/1"}}) {
    auto r = srv.request(method, path, method == "POST" ? R"({"base_url":"https://a.example.com"})" : "");
    EXPECT_EQ(r.status, 404) << method << " " << path;
    EXPECT_EQ(r.json()["detail"], "Not found") << method << " " << path;
  }
}

}  // namespace
