/*
 * Normalises the token counts of provider chunks, totals the recorded calls in memory and renders
 * them as JSON. UsageStore::record adds each call to the overall, per-model and per-source
 * aggregates and to a bounded list of recent records, under the one mutex that readers also take.
 * Aggregates hold only sums, counts and a maximum; averages and rates are worked out when
 * usage_agg_json runs. UsageThrottle stands apart from the store and has no lock, so one instance
 * must not be used from several threads at once.
 */
#include "llm/usage.h"

#include <algorithm>
#include <chrono>

#include "core/clock.h"

namespace llm {

namespace {

// The flag is set but never cleared, so one variable passed through several calls tells whether
// any key held a number. A reported 0 counts as seen; a non-numeric value reads 0 and does not.
// Fractions are cut off.
std::int64_t count(const Json& obj, const char* key, bool& seen) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number() || it->is_boolean()) return 0;
  seen = true;
  return it->is_number_integer() ? it->get<std::int64_t>() : static_cast<std::int64_t>(it->get<double>());
}

}  // namespace

std::optional<TokenCounts> normalise_usage(const Json& chunk) {
  if (!chunk.is_object()) return std::nullopt;
  bool seen = false;
  TokenCounts t;
  auto u = chunk.find("usage");
  if (u != chunk.end() && u->is_object()) {
    // Either of these keys marks the OpenAI form, where the prompt count includes the cached
    // tokens.
    if (u->contains("prompt_tokens") || u->contains("completion_tokens")) {
      std::int64_t prompt = count(*u, "prompt_tokens", seen);
      t.output_tokens = count(*u, "completion_tokens", seen);
      t.cache_read_tokens = count(*u, "cache_read_tokens", seen);
      // A prompt of 1000 with 800 cache reads gives 200 uncached tokens, and total_input_tokens
      // adds the 800 back to reach 1000. The floor covers reads larger than the prompt.
      t.input_tokens = std::max<std::int64_t>(0, prompt - t.cache_read_tokens);
    } else {
      t.input_tokens = count(*u, "input_tokens", seen);
      t.output_tokens = count(*u, "output_tokens", seen);
      t.cache_read_tokens = count(*u, "cache_read_tokens", seen);
      t.cache_write_tokens = count(*u, "cache_write_tokens", seen);
    }
  } else {
    // Consulted only without a usage object; one that holds no known key yields nullopt even if
    // these counters are present.
    t.input_tokens = count(chunk, "prompt_eval_count", seen);
    t.output_tokens = count(chunk, "eval_count", seen);
  }
  // Keeps "nothing reported" apart from counts that were reported as zero.
  if (!seen) return std::nullopt;
  return t;
}

// Replaces rather than sums, so counts repeated during a stream are not doubled: input 500, output
// 1 followed by output 42 gives 500 and 42. A later zero cannot clear a value.
void merge_usage(TokenCounts& into, const TokenCounts& later) {
  if (later.input_tokens) into.input_tokens = later.input_tokens;
  if (later.output_tokens) into.output_tokens = later.output_tokens;
  if (later.cache_read_tokens) into.cache_read_tokens = later.cache_read_tokens;
  if (later.cache_write_tokens) into.cache_write_tokens = later.cache_write_tokens;
}

std::int64_t total_input_tokens(const TokenCounts& t) {
  return t.input_tokens + t.cache_read_tokens + t.cache_write_tokens;
}

void UsageAgg::add(const UsageRecord& r) {
  ++calls;
  if (r.completed) ++completed_calls;
  input_tokens += r.tokens.input_tokens;
  output_tokens += r.tokens.output_tokens;
  cache_read_tokens += r.tokens.cache_read_tokens;
  cache_write_tokens += r.tokens.cache_write_tokens;
  duration_ms_sum += r.duration_ms;
  max_duration_ms = std::max(max_duration_ms, r.duration_ms);
  // The average needs its own divisor: with one call at 300 ms and one without a measurement it is
  // 300, not 150.
  if (r.ttft_ms) {
    ttft_ms_sum += *r.ttft_ms;
    ++ttft_calls;
  }
  load_ms_sum += r.load_ms.value_or(0);
  // Tokens are added only together with their time, so an untimed call does not inflate tokens per
  // second. A time of 0 is treated as not measured.
  if (r.prompt_eval_ms.value_or(0) != 0) {
    prompt_eval_ms_sum += *r.prompt_eval_ms;
    timed_input_tokens += r.tokens.input_tokens;
  }
  if (r.eval_ms.value_or(0) != 0) {
    eval_ms_sum += *r.eval_ms;
    timed_output_tokens += r.tokens.output_tokens;
  }
}

