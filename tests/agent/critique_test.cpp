/*
 * Tests the step that checks an assistant's answer against the tool results of its turn and may
 * replace it. The text parts, which strip chart mentions, build the prompt and parse the verdict,
 * are called directly with tables of cases. The CritiqueRun tests send whole critiques through the
 * LLM client to a fake HTTP server, whose reply must be registered before the call. Both groups
 * take their conversations from turn_history. The client's configuration and usage records are
 * global, so the fixture sets them up anew for each test.
 */
#include "agent/critique.h"

#include <gtest/gtest.h>

#include "llm/llm_fakes.h"
#include "llm/ollama.h"
#include "llm/provider_gate.h"
#include "llm/usage.h"

namespace {

using namespace llmtest;

TEST(GhostCharts, SentencesAboutChartsGoUnlessTheyAskOrOffer) {
  struct Case {
    std::string in, out;
  };
  // "chart" counts as a whole word in either case, so "chartered" and "Charting" stay while
  // "chart-like" is caught. "Here's where you would" is kept with a straight, a curly or no
  // apostrophe. After a removal, extra blank lines shrink to one and the sentences of a paragraph
  // are joined by single spaces. Taking the marker out of "[CH[CHART]ART]" leaves a new "[CHART]",
  // so removal has to repeat until none is left.
  const std::vector<Case> cases = {
      {"The chart below shows the load. Would you like a chart per month?", "Would you like a chart per month?"},
      {"", ""},
      {"No figures were drawn.\n\n1. Alpha\n2. Beta", "No figures were drawn.\n\n1. Alpha\n2. Beta"},
      {"Here it is:\n[CHART]\n\nAlpha has 3 tasks.", "Here it is:\n\nAlpha has 3 tasks."},
      {"See the CHARTS above! Alpha is late.", "Alpha is late."},
      {"The chartered plan holds. A flowchart is not a chart-like thing.", "The chartered plan holds."},
      {"Alpha is late. I can render a chart of it. Beta is fine.", "Alpha is late. I can render a chart of it. Beta is fine."},
      {"Let me know if a chart helps.", "Let me know if a chart helps."},
      {"Here's where you would see the chart.", "Here's where you would see the chart."},
      {"Here\xE2\x80\x99s where you would see the chart.", "Here\xE2\x80\x99s where you would see the chart."},
      {"Heres where you would see the chart.", "Heres where you would see the chart."},
      {"Shall I  draw\na chart.", "Shall I  draw\na chart."},
      {"The chart shows it.\n\nThe chart again.", ""},
      {"Intro.\n\n\n\nThe chart shows it.   Total: 4 tasks.\nDone.", "Intro.\n\nTotal: 4 tasks. Done."},
      {"   ", ""},
      {"[CH[CHART]ART] Alpha", "Alpha"},
      {"Charting is fun.", "Charting is fun."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string once = agent::strip_ghost_chart_references(c.in);
    EXPECT_EQ(once, c.out);
    // A second pass must find nothing more to change.
    EXPECT_EQ(agent::strip_ghost_chart_references(once), once);
  }
}

// One drawing tool among the names is enough, and get_schedule_health counts as one.
TEST(GhostCharts, ChartToolsAreTheSevenDrawingOnes) {
  EXPECT_TRUE(agent::turn_used_chart_tool({"create_task", "get_schedule_health"}));
  EXPECT_TRUE(agent::turn_used_chart_tool({"render_chart"}));
  EXPECT_FALSE(agent::turn_used_chart_tool({"create_task", "list_projects"}));
  EXPECT_FALSE(agent::turn_used_chart_tool({}));
}

// The arguments are JSON text inside a string, not an object.
Json call(const std::string& name) { return Json{{"function", {{"name", name}, {"arguments", "{}"}}}}; }

Json tool_message(const std::string& content) { return Json{{"role", "tool"}, {"content", content}}; }

// An earlier question answered with a tool, then the current one with two tools.
Json turn_history(const std::vector<std::string>& results) {
  // The earlier turn is there to be ignored: its question, tool name and result must not reach the
  // critique of the current one.
  Json h = Json::array();
  h.push_back(Json{{"role", "user"}, {"content", "Earlier question"}});
  h.push_back(Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", Json::array({call("old_tool")})}});
  h.push_back(tool_message(R"({"success": true, "data": "old"})"));
  h.push_back(Json{{"role", "assistant"}, {"content", "Earlier answer"}});
  h.push_back(Json{{"role", "user"}, {"content", "How many tasks does Alpha have?"}});
  Json calls = Json::array();
  calls.push_back(call("list_tasks"));
  calls.push_back(call("get_project_summary"));
  h.push_back(Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}});
  // The number of results need not match the two calls; tests pass one, two or three.
  for (const auto& r : results) h.push_back(tool_message(r));
  // A nudge the loop adds is not the user's question.
  h.push_back(Json{{"role", "user"}, {"content", "Continue."}, {"ephemeral", true}});
  return h;
}

// The blank second result is skipped and the numbering closes up, so "oops" becomes result 2
// although it came third. Text that is not JSON is still passed on as evidence.
TEST(CritiqueMessages, EvidenceIsTheCurrentTurnsToolResults) {
  auto m = agent::build_critique_messages(turn_history({R"({"success": true, "data": {"count": 3}})", "  ", "oops"}),
                                          "Alpha has 3 tasks.");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ((*m)[0]["role"], "system");
  EXPECT_TRUE((*m)[0]["content"].get<std::string>().starts_with("You are a fact-checking critique layer"));
  EXPECT_EQ((*m)[1]["role"], "user");
  EXPECT_EQ((*m)[1]["content"],
            "## User's question\nHow many tasks does Alpha have?\n\n"
            "## Tools called this turn\nlist_tasks, get_project_summary\n\n"
            "## Tool results (evidence from this turn)\n"
            "[Tool result 1]\n{\"success\": true, \"data\": {\"count\": 3}}\n\n"
            "[Tool result 2]\noops\n\n"
            "## Assistant's final answer (under review)\nAlpha has 3 tasks.\n\n"
            "Return the JSON verdict.");
}

// Without evidence there is nothing to check against, so the builder returns no messages; a result
// of blanks counts as none.
TEST(CritiqueMessages, NoToolResultNoCritiqueAndLongTextsAreCut) {
  Json plain = Json::array({Json{{"role", "user"}, {"content", "Hi"}}, Json{{"role", "assistant"}, {"content", "Hello"}}});
  EXPECT_FALSE(agent::build_critique_messages(plain, "Hello"));
  EXPECT_FALSE(agent::build_critique_messages(Json::array(), "Hello"));
  EXPECT_FALSE(agent::build_critique_messages(turn_history({" "}), "Hello"));

  struct Case {
    std::string result, envelope;
  };
  // Long enough to push each result over the limit of 2000 characters.
  const std::string pad(2500, 'x');
  const std::vector<Case> cases = {
      {R"({"success": true, "data": ")" + pad + "\"}", "success: true"},
      {R"({"error": ")" + pad + "\"}", "error"},
      {pad, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.envelope);
    auto m = agent::build_critique_messages(turn_history({c.result}), std::string(5000, 'a'));
    ASSERT_TRUE(m);
    std::string user = (*m)[1]["content"];
    // For the bare padding this is 2500 - 2000 = 500. The envelope note keeps the outcome visible,
    // since JSON cut in the middle can no longer be parsed.
    std::size_t more = c.result.size() - 2000;
    std::string tail = " …[truncated, " + std::to_string(more) + " more chars; envelope: " + c.envelope + "]";
    EXPECT_NE(user.find("[Tool result 1]\n" + c.result.substr(0, 2000) + tail + "\n\n"), std::string::npos);
    // The answer has its own limit: 3999 characters plus the ellipsis make 4000.
    EXPECT_NE(user.find("(under review)\n" + std::string(3999, 'a') + "…\n\n"), std::string::npos);
  }
}

