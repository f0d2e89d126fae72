#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/log.h"
#include "llm/config.h"
#include "llm/dispatch.h"
#include "llm/ollama.h"
#include "llm/openai.h"
#include "llm/provider_gate.h"
#include "llm/rules.h"
#include "llm/settings.h"
#include "llm/usage.h"

namespace {

using Rows = std::map<std::string, std::string>;

TEST(LlmSettingsReading, StoredValuesReadLeniently) {
  struct Case {
    Rows rows;
    std::function<void(const llm::LLMSettings&)> check;
    const char* what;
  };
  const std::vector<Case> cases = {
      {{}, [](const auto& s) {
         EXPECT_EQ(s.provider, "ollama");
         EXPECT_FALSE(s.temperature);
         EXPECT_EQ(s.anthropic_model, "claude-haiku-4-5-20251001");
         EXPECT_EQ(s.openai_model, "gpt-5.5");
         EXPECT_EQ(s.openrouter_model, "openai/gpt-4o");
         EXPECT_EQ(s.openai_cache_retention, "in_memory");
         EXPECT_FALSE(s.api_key);
       }, "no rows: defaults"},
      {{{"llm_provider", "Anthropic "}}, [](const auto& s) { EXPECT_EQ(s.provider, "anthropic"); }, "provider trimmed"},
      {{{"llm_provider", "gemini"}}, [](const auto& s) { EXPECT_EQ(s.provider, "ollama"); }, "unknown provider"},
      {{{"llm_provider", ""}}, [](const auto& s) { EXPECT_EQ(s.provider, "ollama"); }, "empty provider"},
      {{{"llm_temperature", "abc"}}, [](const auto& s) { EXPECT_FALSE(s.temperature); }, "temperature not a number"},
      {{{"llm_temperature", "0"}}, [](const auto& s) { EXPECT_EQ(s.temperature, std::optional<double>(0.0)); }, "temperature 0"},
      {{{"llm_temperature", " 0.7 "}}, [](const auto& s) { EXPECT_EQ(s.temperature, std::optional<double>(0.7)); }, "temperature trimmed"},
      {{{"anthropic_max_tokens", "lots"}}, [](const auto& s) { EXPECT_EQ(s.anthropic_max_tokens, 16384); }, "max tokens not an integer"},
      {{{"openai_max_tokens", "2048"}}, [](const auto& s) { EXPECT_EQ(s.openai_max_tokens, 2048); }, "max tokens"},
      {{{"llm_model", "  "}}, [](const auto& s) { EXPECT_FALSE(s.model.empty()); }, "blank model reads as default"},
      {{{"anthropic_api_key", " sk-ant-1 \n"}}, [](const auto& s) { EXPECT_EQ(s.api_key, std::optional<std::string>("sk-ant-1")); }, "key trimmed"},
      {{{"openai_api_key", "  "}}, [](const auto& s) { EXPECT_FALSE(s.openai_api_key); }, "blank key absent"},
      {{{"openai_base_url", " "}}, [](const auto& s) { EXPECT_EQ(s.openai_base_url, "https://api.openai.com/v1"); }, "blank base url"},
      {{{"llm_provider", "anthropic"}, {"llm_reasoning_effort_anthropic", "off"}}, [](const auto& s) { EXPECT_EQ(s.reasoning_effort, ""); }, "anthropic has no off"},
      {{{"llm_provider", "anthropic"}, {"llm_reasoning_effort_anthropic", " XHigh"}}, [](const auto& s) { EXPECT_EQ(s.reasoning_effort, "xhigh"); }, "rung normalised"},
      {{{"llm_provider", "openai"}, {"llm_reasoning_effort_openai", "xhigh"}, {"llm_reasoning_effort_anthropic", "high"}},
       [](const auto& s) { EXPECT_EQ(s.reasoning_effort, ""); }, "only the active key is read; openai has no xhigh"},
      {{{"chat_show_llm_payload", "Yes"}}, [](const auto& s) { EXPECT_TRUE(s.show_llm_payload); }, "payload switch"},
      {{{"llm_critique_enabled", "auto"}}, [](const auto& s) { EXPECT_FALSE(s.critique_enabled); }, "auto is off for ollama"},
      {{{"llm_critique_enabled", ""}, {"llm_provider", "openai"}}, [](const auto& s) { EXPECT_TRUE(s.critique_enabled); }, "auto is on for others"},
      {{{"llm_critique_enabled", "ON"}}, [](const auto& s) { EXPECT_TRUE(s.critique_enabled); }, "yes word"},
      {{{"llm_critique_enabled", "nope"}, {"llm_provider", "anthropic"}}, [](const auto& s) { EXPECT_FALSE(s.critique_enabled); }, "other word"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(llm::read_llm_settings(c.rows));
  }
}

TEST(LlmSettingsReading, ReadinessAndActiveApi) {
  auto s = llm::read_llm_settings({{"llm_provider", "openai"}, {"openai_model", "gpt-5-chat-latest"}});
  auto ready = llm::provider_readiness(s);
  EXPECT_TRUE(ready["ollama"]);
  EXPECT_FALSE(ready["openai"]);
  EXPECT_FALSE(llm::is_llm_ready(s));
  EXPECT_EQ(llm::active_api(s), "chat_completions");
  EXPECT_TRUE(llm::supports_custom_temperature(s));
  s = llm::read_llm_settings({{"llm_provider", "openai"}, {"openai_api_key", "k"}});
  EXPECT_TRUE(llm::is_llm_ready(s));
  EXPECT_EQ(llm::active_api(s), "responses");
  EXPECT_FALSE(llm::supports_custom_temperature(s));
  EXPECT_EQ(llm::active_max_tokens(s), std::optional<long long>(16384));
  s = llm::read_llm_settings({{"llm_provider", "openrouter"}, {"openrouter_model", "OpenAI/o3-mini"}});
  EXPECT_FALSE(llm::supports_custom_temperature(s));
  EXPECT_EQ(llm::active_api(s), "chat_completions");
  s = llm::read_llm_settings({{"llm_provider", "anthropic"}, {"anthropic_model", "claude-opus-4-7"}});
  EXPECT_FALSE(llm::supports_custom_temperature(s));
  EXPECT_EQ(llm::active_api(s), "messages");
  EXPECT_EQ(llm::active_model(s), "claude-opus-4-7");
  s = llm::read_llm_settings({});
  EXPECT_EQ(llm::active_api(s), "ollama_chat");
  EXPECT_FALSE(llm::active_max_tokens(s));
}

TEST(LlmEffort, LadderPerProvider) {
  struct Case {
    const char *provider, *model, *stored;
    std::optional<std::string> effective;
  };
  const std::vector<Case> cases = {
      {"anthropic", "claude-sonnet-4-6", "high", "high"},
      {"anthropic", "claude-sonnet-4-6", "off", std::nullopt},         // not offered: reads as empty
      {"anthropic", "claude-sonnet-4-6", "", std::nullopt},            // provider decides
      {"anthropic", "claude-haiku-4-5-20251001", "high", std::nullopt},  // known unsupported
      {"anthropic", "claude-opus-4-7", " MAX ", "max"},
      {"openai", "gpt-5.5", "off", "off"},
      {"openai", "gpt-4o", "high", std::nullopt},
      {"openai", "gpt-5.5", "xhigh", std::nullopt},
      {"openrouter", "anthropic/claude-3.5-sonnet", "low", "low"},     // unknown: sent
      {"ollama", "qwen3", "", "off"},
      {"ollama", "qwen3", "off", "off"},
      {"ollama", "qwen3", "medium", "medium"},
      {"ollama", "qwen3", "bogus", "off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.model + " '" + c.stored + "'");
    EXPECT_EQ(llm::effective_effort(c.provider, c.model, c.stored), c.effective);
  }
  EXPECT_EQ(llm::effort_setting_key("openai"), "llm_reasoning_effort_openai");
  EXPECT_EQ(llm::effort_options("anthropic"), (std::vector<std::string>{"", "low", "medium", "high", "xhigh", "max"}));
  EXPECT_EQ(llm::effort_options("ollama"), (std::vector<std::string>{"", "off", "low", "medium", "high", "max"}));
  EXPECT_EQ(llm::supports_effort("ollama", "m", std::vector<std::string>{"completion", " Thinking "}), true);
  EXPECT_EQ(llm::supports_effort("ollama", "m", std::vector<std::string>{"completion"}), false);
  EXPECT_EQ(llm::supports_effort("ollama", "m"), std::nullopt);
  EXPECT_EQ(llm::supports_effort("anthropic", ""), std::nullopt);
  EXPECT_EQ(llm::supports_effort("openrouter", "x"), std::nullopt);
  // A known-unsupported model drops the rung and says so, once per resolution.
  int warnings = 0;
  int id = core::log::add_capture([&](core::log::Level l, std::string_view, std::string_view, std::string_view m) {
    if (l == core::log::Level::Warning && m.find("claude-3-opus") != std::string_view::npos) ++warnings;
  });
  EXPECT_EQ(llm::effective_effort("anthropic", "claude-3-opus", "high"), std::nullopt);
  core::log::remove_capture(id);
  EXPECT_EQ(warnings, 1);
}

TEST(LlmEffort, ErrorHintOnlyWhenTheEffortIsNamed) {
  const std::string hint =
      " \u2014 This may be caused by the Reasoning effort setting ('high') for anthropic. Set Reasoning effort back to "
      "\"Default (provider decides)\" in Chat settings \u2192 LLM to undo it, or pick a model that supports it.";
  EXPECT_EQ(llm::annotate_error("bad output_config.effort", "anthropic", "high"), "bad output_config.effort" + hint);
  EXPECT_EQ(llm::annotate_error("Thinking is not supported", "anthropic", "high"), "Thinking is not supported" + hint);
  EXPECT_EQ(llm::annotate_error("rate limit", "anthropic", "high"), "rate limit");
  EXPECT_EQ(llm::annotate_error("bad effort", "anthropic", std::nullopt), "bad effort");
  std::string once = llm::annotate_error("bad effort", "anthropic", "high");
  EXPECT_EQ(llm::annotate_error(once, "anthropic", "high"), once);
}

TEST(LlmModelRules, OpenAIReasoningModels) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"gpt-5.5", true},  {"gpt-4o", false}, {"gpt-5-chat-latest", false}, {"o3", true},   {"O4-mini ", true},
      {"", false},        {"gpt-5", true},   {"gpt-10-turbo", true},        {"gpt-", false}, {"omni", false},
      {"gpt-4.1", false}, {"o1-preview", true}};
  for (const auto& [id, expected] : cases) EXPECT_EQ(llm::is_openai_reasoning_model(id), expected) << id;
  EXPECT_TRUE(llm::is_qwen_model("Qwen2.5:7b"));
  EXPECT_FALSE(llm::is_qwen_model("llama3"));
}

