#pragma once
// In-memory usage telemetry: one record per LLM call, kept for the life of the process (nothing
// is stored). Token counts arrive in three provider forms and are normalised to one.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace llm {

struct TokenCounts {
  std::int64_t input_tokens = 0;  // uncached input
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_write_tokens = 0;
  bool operator==(const TokenCounts&) const = default;
};

// The counts a chunk carries, normalised: the Anthropic sidecar as given; the OpenAI sidecar with
// input = prompt - cache reads (never below 0); Ollama's top-level prompt_eval_count/eval_count.
// Keys a chunk does not carry read 0; nullopt when it carries none at all.
std::optional<TokenCounts> normalise_usage(const Json& chunk);
// Folds later counts in: a later non-zero value replaces an earlier one, per key.
void merge_usage(TokenCounts& into, const TokenCounts& later);

struct UsageRecord {
  std::string source = "chat";
  std::string provider;
  std::string model;
  std::optional<std::string> session_id;
  TokenCounts tokens;
  std::int64_t duration_ms = 0;
  std::optional<int> iteration;
  int tool_calls = 0;
  bool completed = false;
  std::optional<std::string> error;
  std::optional<std::int64_t> ttft_ms;
  std::optional<std::int64_t> load_ms, prompt_eval_ms, eval_ms;
  std::string at;  // UTC timestamp of the record, ISO 8601 with "Z"
};

// Running counters over a set of calls. Timings count only where the call had them: the
// time to first token with its number of calls, the prompt and output evaluation times with the
// tokens they evaluated.
struct UsageAgg {
  std::int64_t calls = 0;
  std::int64_t completed_calls = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_write_tokens = 0;
  std::int64_t duration_ms_sum = 0;
  std::int64_t max_duration_ms = 0;
  std::int64_t ttft_ms_sum = 0;
  std::int64_t ttft_calls = 0;
  std::int64_t load_ms_sum = 0;
  std::int64_t prompt_eval_ms_sum = 0;
  std::int64_t timed_input_tokens = 0;
  std::int64_t eval_ms_sum = 0;
  std::int64_t timed_output_tokens = 0;
  void add(const UsageRecord& r);
  std::int64_t total_input_tokens() const { return input_tokens + cache_read_tokens + cache_write_tokens; }
  bool operator==(const UsageAgg&) const = default;
};

// Uncached input + cache reads + cache writes.
std::int64_t total_input_tokens(const TokenCounts& t);

struct UsageSnapshot {
  std::optional<std::string> since;  // null until the first reset
  UsageAgg totals;
  struct ModelAgg {
    std::string provider, model;
    UsageAgg agg;
  };
  std::vector<ModelAgg> by_model;  // by provider, then model
  struct SourceAgg {
    std::string source;
    UsageAgg agg;
  };
  std::vector<SourceAgg> by_source;  // by source
  std::vector<UsageRecord> recent;   // newest first
  // The chat call with the smallest total input among first calls of a turn that completed
  // with some input: the fixed overhead as measured.
  std::optional<UsageRecord> smallest_first_call;
};

class UsageStore {
 public:
  static constexpr std::size_t kRecent = 200;
  // Never waits on anything but the store's own short lock.
  void record(UsageRecord r);
  std::vector<UsageRecord> recent() const;  // oldest first
  std::int64_t calls() const;
  // A copy of the aggregates and at most recent_limit of the newest records.
  UsageSnapshot snapshot(std::size_t recent_limit) const;
  // Zeroes everything and stamps since with the current UTC time (whole seconds).
  void reset();

 private:
  mutable std::mutex mu_;
  std::optional<std::string> since_;
  UsageAgg totals_;
  std::map<std::pair<std::string, std::string>, UsageAgg> by_model_;
  std::map<std::string, UsageAgg> by_source_;
  std::deque<UsageRecord> recent_;
  std::optional<UsageRecord> smallest_first_;
};

// The payload forms: an aggregate with its derived figures (each null when its divisor is 0),
// and a record with its total input.
Json usage_agg_json(const UsageAgg& a);
Json usage_record_json(const UsageRecord& r);

UsageStore& usage_store();

// Paces the live usage events of a streamed call (the planning agent's token counter): an event
// when the totals changed and the interval has passed since the last one sent (the first change
// at once), and a final one when the totals differ from the last sent. Time is the process
// clock's monotonic time.
class UsageThrottle {
 public:
  static constexpr double kInterval = 0.5;  // seconds
  explicit UsageThrottle(double interval_s = kInterval) : interval_(interval_s) {}
  bool should_emit(const TokenCounts& totals);
  bool should_emit_final(const TokenCounts& totals);

 private:
  double interval_;
  std::optional<double> last_at_;
  TokenCounts last_{};
};

}  // namespace llm