// Anything but a clear rejection lets the answer stand: only the boolean false together with a
// revision that is not blank gives ok = false. Otherwise the issues are dropped too.
TEST(CritiqueReply, OnlyAFalseVerdictWithARevisionCounts) {
  struct Case {
    std::string reply;
    bool ok;
    std::string revised, issues;
  };
  // The verdict may sit in a code fence or in the middle of prose, even with a stray brace after
  // it. A broken object at the first brace is not skipped in favour of a valid one further in, so
  // "{broken {…" counts as no verdict. Issues are cut to 500 characters.
  const std::vector<Case> cases = {
      {R"({"ok": true})", true, "", ""},
      {"```json\n{\"ok\": false, \"issues\": \"count\", \"revised\": \"Alpha has 3 tasks.\"}\n```", false,
       "Alpha has 3 tasks.", "count"},
      {"```\n{\"ok\": false, \"revised\": \"R\"}\n```", false, "R", ""},
      {"Here is my verdict: {\"ok\": false, \"issues\": \" wrong \", \"revised\": \" R2 \"} hope it helps {", false, "R2",
       "wrong"},
      {"The answer looks fine to me.", true, "", ""},
      {"", true, "", ""},
      {R"({"ok": "false", "revised": "R"})", true, "", ""},
      {R"({"ok": false, "revised": "   "})", true, "", ""},
      {R"({"ok": false, "issues": "x"})", true, "", ""},
      {R"({"ok": false, "revised": "R", "issues": ")" + std::string(600, 'i') + "\"}", false, "R",
       std::string(500, 'i')},
      {"{broken {\"ok\": false, \"revised\": \"R\"}", true, "", ""},
      {std::string(100, '{'), true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto v = agent::parse_critique_reply(c.reply);
    EXPECT_EQ(v.ok, c.ok);
    EXPECT_EQ(v.revised, c.revised);
    EXPECT_EQ(v.issues, c.issues);
    // An unreadable reply is not an error; that flag is left for calls that fail.
    EXPECT_FALSE(v.errored);
  }
}

