#include <gtest/gtest.h>

#include "llm/openai.h"
#include "llm_fakes.h"

namespace {

using namespace llmtest;

// Sent as the bearer key and also planted in scripted error replies, so that tests can check it
// stays out of request bodies and error texts.
const std::string kKey = "sk-proj-secret-0000";

// Passing done as false leaves out the [DONE] line, for streams that are to stall, break off or
// continue in later pieces.
std::string data_lines(const std::vector<Json>& events, bool done = true) {
  std::string out;
  for (const auto& e : events) out += "data: " + e.dump() + "\n\n";
  if (done) out += "data: [DONE]\n\n";
  return out;
}

// The extra pair of braces makes choices an array holding one object; without it nlohmann would
// build a plain object. The null finish_reason marks a delta in mid-stream.
Json delta_text(const std::string& t) { return Json{{"choices", {{{"index", 0}, {"delta", {{"content", t}}}, {"finish_reason", nullptr}}}}}; }

class OpenAIClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    llm::configure(test_config());
    llm::openrouter::forget_memos();
  }
  void TearDown() override { llm::configure(llm::ClientConfig{}); }
  llm::openai::ChatRequest request(std::string model = "gpt-4o") {
    llm::openai::ChatRequest r;
    r.model = std::move(model);
    r.api_key = kKey;
    r.base_url = bases.openai;
    r.messages = Json::array({Json{{"role", "system"}, {"content", "Sys"}}, Json{{"role", "user"}, {"content", "Hi"}}});
    return r;
  }
  // The flag picks the protocol. The sink accepts every chunk, so the run goes on to the end of
  // the stream or to an exception.
  std::vector<Json> collect(const llm::openai::ChatRequest& r, bool responses = false) {
    std::vector<Json> out;
    auto sink = [&](const Json& c) {
      out.push_back(c);
      return true;
    };
    if (responses)
      llm::openai::responses(r, sink);
    else
      llm::openai::chat_completions(r, sink);
    return out;
  }
  // Returns the error text and drops chunks that came before it. ADD_FAILURE marks a run that did
  // not fail and lets the function go on to its return; FAIL() would not compile in a function
  // that returns a value.
  std::string failure(const llm::openai::ChatRequest& r, bool responses = false) {
    try {
      collect(r, responses);
    } catch (const llm::OpenAIError& e) {
      return e.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
  }
  // Matches the whole path and keeps the order of the fake's list, so index 0 is the first request
  // on that path since the last clear.
  std::vector<qvtest::RecordedRequest> sent(const std::string& path) {
    std::vector<qvtest::RecordedRequest> out;
    for (auto& r : fake.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  FakeHttpServer fake;
  Bases bases{fake};
};

TEST_F(OpenAIClientTest, ChatCompletionsTextCallsAndUsage) {
  // The two calls are interleaved, and index 1 opens before index 0. The fragments have to be
  // gathered by index: {"li and mit":5} become {"limit":5} for index 0. Usage comes twice, first
  // with just a cached count of 1 beside the finish_reason, then in full, and the full one is
  // expected.
  std::vector<Json> events = {
      delta_text("Hel"),
      delta_text("lo"),
      Json::parse(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"id":"call_b","type":"function","function":{"name":"move_task","arguments":""}}]}}]})"),
      Json::parse(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"list_projects","arguments":"{\"li"}}]}}]})"),
      Json::parse(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"function":{"arguments":"{\"days\":2}"}}]}}]})"),
      Json::parse(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"mit\":5}"}}]}}]})"),
      Json::parse(R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens_details":{"cached_tokens":1}}})"),
      Json::parse(R"({"choices":[],"usage":{"prompt_tokens":1000,"completion_tokens":50,"prompt_tokens_details":{"cached_tokens":800}}})")};
  fake.on("POST", "/openai/v1/chat/completions",
          streamed(": OPENROUTER PROCESSING\n\n" + data_lines(events) + "data: trailing\n", "text/event-stream", 9));
  // Eight events become five chunks: two texts, one chunk with both calls, usage and done. The
  // leading comment line and the text after [DONE] give nothing, and the nine-byte pieces must not
  // matter.
  auto chunks = collect(request());
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(chunks[0], Json::parse(R"({"message":{"content":"Hel"},"done":false})"));
  // Calls are held back until complete and then sorted by index, so call_a comes first although
  // call_b was opened earlier.
  EXPECT_EQ(chunks[2], Json::parse(R"({"message":{"tool_calls":[
      {"function":{"index":0,"name":"list_projects","arguments":"{\"limit\":5}","id":"call_a"}},
      {"function":{"index":1,"name":"move_task","arguments":"{\"days\":2}","id":"call_b"}}]},"done":false})"));
  // prompt_tokens is passed on as the total, with the 800 cached tokens still included.
  EXPECT_EQ(chunks[3], Json::parse(R"({"usage":{"prompt_tokens":1000,"completion_tokens":50,"cache_read_tokens":800}})"));
  EXPECT_EQ(chunks[4], Json::parse(R"({"done":true,"done_reason":"tool_calls"})"));
  auto rq = sent("/openai/v1/chat/completions").at(0);
  EXPECT_EQ(rq.header("authorization"), "Bearer " + kKey);
  // The key belongs in the authorization header and nowhere in the body.
  EXPECT_EQ(rq.body.find(kKey), std::string::npos);
}

