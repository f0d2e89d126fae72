/*
 * Feeds scripted LLM calls into a usage store and checks the sums, groupings and ratios it
 * returns, then checks when a throttle lets a usage event through. Token counts are brace lists
 * that begin with input, output and cache read, or come from provider JSON by way of
 * normalise_usage. Records go in through record() and come back through snapshot(), whose argument
 * caps the recent list but not the totals. A test clock is installed before the store or throttle
 * is built, so stamps and intervals are exact and no test sleeps.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm/usage.h"
#include "support/test_clock.h"

namespace {

// Builds a completed record with no timings; tests set those on the returned copy. Leaving out the
// iteration keeps the record from counting as a first call.
llm::UsageRecord call(std::string source, std::string provider, std::string model, llm::TokenCounts t,
                      std::int64_t duration, std::optional<int> iteration = std::nullopt) {
  llm::UsageRecord r;
  r.source = std::move(source);
  r.provider = std::move(provider);
  r.model = std::move(model);
  r.tokens = t;
  r.duration_ms = duration;
  r.iteration = iteration;
  r.completed = true;
  return r;
}

TEST(UsageStore, AggregatesOverAScriptedSeriesOfCallsAddUp) {
  qvtest::ScopedTestClock clock(qvtest::TestClock(qvtest::utc(2026, 3, 2, 9, 30, 15, 250)));
  llm::UsageStore store;
  // An OpenAI call of 1 000 prompt tokens, 800 of them cached.
  auto openai = call("chat", "openai", "gpt-4o", *llm::normalise_usage(Json::parse(
                         R"({"usage":{"prompt_tokens":1000,"completion_tokens":50,"cache_read_tokens":800}})")),
                     400, 1);
  openai.ttft_ms = 120;
  store.record(openai);
  // Two Anthropic sidecars fold into one call.
  llm::TokenCounts folded;
  llm::merge_usage(folded, *llm::normalise_usage(Json::parse(R"({"usage":{"input_tokens":300,"cache_read_tokens":5000}})")));
  // This usage has no input or cache figures, so the merge must leave the 300 and 5000 from the
  // first one standing.
  llm::merge_usage(folded, *llm::normalise_usage(Json::parse(R"({"usage":{"output_tokens":120}})")));
  EXPECT_EQ(folded, (llm::TokenCounts{300, 120, 5000, 0}));
  auto anthropic = call("chat", "anthropic", "claude", folded, 900, 1);
  anthropic.ttft_ms = 300;
  store.record(anthropic);
  // A local model with timings, and a failed critique without a first token.
  auto local = call("csv_import", "ollama", "qwen", {200, 40, 0, 0}, 1500);
  local.load_ms = 100;
  local.prompt_eval_ms = 400;
  local.eval_ms = 2000;
  store.record(local);
  auto failed = call("critique", "anthropic", "claude", {10, 0, 0, 0}, 50);
  failed.completed = false;
  failed.error = "LLMError";
  // Zero rather than absent: the rate must come out null instead of dividing by zero.
  failed.prompt_eval_ms = 0;
  store.record(failed);

  auto s = store.snapshot(20);
  EXPECT_FALSE(s.since);
  const auto& t = s.totals;
  EXPECT_EQ(t.calls, 4);
  EXPECT_EQ(t.completed_calls, 3);
  // The OpenAI call adds 200, not 1000: its 800 cached tokens are taken out of the prompt count
  // and appear as cache reads. Anthropic's 300 is taken as it stands beside its 5000.
  EXPECT_EQ(t.input_tokens, 200 + 300 + 200 + 10);
  EXPECT_EQ(t.output_tokens, 50 + 120 + 40);
  EXPECT_EQ(t.cache_read_tokens, 5800);
  EXPECT_EQ(t.duration_ms_sum, 2850);
  EXPECT_EQ(t.max_duration_ms, 1500);
  EXPECT_EQ(t.ttft_ms_sum, 420);
  EXPECT_EQ(t.ttft_calls, 2);
  EXPECT_EQ(t.load_ms_sum, 100);
  // The local call's 200 alone. The failed call's 10 tokens stay out because its evaluation time
  // is zero, which would otherwise skew the rate.
  EXPECT_EQ(t.timed_input_tokens, 200);
  EXPECT_EQ(t.timed_output_tokens, 40);

  // The parts add up to the totals.
  llm::UsageAgg models, sources;
  auto sum = [](llm::UsageAgg& into, const llm::UsageAgg& a) {
    into.calls += a.calls;
    into.input_tokens += a.input_tokens;
    into.output_tokens += a.output_tokens;
    into.cache_read_tokens += a.cache_read_tokens;
    into.duration_ms_sum += a.duration_ms_sum;
  };
  std::vector<std::string> model_order, source_order;
  for (const auto& m : s.by_model) {
    sum(models, m.agg);
    model_order.push_back(m.provider + "/" + m.model);
  }
  for (const auto& m : s.by_source) {
    sum(sources, m.agg);
    source_order.push_back(m.source);
  }
  for (const auto* part : {&models, &sources}) {
    EXPECT_EQ(part->calls, t.calls);
    EXPECT_EQ(part->input_tokens, t.input_tokens);
    EXPECT_EQ(part->output_tokens, t.output_tokens);
    EXPECT_EQ(part->cache_read_tokens, t.cache_read_tokens);
    EXPECT_EQ(part->duration_ms_sum, t.duration_ms_sum);
  }
  // Both lists are alphabetical, not in recording order. The checks below rely on it when they
  // index by_model: 1 is ollama, 2 is openai.
  EXPECT_EQ(model_order, (std::vector<std::string>{"anthropic/claude", "ollama/qwen", "openai/gpt-4o"}));
  EXPECT_EQ(source_order, (std::vector<std::string>{"chat", "critique", "csv_import"}));

  // Derived figures, each absent without its divisor.
  Json oa = llm::usage_agg_json(s.by_model[2].agg);
  EXPECT_EQ(oa["input_tokens"], 200);
  EXPECT_EQ(oa["cache_read_tokens"], 800);
  // 800 cached out of 200 + 800 input tokens.
  EXPECT_DOUBLE_EQ(oa["cache_hit_ratio"].get<double>(), 0.8);
  EXPECT_TRUE(oa["prompt_tokens_per_s"].is_null());
  Json local_json = llm::usage_agg_json(s.by_model[1].agg);
  // 200 tokens in 400 ms; the output rate is 40 tokens in 2000 ms.
  EXPECT_DOUBLE_EQ(local_json["prompt_tokens_per_s"].get<double>(), 500.0);
  EXPECT_DOUBLE_EQ(local_json["output_tokens_per_s"].get<double>(), 20.0);
  EXPECT_TRUE(local_json["avg_ttft_ms"].is_null());
  // No cache reads but 200 input tokens gives a ratio of zero, which is a number and not null.
  EXPECT_TRUE(local_json["cache_hit_ratio"].is_number());
  Json totals = llm::usage_agg_json(t);
  EXPECT_EQ(totals["total_input_tokens"], 710 + 5800);
  // 420 ms over the two calls that had a first token, while the average duration divides 2850 ms
  // by all four calls, the failed one included.
  EXPECT_DOUBLE_EQ(totals["avg_ttft_ms"].get<double>(), 210.0);
  EXPECT_DOUBLE_EQ(totals["avg_duration_ms"].get<double>(), 712.5);
  Json empty = llm::usage_agg_json({});
  for (const char* k : {"avg_input_tokens_per_call", "cache_hit_ratio", "avg_duration_ms", "max_duration_ms",
                        "avg_ttft_ms", "prompt_tokens_per_s", "output_tokens_per_s"})
    EXPECT_TRUE(empty[k].is_null()) << k;

  // Newest first, at most the limit; the stamp is UTC with a zone.
  auto two = store.snapshot(2);
  ASSERT_EQ(two.recent.size(), 2u);
  EXPECT_EQ(two.recent[0].source, "critique");
  EXPECT_EQ(two.recent[1].source, "csv_import");
  Json rec = llm::usage_record_json(two.recent[1]);
  EXPECT_EQ(rec["ts"], "2026-03-02T09:30:15.250000Z");
  EXPECT_EQ(rec["total_input_tokens"], 200);
  EXPECT_DOUBLE_EQ(rec["output_tokens_per_s"].get<double>(), 20.0);
  EXPECT_TRUE(llm::usage_record_json(two.recent[0])["prompt_tokens_per_s"].is_null());
}

TEST(UsageStore, SmallestFirstCallTheRecentWindowAndReset) {
  qvtest::ScopedTestClock clock(qvtest::TestClock(qvtest::utc(2026, 3, 2, 9, 30, 15, 750)));
  llm::UsageStore store;
  store.record(call("chat", "openai", "a", {900, 1, 100, 0}, 1, 1));
  store.record(call("chat", "openai", "b", {100, 1, 0, 0}, 1, 2));      // not a first call
  store.record(call("planner", "openai", "c", {50, 1, 0, 0}, 1, 1));    // not the chat
  store.record(call("chat", "openai", "d", {0, 1, 0, 0}, 1, 1));        // no input
  auto incomplete = call("chat", "openai", "e", {10, 1, 0, 0}, 1, 1);
  incomplete.completed = false;
  store.record(incomplete);
  // Input plus cache reads is 500 here and for "g", against 1000 for "a", and the fourth count is
  // the same in both, so they tie.
  store.record(call("chat", "anthropic", "f", {200, 1, 300, 100}, 1, 1));
  store.record(call("chat", "anthropic", "g", {500, 1, 0, 100}, 1, 1));  // a tie keeps the first
  auto s = store.snapshot(0);
  EXPECT_TRUE(s.recent.empty());
  ASSERT_TRUE(s.smallest_first_call);
  EXPECT_EQ(s.smallest_first_call->model, "f");

  for (int i = 0; i < 201; ++i) store.record(call("chat", "ollama", "m" + std::to_string(i), {1, 1, 0, 0}, 1));
  auto recent = store.recent();
  ASSERT_EQ(recent.size(), 200u);
  // recent() runs oldest first, the reverse of a snapshot. Of 208 records the window drops eight:
  // the seven above and "m0".
  EXPECT_EQ(recent.front().model, "m1");
  EXPECT_EQ(recent.back().model, "m200");
  // Totals keep counting calls that have left the window.
  EXPECT_EQ(store.snapshot(200).totals.calls, 7 + 201);

  store.reset();
  s = store.snapshot(20);
  // Reset stamps the start in whole seconds, cutting 15.750 down to 15 rather than rounding up.
  EXPECT_EQ(s.since, std::optional<std::string>("2026-03-02T09:30:15Z"));
  EXPECT_EQ(s.totals, llm::UsageAgg{});
  EXPECT_TRUE(s.by_model.empty());
  EXPECT_TRUE(s.by_source.empty());
  EXPECT_TRUE(s.recent.empty());
  EXPECT_FALSE(s.smallest_first_call);
}

TEST(UsageThrottle, OneEventPerIntervalAndAFinalOneOnlyWhenSomethingChanged) {
  qvtest::ScopedTestClock clock;
  llm::UsageThrottle t;
  struct Step {
    // Seconds since the previous step, not since the start.
    double advance;
    llm::TokenCounts totals;
    bool emitted;
  };
  // A refused call must not restart the interval: the waits of 0.2, 0.2 and 0.1 add up to 0.5 from
  // the last event. After the quiet second, the last change passes at once.
  const std::vector<Step> steps = {
      {0.0, {0, 0, 0, 0}, false},     // nothing counted yet
      {0.0, {300, 0, 0, 0}, true},    // the first change at once
      {0.2, {300, 10, 0, 0}, false},  // within the interval
      {0.2, {300, 20, 0, 0}, false},
      {0.1, {300, 30, 0, 0}, true},   // 0.5 s after the last event
      {1.0, {300, 30, 0, 0}, false},  // no change, however long
      {0.0, {300, 40, 0, 0}, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    clock.clock.mono += steps[i].advance;
    EXPECT_EQ(t.should_emit(steps[i].totals), steps[i].emitted) << "step " << i;
  }
  EXPECT_FALSE(t.should_emit_final({300, 40, 0, 0}));
  // Refused because no time has passed since the last event. The final check ignores the interval,
  // so this same change still gets out.
  EXPECT_FALSE(t.should_emit({300, 41, 0, 0}));
  EXPECT_TRUE(t.should_emit_final({300, 41, 0, 0}));
}

}  // namespace
