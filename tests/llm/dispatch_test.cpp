/*
 * Drives the provider-neutral chat calls end to end against one loopback HTTP server and checks
 * the requests sent, the reply returned and the usage records written. The fixture scripts a
 * default streamed answer for each provider path, and a test replaces that script where it needs
 * an error, a cut stream or slow pieces. Settings are built from string rows, a call is run, and
 * then the fake's requests and the store's records are read back. Client configuration, static
 * config, usage store and memos are process-wide, so SetUp resets them and a test with several
 * steps empties the store again before it counts records.
 */
#include <gtest/gtest.h>

#include "llm/anthropic.h"
#include "llm/dispatch.h"
#include "llm/ollama.h"
#include "llm/openai.h"
#include "llm/provider_gate.h"
#include "llm/usage.h"
#include "llm_fakes.h"

namespace {

using namespace llmtest;

// Input and cache counts arrive in the first event, output tokens in a later one, so the expected
// {300, 42, 5000, 20} needs both merged. The tool_use block starts and stops with no argument
// delta between, and still has to count as one tool call.
std::string anthropic_answer() {
  return sse({{"message_start", Json::parse(R"({"type":"message_start","message":{"id":"m","usage":{"input_tokens":300,"cache_creation_input_tokens":20,"cache_read_input_tokens":5000}}})")},
              {"content_block_delta", Json::parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})")},
              {"content_block_start", Json::parse(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"f"}})")},
              {"content_block_stop", Json::parse(R"({"type":"content_block_stop","index":1})")},
              {"message_delta", Json::parse(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":42}})")},
              {"message_stop", Json::parse(R"({"type":"message_stop"})")}});
}

// Usage comes after the finish_reason, in an event with empty choices, so a reader that stopped at
// the finish_reason would lose it. prompt_tokens includes the cached share: 100 with 60 cached is
// expected as 40 input and 60 cache-read tokens.
std::string chat_answer() {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n"
         "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
         "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":100,\"completion_tokens\":7,\"prompt_tokens_details\":{\"cached_tokens\":60}}}\n\n"
         "data: [DONE]\n\n";
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    llm::configure(test_config());
    llm::set_static_config(Json::object());
    // Capabilities remembered from an earlier test would keep the client from asking this test's
    // /api/show script.
    llm::ollama::forget_memos();
    llm::usage_store().reset();
    fake.on("POST", "/anthropic/v1/messages", streamed(anthropic_answer()));
    fake.on("POST", "/openai/v1/chat/completions", streamed(chat_answer()));
    fake.on("POST", "/openrouter/api/v1/chat/completions", streamed(chat_answer()));
    fake.on("POST", "/openai/v1/responses",
            streamed("data: {\"type\":\"response.output_text.delta\",\"delta\":\"Hi\"}\n\n"
                     "data: {\"type\":\"response.completed\",\"response\":{\"usage\":{\"input_tokens\":50,\"output_tokens\":5}}}\n\n"));
    // The durations are nanoseconds. 2500000, 7000000 and 9999999 have to be recorded as 2, 7 and
    // 9 ms, so the fraction is cut off, not rounded.
    fake.on("POST", "/ollama/api/chat",
            streamed(ndjson({Json::parse(R"({"message":{"content":"Hi"},"done":false})"),
                             Json::parse(R"({"done":true,"done_reason":"stop","prompt_eval_count":11,"eval_count":4,"load_duration":2500000,"prompt_eval_duration":7000000,"eval_duration":9999999})")}),
                     "application/x-ndjson"));
  }
  // Undoes the short time-outs and any provider switched off by a test, which would otherwise stay
  // in force for the next tests in this process.
  void TearDown() override {
    llm::configure(llm::ClientConfig{});
    llm::set_static_config(Json::object());
  }
  // Extra rows are written last and so replace a default with the same key, as openai_model "o3"
  // replaces "gpt-4o". Ollama's address goes under the plain llm_base_url, while the others have a
  // key of their own. The API keys differ, so a key sent to the wrong provider shows up in a
  // header check.
  llm::LLMSettings settings(const std::string& provider, std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> rows = {{"llm_provider", provider},
                                               {"llm_base_url", bases.ollama},
                                               {"anthropic_base_url", bases.anthropic},
                                               {"openai_base_url", bases.openai},
                                               {"openrouter_base_url", bases.openrouter},
                                               {"anthropic_api_key", "ak-1111"},
                                               {"openai_api_key", "ok-2222"},
                                               {"openrouter_api_key", "rk-3333"},
                                               {"openai_model", "gpt-4o"}};
    for (auto& [k, v] : extra) rows[k] = v;
    return llm::read_llm_settings(rows);
  }
  const Json messages = Json::parse(R"([{"role":"user","content":"Hi"}])");
  FakeHttpServer fake;
  // Must stay below fake: members are initialised in declaration order, and this one reads the
  // fake's URL.
  Bases bases{fake};
};