TEST(LlmModelRules, AnthropicCapabilitiesByModel) {
  llm::anthropic_rules::forget_memos();
  struct Case {
    const char* id;
    bool strict, search, temperature;
  };
  const std::vector<Case> cases = {
      {"claude-sonnet-4-6", false, true, true},          {"claude-opus-4-7", true, true, false},
      {"claude-haiku-4-5-20251001", true, true, true},   {"claude-opus-4-1-20250805", false, false, true},
      {"claude-opus-4-20250514", false, false, true},    {"claude-sonnet-4-20250514", false, false, true},
      {"claude-3-5-sonnet-latest", false, false, true},  {"claude-opus-4-6", true, true, true},
      {"", false, false, false},                         {"some-future-model", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(llm::anthropic_rules::supports_strict_tools(c.id), c.strict);
    EXPECT_EQ(llm::anthropic_rules::supports_tool_search(c.id), c.search);
    EXPECT_EQ(llm::anthropic_rules::accepts_temperature(c.id), c.temperature);
  }
  llm::anthropic_rules::remember_no_strict("Claude-Opus-4-7");
  EXPECT_FALSE(llm::anthropic_rules::supports_strict_tools("claude-opus-4-7"));
  EXPECT_TRUE(llm::anthropic_rules::supports_tool_search("claude-opus-4-7"));
  llm::anthropic_rules::forget_memos();
}

TEST(LlmHistoryBudget, PerProvider) {
  llm::ClientConfig cfg;
  llm::openrouter::forget_memos();
  llm::ollama::forget_memos();
  llm::configure(cfg);
  EXPECT_EQ(llm::history_budget_for(llm::read_llm_settings({{"llm_provider", "anthropic"}})), 150000);
  EXPECT_EQ(llm::history_budget_for(llm::read_llm_settings({{"llm_provider", "openai"}})), 120000);
  // OpenRouter before any listing: the fixed budget.
  EXPECT_EQ(llm::history_budget_for(llm::read_llm_settings({{"llm_provider", "openrouter"}})), 120000);
  // Ollama: the requested context less the reserve, clamped; the small-context warning once.
  struct Case {
    long long num_ctx;
    long long budget;
  };
  int warnings = 0;
  int id = core::log::add_capture([&](core::log::Level l, std::string_view, std::string_view, std::string_view m) {
    if (l == core::log::Level::Warning && m.find("clamped to 2000") != std::string_view::npos) ++warnings;
  });
  for (const Case c : {Case{32768, 22000}, Case{8192, 2000}, Case{0, 22000}, Case{200000, 120000}, Case{8192, 2000}}) {
    cfg.ollama_num_ctx = c.num_ctx;
    llm::configure(cfg);
    EXPECT_EQ(llm::history_budget_for(llm::read_llm_settings({{"llm_base_url", "http://127.0.0.1:9/"}, {"llm_model", "tiny"}})),
              c.budget)
        << c.num_ctx;
  }
  core::log::remove_capture(id);
  EXPECT_EQ(warnings, 1);
  llm::configure(llm::ClientConfig{});
}

TEST(LlmProviderGate, OnlyFalsyValuesDisable) {
  auto on = [](const char* text) { return llm::enabled_providers(Json::parse(text)); };
  EXPECT_EQ(on("{}").size(), 4u);
  EXPECT_EQ(on(R"({"providers": {"openai": false, "ollama": 0, "anthropic": null}})"),
            (std::set<std::string>{"openrouter"}));
  EXPECT_EQ(on(R"({"providers": {"openai": "", "anthropic": "yes", "ollama": 1}})"),
            (std::set<std::string>{"anthropic", "ollama", "openrouter"}));
  EXPECT_EQ(on(R"({"providers": {"openai": false, "ollama": false, "anthropic": false, "openrouter": 0}})").size(), 4u);
  EXPECT_EQ(on(R"({"providers": "off"})").size(), 4u);
}

TEST(LlmOllamaSizing, ContextKeepAliveAndProseBlock) {
  struct KeepAlive {
    const char* configured;
    std::optional<std::string> sent;
  };
  for (const auto& c : {KeepAlive{"30m", "30m"}, KeepAlive{" 30m ", "30m"}, KeepAlive{"0", std::nullopt},
                        KeepAlive{"-1", std::nullopt}, KeepAlive{"-5m", std::nullopt}, KeepAlive{"0.0s", std::nullopt},
                        KeepAlive{"", std::nullopt}, KeepAlive{"1.5h", "1.5h"}, KeepAlive{"forever", "forever"}})
    EXPECT_EQ(llm::ollama::keep_alive_value(c.configured), c.sent) << c.configured;

  Json tools = Json::parse(R"([
    {"type":"function","function":{"name":"list_projects","description":"List   projects of the scenario. Filters apply.","parameters":{"type":"object","properties":{},"required":[]}}},
    {"type":"function","function":{"name":"move_task","description":"Move a task by a number of workdays while keeping every dependency satisfied and nothing else","parameters":{"type":"object","required":["task","days"]}}},
    {"type":"function","function":{"name":"ask","description":"Is it?Yes! Really","parameters":{"required":["q"]}}}
  ])");
  std::string block = llm::ollama::prose_tool_block(tools);
  EXPECT_EQ(block,
            "TOOLS \u2014 this model has no native tool channel. To call a tool, write exactly one fenced JSON block per "
            "call:\n```json\n{\"tool\": \"<name>\", \"arguments\": {<args>}}\n```\nThen STOP and wait for the result "
            "(it arrives as the next user message, prefixed \"Tool result for <name>:\"). Never invent a result. "
            "Available tools (name: purpose [required arguments]):\n"
            "- list_projects: List projects of the scenario. [-]\n"
            "- move_task: Move a task by a number of workdays while keeping every dependency sati\u2026 [task, days]\n"
            "- ask: Is it?Yes! [q]");
}

