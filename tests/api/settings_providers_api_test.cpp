// The settings resource's advisory provider routes against a loopback fake provider: model
// lists with their fall-backs, the connection test, the effort capability check and the base-URL
// rule that keeps a stored key away from hosts the user did not configure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm/ollama.h"
#include "llm/openai.h"
#include "support/fake_http_server.h"
#include "support/test_server.h"

namespace {

using qvtest::FakeHttpServer;
using qvtest::FakeReply;

class SettingsProvidersApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    llm::ollama::forget_memos();
    llm::openrouter::forget_memos();
  }
  void put(const std::string& key, const std::string& value) {
    ASSERT_EQ(srv.put("/api/settings/" + key, Json{{"value", value}}).status, 200) << key;
  }
  Json get_json(const std::string& path, int status = 200) {
    auto r = srv.get(path);
    EXPECT_EQ(r.status, status) << path << " " << r.body;
    return r.json();
  }
  qvtest::TestServer srv;
  FakeHttpServer fake;
};

TEST_F(SettingsProvidersApiTest, OllamaModelsAndItsErrors) {
  put("llm_base_url", fake.url() + "/ollama");
  fake.on("GET", "/ollama/api/tags",
          FakeReply::json(R"({"models":[{"name":"qwen2.5:7b"},{"name":"llama3"},{"name":"qwen2.5:7b"}]})"));
  Json j = get_json("/api/settings/ollama-models");
  EXPECT_EQ(j, (Json{{"base_url", fake.url() + "/ollama"}, {"models", {"llama3", "qwen2.5:7b"}}}));
  get_json("/api/settings/ollama-models?base_url=" + fake.url() + "/ollama//");
  Json refused = get_json("/api/settings/ollama-models?base_url=http://127.0.0.2:1/x", 400);
  EXPECT_EQ(refused["detail"], "base_url is not in the allowed list.");
  fake.on("GET", "/ollama/api/tags", FakeReply::json("{}", 500));
  EXPECT_EQ(get_json("/api/settings/ollama-models", 502)["detail"], fake.url() + "/ollama returned 500");
  std::string closed = "http://127.0.0.1:" + std::to_string(qvtest::closed_port());
  put("llm_base_url", closed);
  EXPECT_EQ(get_json("/api/settings/ollama-models", 502)["detail"], "Could not connect to " + closed);
}

TEST_F(SettingsProvidersApiTest, HostedListingsFallBackAndNeverEchoTheKey) {
  Json none = get_json("/api/settings/anthropic-models");
  EXPECT_EQ(none, Json::parse(R"({"models":[],"default":null,"error":"API key not set — save a key to load available models."})"));

  const std::string key = "sk-ant-visible-nowhere-42";
  put("anthropic_api_key", key);
  put("anthropic_base_url", fake.url() + "/anthropic");
  fake.on("GET", "/anthropic/v1/models",
          FakeReply::json(R"({"data":[{"id":"claude-a","display_name":"A"},{"id":"claude-c","display_name":"C"}],"has_more":false})"));
  auto r = srv.get("/api/settings/anthropic-models");
  EXPECT_EQ(r.json()["models"], Json::parse(R"(["claude-c","claude-a"])"));
  EXPECT_EQ(r.json()["default"], "claude-c");
  EXPECT_EQ(r.json()["details"].size(), 2u);
  EXPECT_EQ(r.body.find(key), std::string::npos);
  EXPECT_EQ(fake.requests().back().header("x-api-key"), key);

  // Another host: refused before any request, with the fall-back list.
  fake.clear_requests();
  Json refused = get_json("/api/settings/anthropic-models?base_url=http://127.0.0.1:9/evil");
  EXPECT_EQ(refused["error"], "base_url is not in the allowed list.");
  EXPECT_EQ(refused["fallback"], true);
  EXPECT_EQ(refused["default"], "claude-haiku-4-5-20251001");
  EXPECT_TRUE(fake.requests().empty());

  fake.on("GET", "/anthropic/v1/models", FakeReply::json(R"({"error":{"message":"bad key sk-ant-visible-nowhere-42"}})", 401));
  Json failed = get_json("/api/settings/anthropic-models");
  EXPECT_EQ(failed["error"], "Invalid Anthropic API key (HTTP 401). Check the key in chat settings.");
  fake.on("GET", "/anthropic/v1/models", FakeReply::json(R"({"data":[],"has_more":false})"));
  EXPECT_EQ(get_json("/api/settings/anthropic-models")["error"], "Anthropic returned no models — using fallback list.");

  put("openai_api_key", "sk-openai-1");
  put("openai_base_url", fake.url() + "/openai/v1");
  fake.on("GET", "/openai/v1/models", FakeReply::json(R"({"data":[{"id":"gpt-4o"},{"id":"whisper-1"},{"id":"gpt-5.5"}]})"));
  Json oa = get_json("/api/settings/openai-models");
  EXPECT_EQ(oa["models"], Json::parse(R"(["gpt-5.5","gpt-4o"])"));
  EXPECT_EQ(oa["default"], "gpt-5.5");

  put("openrouter_api_key", "sk-or-1");
  put("openrouter_base_url", fake.url() + "/openrouter/api/v1");
  fake.on("GET", "/openrouter/api/v1/auth/key", FakeReply::json("{}", 401));
  fake.on("GET", "/openrouter/api/v1/models", FakeReply::json(R"({"data":[{"id":"a/b"}]})"));
  Json orr = get_json("/api/settings/openrouter-models");
  EXPECT_EQ(orr["error"], "Invalid OpenRouter API key (HTTP 401).");
  EXPECT_EQ(orr["models"][0], "openai/gpt-4o");
  fake.on("GET", "/openrouter/api/v1/auth/key", FakeReply::json(R"({"data":{}})"));
  orr = get_json("/api/settings/openrouter-models");
  EXPECT_EQ(orr, Json::parse(R"({"models":["a/b"],"default":"openai/gpt-4o"})"));
}