TEST_F(DispatchTest, FivePathsOneRecordEach) {
  struct Case {
    std::string provider;
    std::map<std::string, std::string> extra;
    std::string path;
    // The order is input, output, cache read, cache write, as the Anthropic row shows with 300,
    // 42, 5000 and 20.
    llm::TokenCounts tokens;
  };
  // The two OpenAI rows differ in the model alone: gpt-4o goes to chat completions, o3 to the
  // Responses path.
  const std::vector<Case> cases = {
      {"anthropic", {}, "/anthropic/v1/messages", {300, 42, 5000, 20}},
      {"openai", {}, "/openai/v1/chat/completions", {40, 7, 60, 0}},
      {"openai", {{"openai_model", "o3"}}, "/openai/v1/responses", {50, 5, 0, 0}},
      {"openrouter", {}, "/openrouter/api/v1/chat/completions", {40, 7, 60, 0}},
      {"ollama", {}, "/ollama/api/chat", {11, 4, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.path);
    // Emptied for each row, so that the counts of one below belong to this row.
    llm::usage_store().reset();
    fake.clear_requests();
    llm::CallOptions o;
    o.cache_key = "sess-9";
    o.iteration = 2;
    Json full = llm::chat_completion_full(messages, std::nullopt, settings(c.provider, c.extra), o);
    EXPECT_EQ(full["content"], "Hi");
    ASSERT_EQ(fake.count(c.path), 1u);
    auto recs = llm::usage_store().recent();
    // Ends the test on a mismatch, because recs[0] is read next and would be out of range in an
    // empty list.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].completed);
    EXPECT_FALSE(recs[0].error);
    EXPECT_EQ(recs[0].tokens, c.tokens);
    EXPECT_EQ(recs[0].session_id, std::optional<std::string>("sess-9"));
    EXPECT_EQ(recs[0].iteration, std::optional<int>(2));
    EXPECT_EQ(recs[0].source, "chat");
    EXPECT_EQ(recs[0].provider, c.provider);
    // Just its presence is checked, as the value depends on timing.
    EXPECT_TRUE(recs[0].ttft_ms);
  }
  // OpenRouter attribution headers; the key only in its own provider's header.
  fake.clear_requests();
  llm::chat_completion_full(messages, std::nullopt, settings("openrouter"));
  auto rq = fake.requests().at(0);
  EXPECT_EQ(rq.header("x-title"), "Quorvin");
  EXPECT_FALSE(rq.header("http-referer").empty());
  EXPECT_EQ(rq.header("authorization"), "Bearer rk-3333");
  EXPECT_FALSE(body_of(rq).contains("prompt_cache_key"));
  // Ollama timings and the tool-call count.
  llm::usage_store().reset();
  llm::chat_completion_full(messages, std::nullopt, settings("ollama"));
  auto rec = llm::usage_store().recent().at(0);
  EXPECT_EQ(rec.load_ms, std::optional<std::int64_t>(2));
  EXPECT_EQ(rec.prompt_eval_ms, std::optional<std::int64_t>(7));
  EXPECT_EQ(rec.eval_ms, std::optional<std::int64_t>(9));
  llm::usage_store().reset();
  // The same scripted tool_use block has to be counted in the folded reply and in the usage
  // record.
  Json full = llm::chat_completion_full(messages, std::nullopt, settings("anthropic"));
  EXPECT_EQ(full["tool_calls"].size(), 1u);
  EXPECT_EQ(llm::usage_store().recent().at(0).tool_calls, 1);
}

TEST_F(DispatchTest, TheRecordIsWrittenBeforeTheDoneChunkPasses) {
  std::vector<bool> completed_when_seen;
  // The sink reads the store while the done chunk is being handed over, because a caller may act
  // on that chunk at once and look for the record. Refusing the chunk makes the call return false,
  // yet the record still counts as completed.
  bool finished = llm::chat_completion(messages, std::nullopt, settings("anthropic"), {}, [&](const Json& c) {
    if (llm::is_done_chunk(c)) completed_when_seen.push_back(llm::usage_store().calls() == 1);
    return !llm::is_done_chunk(c);  // stop right at the done chunk
  });
  EXPECT_FALSE(finished);
  ASSERT_EQ(completed_when_seen, std::vector<bool>{true});
  auto recs = llm::usage_store().recent();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0].completed);

  // Stopping earlier leaves one incomplete record.
  llm::usage_store().reset();
  // Refuses the first chunk, so the record is written on the way out, with "stopped" where a
  // failure would have its error kind.
  llm::chat_completion(messages, std::nullopt, settings("anthropic"), {}, [&](const Json&) { return false; });
  recs = llm::usage_store().recent();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].completed);
  EXPECT_EQ(recs[0].error, std::optional<std::string>("stopped"));
}