TEST(LlmOpenAIRules, LabelsRetryAfterAndStatusTexts) {
  EXPECT_EQ(llm::openai::provider_label(""), "OpenAI");
  EXPECT_EQ(llm::openai::provider_label("https://api.openai.com/v1"), "OpenAI");
  EXPECT_EQ(llm::openai::provider_label("https://openrouter.ai/api/v1/"), "OpenRouter");
  EXPECT_EQ(llm::openai::provider_label("http://127.0.0.1:8080/v1"), "OpenAI-compatible API");
  for (const auto& [header, seconds] : std::vector<std::pair<const char*, double>>{
           {"3", 3}, {"", 2}, {"Wed, 21 Oct 2015 07:28:00 GMT", 2}, {"-4", 0}, {"30", 30}, {"1.5", 1.5}})
    EXPECT_EQ(llm::openai::retry_after_seconds(header), seconds) << header;
  EXPECT_EQ(llm::openai::status_message("OpenRouter", 502,
                                        R"({"error":{"message":"Upstream failed","metadata":{"raw":{"e":1},"provider_name":"Acme"}}})"),
            "OpenRouter API error (HTTP 502): Upstream failed \u2014 {\"e\":1} (upstream provider: Acme)");
  EXPECT_EQ(llm::openai::status_message("OpenAI", 500, "oops"), "OpenAI API error (HTTP 500): oops");
  EXPECT_EQ(llm::openai::status_message("OpenAI", 500, ""), "OpenAI API error (HTTP 500): no details");
  EXPECT_EQ(llm::openai::status_message("OpenAI", 400, R"({"error":{"type":"invalid_request"}})"),
            "OpenAI API error (HTTP 400): invalid_request");
  EXPECT_EQ(llm::openai::status_message("OpenAI", 429, R"({"error":{"message":"Slow down."}})"),
            "OpenAI rate limit hit (HTTP 429): Slow down. Wait a minute and try again, or pick another model.");
  EXPECT_EQ(llm::openai::status_message("OpenAI", 401, "{}"),
            "Invalid OpenAI API key (HTTP 401). Check the key in chat settings.");
}

TEST(LlmUsage, NormaliseAndMerge) {
  auto t = llm::normalise_usage(Json::parse(R"({"usage":{"prompt_tokens":1000,"completion_tokens":50,"cache_read_tokens":800}})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (llm::TokenCounts{200, 50, 800, 0}));
  t = llm::normalise_usage(Json::parse(R"({"usage":{"prompt_tokens":10,"completion_tokens":1,"cache_read_tokens":80}})"));
  EXPECT_EQ(t->input_tokens, 0);
  t = llm::normalise_usage(Json::parse(R"({"done":true,"prompt_eval_count":12,"eval_count":7})"));
  EXPECT_EQ(*t, (llm::TokenCounts{12, 7, 0, 0}));
  EXPECT_FALSE(llm::normalise_usage(Json::parse(R"({"message":{"content":"x"}})")));
  llm::TokenCounts acc;
  llm::merge_usage(acc, {300, 0, 5000, 10});
  llm::merge_usage(acc, {0, 120, 0, 0});
  EXPECT_EQ(acc, (llm::TokenCounts{300, 120, 5000, 10}));
}

}  // namespace
