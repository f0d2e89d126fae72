#include <gtest/gtest.h>

#include "llm/ollama.h"
#include "llm_fakes.h"
#include "support/test_clock.h"

namespace {

using namespace llmtest;

const char* kNdjson = "application/x-ndjson";

Json tools() {
  return Json::parse(R"([{"type":"function","function":{"name":"list_projects","description":"List projects.",
    "parameters":{"type":"object","properties":{"limit":{"type":"integer"}},"required":["limit"]}}}])");
}

// A null caps_json leaves the capabilities key out altogether. That differs from a list without
// "tools": with no list the client assumes tools work, with such a list it switches to prose. The
// context length sits under a key that starts with the architecture name.
Json show(const char* caps_json, long long ctx = 8192) {
  Json j = {{"model_info", {{"general.architecture", "qwen2"}, {"qwen2.context_length", ctx}}}};
  if (caps_json) j["capabilities"] = Json::parse(caps_json);
  return j;
}

class OllamaClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    llm::configure(test_config());
    llm::ollama::forget_memos();
  }
  void TearDown() override { llm::configure(llm::ClientConfig{}); }

  // The base URL ends in a slash, and requests still have to arrive at exactly /ollama/api/chat,
  // since chats() compares the whole path. The system text ends in a blank, which the prose test
  // expects to be trimmed.
  llm::ollama::ChatRequest request(std::string model = "qwen3") {
    llm::ollama::ChatRequest r;
    r.base_url = bases.ollama + "/";
    r.model = std::move(model);
    r.messages = Json::array({Json{{"role", "system"}, {"content", "Be brief. "}}, Json{{"role", "user"}, {"content", "Hi"}}});
    return r;
  }
  // The sink accepts every chunk, so the stream runs to its end; an error from the client passes
  // through to the test.
  std::vector<Json> collect(const llm::ollama::ChatRequest& r) {
    std::vector<Json> out;
    llm::ollama::chat_completion(r, [&](const Json& c) {
      out.push_back(c);
      return true;
    });
    return out;
  }
  // Leaves out the probes, so that index 0 is the first chat request even when /api/show was asked
  // before it.
  std::vector<qvtest::RecordedRequest> chats() {
    std::vector<qvtest::RecordedRequest> out;
    for (auto& r : fake.requests())
      if (r.path == "/ollama/api/chat") out.push_back(r);
    return out;
  }

  FakeHttpServer fake;
  // Needs the fake to be running already, so it has to be declared after it.
  Bases bases{fake};
};

TEST_F(OllamaClientTest, PassesLinesThroughAndSizesTheRequest) {
  std::string body = ndjson({Json{{"message", {{"role", "assistant"}, {"content", "Hel"}}}, {"done", false}},
                             Json{{"message", {{"role", "assistant"}, {"content", "lo"}}}, {"done", false}}}) +
                     "\n" +
                     ndjson({Json{{"done", true}, {"done_reason", "stop"}, {"prompt_eval_count", 12}, {"eval_count", 3}}});
  // Seven-byte pieces cut the JSON lines in the middle, and the body has an empty line before the
  // last object. Three chunks are expected, so the client has to join bytes up to a line break and
  // skip blank lines.
  fake.on("POST", "/ollama/api/chat", streamed(body, kNdjson, 7));
  auto r = request();
  // Zero is a real setting here and has to reach the options instead of being dropped as unset.
  r.temperature = 0.0;
  auto chunks = collect(r);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0]["message"]["content"], "Hel");
  EXPECT_EQ(chunks[2]["done_reason"], "stop");
  EXPECT_EQ(chunks[2]["prompt_eval_count"], 12);
  // No tools and no effort: no probe.
  EXPECT_EQ(fake.count("/ollama/api/show"), 0u);
  Json sent = body_of(chats().at(0));
  EXPECT_EQ(sent["model"], "qwen3");
  EXPECT_EQ(sent["stream"], true);
  // The size sent when the configuration names none and no probe has told the model's own length.
  EXPECT_EQ(sent["options"]["num_ctx"], 32768);
  EXPECT_EQ(sent["options"]["temperature"], 0.0);
  EXPECT_EQ(sent["keep_alive"], "30m");
  EXPECT_FALSE(sent.contains("tools"));
  EXPECT_FALSE(sent.contains("think"));
  EXPECT_FALSE(sent.contains("format"));
}