namespace {

// An iteration that is unset does not equal 1, so such a record is not a candidate.
bool first_call_candidate(const UsageRecord& r) {
  return r.source == "chat" && r.iteration == 1 && r.completed && total_input_tokens(r.tokens) > 0;
}

// A zero divisor gives null. The scale of 1000 turns milliseconds into a rate per second: 50
// tokens in 2000 ms give 25.0.
Json ratio(std::int64_t num, std::int64_t den, double scale = 1.0) {
  if (den == 0) return nullptr;
  return static_cast<double>(num) * scale / static_cast<double>(den);
}

template <typename T>
Json or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

std::string utc_now_z(bool whole_seconds) {
  auto now = core::clock().now();
  if (whole_seconds) now = std::chrono::floor<std::chrono::seconds>(now);
  return core::utc_iso(now) + "Z";
}

}  // namespace

// Takes the record by value to complete its timestamp, which happens before the lock so that the
// lock covers only the bookkeeping.
void UsageStore::record(UsageRecord r) {
  if (r.at.empty())
    r.at = utc_now_z(false);
  else if (r.at.back() != 'Z')
    r.at += 'Z';
  std::lock_guard lock(mu_);
  totals_.add(r);
  by_model_[{r.provider, r.model}].add(r);
  by_source_[r.source].add(r);
  // The strict comparison keeps the earlier record when two inputs are equal.
  if (first_call_candidate(r) &&
      (!smallest_first_ || total_input_tokens(r.tokens) < total_input_tokens(smallest_first_->tokens)))
    smallest_first_ = r;
  // Must stay after the uses above, because r is moved from here. The trim that follows drops the
  // oldest records beyond kRecent; the aggregates still include them.
  recent_.push_back(std::move(r));
  while (recent_.size() > kRecent) recent_.pop_front();
}

std::vector<UsageRecord> UsageStore::recent() const {
  std::lock_guard lock(mu_);
  return {recent_.begin(), recent_.end()};
}

std::int64_t UsageStore::calls() const {
  std::lock_guard lock(mu_);
  return totals_.calls;
}

// Everything is copied under one lock, so the totals, groups and recent records describe the same
// moment.
UsageSnapshot UsageStore::snapshot(std::size_t recent_limit) const {
  std::lock_guard lock(mu_);
  UsageSnapshot s;
  s.since = since_;
  s.totals = totals_;
  for (const auto& [key, agg] : by_model_) s.by_model.push_back({key.first, key.second, agg});
  for (const auto& [source, agg] : by_source_) s.by_source.push_back({source, agg});
  // Walks backwards to put the newest first; a limit of 0 gives none, and one above kRecent gives
  // what is held.
  for (auto it = recent_.rbegin(); it != recent_.rend() && s.recent.size() < recent_limit; ++it)
    s.recent.push_back(*it);
  s.smallest_first_call = smallest_first_;
  return s;
}

// All fields change under one lock, so a snapshot cannot catch a half-cleared store. A call still
// running at this moment is counted after the reset, when it is recorded.
void UsageStore::reset() {
  std::string since = utc_now_z(true);
  std::lock_guard lock(mu_);
  since_ = std::move(since);
  totals_ = {};
  by_model_.clear();
  by_source_.clear();
  recent_.clear();
  smallest_first_.reset();
}

