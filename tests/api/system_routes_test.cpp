#include <gtest/gtest.h>

#include <fstream>

#include "core/log.h"
#include "db/session.h"
#include "diagnostics/system.h"
#include "llm/usage.h"
#include "tools/catalogue.h"
#include "model/settings.h"
#include "support/test_clock.h"
#include "support/test_server.h"

namespace {

using qvtest::TestServer;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Every kind of private text, as the server might have logged it.
const std::vector<std::string> kPrivate = {
    "sk-ant-api03-SEALEDKEY0123456789",   // stored sealed through the settings
    "legacy-openai-clear-key-778899",      // stored in clear by an older version
    "enc:v1:",                             // the sealed form's prefix stands for the sealed text
    "jira-pat-0123456789abc",              // the tracker token of a project
    "tempo-pat-9876543210xyz",
    "ann.lee@example.com",
    "/home/tester",
    "Budget talk with the board",          // a note's title
    "The CFO wants a cut of 20 percent",   // a line of a note's body
    "sk-proj-SHAPEDKEYABCDEFGHIJKLMNOP12",  // shaped like a key, stored nowhere
    "bearer-credential-42",
    "hunter22",
};

class SystemRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(srv.post("/api/scenarios", {{"name", "S"}}).status, 201);
    ASSERT_EQ(srv.post("/api/projects", {{"name", "P"}, {"scenario_id", 1}}).status, 201);
    ASSERT_EQ(srv.post("/api/epics", {{"name", "E"}, {"project_id", 1}}).status, 201);
    ASSERT_EQ(srv.put("/api/settings/anthropic_api_key", {{"value", kPrivate[0]}}).status, 200);
    ASSERT_EQ(srv.put("/api/settings/llm_base_url", {{"value", "http://ann.lee@example.com:x@h"}}).status, 200);
    auto jira = srv.post("/api/projects/1/jira-config", {{"base_url", "https://jira.example.com"},
                                                          {"pat", kPrivate[3]},
                                                          {"tempo_pat", kPrivate[4]},
                                                          {"jql", "project = X"}});
    ASSERT_EQ(jira.status, 201) << jira.body;
    auto note = srv.post("/api/projects/1/notes",
                         {{"title", kPrivate[7]}, {"body_markdown", "Intro\n" + kPrivate[8] + "\nEnd"}});
    ASSERT_EQ(note.status, 201) << note.body;
    db::Session s(srv.app().pool());
    model::settings::put(s, "openai_api_key", kPrivate[1]);
    s.commit();
  }

  diagnostics::Environment env(const std::filesystem::path& log) {
    diagnostics::Environment e;
    e.app_version = "3.3.3";
    e.started_at = "2026-03-02T09:00:00Z";
    e.distribution = "dev";
    e.launch_mode = [] { return std::string("browser"); };
    e.static_dir = srv.dir() / "static";
    e.home = "/home/tester";
    e.recipient = "support@quorvin.app";
    e.log_file = [log] { return std::optional<std::filesystem::path>(log); };
    return e;
  }

  std::string crafted_log() {
    std::string sealed;
    {
      db::Session s(srv.app().pool());
      sealed = model::settings::value(s, "anthropic_api_key")->as_text();
    }
    EXPECT_TRUE(sealed.starts_with("enc:v1:"));
    return "2026-03-02 09:00:00,001 desktop_launcher INFO Starting in /home/tester/.local/share/quorvin\n"
           "2026-03-02 09:00:01,002 llm.anthropic WARNING key " + kPrivate[0] + " refused, stored as " + sealed + "\n"
           "2026-03-02 09:00:02,003 llm.openai ERROR legacy key " + kPrivate[1] + " refused\n"
           "Traceback: Authorization: Bearer " + kPrivate[10] + "\n"
           "2026-03-02 09:00:03,004 imports.jira ERROR tokens " + kPrivate[3] + " and " + kPrivate[4] + " refused\n"
           "2026-03-02 09:00:04,005 notes INFO saved '" + kPrivate[7] + "' for " + kPrivate[5] + ": " + kPrivate[8] + "\n"
           "2026-03-02 09:00:05,006 net.http CRITICAL sent " + kPrivate[9] + " via https://bob:" + kPrivate[11] +
           "@proxy.local\n";
  }

  void expect_clean(const std::string& text, const std::string& what) {
    for (const auto& p : kPrivate) EXPECT_EQ(text.find(p), std::string::npos) << what << " shows " << p << ":\n" << text;
  }

  TestServer srv;
};