TEST_F(OllamaClientTest, NativeToolsThinkingAndContextFromTheProbe) {
  fake.on("POST", "/ollama/api/show", FakeReply::json(show(R"(["completion","tools","thinking"])", 65536).dump()));
  std::string body = ndjson({Json::parse(R"({"message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"list_projects","arguments":{"limit":5}}}]},"done":false})"),
                             Json{{"done", true}, {"done_reason", "stop"}}});
  fake.on("POST", "/ollama/api/chat", streamed(body, kNdjson));
  auto cfg = test_config();
  // Twice the 65536 that the probe reports. It has to be configured before the call, and the
  // smaller of the two numbers is sent.
  cfg.ollama_num_ctx = 131072;
  llm::configure(cfg);
  auto r = request();
  r.tools = tools();
  r.effort = "off";
  // Call a has no id and call b has the id x1. The first result below names x1 and so belongs to
  // b; the second has no id and gets a, the one name left. The provider_blocks entry comes from
  // another provider and must not be sent.
  r.messages.push_back(Json::parse(R"({"role":"assistant","content":"","tool_calls":[{"function":{"index":0,"name":"a","arguments":{}}},{"function":{"index":1,"name":"b","arguments":"{}","id":"x1"}}],"provider_blocks":{"provider":"anthropic"}})"));
  r.messages.push_back(Json::parse(R"({"role":"tool","content":"{\"success\":true}","tool_use_id":"x1"})"));
  r.messages.push_back(Json::parse(R"({"role":"tool","content":"{\"success\":true}"})"));
  Json full = llm::ollama::chat_completion_full(r);
  EXPECT_EQ(full["tool_calls"].size(), 1u);
  EXPECT_EQ(full["tool_calls"][0]["function"]["arguments"]["limit"], 5);
  Json sent = body_of(chats().at(0));
  EXPECT_EQ(sent["tools"], tools());
  EXPECT_EQ(sent["think"], false);
  EXPECT_EQ(sent["options"]["num_ctx"], 65536);  // a raised cap is clamped to the trained length
  EXPECT_FALSE(sent["messages"][2].contains("provider_blocks"));
  EXPECT_EQ(sent["messages"][3]["tool_name"], "b");  // by id
  EXPECT_EQ(sent["messages"][4]["tool_name"], "a");  // first name not yet used
  // Asked without the trailing slash that request() adds, so both spellings have to lead to the
  // same memo entry.
  EXPECT_EQ(llm::ollama::context_length_cached("qwen3", bases.ollama), std::optional<long long>(65536));
  // The probe is memoised for the next call.
  collect(r);
  EXPECT_EQ(fake.count("/ollama/api/show"), 1u);
}

TEST_F(OllamaClientTest, ProseChannelForModelsWithoutTools) {
  fake.on("POST", "/ollama/api/show", FakeReply::json(show(R"(["completion"])").dump()));
  fake.on("POST", "/ollama/api/chat", streamed(ndjson({Json{{"done", true}, {"done_reason", "stop"}}}), kNdjson));
  auto r = request("small");
  r.tools = tools();
  r.effort = "high";
  // Arguments held as a string are parsed before they are written into the fenced block. "[1]" is
  // valid JSON but not an object, so it becomes {}.
  r.messages.push_back(Json::parse(R"({"role":"assistant","content":" Let me look. ","tool_calls":[{"function":{"name":"list_projects","arguments":"{\"limit\": 2}"}},{"function":{"name":"x","arguments":"[1]"}}]})"));
  // These results have no ids and are matched by position: R1 to list_projects, R2 to x. No call
  // is left for R3, so its heading has no tool name.
  r.messages.push_back(Json::parse(R"({"role":"tool","content":"R1"})"));
  r.messages.push_back(Json::parse(R"({"role":"tool","content":"R2"})"));
  r.messages.push_back(Json::parse(R"({"role":"tool","content":"R3"})"));
  collect(r);
  Json sent = body_of(chats().at(0));
  EXPECT_FALSE(sent.contains("tools"));
  EXPECT_FALSE(sent.contains("think"));  // no thinking capability: nothing sent
  // The block text comes from the client's own function, so this checks where the block is put and
  // how it is joined, not its wording.
  EXPECT_EQ(sent["messages"][0]["content"], "Be brief.\n\n" + llm::ollama::prose_tool_block(tools()));
  EXPECT_EQ(sent["messages"][2]["content"],
            "Let me look.\n\n```json\n{\"tool\":\"list_projects\",\"arguments\":{\"limit\":2}}\n```\n```json\n"
            "{\"tool\":\"x\",\"arguments\":{}}\n```");
  EXPECT_EQ(sent["messages"][3], Json::parse(R"({"role":"user","content":"Tool result for list_projects:\nR1"})"));
  EXPECT_EQ(sent["messages"][4]["content"], "Tool result for x:\nR2");
  EXPECT_EQ(sent["messages"][5]["content"], "Tool result:\nR3");
}