TEST_F(DispatchTest, FailuresAreWrappedAndRecordedOnce) {
  // Before any chunk: one incomplete record, zero tokens, the client's error kind.
  fake.on("POST", "/anthropic/v1/messages",
          FakeReply::json(R"({"type":"error","error":{"type":"invalid_request_error","message":"output_config.effort: not supported"}})", 400));
  try {
    llm::chat_completion_full(messages, std::nullopt,
                              settings("anthropic", {{"anthropic_model", "claude-opus-4-7"}, {"llm_reasoning_effort_anthropic", "max"}}));
    FAIL();
  } catch (const llm::LLMError& e) {
    // The exception carries the provider name and a text with a hint about the effort setting
    // added, while the record further down keeps the client's own error kind, "AnthropicError".
    EXPECT_EQ(e.provider(), "anthropic");
    EXPECT_EQ(std::string(e.what()),
              "Anthropic API error (HTTP 400): output_config.effort: not supported \u2014 This may be caused by the "
              "Reasoning effort setting ('max') for anthropic. Set Reasoning effort back to \"Default (provider "
              "decides)\" in Chat settings \u2192 LLM to undo it, or pick a model that supports it.");
  }
  // Confirms that the value named in the hint is the one that went out.
  EXPECT_EQ(body_of(fake.requests().back())["output_config"]["effort"], "max");
  auto recs = llm::usage_store().recent();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].completed);
  EXPECT_EQ(recs[0].error, std::optional<std::string>("AnthropicError"));
  EXPECT_EQ(recs[0].tokens, llm::TokenCounts{});

  // The operator gate: no request, one record.
  llm::usage_store().reset();
  fake.clear_requests();
  // Turns off one provider by name. Providers not listed stay enabled, which the OpenRouter call
  // at the end of this step shows.
  llm::set_static_config(Json::parse(R"({"providers":{"openai":false}})"));
  try {
    llm::chat_completion_full(messages, std::nullopt, settings("openai"));
    FAIL();
  } catch (const llm::LLMError& e) {
    EXPECT_STREQ(e.what(), "Provider 'openai' is disabled by operator configuration.");
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(llm::usage_store().recent().size(), 1u);
  EXPECT_NO_THROW(llm::chat_completion_full(messages, std::nullopt, settings("openrouter")));

  // A cancelled turn ends the stream at once and says so.
  llm::usage_store().reset();
  // A hundred pieces 20 ms apart would run for about two seconds, which leaves plenty of stream to
  // cut off after the second chunk.
  std::vector<std::string> parts;
  for (int i = 0; i < 100; ++i) parts.push_back(ndjson({Json{{"message", {{"content", "x"}}}}}));
  fake.on("POST", "/ollama/api/chat", pieces(parts, "application/x-ndjson", 20ms));
  std::atomic<bool> cancel{false};
  llm::CallOptions o;
  // Holds a pointer to the flag, so the flag has to live until the call returns.
  o.control.cancel = &cancel;
  int seen = 0;
  // The sink keeps returning true, so the false result comes from the flag alone and the record
  // says "cancelled" instead of "stopped". The exact count is left open, as a chunk may still pass
  // before the flag is noticed.
  bool finished = llm::chat_completion(messages, std::nullopt, settings("ollama"), o, [&](const Json&) {
    if (++seen == 2) cancel = true;
    return true;
  });
  EXPECT_FALSE(finished);
  EXPECT_LT(seen, 100);
  EXPECT_EQ(llm::usage_store().recent().at(0).error, std::optional<std::string>("cancelled"));
}

