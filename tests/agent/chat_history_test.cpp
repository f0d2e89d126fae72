// The plain-data parts of a chat turn: mention preamble, history budget and stale results, the
// argument rewrite after a pick, the blocker removal, titles and the tool-message text form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/chat_history.h"
#include "agent/chat_turn.h"
#include "agent/pending_waits.h"
#include "model/chat_store.h"

namespace {

using agent::MentionRef;

// Holds only the two basic fields; tests that need tool_calls or the ephemeral mark build the
// message themselves.
Json msg(const std::string& role, const std::string& content) { return Json{{"role", role}, {"content", content}}; }

// Brackets, "=", ";" and "@" inside a name become look-alike characters, so a name cannot pass for
// the list's own "@name = kind#id; " syntax. Carriage return and line feed each become a space,
// hence the two spaces before "y".
TEST(MentionPreamble, DefangsNamesAndCapsTheList) {
  EXPECT_EQ(agent::mention_preamble({}), "");
  EXPECT_EQ(agent::mention_preamble({{"project", 7, "Pay]ments = task#1; @x\r\ny[z"}}),
            "[refs] @Pay\uFF3Dments \uFF1D task#1\uFE14 \uFF20x  y\uFF3Bz = project#7\n");
  // One more than the 20 that are listed; the last is only counted, and its name must not appear.
  std::vector<MentionRef> many;
  for (int i = 1; i <= 21; ++i) many.push_back({"employee", i, "E" + std::to_string(i)});
  const std::string p = agent::mention_preamble(many);
  EXPECT_TRUE(p.starts_with("[refs] @E1 = employee#1; @E2 = employee#2; ")) << p;
  EXPECT_TRUE(p.ends_with("; @E20 = employee#20; +1 more (truncated)\n")) << p;
  EXPECT_EQ(p.find("E21"), std::string::npos);
}

TEST(StaleToolResults, SummariesByShape) {
  struct Case {
    std::string content;
    std::string summary;
  };
  // Text that is not JSON is described by its length, 11 for "plain words". For item lists an
  // unknown total shows as "?" in the sentence and null in the field, and a missing has_more
  // becomes null. An object with neither success nor error leaves only the truncated mark.
  const std::vector<Case> cases = {
      {"plain words", R"({"truncated": true, "preview_chars": 11})"},
      {R"({"error": "Task 'X' not found in this scenario and more words to cut", "error_code": "not_found"})",
       R"({"truncated": true, "errored": true, "error_preview": "Task 'X' not found in this scenario and more words to cut"})"},
      {R"({"success": true, "data": {"items": [1, 2], "returned": 2, "total": 9, "has_more": true}})",
       R"({"truncated": true, "summary": "returned 2 of 9 items", "total": 9, "has_more": true})"},
      {R"({"success": true, "data": {"items": [], "total": null}})",
       R"({"truncated": true, "summary": "returned 0 of ? items", "total": null, "has_more": null})"},
      {R"({"success": true, "data": [1, 2, 3]})", R"({"truncated": true, "summary": "returned 3 items"})"},
      {R"({"success": true, "data": {"id": 4}})", R"({"truncated": true, "summary": "returned object data"})"},
      {R"({"success": true, "data": 5})", R"({"truncated": true, "summary": "succeeded"})"},
      {R"({"value": "x"})", R"({"truncated": true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::stale_summary(c.content), c.summary) << c.content;
  // An error of 200 characters is cut to a preview of 120.
  const std::string long_error = std::string(R"({"error": ")") + std::string(200, 'e') + "\"}";
  EXPECT_EQ(Json::parse(agent::stale_summary(long_error))["error_preview"].get<std::string>().size(), 120u);
}

// The trailing "retry" has the user role but is ephemeral, so it must not count as the start of a
// turn. If it did, the result at index 5, which the model still needs for question "two", would be
// stubbed too.
TEST(StaleToolResults, OnlyResultsBeforeTheLastRealUserMessage) {
  Json h = Json::array({msg("user", "one"), msg("assistant", ""), msg("tool", R"({"success": true, "data": [1]})"),
                        msg("user", "two"), msg("assistant", ""), msg("tool", R"({"success": true, "data": [1, 2]})")});
  h.push_back(Json{{"role", "user"}, {"content", "retry"}, {"ephemeral", "rescue_retry"}});
  Json out = agent::stub_stale_tool_results(h);
  EXPECT_EQ(out[2]["content"], R"({"truncated": true, "summary": "returned 1 items"})");
  EXPECT_EQ(out[5]["content"], h[5]["content"]);  // after the last real user message
  // With a single user message nothing lies before it, so even a result that is not JSON stays as
  // it is.
  EXPECT_EQ(agent::stub_stale_tool_results(Json::array({msg("user", "x"), msg("tool", "t")})),
            Json::array({msg("user", "x"), msg("tool", "t")}));
}

TEST(HistoryBudget, TrimsWholeChunksAndKeepsTheTail) {
  const std::string big(400, 'a');  // 101 tokens each
  Json h = Json::array({msg("user", big), msg("assistant", big), msg("tool", big), msg("tool", big), msg("user", big),
                        msg("assistant", big), msg("user", "q"), msg("assistant", "a"), msg("user", "b")});
  EXPECT_EQ(agent::trim_to_budget(h, 100000), h);
  // The user chunk goes, then the assistant with its two tool results, then trimming stops at the tail.
  Json out = agent::trim_to_budget(h, 250);
  // What is left is h[4] to h[8]: two large messages at 202 tokens plus three of one character,
  // which fits 250.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], h[4]);
  EXPECT_EQ(out[4]["content"], "b");
  // A budget that cannot be met still leaves the last four messages, so here h[4] goes as well.
  EXPECT_EQ(agent::trim_to_budget(h, 1).size(), 4u);
  // Ephemeral messages widen the protected tail.
  Json e = h;
  e.push_back(Json{{"role", "user"}, {"content", "fix"}, {"ephemeral", "rescue_retry"}});
  // The same four messages survive, plus the ephemeral one.
  EXPECT_EQ(agent::trim_to_budget(e, 1).size(), 5u);
  // A leading tool message is dropped with its missing assistant message.
  Json lead = Json::array({msg("tool", "orphan"), msg("user", "hi")});
  // 1000 tokens are ample, so the budget plays no part in this removal.
  Json sent = agent::prepare_history(lead, 1000, false);
  EXPECT_EQ(sent, Json::array({msg("user", "hi")}));
}

// Each turn adds three messages, so the result of turn t sits at index 3t + 2: index 11 is turn 3,
// 14 is turn 4 and 29 is the last turn.
TEST(HistoryBudget, LazyStubbingOnOllamaStubsOldestTurnsFirst) {
  const std::string big(800, 'r');
  Json h = Json::array();
  for (int turn = 0; turn < 10; ++turn) {
    h.push_back(msg("user", "question " + std::to_string(turn)));
    h.push_back(Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", Json::array({Json{{"function", {{"name", "list_projects"}}}}})}});
    h.push_back(msg("tool", big));
  }
  const long long all = agent::estimate_tokens_all(h);
  // A history that exactly meets the budget is left alone.
  EXPECT_EQ(agent::lazy_stub_to_budget(h, all), h);
  // Stubbing four turns saves enough: turns 4..9 keep their results.
  Json out = agent::lazy_stub_to_budget(h, all - 4 * 150);
  EXPECT_NE(out[2]["content"], big);
  EXPECT_NE(out[11]["content"], big);
  EXPECT_EQ(out[14]["content"], big);
  // Nothing fits: every stale result is stubbed, the last turn's stays.
  Json tight = agent::lazy_stub_to_budget(h, 10);
  EXPECT_NE(tight[26]["content"], big);
  EXPECT_EQ(tight[29]["content"], big);
  // Other providers stub every stale result at once.
  Json other = agent::prepare_history(h, all * 2, false);
  EXPECT_NE(other[14]["content"], big);
  EXPECT_EQ(other[29]["content"], big);
}

// After the user picks among several matches, the chosen id, 12 here, takes the place of the
// ambiguous name in the tool's arguments.
TEST(PickRewrite, TopLevelNestedAndFallback) {
  struct Case {
    Json args;
    std::string argument;
    std::string query;
    Json want;
  };
  // A known name field turns into its id field, while the unknown "foo_name" keeps its key and
  // receives the id as value. In a list only the first entry equal to the query changes, ignoring
  // case and outer spaces: " anna " is rewritten and the later "Anna" stays. If no entry matches,
  // as with "Urgent", the id is added at the top level and the list is untouched.
  const std::vector<Case> cases = {
      {{{"employee_name", "Anna"}, {"hours", 3}}, "employee_name", "Anna", {{"hours", 3}, {"employee_id", 12}}},
      {{{"foo_name", "x"}}, "foo_name", "x", {{"foo_name", 12}}},
      {{{"employees", Json::array({Json{{"employee_name", "Bo"}}, Json{{"employee_name", " anna "}}, Json{{"employee_name", "Anna"}}})}},
       "employee_name", "Anna",
       {{"employees", Json::array({Json{{"employee_name", "Bo"}}, Json{{"employee_id", 12}}, Json{{"employee_name", "Anna"}}})}}},
      {{{"entities", Json::array({Json{{"name", "Apollo"}}})}}, "project_name", "apollo",
       {{"entities", Json::array({Json{{"id", 12}}})}}},
      {{{"labels", Json::array({Json{{"name", "Other"}}})}}, "label_name", "Urgent",
       {{"labels", Json::array({Json{{"name", "Other"}}})}, {"label_id", 12}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent::rewrite_after_pick(c.args, c.argument, 12, c.query), c.want) << c.args.dump();
  }
}

// The list is split at commas, trimmed and joined again without spaces. Entries that are not
// numbers stay, empty ones go, a repeated id goes each time it occurs, and an id that is not in
// the list (9) changes nothing.
TEST(RemoveBlockers, KeepsOtherEntriesInOrder) {
  EXPECT_EQ(agent::remove_blocker_ids("4, x, 7", {7}), "4,x");
  EXPECT_EQ(agent::remove_blocker_ids("7,,3, 7 ,", {7, 9}), "3");
  EXPECT_EQ(agent::remove_blocker_ids("", {1}), "");
}

TEST(ChatStoreText, TitlesSentinelAndSpacedJson) {
  EXPECT_EQ(model::chat::title_from("  hello  "), "hello");
  EXPECT_EQ(model::chat::title_from(" \n "), std::nullopt);
  const std::string long_text(130, 'x');
  // 119 characters plus the ellipsis make 120.
  EXPECT_EQ(*model::chat::title_from(long_text), std::string(119, 'x') + "\u2026");
  EXPECT_EQ(model::chat::kSlashSentinel.size(), 7u);
  EXPECT_TRUE(model::chat::is_slash(std::string(model::chat::kSlashSentinel) + "/status"));
  // A leading slash alone does not make a slash message; the sentinel must come before it.
  EXPECT_FALSE(model::chat::is_slash("/status"));
  // Puts a space after each comma and colon but keeps the order of the keys; sorted_json below
  // also sorts them, in nested objects too.
  EXPECT_EQ(agent::spaced_json(Json::parse(R"({"success":true,"data":[1,{"a":"b"}],"x":1.5})")),
            R"({"success": true, "data": [1, {"a": "b"}], "x": 1.5})");
  EXPECT_EQ(agent::sorted_json(Json::parse(R"({"b":1,"a":{"d":1,"c":2}})")), R"({"a": {"c": 2, "d": 1}, "b": 1})");
}

// An id goes through open, answer and wait. The answer is stored, so it may arrive before anyone
// waits for it.
TEST(PendingWaits, FirstAnswerWinsAndExpiredIdsAreRefused) {
  auto& w = agent::pending_waits();
  const std::string id = w.open(agent::WaitKind::Confirm);
  EXPECT_EQ(id.size(), 32u);
  // The refused answer must not use up the id: the matching kind still succeeds on the next line.
  EXPECT_FALSE(w.answer(agent::WaitKind::Pick, id, Json{{"chosen_id", 1}}));  // another kind
  EXPECT_TRUE(w.answer(agent::WaitKind::Confirm, id, Json{{"approved", true}}));
  EXPECT_FALSE(w.answer(agent::WaitKind::Confirm, id, Json{{"approved", false}}));
  // A zero timeout is enough because the answer is already there, and it must be the first one,
  // not the later refusal.
  auto got = w.wait(agent::WaitKind::Confirm, id, std::chrono::milliseconds(0), {});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["approved"], true);
  // Collecting the answer closed the id.
  EXPECT_FALSE(w.answer(agent::WaitKind::Confirm, id, Json{{"approved", true}}));
  // An unanswered wait with no time left ends at once, and its id is gone.
  const std::string late = w.open(agent::WaitKind::Clarify);
  EXPECT_FALSE(w.wait(agent::WaitKind::Clarify, late, std::chrono::milliseconds(0), {}));
  EXPECT_FALSE(w.answer(agent::WaitKind::Clarify, late, Json{{"value", "x"}}));
}

}  // namespace