TEST_F(OpenAIClientTest, ChatCompletionsBodiesPerModelAndStyle) {
  fake.on("POST", "/openai/v1/chat/completions", streamed(data_lines({delta_text("x")})));
  fake.on("POST", "/openrouter/api/v1/chat/completions", streamed(data_lines({delta_text("x")})));
  auto r = request("gpt-4o");
  r.temperature = 0.2;
  r.cache_key = "sess-1";
  r.cache_retention = "24h";
  r.effort = "off";
  // The first tool has a defer_loading field that must not be sent on, and the second has no name
  // and is left out, so one plain tool remains.
  r.tools = Json::parse(R"([{"type":"function","defer_loading":true,"function":{"name":"a","parameters":{}}},{"type":"function","function":{"description":"no name"}}])");
  collect(r);
  Json b = body_of(sent("/openai/v1/chat/completions").at(0));
  // The limit used when the request sets none.
  EXPECT_EQ(b["max_tokens"], 8192);
  EXPECT_FALSE(b.contains("max_completion_tokens"));
  EXPECT_EQ(b["temperature"], 0.2);
  EXPECT_EQ(b["stream_options"], Json::parse(R"({"include_usage":true})"));
  EXPECT_EQ(b["prompt_cache_key"], "sess-1");
  EXPECT_FALSE(b.contains("prompt_cache_retention"));  // only gpt-5.* models
  // The setting "off" travels as "none" in this protocol.
  EXPECT_EQ(b["reasoning_effort"], "none");
  EXPECT_EQ(b["tools"], Json::parse(R"([{"type":"function","function":{"name":"a","parameters":{}}}])"));
  EXPECT_FALSE(b.contains("provider"));

  fake.clear_requests();
  // The same request with a different model. The limit moves to max_completion_tokens, the
  // temperature of 0.2 still set in r is left out, and the cache retention is now sent.
  r.model = "gpt-5.5";
  r.effort = "high";
  collect(r);
  b = body_of(sent("/openai/v1/chat/completions").at(0));
  EXPECT_EQ(b["max_completion_tokens"], 8192);
  EXPECT_FALSE(b.contains("max_tokens"));
  EXPECT_FALSE(b.contains("temperature"));
  EXPECT_EQ(b["prompt_cache_retention"], "24h");

  auto o = request("anthropic/claude-3.5-sonnet");
  o.base_url = bases.openrouter;
  // In this style the effort travels in a reasoning object instead of reasoning_effort, and the
  // cache key set below is not sent.
  o.effort_style = "openrouter";
  o.effort = "off";
  o.cache_key = "sess-1";
  o.temperature = 0.5;
  o.extra_headers = {{"HTTP-Referer", "https://example.test"}, {"X-Title", "Quorvin"}, {"content-type", "application/json; x=1"}};
  collect(o);
  auto rq = sent("/openrouter/api/v1/chat/completions").at(0);
  b = body_of(rq);
  // For this Claude model the system text becomes a content block, because cache_control can be
  // attached to a block but not to a plain string.
  EXPECT_EQ(b["messages"][0], Json::parse(R"({"role":"system","content":[{"type":"text","text":"Sys","cache_control":{"type":"ephemeral"}}]})"));
  EXPECT_EQ(b["provider"], Json::parse(R"({"require_parameters":true})"));
  EXPECT_EQ(b["reasoning"], Json::parse(R"({"effort":"none"})"));
  EXPECT_FALSE(b.contains("prompt_cache_key"));
  EXPECT_EQ(b["temperature"], 0.5);
  EXPECT_EQ(b["max_tokens"], 8192);
  EXPECT_EQ(rq.header("x-title"), "Quorvin");
  EXPECT_EQ(rq.header("http-referer"), "https://example.test");
  EXPECT_EQ(rq.header("content-type"), "application/json; x=1");  // extra headers win
}