TEST_F(DispatchTest, AStreamThatEndsWithoutItsDoneChunkIsRecordedIncomplete) {
  fake.on("POST", "/anthropic/v1/messages",
          streamed(sse({{"content_block_delta", Json::parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"cut"}})")}})));
  // The connection closes after one text delta with no message_stop. The text so far is returned
  // without an exception, and the cut shows in the record alone.
  Json full = llm::chat_completion_full(messages, std::nullopt, settings("anthropic"));
  EXPECT_EQ(full["content"], "cut");
  auto recs = llm::usage_store().recent();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].completed);
  EXPECT_EQ(recs[0].error, std::optional<std::string>("no_done"));
}

TEST_F(DispatchTest, OllamaEffortResolvesToOffAndTravelsAsThinkFalse) {
  fake.on("POST", "/ollama/api/show", FakeReply::json(R"({"capabilities":["completion","tools","thinking"]})"));
  // The settings name no effort, yet for a model with the thinking capability the body has to say
  // think: false outright instead of leaving the field out.
  llm::chat_completion_full(messages, std::nullopt, settings("ollama"));
  Json body;
  // The capability probe is among the requests too, so the chat body is picked by path.
  for (const auto& r : fake.requests())
    if (r.path == "/ollama/api/chat") body = body_of(r);
  EXPECT_EQ(body["think"], false);
}

TEST_F(DispatchTest, OpenRouterBudgetFollowsTheListedContext) {
  fake.on("GET", "/openrouter/api/v1/auth/key", FakeReply::json(R"({"data":{}})"));
  fake.on("GET", "/openrouter/api/v1/models",
          FakeReply::json(R"({"data":[{"id":"small/model","context_length":100000},{"id":"big/model","context_length":400000}]})"));
  // Fills the memo of context lengths that the budget is worked out from. 100000 gives 60000,
  // which is 60 percent; 400000 would give 240000 at that rate, but 120000 is expected, so the
  // budget has an upper limit.
  llm::openrouter::list_models("rk", bases.openrouter);
  EXPECT_EQ(llm::history_budget_for(settings("openrouter", {{"openrouter_model", "small/model"}})), 60000);
  EXPECT_EQ(llm::history_budget_for(settings("openrouter", {{"openrouter_model", "big/model"}})), 120000);
  // SetUp and TearDown leave this memo alone, so the listed lengths are dropped here before
  // another test can see them.
  llm::openrouter::forget_memos();
}

}  // namespace
