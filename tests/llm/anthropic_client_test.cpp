#include <gtest/gtest.h>

#include "llm/anthropic.h"
#include "llm/rules.h"
#include "llm_fakes.h"

namespace {

using namespace llmtest;

const std::string kKey = "sk-ant-secret-key-1234";

Json catalogue(bool defer_all = false) {
  Json t = Json::parse(R"([
    {"type":"function","function":{"name":"list_projects","description":"List projects.","parameters":{"type":"object",
      "properties":{"limit":{"type":"integer","minimum":1,"maximum":50},"when":{"type":"string","format":"date"},
      "code":{"type":"string","pattern":"^[A-Z]+$","format":"color"},"tags":{"type":"array","items":{"type":"object","properties":{"x":{"type":"string","maxLength":3}}},"minItems":1}},
      "required":["limit"]}}},
    {"type":"function","defer_loading":true,"function":{"name":"move_task","description":"Move a task.","parameters":{"type":"object","properties":{}}}},
    {"type":"function","function":{"description":"nameless"}}
  ])");
  if (defer_all) t[0]["defer_loading"] = true;
  return t;
}

std::string text_answer(const std::string& text, const char* stop = "end_turn") {
  return sse({{"message_start", Json::parse(R"({"type":"message_start","message":{"id":"msg_1","usage":{"input_tokens":300,"cache_creation_input_tokens":0,"cache_read_input_tokens":5000,"output_tokens":1}}})")},
              {"content_block_start", Json::parse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")},
              {"ping", Json::parse(R"({"type":"ping"})")},
              {"content_block_delta", Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}},
              {"content_block_stop", Json::parse(R"({"type":"content_block_stop","index":0})")},
              {"message_delta", Json{{"type", "message_delta"}, {"delta", {{"stop_reason", stop}}}, {"usage", {{"output_tokens", 120}}}}},
              {"message_stop", Json::parse(R"({"type":"message_stop"})")}});
}

class AnthropicClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    llm::configure(test_config());
    llm::anthropic_rules::forget_memos();
  }
  void TearDown() override {
    llm::configure(llm::ClientConfig{});
    llm::anthropic_rules::forget_memos();
  }
  llm::anthropic::ChatRequest request(std::string model = "claude-opus-4-7") {
    llm::anthropic::ChatRequest r;
    r.model = std::move(model);
    r.api_key = kKey;
    r.base_url = bases.anthropic + "/";
    r.cache = true;
    r.messages = Json::array({Json{{"role", "system"}, {"content", "Sys"}}, Json{{"role", "user"}, {"content", "Hi"}}});
    return r;
  }
  std::vector<Json> collect(const llm::anthropic::ChatRequest& r) {
    std::vector<Json> out;
    llm::anthropic::chat_completion(r, [&](const Json& c) {
      out.push_back(c);
      return true;
    });
    return out;
  }
  std::string failure(const llm::anthropic::ChatRequest& r) {
    try {
      collect(r);
    } catch (const llm::AnthropicError& e) {
      return e.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
  }
  std::vector<qvtest::RecordedRequest> sent() {
    std::vector<qvtest::RecordedRequest> out;
    for (auto& r : fake.requests())
      if (r.path == "/anthropic/v1/messages") out.push_back(r);
    return out;
  }
  FakeHttpServer fake;
  Bases bases{fake};
};

TEST_F(AnthropicClientTest, PlainAnswerWithUsageAndTheKeyOnlyInItsHeader) {
  fake.on("POST", "/anthropic/v1/messages", streamed(": comment\n" + text_answer("Hello") + "data: not json\n\n", "text/event-stream", 13));
  auto chunks = collect(request());
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0], Json::parse(R"({"usage":{"input_tokens":300,"output_tokens":0,"cache_read_tokens":5000,"cache_write_tokens":0}})"));
  EXPECT_EQ(chunks[1], Json::parse(R"({"message":{"content":"Hello"}})"));
  EXPECT_EQ(chunks[2], Json::parse(R"({"usage":{"input_tokens":0,"output_tokens":120}})"));
  EXPECT_EQ(chunks[3], Json::parse(R"({"done":true,"done_reason":"end_turn"})"));
  auto rq = sent().at(0);
  EXPECT_EQ(rq.header("x-api-key"), kKey);
  EXPECT_EQ(rq.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(rq.body.find(kKey), std::string::npos);
  EXPECT_EQ(rq.header("authorization"), "");
}