TEST_F(OpenAIClientTest, ChatCompletionsHistoryTranslation) {
  // Mixes the gaps a stored history can have. Call f has no id and no index, so its position gives
  // call_synth_f_0; the call without a name is dropped; g brings its own index and becomes
  // call_synth_g_4. Arguments of 7 are not an object and turn into {}, and the blank assistant
  // text turns into null.
  Json history = Json::parse(R"([
    {"role":"user","content":null},
    {"role":"assistant","content":" ","tool_calls":[{"function":{"name":"f","arguments":{"a":1}}},{"function":{"name":"","arguments":"{}"}},{"function":{"index":4,"name":"g","arguments":7}}]},
    {"role":"tool","content":"no id"},
    {"role":"tool","content":"ok","tool_use_id":"call_synth_f_0"},
    {"role":"tool","content":"unknown","tool_use_id":"call_zzz"},
    {"role":"assistant","content":"Done"}
  ])");
  Json out = llm::openai::chat_messages(history, "openai", "gpt-4o");
  // Two results disappear: one has no id, the other names a call that does not exist. The API
  // wants an answer to each tool call, so g, which has none, gets a placeholder. It stands
  // directly after the assistant message, ahead of the real result for f.
  Json expected = Json::parse(R"([
    {"role":"user","content":""},
    {"role":"assistant","tool_calls":[{"id":"call_synth_f_0","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}},
                                      {"id":"call_synth_g_4","type":"function","function":{"name":"g","arguments":"{}"}}],"content":null},
    {"role":"tool","tool_call_id":"call_synth_g_4","content":"[interrupted — tool did not run; the chat session was closed before the result was recorded]"},
    {"role":"tool","tool_call_id":"call_synth_f_0","content":"ok"},
    {"role":"assistant","content":"Done"}
  ])");
  EXPECT_EQ(out, expected);
}