class CritiqueRun : public ::testing::Test {
 protected:
  // Memos and usage records would otherwise carry over between tests and upset the exact counts
  // checked below.
  void SetUp() override {
    llm::configure(test_config());
    llm::set_static_config(Json::object());
    llm::ollama::forget_memos();
    llm::usage_store().reset();
  }
  // Puts the defaults back so that later tests do not run against this fixture's server.
  void TearDown() override {
    llm::configure(llm::ClientConfig{});
    llm::set_static_config(Json::object());
  }
  // Streams the text as one message line followed by a closing line with the token counts. The
  // reply serves repeated calls until a new registration for the same path replaces it.
  void reply_with(const std::string& text) {
    fake.on("POST", "/ollama/api/chat",
            streamed(ndjson({Json{{"message", {{"content", text}}}, {"done", false}},
                             Json{{"done", true}, {"done_reason", "stop"}, {"prompt_eval_count", 10}, {"eval_count", 3}}}),
                     "application/x-ndjson"));
  }
  llm::LLMSettings ollama() {
    return llm::read_llm_settings({{"llm_provider", "ollama"}, {"llm_base_url", bases.ollama}, {"llm_model", "m"}});
  }
  FakeHttpServer fake;
  // Built from the server, so it must be declared after it: members are initialised in order of
  // declaration.
  Bases bases{fake};
  // The evidence says 3 tasks, the figure the answers below get right or wrong.
  const Json history = turn_history({R"({"success": true, "data": {"count": 3}})"});
};

TEST_F(CritiqueRun, AWrongFigureIsReplacedAndARightOneKept) {
  reply_with(R"({"ok": false, "issues": "Alpha has 3 tasks, not 5.", "revised": "Alpha has 3 tasks."})");
  auto v = agent::critique_response(history, "Alpha has 5 tasks.", ollama());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.revised, "Alpha has 3 tasks.");
  EXPECT_EQ(v.issues, "Alpha has 3 tasks, not 5.");
  EXPECT_FALSE(v.errored);
  // One call, no tools, the low temperature, recorded as a critique.
  ASSERT_EQ(fake.count("/ollama/api/chat"), 1u);
  Json body = body_of(fake.requests().back());
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_DOUBLE_EQ(body["options"]["temperature"].get<double>(), 0.1);
  auto recs = llm::usage_store().recent();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].source, "critique");
  EXPECT_FALSE(recs[0].session_id);

  // Replaces the rejection registered above for the second critique.
  reply_with(R"({"ok": true})");
  v = agent::critique_response(history, "Alpha has 3 tasks.", ollama());
  EXPECT_TRUE(v.ok);
  EXPECT_TRUE(v.revised.empty());
}