TEST_F(AnthropicClientTest, ToolCallsSplitOverPiecesAndInterleaved) {
  std::vector<std::pair<std::string, Json>> events = {
      {"message_start", Json::parse(R"({"type":"message_start","message":{"id":"m","usage":{"input_tokens":0}}})")},
      {"content_block_start", Json::parse(R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})")},
      {"content_block_delta", Json::parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Hmm"}})")},
      {"content_block_delta", Json::parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"sig"}})")},
      {"content_block_stop", Json::parse(R"({"type":"content_block_stop","index":0})")},
      {"content_block_start", Json::parse(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"list_projects","input":{}}})")},
      {"content_block_start", Json::parse(R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_2","name":"move_task","input":{}}})")},
      {"content_block_delta", Json::parse(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"lim"}})")},
      {"content_block_delta", Json::parse(R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"days\":"}})")},
      {"content_block_delta", Json::parse(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"it\":5}"}})")},
      {"content_block_delta", Json::parse(R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"3}"}})")},
      {"content_block_stop", Json::parse(R"({"type":"content_block_stop","index":2})")},
      {"content_block_stop", Json::parse(R"({"type":"content_block_stop","index":1})")},
      {"message_delta", Json::parse(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":0}})")},
      {"message_stop", Json::parse(R"({"type":"message_stop"})")}};
  fake.on("POST", "/anthropic/v1/messages", streamed(sse(events), "text/event-stream", 5));
  Json full = llm::anthropic::chat_completion_full(request());
  ASSERT_EQ(full["tool_calls"].size(), 2u);
  EXPECT_EQ(full["tool_calls"][0], Json::parse(R"({"function":{"index":1,"name":"list_projects","arguments":{"limit":5},"id":"toolu_1"}})"));
  EXPECT_EQ(full["tool_calls"][1]["function"]["arguments"], Json::parse(R"({"days":3})"));
  EXPECT_EQ(full["provider_blocks"], Json::parse(R"({"provider":"anthropic","model":"claude-opus-4-7","blocks":[{"type":"thinking","thinking":"Hmm","signature":"sig"}]})"));
}