TEST_F(SettingsProvidersApiTest, ConnectionTest) {
  EXPECT_EQ(get_json("/api/settings/anthropic-test"), Json::parse(R"({"ok":false,"error":"API key is not set."})"));
  put("anthropic_api_key", "sk-ant-test-77");
  put("anthropic_base_url", fake.url() + "/anthropic");
  fake.on("POST", "/anthropic/v1/messages",
          std::vector<FakeReply>{FakeReply::json(R"({"id":"msg"})"), FakeReply::json("{}", 401),
                                 FakeReply::json(R"({"error":{"message":"Overloaded"}})", 529), FakeReply::text("x", "text/plain", 500)});
  EXPECT_EQ(get_json("/api/settings/anthropic-test"), Json::parse(R"({"ok":true,"model":"claude-haiku-4-5-20251001"})"));
  auto sent = fake.requests().back();
  EXPECT_EQ(sent.header("x-api-key"), "sk-ant-test-77");
  EXPECT_EQ(Json::parse(sent.body),
            Json::parse(R"({"model":"claude-haiku-4-5-20251001","max_tokens":1,"messages":[{"role":"user","content":"ping"}]})"));
  EXPECT_EQ(get_json("/api/settings/anthropic-test")["error"], "Invalid API key (HTTP 401).");
  EXPECT_EQ(get_json("/api/settings/anthropic-test")["error"], "Overloaded");
  EXPECT_EQ(get_json("/api/settings/anthropic-test")["error"], "HTTP 500");
  EXPECT_EQ(get_json("/api/settings/anthropic-test?base_url=http://127.0.0.1:9")["error"], "base_url is not in the allowed list.");
}

TEST_F(SettingsProvidersApiTest, ReasoningEffortCapability) {
  Json bad = get_json("/api/settings/reasoning-effort?provider=gemini", 400);
  EXPECT_EQ(bad["detail"], "Unknown provider 'gemini'; expected one of ['ollama', 'anthropic', 'openai', 'openrouter'].");
  EXPECT_EQ(get_json("/api/settings/reasoning-effort?provider=Anthropic"),
            Json::parse(R"({"provider":"anthropic","model":"","options":["","low","medium","high","xhigh","max"],"supported":null,"reason":"No model selected.","source":"none"})"));
  Json a = get_json("/api/settings/reasoning-effort?provider=anthropic&model=claude-3-opus");
  EXPECT_EQ(a["supported"], false);
  EXPECT_EQ(a["reason"], "claude-3-opus does not support reasoning effort.");
  EXPECT_EQ(a["source"], "static");
  EXPECT_EQ(get_json("/api/settings/reasoning-effort?provider=openai&model=gpt-5.5")["supported"], true);
  EXPECT_EQ(get_json("/api/settings/reasoning-effort?provider=openrouter&model=x")["supported"], nullptr);

  put("llm_base_url", fake.url() + "/ollama");
  fake.on("POST", "/ollama/api/show",
          std::vector<FakeReply>{FakeReply::json(R"({"capabilities":["completion","thinking"]})"),
                                 FakeReply::json(R"({"capabilities":["completion"]})"), FakeReply::json(R"({"error":"no"})", 404)});
  Json o = get_json("/api/settings/reasoning-effort?provider=ollama&model=qwen3");
  EXPECT_EQ(o["supported"], true);
  EXPECT_EQ(o["source"], "probe");
  o = get_json("/api/settings/reasoning-effort?provider=ollama&model=llama3");
  EXPECT_EQ(o["supported"], false);
  EXPECT_EQ(o["reason"], "llama3 does not report the 'thinking' capability.");
  o = get_json("/api/settings/reasoning-effort?provider=ollama&model=gone");
  EXPECT_EQ(o["reason"], R"(Ollama /api/show returned 404: {"error":"no"})");
  EXPECT_EQ(o["supported"], nullptr);
}

}  // namespace