TEST_F(OpenAIClientTest, ErrorsRetryAndStop) {
  // One short rate-limit wait is retried invisibly; a long one fails at once.
  FakeReply limited = FakeReply::json(R"({"error":{"message":"Rate limit reached."}})", 429);
  limited.headers = {{"Retry-After", "1"}};
  fake.on("POST", "/openai/v1/chat/completions", std::vector<FakeReply>{limited, streamed(data_lines({delta_text("ok")}))});
  std::vector<double> waits;
  auto cfg = test_config();
  cfg.retry_sleep = [&](double seconds, const std::atomic<bool>*) {
    waits.push_back(seconds);
    return true;
  };
  llm::configure(cfg);
  EXPECT_EQ(collect(request()).size(), 2u);
  EXPECT_EQ(waits, std::vector<double>{1.0});
  EXPECT_EQ(sent("/openai/v1/chat/completions").size(), 2u);
  limited.headers = {{"Retry-After", "30"}};
  fake.on("POST", "/openai/v1/chat/completions", limited);
  fake.clear_requests();
  EXPECT_EQ(failure(request()),
            "OpenAI-compatible API rate limit hit (HTTP 429): Rate limit reached. Wait a minute and try again, or pick "
            "another model.");
  EXPECT_EQ(sent("/openai/v1/chat/completions").size(), 1u);

  struct Case {
    FakeReply reply;
    std::string message;
  };
  const std::vector<Case> cases = {
      {FakeReply::json(R"({"error":{"message":"Incorrect API key provided: sk-proj-secret-0000"}})", 401),
       "Invalid OpenAI-compatible API API key (HTTP 401). Check the key in chat settings."},
      {FakeReply::json(R"({"error":{"message":"bad key sk-proj-secret-0000"}})", 403),
       "OpenAI-compatible API API error (HTTP 403): bad key ****"},
      {streamed(data_lines({delta_text("a"), Json::parse(R"({"error":{"code":502,"message":"Provider down","metadata":{"error_type":"provider_error","raw":"upstream 502","provider_name":"X"}},"choices":[]})")})),
       "OpenAI-compatible API stream error (HTTP 502, provider_error): Provider down \u2014 upstream 502 (upstream provider: X)"},
      {streamed(data_lines({Json::parse(R"({"error":{"message":"plain"}})")})), "OpenAI-compatible API stream error: plain"},
      {streamed(data_lines({Json::parse(R"({"error":"boom"})")})), "OpenAI-compatible API stream error: boom"},
  };
  for (const auto& c : cases) {
    fake.on("POST", "/openai/v1/chat/completions", c.reply);
    EXPECT_EQ(failure(request()), c.message);
  }
  FakeReply stall = pieces({data_lines({delta_text("a")}, false)});
  stall.stall_after_chunks = true;
  fake.on("POST", "/openai/v1/chat/completions", stall);
  EXPECT_EQ(failure(request()), "OpenAI-compatible API read timeout after 1s.");
  fake.on("POST", "/openai/v1/responses", stall);
  EXPECT_EQ(failure(request("gpt-5.5"), true), "OpenAI read timeout after 1s.");
  FakeReply dropped = pieces({data_lines({delta_text("a")}, false)});
  dropped.drop_after_chunks = true;
  fake.on("POST", "/openai/v1/chat/completions", dropped);
  EXPECT_EQ(failure(request()).rfind("OpenAI-compatible API HTTP error (RemoteProtocolError): ", 0), 0u);
  auto r = request();
  r.base_url = "http://127.0.0.1:" + std::to_string(qvtest::closed_port()) + "/v1";
  EXPECT_EQ(failure(r), "Could not connect to OpenAI-compatible API at " + r.base_url + ". Check your network or proxy settings.");
  EXPECT_EQ(failure(r, true), "Could not connect to OpenAI at " + r.base_url + ". Check your network or proxy settings.");
  r.api_key = "";
  EXPECT_EQ(failure(r), "OpenAI API key is not set. Open chat settings and paste a key, or switch the provider back to Ollama.");

  std::vector<std::string> parts;
  for (int i = 0; i < 40; ++i) parts.push_back(data_lines({delta_text("x")}, false));
  fake.on("POST", "/openai/v1/chat/completions", pieces(parts, "text/event-stream", 20ms));
  int seen = 0;
  EXPECT_FALSE(llm::openai::chat_completions(request(), [&](const Json&) { return ++seen < 3; }));
  EXPECT_EQ(seen, 3);
  EXPECT_TRUE(fake.wait_client_gone("/openai/v1/chat/completions", 1, 2000ms));
}