TEST_F(SystemRoutesTest, TheLogTailAndTheBugReportShowNoPrivateText) {
  auto log = srv.dir() / "quorvin.log";
  write_text(log, crafted_log());
  auto e = env(log);
  auto tail = diagnostics::log_tail(srv.app().pool(), e, 10, 500);
  ASSERT_TRUE(tail.available);
  ASSERT_EQ(tail.entries.size(), 6u);
  std::string all;
  for (const auto& entry : tail.entries) all += entry.message + "\n";
  expect_clean(all, "the log tail");
  EXPECT_NE(all.find("Starting in ~/.local/share/quorvin"), std::string::npos) << all;
  EXPECT_NE(all.find("Authorization: Bearer [redacted]"), std::string::npos) << all;
  EXPECT_NE(all.find("saved '[redacted]' for [redacted]: [redacted]"), std::string::npos) << all;

  auto report = diagnostics::build_bug_report(srv.app().pool(), e, 200, 10);
  expect_clean(report.text, "the report");
  expect_clean(report.summary_text, "the summary");
  EXPECT_NE(report.text.find("llm_base_url = http://[redacted]:x@h"), std::string::npos) << report.text;
  // The file itself is never changed.
  EXPECT_EQ(read_text(log), crafted_log());
}

TEST_F(SystemRoutesTest, TheBugReportLaysOutEveryFigure) {
  auto log = srv.dir() / "quorvin.log";
  write_text(log, crafted_log());
  std::filesystem::create_directories(srv.dir() / "static");
  write_text(srv.dir() / "static" / "config.json",
             R"({"features": {"tool_search": true, "alpha": "x"}, "providers": {}, "other": {"a": 1}})");
  auto r = diagnostics::build_bug_report(srv.app().pool(), env(log), 200, 20);
  const std::string& t = r.text;
  EXPECT_TRUE(t.starts_with("Quorvin — bug report\n====================\nGenerated:         " + r.generated_at +
                            "\nApp version:       3.3.3\n\n== Environment ==\nDistribution:      dev\n"
                            "Launch mode:       browser\nPackaged:          no\nPlatform tag:      linux\n"))
      << t;
  EXPECT_TRUE(t.ends_with("\n") && !t.ends_with("\n\n")) << t;
  for (const char* piece : {"\nServer started:    2026-03-02T09:00:00Z\n", "\n== Database ==\nKind:              sqlite_file\n",
                            "\nJournal:           ", "\n== Content (counts only) ==\nScenarios:         1\n"
                            "Projects:          1\nEpics:             1\nTasks:             0\nResources:         0\nNotes:             1\n",
                            "\n== Attachments ==\nCount:             0\nPerceived:         0 B\nStored:            0 B\n",
                            "\n== History ==\nAudit entries:     ",
                            "\n== Feature flags ==\nimporters:         (none)\n"
                            "features:          alpha=\"x\", tool_search=true\nproviders:         (none)\n",
                            "\n== Settings (non-secret) ==\nllm_base_url = http://[redacted]:x@h\n\n",
                            "\n== Server log (min level INFO, last 200) ==\nFile:              quorvin.log (",
                            "(801 B)\n\n2026-03-02T09:00:00.001 INFO     desktop_launcher  Starting in ~/.local/share/quorvin\n",
                            "\n2026-03-02T09:00:02.003 ERROR    llm.openai  legacy key [redacted] refused\n"
                            "Traceback: Authorization: Bearer [redacted]\n"})
    EXPECT_NE(t.find(piece), std::string::npos) << piece << "\n---\n" << t;
  EXPECT_EQ(t.find("api_key ="), std::string::npos);
  EXPECT_EQ(r.byte_size, static_cast<std::int64_t>(t.size()));
  EXPECT_TRUE(r.log_available);
  EXPECT_EQ(r.log_entry_count, 6);
  EXPECT_EQ(r.subject, "Quorvin bug report — v3.3.3 (dev, linux)");
  EXPECT_TRUE(r.filename.starts_with("quorvin-bug-report-") && r.filename.ends_with(".txt")) << r.filename;
  EXPECT_EQ(r.filename.size(), std::string("quorvin-bug-report-20260302-090000.txt").size());

  const std::string& s = r.summary_text;
  EXPECT_LE(s.size(), 900u);
  EXPECT_TRUE(s.starts_with("Quorvin 3.3.3 (dev, linux) — launch browser\nOS ")) << s;
  EXPECT_NE(s.find("\nDB sqlite_file, "), std::string::npos) << s;
  EXPECT_NE(s.find("\nContent: 1 scenarios / 1 projects / 1 epics / 0 tasks / 0 resources / 1 notes\n"
                   "Last 3 error line(s):\n- 2026-03-02T09:00:02.003 ERROR llm.openai: legacy key [redacted] refused / "
                   "Traceback: Authorization: Bearer [redacted]\n- 2026-03-02T09:00:03.004 ERROR imports.jira: "),
            std::string::npos)
      << s;
  EXPECT_TRUE(s.ends_with("CRITICAL net.http: sent [redacted] via https://bob:[redacted]@proxy.local")) << s;
}

