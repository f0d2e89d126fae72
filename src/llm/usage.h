#pragma once
// In-memory usage telemetry: one record per LLM call, kept for the life of the process (nothing
// is stored). Token counts arrive in three provider forms and are normalised to one.
#include <cstdint>
#include <deque>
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
  std::string at;  // UTC timestamp of the record
};

class UsageStore {
 public:
  static constexpr std::size_t kRecent = 200;
  // Never waits on anything but the store's own short lock.
  void record(UsageRecord r);
  std::vector<UsageRecord> recent() const;  // oldest first
  std::int64_t calls() const;
  void reset();

 private:
  mutable std::mutex mu_;
  std::deque<UsageRecord> recent_;
  std::int64_t calls_ = 0;
};

UsageStore& usage_store();

}  // namespace llm