TEST_F(OllamaClientTest, RefusedToolsRetryOnceInProseOnlyBeforeAnythingWasYielded) {
  fake.on("POST", "/ollama/api/show", FakeReply::json(show(nullptr).dump()));  // no list: tools assumed
  // The list answers successive requests: the refusal first, then the stream for the repeat in
  // prose.
  fake.on("POST", "/ollama/api/chat",
          std::vector<FakeReply>{FakeReply::json(R"({"error":"registry.ollama.ai/library/m does not support tools"})", 400),
                                 streamed(ndjson({Json{{"message", {{"content", "ok"}}}}, Json{{"done", true}}}), kNdjson)});
  auto r = request("m");
  r.tools = tools();
  auto chunks = collect(r);
  // Both chunks come from the second answer; the refused attempt is invisible to the sink.
  ASSERT_EQ(chunks.size(), 2u);
  auto sent = chats();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(body_of(sent[0]).contains("tools"));
  EXPECT_FALSE(body_of(sent[1]).contains("tools"));
  // Remembered as tool-less: the next call goes straight to prose.
  fake.clear_requests();
  collect(r);
  EXPECT_FALSE(body_of(chats().at(0)).contains("tools"));
  // The remembered refusal is enough to decide, so no new probe is sent either.
  EXPECT_EQ(fake.count("/ollama/api/show"), 0u);

  // The same refusal after a line was yielded is not retried: a mid-stream failure (dropped
  // connection) reaches the caller as it is.
  llm::ollama::forget_memos();
  FakeReply dropped = pieces({ndjson({Json{{"message", {{"content", "partial"}}}}})}, kNdjson);
  // The connection ends after one complete line. By then the sink already has "partial", and a
  // repeat would deliver text twice.
  dropped.drop_after_chunks = true;
  fake.on("POST", "/ollama/api/chat", dropped);
  fake.clear_requests();
  std::vector<Json> got;
  try {
    llm::ollama::chat_completion(r, [&](const Json& c) {
      got.push_back(c);
      return true;
    });
    FAIL() << "a dropped connection must fail";
  } catch (const llm::OllamaError& e) {
    // rfind with position 0 compares the prefix alone, as the rest of the text depends on how the
    // connection broke.
    EXPECT_EQ(std::string(e.what()).rfind("Ollama HTTP error (RemoteProtocolError): ", 0), 0u) << e.what();
  }
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(chats().size(), 1u);
}

TEST_F(OllamaClientTest, ErrorTexts) {
  fake.on("POST", "/ollama/api/chat", FakeReply::json(R"({"error":"model 'x' not found"})", 404));
  try {
    collect(request());
    FAIL();
  } catch (const llm::OllamaError& e) {
    EXPECT_STREQ(e.what(), R"(Ollama returned 404: {"error":"model 'x' not found"})");
  }
  // A stall: no byte for the read time-out, even though the stream had begun.
  FakeReply stall = pieces({ndjson({Json{{"message", {{"content", "a"}}}}})}, kNdjson);
  // Silence follows one complete line, so the time-out has to cover gaps within the stream and not
  // just the wait for its start. The read=1s in the message is the 1000 ms from test_config.
  stall.stall_after_chunks = true;
  fake.on("POST", "/ollama/api/chat", stall);
  try {
    collect(request());
    FAIL();
  } catch (const llm::OllamaError& e) {
    EXPECT_STREQ(e.what(),
                 "Ollama request timed out (ReadTimeout, read=1s). The model may be slow to respond on this machine "
                 "\u2014 try a smaller model or increase the timeout.");
  }
  auto r = request();
  // Nothing accepts connections on this port, so the failure comes before any request is sent, and
  // the text has to quote this address.
  r.base_url = "http://127.0.0.1:" + std::to_string(qvtest::closed_port());
  try {
    collect(r);
    FAIL();
  } catch (const llm::OllamaError& e) {
    EXPECT_EQ(std::string(e.what()), "Could not connect to Ollama. Make sure it is running at " + r.base_url + " (ollama serve).");
  }
}

