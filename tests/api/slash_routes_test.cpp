// The slash-command routes against a real server: the command list, /status for the scenario and
// for one project (whose report marker the run moves, on the note-digest row), and the command's
// own failures, which are results rather than HTTP errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/pool.h"
#include "db/session.h"
#include "support/test_server.h"

namespace {

class SlashRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Main'), (2, 'Other')",
         "INSERT INTO projects (id, name, scenario_id, start_date, end_date, status) VALUES"
         " (1, 'Apollo', 1, '2026-01-05', '2099-06-26', 'on_track'), (2, 'Apollo Twin', 1, '2026-01-05', '2099-06-26',"
         " 'off_track'), (3, 'Zeus', 2, NULL, NULL, NULL)",
         "INSERT INTO project_notes (project_id, category, title, note_date, created_at) VALUES"
         " (1, 'decision', 'Go', '2026-01-05', '2026-01-05 10:00:00')"});
  }
  void sql(const std::vector<std::string>& statements) {
    db::Session s(*db::Pool::open(srv.db_url()), db::Access::Write);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  Json status(const Json& body) {
    auto r = srv.post("/api/chat/slash-commands/status", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  qvtest::TestServer srv;
};

TEST_F(SlashRoutes, TheCommandListAndItsRefusals) {
  auto list = srv.get("/api/chat/slash-commands");
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.json().size(), 1u);
  const Json c = list.json()[0];
  EXPECT_EQ(c["name"], "status");
  EXPECT_EQ(c["requires_target"], false);
  EXPECT_EQ(c["args_schema"]["project_id"]["type"], "integer");

  auto unknown = srv.post("/api/chat/slash-commands/standup", Json{{"scenario_id", 1}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(unknown.body.find("Unknown slash command: /standup"), std::string::npos) << unknown.body;
  EXPECT_EQ(srv.post("/api/chat/slash-commands/status", Json{{"scenario_id", "one"}}).status, 422);
  EXPECT_EQ(srv.post("/api/chat/slash-commands/status", Json{{"scenario_id", 1}, {"args", "x"}}).status, 422);
}

TEST_F(SlashRoutes, StatusOfTheScenarioAndItsFailures) {
  const Json tiles = status({{"scenario_id", 1}});
  EXPECT_EQ(tiles["text"], "Scenario Main · 2 projects · 1 behind");
  EXPECT_EQ(tiles["meta"]["scope"], "scenario");
  EXPECT_EQ(tiles["meta"]["links"]["behind"]["project_ids"], Json::array({2}));
  EXPECT_EQ(tiles["charts"], Json::array());
  EXPECT_EQ(tiles["tables"], Json::array());

  struct Case {
    Json body;
    const char* code;
    const char* text;
  } cases[] = {
      {{{"scenario_id", nullptr}}, "missing_scenario_id", "Error: scenario_id is required."},
      {{{"scenario_id", 1}, {"args", {{"project_id", 3}}}}, "project_not_found", "Project 3 is not in this scenario."},
      {{{"scenario_id", 1}, {"args", {{"project_id", "abc"}}}}, "project_not_found", "Project 0 is not in this scenario."},
      {{{"scenario_id", 1}, {"args", {{"project_name", "Hermes"}}}}, "project_not_found",
       "No project matches 'Hermes' in this scenario."},
      {{{"scenario_id", 1}, {"args", {{"project_name", "apollo"}}}}, "ambiguous_project",
       "Several projects match 'apollo': Apollo, Apollo Twin — pick one with @"},
  };
  for (const auto& c : cases) {
    const Json r = status(c.body);
    EXPECT_EQ(r["meta"]["error"], c.code) << c.body.dump();
    EXPECT_EQ(r["text"], c.text) << c.body.dump();
  }
  EXPECT_EQ(status({{"scenario_id", 1}, {"args", {{"project_name", "apollo"}}}})["meta"]["candidates"].size(), 2u);
}

TEST_F(SlashRoutes, StatusOfAProjectShowsOnlyWhatChangedSinceTheLastRun) {
  const Json first = status({{"scenario_id", 1}, {"args", {{"project_id", "1"}}}});
  EXPECT_EQ(first["meta"]["scope"], "project");
  EXPECT_EQ(first["text"], "Apollo · 0.0% complete · 0 overdue tasks");
  EXPECT_TRUE(first["meta"].contains("project_kpis"));
  ASSERT_EQ(first["tables"].size(), 1u) << first;
  EXPECT_EQ(first["tables"][0]["title"], "All notes");
  EXPECT_EQ(first["tables"][0]["headers"], (Json{"Date", "Change", "Category", "Title"}));
  EXPECT_EQ(first["tables"][0]["rows"], (Json{{"2026-01-05", "new", "decision", "Go"}}));
  EXPECT_EQ(first["meta"]["tables"]["delta"], (Json{{"count", 1}, {"showing", 1}, {"truncated", false}}));
  EXPECT_EQ(first["meta"]["report"]["summary"]["heading"], "Summary");
  EXPECT_EQ(first["meta"]["report"]["summary"]["unavailable_reason"], "not_installed");
  EXPECT_EQ(first["meta"]["report"]["decisions"][0]["title"], "Go");

  // Nothing changed since: no table; a new note shows under "Notes since last report".
  const Json second = status({{"scenario_id", 1}, {"args", {{"project_name", "Apollo Twin"}}}});
  EXPECT_EQ(second["meta"]["project"]["name"], "Apollo Twin");
  const Json again = status({{"scenario_id", 1}, {"args", {{"project_id", 1}}}});
  EXPECT_EQ(again["tables"], Json::array()) << again;
  EXPECT_EQ(again["meta"]["report"]["delta"]["all_notes"], false);
  sql({"INSERT INTO project_notes (project_id, category, title, note_date, created_at) VALUES"
       " (1, 'risk', 'Vendor', '2026-01-06', '2999-01-01 00:00:00')"});
  const Json third = status({{"scenario_id", 1}, {"args", {{"project_id", 1}}}});
  ASSERT_EQ(third["tables"].size(), 1u) << third;
  EXPECT_EQ(third["tables"][0]["title"], "Notes since last report");
  EXPECT_EQ(third["tables"][0]["rows"], (Json{{"2026-01-06", "new", "risk", "Vendor"}}));
}

TEST_F(SlashRoutes, TheTypedCommandAndItsResultAreStoredInTheChatSession) {
  const std::string sentinel("\0slash\0", 7);
  const std::string result = sentinel + Json{{"text", "Scenario Main"}}.dump();
  auto typed = srv.post("/api/chat/message", Json{{"session_id", "s-1"}, {"scenario_id", 1}, {"role", "user"}, {"content", "/status"}});
  ASSERT_EQ(typed.status, 200) << typed.body;
  EXPECT_EQ(typed.json(), (Json{{"ok", true}, {"seq", 0}}));
  auto shown = srv.post("/api/chat/message", Json{{"session_id", "s-1"}, {"scenario_id", 1}, {"role", "assistant"}, {"content", result}});
  EXPECT_EQ(shown.json(), (Json{{"ok", true}, {"seq", 1}})) << shown.body;
  // 65,536 characters of two bytes each fit; one more does not.
  std::string wide;
  for (int i = 0; i < 65536; ++i) wide += "é";
  EXPECT_EQ(srv.post("/api/chat/message", Json{{"session_id", "s-1"}, {"scenario_id", 1}, {"role", "user"}, {"content", wide}}).status,
            200);

  struct Case {
    Json body;
    int status;
    const char* message;
  } cases[] = {
      {{{"session_id", "s-1"}, {"scenario_id", 1}, {"role", "assistant"}, {"content", "Sure!"}}, 422,
       "Assistant messages persisted through this endpoint must be sentinel-prefixed slash-command payloads."},
      {{{"session_id", "s-1"}, {"scenario_id", 1}, {"role", "system"}, {"content", "x"}}, 422, "role must be"},
      {{{"session_id", "s-1"}, {"scenario_id", 1}, {"role", "tool"}, {"content", result}}, 422, "role must be"},
      {{{"session_id", "s-1"}, {"scenario_id", 1}, {"role", "user"}, {"content", wide + "é"}}, 422, "at most 65536"},
      {{{"session_id", "s-1"}, {"role", "user"}, {"content", "x"}}, 422, "scenario_id"},
      {{{"session_id", "s-1\nERROR forged"}, {"scenario_id", 1}, {"role", "user"}, {"content", "x"}}, 422, "control characters"},
      {{{"session_id", "s-2"}, {"scenario_id", 99}, {"role", "user"}, {"content", "x"}}, 404, "Scenario 99 not found"},
      {{{"session_id", "s-1"}, {"scenario_id", 2}, {"role", "user"}, {"content", "x"}}, 409,
       "This chat session belongs to a different scenario. Clear the conversation or reload the page."},
  };
  for (const auto& c : cases) {
    auto r = srv.post("/api/chat/message", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump().substr(0, 200) << " " << r.body.substr(0, 300);
    EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body.substr(0, 300);
  }
  db::Session s(*db::Pool::open(srv.db_url()), db::Access::Read);
  EXPECT_EQ(s.query_value("SELECT COUNT(*) FROM chat_messages")->as_int(), 3);
  EXPECT_EQ(s.query_value("SELECT COUNT(*) FROM chat_sessions")->as_int(), 1);
  EXPECT_EQ(s.query_value("SELECT content FROM chat_messages WHERE seq = 1")->as_text(), result);
}

}  // namespace