Json usage_agg_json(const UsageAgg& a) {
  Json j = Json::object();
  j["calls"] = a.calls;
  j["completed_calls"] = a.completed_calls;
  j["input_tokens"] = a.input_tokens;
  j["output_tokens"] = a.output_tokens;
  j["cache_read_tokens"] = a.cache_read_tokens;
  j["cache_write_tokens"] = a.cache_write_tokens;
  j["total_input_tokens"] = a.total_input_tokens();
  j["avg_input_tokens_per_call"] = ratio(a.total_input_tokens(), a.calls);
  // Cache reads as a share of all input: 800 reads out of 1000 tokens give 0.8.
  j["cache_hit_ratio"] = ratio(a.cache_read_tokens, a.total_input_tokens());
  j["avg_duration_ms"] = ratio(a.duration_ms_sum, a.calls);
  // Null without calls, so that an empty aggregate does not show a measured 0 ms.
  j["max_duration_ms"] = a.calls ? Json(a.max_duration_ms) : Json(nullptr);
  j["avg_ttft_ms"] = ratio(a.ttft_ms_sum, a.ttft_calls);
  j["load_ms_total"] = a.load_ms_sum;
  j["prompt_tokens_per_s"] = ratio(a.timed_input_tokens, a.prompt_eval_ms_sum, 1000.0);
  j["output_tokens_per_s"] = ratio(a.timed_output_tokens, a.eval_ms_sum, 1000.0);
  return j;
}

Json usage_record_json(const UsageRecord& r) {
  Json j = Json::object();
  j["ts"] = r.at;
  j["source"] = r.source;
  j["session_id"] = or_null(r.session_id);
  j["provider"] = r.provider;
  j["model"] = r.model;
  j["input_tokens"] = r.tokens.input_tokens;
  j["output_tokens"] = r.tokens.output_tokens;
  j["cache_read_tokens"] = r.tokens.cache_read_tokens;
  j["cache_write_tokens"] = r.tokens.cache_write_tokens;
  j["total_input_tokens"] = total_input_tokens(r.tokens);
  j["duration_ms"] = r.duration_ms;
  j["iteration"] = or_null(r.iteration);
  j["tool_calls"] = r.tool_calls;
  j["completed"] = r.completed;
  j["error"] = or_null(r.error);
  j["ttft_ms"] = or_null(r.ttft_ms);
  j["load_ms"] = or_null(r.load_ms);
  j["prompt_eval_ms"] = or_null(r.prompt_eval_ms);
  j["eval_ms"] = or_null(r.eval_ms);
  std::int64_t pe = r.prompt_eval_ms.value_or(0), ev = r.eval_ms.value_or(0);
  // A rate needs both tokens and time to be non-zero. A record with time but no tokens shows null
  // here, while an aggregate in that state shows 0.
  j["prompt_tokens_per_s"] = r.tokens.input_tokens && pe ? ratio(r.tokens.input_tokens, pe, 1000.0) : Json(nullptr);
  j["output_tokens_per_s"] = r.tokens.output_tokens && ev ? ratio(r.tokens.output_tokens, ev, 1000.0) : Json(nullptr);
  return j;
}

// A refusal leaves last_ alone, so the change stays pending. With the 0.5 s interval, after an
// event at 10.0 a change at 10.3 is held back and goes out on a call at 10.6. All-zero totals on a
// new throttle equal the initial last_ and send nothing.
bool UsageThrottle::should_emit(const TokenCounts& totals) {
  if (totals == last_) return false;
  const double now = core::clock().monotonic();
  if (last_at_ && now - *last_at_ < interval_) return false;
  last_at_ = now;
  last_ = totals;
  return true;
}

// Ignores the interval, so the closing totals are not held back, yet sends nothing if should_emit
// has already reported the same ones.
bool UsageThrottle::should_emit_final(const TokenCounts& totals) {
  if (totals == last_) return false;
  last_at_ = core::clock().monotonic();
  last_ = totals;
  return true;
}

UsageStore& usage_store() {
  // Built on first use, which C++ makes thread-safe, and shared by the whole process.
  static UsageStore store;
  return store;
}

}  // namespace llm