TEST_F(OpenAIClientTest, ResponsesStreamReasoningCallsAndEnd) {
  // The argument fragments of the calls at output_index 2 and 3 alternate and have to be kept
  // apart by that number. One event spreads its JSON over two data lines, which must be joined
  // before parsing. The last event has no blank line behind it, so it has to be handled when the
  // stream ends.
  std::string body =
      "event: response.created\ndata: {\"type\":\"response.created\"}\n\n"
      "event: response.output_item.added\ndata: {\"type\":\"response.output_item.added\",\"output_index\":0,\"item\":{\"type\":\"reasoning\",\"id\":\"rs_1\",\"summary\":[]}}\n\n"
      "event: response.output_item.done\ndata: {\"type\":\"response.output_item.done\",\"output_index\":0,\n"
      "data: \"item\":{\"type\":\"reasoning\",\"id\":\"rs_1\",\"summary\":[],\"encrypted_content\":\"ENC\"}}\n\n"
      "event: response.output_item.added\ndata: {\"type\":\"response.output_item.added\",\"output_index\":1,\"item\":{\"type\":\"message\",\"id\":\"msg_1\"}}\n\n"
      "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":\"Checking\"}\n\n"
      ": keep-alive\n\n"
      "event: response.output_item.added\ndata: {\"type\":\"response.output_item.added\",\"output_index\":2,\"item\":{\"type\":\"function_call\",\"call_id\":\"call_1\",\"name\":\"list_projects\",\"arguments\":\"\"}}\n\n"
      "event: response.output_item.added\ndata: {\"type\":\"response.output_item.added\",\"output_index\":3,\"item\":{\"type\":\"function_call\",\"call_id\":\"call_2\",\"name\":\"move_task\",\"arguments\":\"\"}}\n\n"
      "event: response.function_call_arguments.delta\ndata: {\"type\":\"response.function_call_arguments.delta\",\"output_index\":2,\"delta\":\"{\\\"lim\"}\n\n"
      "event: response.function_call_arguments.delta\ndata: {\"type\":\"response.function_call_arguments.delta\",\"output_index\":3,\"delta\":\"{\\\"d\\\":1}\"}\n\n"
      "event: response.function_call_arguments.delta\ndata: {\"type\":\"response.function_call_arguments.delta\",\"output_index\":2,\"delta\":\"it\\\":5}\"}\n\n"
      "event: response.output_item.done\ndata: {\"type\":\"response.output_item.done\",\"output_index\":2,\"item\":{\"type\":\"function_call\",\"call_id\":\"call_1\",\"name\":\"list_projects\"}}\n\n"
      "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"status\":\"completed\",\"output\":[{\"type\":\"reasoning\",\"id\":\"rs_1\",\"summary\":[]}],"
      "\"usage\":{\"input_tokens\":900,\"input_tokens_details\":{\"cached_tokens\":600},\"output_tokens\":40,\"output_tokens_details\":{\"reasoning_tokens\":20}}}}";
  // Pieces of 17 bytes cut through lines and event names alike.
  fake.on("POST", "/openai/v1/responses", streamed(body, "text/event-stream", 17));
  auto chunks = collect(request("gpt-5.5"), true);
  ASSERT_EQ(chunks.size(), 6u);
  EXPECT_EQ(chunks[0], Json::parse(R"({"message":{"content":"Checking"},"done":false})"));
  // Released by its own output_item.done event. The index counts the calls from 0 and is not the
  // output_index, which is 2 here.
  EXPECT_EQ(chunks[1], Json::parse(R"({"message":{"tool_calls":[{"function":{"index":0,"name":"list_projects","arguments":"{\"limit\":5}","id":"call_1"}}]},"done":false})"));
  // No done event came for this call, so it has to be released when the response completes instead
  // of being lost.
  EXPECT_EQ(chunks[2], Json::parse(R"({"message":{"tool_calls":[{"function":{"index":1,"name":"move_task","arguments":"{\"d\":1}","id":"call_2"}}]},"done":false})"));
  EXPECT_EQ(chunks[3], Json::parse(R"({"usage":{"prompt_tokens":900,"completion_tokens":40,"cache_read_tokens":600}})"));
  // Taken from the output_item.done event, which has the encrypted_content. The copy of rs_1 in
  // the completed event lacks it and must not replace it.
  EXPECT_EQ(chunks[4], Json::parse(R"({"provider_blocks":{"provider":"openai_responses","model":"gpt-5.5","blocks":[{"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"ENC"}]}})"));
  // The status is "completed", but calls were made, so the reason is "tool_calls"; the same status
  // without calls gives "stop", as in the last entry of ends.
  EXPECT_EQ(chunks[5], Json::parse(R"({"done":true,"done_reason":"tool_calls"})"));

  struct End {
    std::string events;
    // A Json value and not a string, because an ending without a known reason is expected as null.
    Json reason;
  };
  // The reason max_output_tokens is translated to "length", the word chat completions uses, while
  // content_filter passes through by name. With no details the status itself is used, giving
  // "incomplete". A stream closed by [DONE] without a completed event has no reason at all.
  const std::vector<End> ends = {
      {"data: {\"type\":\"response.incomplete\",\"response\":{\"status\":\"incomplete\",\"incomplete_details\":{\"reason\":\"max_output_tokens\"}}}\n\n", "length"},
      {"data: {\"type\":\"response.incomplete\",\"response\":{\"incomplete_details\":{\"reason\":\"content_filter\"}}}\n\n", "content_filter"},
      {"data: {\"type\":\"response.completed\",\"response\":{\"status\":\"incomplete\"}}\n\n", "incomplete"},
      {"data: {\"type\":\"response.output_text.delta\",\"delta\":\"x\"}\n\ndata: [DONE]\n\n", nullptr},
      {"data: {\"type\":\"response.completed\",\"response\":{\"status\":\"completed\"}}\n\n", "stop"},
  };
  for (const auto& e : ends) {
    fake.on("POST", "/openai/v1/responses", streamed(e.events));
    // Only the last chunk is compared. The events are printed on a mismatch to tell which entry
    // failed.
    EXPECT_EQ(collect(request("gpt-5.5"), true).back(), (Json{{"done", true}, {"done_reason", e.reason}})) << e.events;
  }
  fake.on("POST", "/openai/v1/responses",
          streamed("data: {\"type\":\"response.failed\",\"response\":{\"error\":{\"code\":\"server_error\",\"message\":\"Down\"}}}\n\n"));
  EXPECT_EQ(failure(request("gpt-5.5"), true), "OpenAI Responses error: server_error: Down");
  // The data has no type, so the kind of event has to come from the event line. It has no code
  // either, which shows as "?" in the message.
  fake.on("POST", "/openai/v1/responses", streamed("event: error\ndata: {\"message\":\"bad\"}\n\n"));
  EXPECT_EQ(failure(request("gpt-5.5"), true), "OpenAI Responses stream error: ?: bad");
}