TEST_F(CritiqueRun, SkippedWithoutToolsAndAFailedCallKeepsTheAnswer) {
  // This reply would reject the answer, so ok = true and a request count of 0 show that the model
  // was not asked.
  reply_with(R"({"ok": false, "revised": "x"})");
  Json plain = Json::array({Json{{"role", "user"}, {"content", "Hi"}}});
  auto v = agent::critique_response(plain, "Hello", ollama());
  EXPECT_TRUE(v.ok);
  EXPECT_FALSE(v.errored);
  EXPECT_EQ(fake.count("/ollama/api/chat"), 0u);

  // A failed call must not cost the user the answer: ok stays true, and the failure shows only in
  // errored and error_reason.
  fake.on("POST", "/ollama/api/chat", FakeReply::json(R"({"error":"model crashed"})", 500));
  v = agent::critique_response(history, "Alpha has 5 tasks.", ollama());
  EXPECT_TRUE(v.ok);
  EXPECT_TRUE(v.errored);
  EXPECT_TRUE(v.error_reason.starts_with("ollama: ")) << v.error_reason;
  EXPECT_TRUE(v.revised.empty());

  // A provider switched off by the operator ends the same way, as a reported error and not an
  // exception.
  llm::set_static_config(Json::parse(R"({"providers": {"ollama": false}})"));
  v = agent::critique_response(history, "Alpha has 5 tasks.", ollama());
  EXPECT_TRUE(v.ok);
  EXPECT_TRUE(v.errored);
}

// A revision that claims nothing was found or changed is dropped when the tool results of the turn
// show success and the answer made no such claim. The mixed case of "Was Not Found" shows that the
// match ignores case.
TEST_F(CritiqueRun, ARevisionDenyingSuccessfulWritesIsDropped) {
  const std::string denial = R"({"ok": false, "issues": "x", "revised": "The task Was Not Found, nothing changed."})";
  const std::string long_success = R"({"success": true, "data": ")" + std::string(3000, 'd') + "\"}";
  struct Case {
    std::vector<std::string> results;
    std::string answer;
    bool ok;
  };
  // ok = true means the revision was dropped. The long result exceeds the 2000 characters shown to
  // the model and must still count as a success. One failed call, or an answer that already says
  // "not found", makes the denial plausible, so the revision stands.
  const std::vector<Case> cases = {
      {{R"({"success": true, "data": {"id": 4}})"}, "Updated task 4.", true},
      {{long_success}, "Updated task 4.", true},
      {{R"({"success": true})", R"({"error": "no such task"})"}, "Updated task 4.", false},
      {{R"({"success": true})"}, "Task 9 was not found; updated task 4.", false},
  };
  reply_with(denial);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer + " / " + std::to_string(c.results.size()));
    auto v = agent::critique_response(turn_history(c.results), c.answer, ollama());
    EXPECT_EQ(v.ok, c.ok);
    EXPECT_FALSE(v.errored);
  }
}

TEST_F(CritiqueRun, TemperatureOnlyWhenTheModelTakesOne) {
  // The verdict is JSON inside a JSON string inside a server-sent event, hence the doubled
  // escaping.
  fake.on("POST", "/openai/v1/responses",
          streamed("data: {\"type\":\"response.output_text.delta\",\"delta\":\"{\\\"ok\\\": true}\"}\n\n"
                   "data: {\"type\":\"response.completed\",\"response\":{\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}}\n\n"));
  // o3 takes no temperature, so neither the 0.7 set here nor the critique's own 0.1 may be sent.
  auto s = llm::read_llm_settings({{"llm_provider", "openai"},
                                   {"openai_base_url", bases.openai},
                                   {"openai_api_key", "ok-2222"},
                                   {"openai_model", "o3"},
                                   {"llm_temperature", "0.7"}});
  auto v = agent::critique_response(history, "Alpha has 3 tasks.", s);
  EXPECT_TRUE(v.ok);
  EXPECT_FALSE(v.errored);
  ASSERT_EQ(fake.count("/openai/v1/responses"), 1u);
  EXPECT_FALSE(body_of(fake.requests().back()).contains("temperature"));
}

}  // namespace