TEST_F(AnthropicClientTest, RequestBodyCarriesCacheMarkersStrictSchemasAndDeferredTools) {
  fake.on("POST", "/anthropic/v1/messages", streamed(text_answer("ok")));
  auto r = request();
  r.tools = catalogue();
  r.temperature = 0.3;  // opus 4.7 takes none
  r.effort = "high";
  Json before = *r.tools;
  collect(r);
  EXPECT_EQ(*r.tools, before);  // the catalogue is never modified
  Json body = body_of(sent().at(0));
  EXPECT_EQ(body["system"], Json::parse(R"([{"type":"text","text":"Sys","cache_control":{"type":"ephemeral"}}])"));
  EXPECT_EQ(body["messages"].back()["content"], Json::parse(R"([{"type":"text","text":"Hi","cache_control":{"type":"ephemeral"}}])"));
  EXPECT_FALSE(body.contains("temperature"));
  EXPECT_EQ(body["output_config"], Json::parse(R"({"effort":"high"})"));
  EXPECT_EQ(body["max_tokens"], 16384);
  const Json& tools = body["tools"];
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0], Json::parse(R"({"type":"tool_search_tool_bm25_20251119","name":"tool_search_tool_bm25"})"));
  EXPECT_EQ(tools[1]["name"], "move_task");
  EXPECT_EQ(tools[1]["defer_loading"], true);
  EXPECT_FALSE(tools[1].contains("cache_control"));
  EXPECT_EQ(tools[2]["name"], "list_projects");
  EXPECT_EQ(tools[2]["strict"], true);
  EXPECT_EQ(tools[2]["cache_control"], Json::parse(R"({"type":"ephemeral"})"));
  EXPECT_EQ(tools[2]["input_schema"], Json::parse(R"({"type":"object","properties":{"limit":{"type":"integer"},
    "when":{"type":"string","format":"date"},"code":{"type":"string"},
    "tags":{"type":"array","items":{"type":"object","properties":{"x":{"type":"string"}},"additionalProperties":false}}},
    "required":["limit"],"additionalProperties":false})"));

  // Sonnet 4.6: temperature kept, no strict schemas; every tool deferred leaves the last one plain.
  fake.clear_requests();
  r = request("claude-sonnet-4-6");
  r.tools = catalogue(true);
  r.temperature = 0.3;
  r.cache = false;
  collect(r);
  body = body_of(sent().at(0));
  EXPECT_EQ(body["temperature"], 0.3);
  EXPECT_EQ(body["system"], "Sys");
  EXPECT_EQ(body["messages"].back()["content"], "Hi");
  EXPECT_FALSE(body["tools"][1].contains("strict"));
  EXPECT_EQ(body["tools"][1]["name"], "list_projects");
  EXPECT_EQ(body["tools"][2]["name"], "move_task");
  EXPECT_FALSE(body["tools"][2].contains("defer_loading"));
}