TEST_F(SystemRoutesTest, MissingSourcesReadAsUnavailable) {
  auto e = env(srv.dir() / "no-such.log");
  e.launch_mode = {};
  auto r = diagnostics::build_bug_report(srv.app().pool(), e, 200, 20);
  EXPECT_FALSE(r.log_available);
  EXPECT_EQ(r.log_entry_count, 0);
  for (const char* piece : {"\nLaunch mode:       unknown\n", "\n== Feature flags ==\nconfig.json:       (unavailable)\n\n",
                            "\n== Server log (min level INFO, last 200) ==\n(no log file — this build writes no log)\n"})
    EXPECT_NE(r.text.find(piece), std::string::npos) << piece << "\n---\n" << r.text;
  EXPECT_TRUE(r.summary_text.ends_with("\nNo server log file in this build.")) << r.summary_text;

  // A log without errors at the level.
  auto quiet = srv.dir() / "quiet.log";
  write_text(quiet, "2026-03-02 09:00:00,001 a DEBUG only debug\n");
  r = diagnostics::build_bug_report(srv.app().pool(), env(quiet), 10, 20);
  EXPECT_NE(r.text.find("(min level INFO, last 10) ==\nFile:              quiet.log (43 B)\n(no entries at this level)\n"),
            std::string::npos)
      << r.text;
  EXPECT_TRUE(r.summary_text.ends_with("\nNo ERROR lines in the log window.")) << r.summary_text;
}