TEST_F(OpenAIClientTest, ResponsesRequestBody) {
  // An empty completed response is enough to end the call normally, as this test is about the body
  // sent.
  fake.on("POST", "/openai/v1/responses", streamed("data: {\"type\":\"response.completed\",\"response\":{}}\n\n"));
  auto r = request("gpt-5.5");
  r.temperature = 0.7;
  r.effort = "off";
  r.cache_key = "sess";
  r.max_tokens = 1000;
  // A tool with nothing but a name; an empty description and an empty object schema are filled in.
  r.tools = Json::parse(R"([{"type":"function","function":{"name":"a"}}])");
  // Stored reasoning is replayed under conditions. From the first assistant turn rs is sent, with
  // an empty summary added, while rs2 has no encrypted_content and is left out. The turn with rs3
  // has neither text nor calls and vanishes as a whole. The last turn's block was made by o3 and
  // not by the requested gpt-5.5, so just its text is sent.
  r.messages = Json::parse(R"([
    {"role":"system","content":"Sys"},{"role":"user","content":"Hi"},
    {"role":"assistant","content":"Look","tool_calls":[{"function":{"index":0,"name":"a","arguments":{},"id":"c1"}},{"function":{"index":1,"name":"a","arguments":"{}","id":"c2"}}],
     "provider_blocks":{"provider":"openai_responses","model":"gpt-5.5","blocks":[{"type":"reasoning","id":"rs","encrypted_content":"E"},{"type":"reasoning","id":"rs2"}]}},
    {"role":"tool","content":"R1","tool_use_id":"c1"},
    {"role":"assistant","content":"","provider_blocks":{"provider":"openai_responses","model":"gpt-5.5","blocks":[{"type":"reasoning","id":"rs3","encrypted_content":"E"}]}},
    {"role":"assistant","content":"Old","provider_blocks":{"provider":"openai_responses","model":"o3","blocks":[{"type":"reasoning","id":"rs4","encrypted_content":"E"}]}}
  ])");
  collect(r, true);
  Json b = body_of(sent("/openai/v1/responses").at(0));
  // With store off the service keeps no reasoning items between calls. The include below asks for
  // them in encrypted form, so that the client can send them back with the history.
  EXPECT_EQ(b["store"], false);
  EXPECT_EQ(b["include"], Json::parse(R"(["reasoning.encrypted_content"])"));
  EXPECT_EQ(b["max_output_tokens"], 1000);
  // The 0.7 set above is left out for this model.
  EXPECT_FALSE(b.contains("temperature"));
  EXPECT_EQ(b["reasoning"], Json::parse(R"({"effort":"none"})"));
  EXPECT_EQ(b["prompt_cache_key"], "sess");
  EXPECT_EQ(b["tools"], Json::parse(R"([{"type":"function","name":"a","description":"","parameters":{"type":"object","properties":{}},"strict":false}])"));
  // Order matters in this comparison: reasoning comes first, then the text, then the calls it led
  // to. Call c2 has no result in the history, so a placeholder output is added, ahead of the real
  // one for c1.
  EXPECT_EQ(b["input"], Json::parse(R"([
    {"role":"system","content":"Sys"},{"role":"user","content":"Hi"},
    {"type":"reasoning","id":"rs","summary":[],"encrypted_content":"E"},
    {"role":"assistant","content":"Look"},
    {"type":"function_call","call_id":"c1","name":"a","arguments":"{}"},
    {"type":"function_call","call_id":"c2","name":"a","arguments":"{}"},
    {"type":"function_call_output","call_id":"c2","output":"[interrupted — tool did not run; the chat session was closed before the result was recorded]"},
    {"type":"function_call_output","call_id":"c1","output":"R1"},
    {"role":"assistant","content":"Old"}
  ])"));
}