TEST_F(AnthropicClientTest, ValvesRetryWithoutToolSearchThenWithoutStrict) {
  fake.on("POST", "/anthropic/v1/messages",
          std::vector<FakeReply>{
              FakeReply::json(R"({"type":"error","error":{"type":"invalid_request_error","message":"tools.1.defer_loading: Extra inputs are not permitted"}})", 400),
              FakeReply::json(R"({"type":"error","error":{"type":"invalid_request_error","message":"tools.0.strict: unsupported"}})", 400),
              streamed(text_answer("fine"))});
  auto r = request();
  r.tools = catalogue();
  auto chunks = collect(r);
  EXPECT_EQ(chunks.back()["done"], true);
  auto rq = sent();
  ASSERT_EQ(rq.size(), 3u);
  EXPECT_EQ(body_of(rq[0])["tools"][0]["name"], "tool_search_tool_bm25");
  EXPECT_EQ(body_of(rq[1])["tools"].size(), 2u);
  EXPECT_TRUE(body_of(rq[1])["tools"][0].contains("strict"));
  EXPECT_FALSE(body_of(rq[2])["tools"][0].contains("strict"));
  EXPECT_FALSE(llm::anthropic_rules::supports_strict_tools("claude-opus-4-7"));
  EXPECT_FALSE(llm::anthropic_rules::supports_tool_search("claude-opus-4-7"));

  // Each valve fires once: a second strict refusal is the caller's error.
  llm::anthropic_rules::forget_memos();
  fake.on("POST", "/anthropic/v1/messages",
          FakeReply::json(R"({"type":"error","error":{"type":"invalid_request_error","message":"strict mode rejected"}})", 400));
  fake.clear_requests();
  r.tools = Json::array({catalogue()[0]});
  EXPECT_EQ(failure(r), "Anthropic API error (HTTP 400): strict mode rejected");
  EXPECT_EQ(sent().size(), 2u);

  // A refusal that arrives as a stream error after a chunk was yielded is never retried.
  llm::anthropic_rules::forget_memos();
  std::string late = sse({{"content_block_delta", Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "x"}}}}},
                          {"error", Json::parse(R"({"type":"error","error":{"type":"invalid_request_error","message":"(HTTP 400) strict"}})")}});
  fake.on("POST", "/anthropic/v1/messages", streamed(late));
  fake.clear_requests();
  EXPECT_EQ(failure(r), "Anthropic stream error: invalid_request_error: (HTTP 400) strict");
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(AnthropicClientTest, HttpErrorsTransportFailuresAndStop) {
  struct Case {
    FakeReply reply;
    std::string message;
  };
  const std::vector<Case> cases = {
      {FakeReply::json(R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key sk-ant-secret-key-1234"}})", 401),
       "Invalid Anthropic API key (HTTP 401). Check the key in chat settings."},
      {FakeReply::json(R"({"type":"error","error":{"type":"rate_limit_error","message":"Too many"}})", 429),
       "Anthropic rate limit hit (HTTP 429): Too many"},
      {FakeReply::json(R"({"type":"error","error":{"type":"overloaded_error"}})", 529), "Anthropic API error (HTTP 529): overloaded_error"},
      {FakeReply::json(R"({"error":{"message":"key sk-ant-secret-key-1234 revoked"}})", 403), "Anthropic API error (HTTP 403): key **** revoked"},
      {FakeReply::text("<html>bad gateway</html>", "text/html", 502), "Anthropic API error (HTTP 502): <html>bad gateway</html>"},
      {streamed(sse({{"error", Json::parse(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")}})),
       "Anthropic stream error: overloaded_error: Overloaded"},
      {streamed(sse({{"error", Json::parse(R"({"type":"error"})")}})), "Anthropic stream error: ?: no detail"},
  };
  for (const auto& c : cases) {
    fake.on("POST", "/anthropic/v1/messages", c.reply);
    EXPECT_EQ(failure(request()), c.message);
  }
  FakeReply stall = pieces({sse({{"ping", Json::parse(R"({"type":"ping"})")}})});
  stall.stall_after_chunks = true;
  fake.on("POST", "/anthropic/v1/messages", stall);
  EXPECT_EQ(failure(request()), "Anthropic request timed out (ReadTimeout, read=1s).");
  FakeReply dropped = pieces({sse({{"ping", Json::parse(R"({"type":"ping"})")}})});
  dropped.drop_after_chunks = true;
  fake.on("POST", "/anthropic/v1/messages", dropped);
  EXPECT_EQ(failure(request()).rfind("Anthropic HTTP error (RemoteProtocolError): ", 0), 0u);
  auto r = request();
  r.base_url = "http://127.0.0.1:" + std::to_string(qvtest::closed_port());
  EXPECT_EQ(failure(r), "Could not connect to Anthropic at " + r.base_url + ". Check your network or proxy settings.");
  r.api_key = "  ";
  EXPECT_EQ(failure(r), "Anthropic API key is not set. Open chat settings and paste a key, or switch the provider back to Ollama.");

  // A consumer that stops after the first text piece: the transfer ends at once.
  std::vector<std::string> parts;
  for (int i = 0; i < 40; ++i)
    parts.push_back(sse({{"content_block_delta", Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "x"}}}}}}));
  fake.on("POST", "/anthropic/v1/messages", pieces(parts, "text/event-stream", 20ms));
  int seen = 0;
  EXPECT_FALSE(llm::anthropic::chat_completion(request(), [&](const Json&) { return ++seen < 1; }));
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(fake.wait_client_gone("/anthropic/v1/messages", 1, 2000ms));
}

TEST_F(AnthropicClientTest, ARedirectIsNotFollowedWithTheKey) {
  FakeReply moved = FakeReply::json(R"({"error":{"message":"moved"}})", 307);
  moved.headers = {{"Location", bases.anthropic + "/elsewhere/v1/messages"}};
  fake.on("POST", "/anthropic/v1/messages", moved);
  fake.on("POST", "/anthropic/elsewhere/v1/messages", streamed(text_answer("leaked")));
  EXPECT_EQ(failure(request()), "Anthropic API error (HTTP 307): moved");
  EXPECT_EQ(fake.count("/anthropic/elsewhere/v1/messages"), 0u);
}

TEST_F(AnthropicClientTest, HistoryTranslation) {
  Json history = Json::parse(R"([
    {"role":"system","content":"A"},{"role":"system","content":""},{"role":"system","content":"B"},
    {"role":"user","content":"go"},
    {"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":"{\"a\":1}"}},{"function":{"name":"f","arguments":"oops"}}]},
    {"role":"tool","content":"r0"},{"role":"tool","content":"r1"},
    {"role":"assistant","content":"  ","provider_blocks":{"provider":"anthropic","model":"claude-opus-4-7","blocks":[{"type":"thinking","thinking":"t","signature":"s"}]}},
    {"role":"assistant","content":"Now","tool_calls":[{"function":{"index":0,"name":"g","arguments":{},"id":"toolu_g"}}],
     "provider_blocks":{"provider":"anthropic","model":"claude-opus-4-7","blocks":[{"type":"thinking","thinking":"t","signature":"s","extra":1},{"type":"thinking","thinking":"unsigned"},{"type":"redacted_thinking","data":"d"}]}},
    {"role":"tool","content":"stale","tool_use_id":"toolu_gone"},
    {"role":"user","content":"next"},
    {"role":"assistant","content":"Other","provider_blocks":{"provider":"anthropic","model":"claude-sonnet-4-6","blocks":[{"type":"thinking","thinking":"t","signature":"s"}]}},
    {"role":"tool","content":"orphan"}
  ])");
  auto tr = llm::anthropic::translate_messages(history, "claude-opus-4-7");
  EXPECT_EQ(tr.system, "A\n\nB");
  Json expected = Json::parse(R"([
    {"role":"user","content":"go"},
    {"role":"assistant","content":[{"type":"tool_use","id":"toolu_synth_f_0","name":"f","input":{"a":1}},{"type":"tool_use","id":"toolu_synth_f_1","name":"f","input":{}}]},
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_synth_f_0","content":"r0"},{"type":"tool_result","tool_use_id":"toolu_synth_f_1","content":"r1"}]},
    {"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"s"},{"type":"redacted_thinking","data":"d"},{"type":"text","text":"Now"},{"type":"tool_use","id":"toolu_g","name":"g","input":{}}]},
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_g","content":"[interrupted — tool did not run; the chat session was closed before the result was recorded]"}]},
    {"role":"user","content":"next"},
    {"role":"assistant","content":[{"type":"text","text":"Other"}]}
  ])");
  EXPECT_EQ(tr.messages, expected);
}