TEST_F(SystemRoutesTest, RoutesAnswerFiguresAndRefuseOutOfRangeQueries) {
  auto m = srv.get("/api/system/metrics");
  ASSERT_EQ(m.status, 200) << m.body;
  Json j = m.json();
  EXPECT_EQ(j["app"]["version"], "3.3.3");
  EXPECT_EQ(j["database"]["kind"], "sqlite_file");
  EXPECT_EQ(j["database"]["location"], (srv.dir() / "quorvin.db").string());
  EXPECT_GT(j["database"]["file_bytes"].get<std::int64_t>(), 0);
  EXPECT_TRUE(j["database"]["free_bytes"].is_number());
  EXPECT_EQ(j["content"], (Json{{"scenarios", 1}, {"projects", 1}, {"epics", 1}, {"tasks", 0}, {"employees", 0}, {"notes", 1}}));
  EXPECT_EQ(j["attachments"], (Json{{"count", 0}, {"perceived_bytes", 0}, {"stored_bytes", 0}}));
  EXPECT_GT(j["history"]["audit_entries"].get<std::int64_t>(), 0);
  EXPECT_FALSE(j["app"]["sqlite_version"].get<std::string>().empty());

  struct Case {
    std::string path;
    int status;
  };
  const std::vector<Case> cases = {
      {"/api/system/logs?limit=0", 422},          {"/api/system/logs?limit=2001", 422},
      {"/api/system/logs?min_level=info", 422},   {"/api/system/logs?limit=x", 422},
      {"/api/system/bug-report?log_limit=0", 422}, {"/api/system/bug-report?min_level=TRACE", 422},
      {"/api/system/logs?min_level=CRITICAL&limit=2000", 200}, {"/api/system/bug-report?log_limit=2000&min_level=DEBUG", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(srv.get(c.path).status, c.status) << c.path;

  // Without a log file destination there is no log.
  ASSERT_FALSE(core::log::first_file_destination());
  Json none = srv.get("/api/system/logs").json();
  EXPECT_EQ(none, (Json{{"available", false}, {"file_name", nullptr}, {"file_bytes", nullptr}, {"truncated", false},
                        {"entries", Json::array()}}));
  // With one, the process's own log is read.
  auto log = srv.dir() / "quorvin.log";
  core::log::add_file_destination(log.string());
  core::log::Logger("diag.test").warning("A warning for the tail");
  Json tail = srv.get("/api/system/logs?min_level=WARNING&limit=1").json();
  core::log::remove_file_destination(log.string());
  EXPECT_EQ(tail["available"], true);
  EXPECT_EQ(tail["file_name"], "quorvin.log");
  ASSERT_EQ(tail["entries"].size(), 1u);
  EXPECT_EQ(tail["entries"][0]["logger"], "diag.test");
  EXPECT_EQ(tail["entries"][0]["message"], "A warning for the tail");
}

TEST_F(SystemRoutesTest, AnUnreadableDataFolderGivesNullFiguresNotAnError) {
  auto moved = srv.dir().string() + ".moved";
  std::filesystem::rename(srv.dir(), moved);
  auto m = srv.get("/api/system/metrics");
  auto report = srv.get("/api/system/bug-report");
  auto logs = srv.get("/api/system/logs");
  std::filesystem::rename(moved, srv.dir());
  ASSERT_EQ(m.status, 200) << m.body;
  Json db = m.json()["database"];
  EXPECT_TRUE(db["file_bytes"].is_null());
  EXPECT_TRUE(db["journal_bytes"].is_null());
  EXPECT_TRUE(db["free_bytes"].is_null());
  ASSERT_EQ(report.status, 200) << report.body;
  EXPECT_NE(report.json()["text"].get<std::string>().find("File size:         (unavailable)"), std::string::npos);
  EXPECT_EQ(logs.status, 200);
}

TEST(LlmUsageRoutes, TheSnapshotItsLimitAndTheReset) {
  TestServer srv;
  llm::usage_store().reset();
  auto rec = [](std::string source, std::string model, llm::TokenCounts t, std::optional<int> iteration) {
    llm::UsageRecord r;
    r.source = std::move(source);
    r.provider = "openai";
    r.model = std::move(model);
    r.tokens = t;
    r.iteration = iteration;
    r.completed = true;
    r.duration_ms = 100;
    llm::usage_store().record(r);
  };
  rec("chat", "gpt-4o", {200, 10, 800, 0}, 1);
  rec("chat", "gpt-4o", {50, 5, 0, 0}, 2);
  rec("critique", "gpt-4o-mini", {300, 1, 0, 0}, std::nullopt);

  for (const char* bad : {"/api/system/llm-usage?limit=0", "/api/system/llm-usage?limit=201"})
    EXPECT_EQ(srv.get(bad).status, 422) << bad;
  auto got = srv.get("/api/system/llm-usage?limit=2");
  ASSERT_EQ(got.status, 200) << got.body;
  Json u = got.json();
  EXPECT_EQ(u["since"], u["server_started_at"]);
  EXPECT_EQ(u["totals"]["calls"], 3);
  EXPECT_EQ(u["totals"]["total_input_tokens"], 1350);
  ASSERT_EQ(u["by_model"].size(), 2u);
  EXPECT_EQ(u["by_model"][0]["model"], "gpt-4o");
  EXPECT_DOUBLE_EQ(u["by_model"][0]["cache_hit_ratio"].get<double>(), 800.0 / 1050.0);
  EXPECT_EQ(u["by_source"][1]["source"], "critique");
  ASSERT_EQ(u["recent"].size(), 2u);
  EXPECT_EQ(u["recent"][0]["source"], "critique");

  const Json& o = u["overhead"];
  EXPECT_GT(o["system_prompt_chars"].get<std::int64_t>(), 500);
  EXPECT_EQ(o["estimated_tokens_per_call"],
            (o["system_prompt_chars"].get<std::int64_t>() + o["tools_chars"].get<std::int64_t>()) / 4);
  EXPECT_EQ(o["catalog_tool_count"], tools::definitions().size());
  EXPECT_LT(o["tool_count"].get<std::int64_t>(), o["catalog_tool_count"].get<std::int64_t>());
  EXPECT_LT(o["tools_chars"].get<std::int64_t>(), o["catalog_tools_chars"].get<std::int64_t>());
  EXPECT_EQ(o["measured_first_call_tokens"], 1000);
  EXPECT_EQ(o["measured_first_call_cached_tokens"], 800);
  EXPECT_EQ(o["measured_first_call_model"], "gpt-4o");

  qvtest::ScopedTestClock clock(qvtest::TestClock(qvtest::utc(2030, 5, 6, 7, 8, 9, 500)));
  auto reset = srv.post("/api/system/llm-usage/reset", Json::object());
  ASSERT_EQ(reset.status, 200) << reset.body;
  Json z = reset.json();
  EXPECT_EQ(z["since"], "2030-05-06T07:08:09Z");
  EXPECT_EQ(z["totals"]["calls"], 0);
  EXPECT_TRUE(z["totals"]["max_duration_ms"].is_null());
  EXPECT_TRUE(z["by_model"].empty());
  EXPECT_TRUE(z["recent"].empty());
  EXPECT_EQ(z["overhead"]["system_prompt_chars"], o["system_prompt_chars"]);
  EXPECT_TRUE(z["overhead"]["measured_first_call_tokens"].is_null());
  EXPECT_EQ(srv.get("/api/system/llm-usage").json()["since"], z["since"]);
}

}  // namespace