TEST_F(OllamaClientTest, ASlowHealthyStreamIsNotCut) {
  // Twelve pieces 200 ms apart: longer than the one-second read time-out in total, never silent for it.
  std::vector<std::string> parts;
  for (int i = 0; i < 12; ++i) parts.push_back(ndjson({Json{{"message", {{"content", "x"}}}}}));
  parts.push_back(ndjson({Json{{"done", true}}}));
  fake.on("POST", "/ollama/api/chat", pieces(parts, kNdjson, 200ms));
  // Twelve text lines and the done line, with about 2.6 s of delays in total against a read limit
  // of 1 s, so the limit has to start afresh with each piece.
  EXPECT_EQ(collect(request()).size(), 13u);
}

TEST_F(OllamaClientTest, AConsumerThatStopsClosesTheConnection) {
  std::vector<std::string> parts;
  for (int i = 0; i < 40; ++i) parts.push_back(ndjson({Json{{"message", {{"content", "x"}}}}}));
  fake.on("POST", "/ollama/api/chat", pieces(parts, kNdjson, 20ms));
  int seen = 0;
  auto start = std::chrono::steady_clock::now();
  bool finished = llm::ollama::chat_completion(request(), [&](const Json&) { return ++seen < 2; });
  EXPECT_FALSE(finished);
  EXPECT_EQ(seen, 2);
  // The full stream takes about 40 times 20 ms, or 800 ms. Returning within 600 ms shows that the
  // client did not read on to the end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms);
  // The server has to notice the close, since that is its sign to stop generating.
  EXPECT_TRUE(fake.wait_client_gone("/ollama/api/chat", 1, 2000ms));
}

TEST_F(OllamaClientTest, ProbeFailuresAndWarmUp) {
  qvtest::ScopedTestClock clock;
  fake.on("POST", "/ollama/api/show", FakeReply::text("not json", "text/plain"));
  EXPECT_TRUE(llm::ollama::model_capabilities("m", bases.ollama).empty());
  EXPECT_TRUE(llm::ollama::model_capabilities("m", bases.ollama).empty());
  EXPECT_EQ(fake.count("/ollama/api/show"), 1u);  // remembered for a minute
  clock.clock.mono += 61;
  llm::ollama::model_capabilities("m", bases.ollama);
  EXPECT_EQ(fake.count("/ollama/api/show"), 2u);
  try {
    llm::ollama::show_model("m", bases.ollama);
    FAIL();
  } catch (const llm::OllamaError& e) {
    EXPECT_STREQ(e.what(), "Ollama /api/show returned a non-JSON body.");
  }
  fake.on("POST", "/ollama/api/show",
          FakeReply::json("{\"details\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"x\": 1}"));
  try {
    llm::ollama::show_model("m", bases.ollama);
    FAIL();
  } catch (const llm::OllamaError& e) {
    EXPECT_STREQ(e.what(), "Ollama /api/show returned a non-JSON body.");
  }
  fake.on("POST", "/ollama/api/show", FakeReply::json("[1]"));
  EXPECT_THROW(
      {
        try {
          llm::ollama::show_model("m", bases.ollama);
        } catch (const llm::OllamaError& e) {
          EXPECT_STREQ(e.what(), "Ollama /api/show returned an unexpected payload shape.");
          throw;
        }
      },
      llm::OllamaError);

  fake.on("POST", "/ollama/api/show", FakeReply::json(show(R"(["completion","tools"])").dump()));
  fake.on("POST", "/ollama/api/chat", std::vector<FakeReply>{FakeReply::json("{}", 500), FakeReply::json(R"({"done":true})")});
  fake.clear_requests();
  EXPECT_TRUE(llm::ollama::warm_up("w", bases.ollama));   // fails: not debounced
  EXPECT_TRUE(llm::ollama::warm_up("w", bases.ollama));   // succeeds
  EXPECT_FALSE(llm::ollama::warm_up("w", bases.ollama));  // debounced
  auto sent = chats();
  ASSERT_EQ(sent.size(), 2u);
  clock.clock.mono += 301;
  EXPECT_TRUE(llm::ollama::warm_up("w", bases.ollama));
  EXPECT_EQ(chats().size(), 3u);
  Json body = body_of(sent[1]);
  EXPECT_EQ(body["messages"], Json::array());
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["options"]["num_ctx"], 32768);
  EXPECT_EQ(body["keep_alive"], "30m");
}

}  // namespace