TEST_F(AnthropicClientTest, ModelListingPages) {
  fake.on("GET", "/anthropic/v1/models", [](const qvtest::RecordedRequest& rq) {
    if (rq.query_value("after_id").empty())
      return FakeReply::json(R"({"data":[{"id":"claude-a","display_name":"A"},{"display_name":"no id"}],"has_more":true,"last_id":"claude-a"})");
    return FakeReply::json(R"({"data":[{"id":"claude-b","display_name":"B"}],"has_more":false})");
  });
  Json models = llm::anthropic::list_models(kKey, bases.anthropic);
  EXPECT_EQ(models, Json::parse(R"([{"id":"claude-a","display_name":"A"},{"id":"claude-b","display_name":"B"}])"));
  auto rq = fake.requests();
  ASSERT_EQ(rq.size(), 2u);
  EXPECT_EQ(rq[0].query_value("limit"), "100");
  EXPECT_EQ(rq[1].query_value("after_id"), "claude-a");
  EXPECT_EQ(rq[1].header("x-api-key"), kKey);
  try {
    llm::anthropic::list_models("", bases.anthropic);
    FAIL();
  } catch (const llm::AnthropicError& e) {
    EXPECT_STREQ(e.what(), "API key required to list models.");
  }
  fake.on("GET", "/anthropic/v1/models", FakeReply::stalled());
  try {
    llm::anthropic::list_models(kKey, bases.anthropic);
    FAIL();
  } catch (const llm::AnthropicError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Timed out listing Anthropic models (", 0), 0u) << e.what();
  }
}

}  // namespace