TEST_F(OpenAIClientTest, Listings) {
  fake.on("GET", "/openai/v1/models",
          FakeReply::json(R"({"object":"list","data":[{"id":"gpt-4o"},{"id":"text-embedding-3-small"},{"id":"gpt-4o-realtime-preview"},{"id":"o3"},{"id":"gpt-5.5"},{"id":"gpt-4o-mini-tts"}]})"));
  // Two of six ids remain. The embedding, realtime and speech models are dropped, and so is o3.
  // gpt-5.5 comes first although the reply lists gpt-4o before it.
  EXPECT_EQ(llm::openai::list_models(kKey, bases.openai), Json::parse(R"([{"id":"gpt-5.5"},{"id":"gpt-4o"}])"));
  EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer " + kKey);

  const std::string or_key = "sk-or-1111";
  fake.on("GET", "/openrouter/api/v1/auth/key", FakeReply::json(R"({"data":{"label":"mine","limit":null}})"));
  // x/y:image is dropped from the listing and the rest is sorted by id. The context_length of z/m
  // is true and not a number, so that model is listed but has no known length.
  fake.on("GET", "/openrouter/api/v1/models",
          FakeReply::json(R"({"data":[{"id":"openai/gpt-4o","context_length":128000},{"id":"x/y:image"},{"id":"z/m","context_length":true},{"id":"a/b","context_length":100000}]})"));
  EXPECT_EQ(llm::openrouter::verify_key(or_key, bases.openrouter), Json::parse(R"({"label":"mine","limit":null})"));
  EXPECT_EQ(llm::openrouter::list_models(or_key, bases.openrouter), Json::parse(R"([{"id":"a/b"},{"id":"openai/gpt-4o"},{"id":"z/m"}])"));
  // Answered from what the list_models call above remembered, so it has to come after it.
  EXPECT_EQ(llm::openrouter::context_length_for("a/b"), std::optional<long long>(100000));
  EXPECT_EQ(llm::openrouter::context_length_for("z/m"), std::nullopt);
  auto models_call = fake.requests().back();
  EXPECT_EQ(models_call.header("content-type"), "application/json");

  // Returns the text of an OpenRouterError. Without one it gives "no failure", which then fails
  // the comparison at the caller and shows up in its output.
  auto or_failure = [&](auto fn) -> std::string {
    try {
      fn();
    } catch (const llm::OpenRouterError& e) {
      return e.what();
    }
    return "no failure";
  };
  fake.on("GET", "/openrouter/api/v1/auth/key", FakeReply::json("{}", 401));
  // The models path would still answer normally. The key check runs first, so its 401 is what the
  // caller sees.
  EXPECT_EQ(or_failure([&] { llm::openrouter::list_models(or_key, bases.openrouter); }), "Invalid OpenRouter API key (HTTP 401).");
  fake.on("GET", "/openrouter/api/v1/auth/key", FakeReply::json("{}", 500));
  EXPECT_EQ(or_failure([&] { llm::openrouter::verify_key(or_key, bases.openrouter); }), "OpenRouter key check returned HTTP 500.");
  fake.on("GET", "/openrouter/api/v1/auth/key", FakeReply::text("nope"));
  // Only the start is compared, since the parser's own message follows it.
  EXPECT_EQ(or_failure([&] { llm::openrouter::verify_key(or_key, bases.openrouter); }).rfind("Could not parse OpenRouter key check response: ", 0), 0u);
  // The scripted reply is still the unreadable one, so the different text shows that an empty key
  // is turned down before any answer is read.
  EXPECT_EQ(or_failure([&] { llm::openrouter::verify_key("", bases.openrouter); }), "API key required.");
  // Data of the wrong type, here an array, counts as a valid key with no details and gives an
  // empty object.
  fake.on("GET", "/openrouter/api/v1/auth/key", FakeReply::json(R"({"data":[]})"));
  EXPECT_EQ(llm::openrouter::verify_key(or_key, bases.openrouter), Json::object());
  fake.on("GET", "/openrouter/api/v1/models", FakeReply::json("{}", 503));
  // Reaches the models path because the key check scripted just above still succeeds.
  EXPECT_EQ(or_failure([&] { llm::openrouter::list_models(or_key, bases.openrouter); }), "OpenRouter models API returned HTTP 503.");
  fake.on("GET", "/openrouter/api/v1/auth/key", FakeReply::stalled());
  // The text names the base URL, not the full path of the key check.
  EXPECT_EQ(or_failure([&] { llm::openrouter::verify_key(or_key, bases.openrouter); }), "Timed out contacting " + bases.openrouter);
}

}  // namespace
