/*
 * Turns the token counts of a chunk into one form and keeps recent call records in memory.
 * normalise_usage reads one chunk, merge_usage combines the counts of several, and UsageStore
 * holds finished records behind a mutex shared by its methods.
 */
#include "llm/usage.h"

#include <algorithm>

#include "core/clock.h"

namespace llm {

namespace {

// Sets seen when the key holds a number, even 0, which lets the caller tell a reported zero from
// no count at all. Fractions are cut towards zero.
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
    // Either key selects this form, where the prompt count includes cache reads: prompt 100 with
    // 30 read from cache gives input 70.
    if (u->contains("prompt_tokens") || u->contains("completion_tokens")) {
      std::int64_t prompt = count(*u, "prompt_tokens", seen);
      t.output_tokens = count(*u, "completion_tokens", seen);
      t.cache_read_tokens = count(*u, "cache_read_tokens", seen);
      t.input_tokens = std::max<std::int64_t>(0, prompt - t.cache_read_tokens);
    } else {
      t.input_tokens = count(*u, "input_tokens", seen);
      t.output_tokens = count(*u, "output_tokens", seen);
      t.cache_read_tokens = count(*u, "cache_read_tokens", seen);
      t.cache_write_tokens = count(*u, "cache_write_tokens", seen);
    }
  } else {
    t.input_tokens = count(chunk, "prompt_eval_count", seen);
    t.output_tokens = count(chunk, "eval_count", seen);
  }
  if (!seen) return std::nullopt;
  return t;
}

// A zero means "not reported" here, so it cannot reset an earlier count.
void merge_usage(TokenCounts& into, const TokenCounts& later) {
  if (later.input_tokens) into.input_tokens = later.input_tokens;
  if (later.output_tokens) into.output_tokens = later.output_tokens;
  if (later.cache_read_tokens) into.cache_read_tokens = later.cache_read_tokens;
  if (later.cache_write_tokens) into.cache_write_tokens = later.cache_write_tokens;
}

void UsageStore::record(UsageRecord r) {
  if (r.at.empty()) r.at = core::utc_timestamp(core::clock().now());
  std::lock_guard lock(mu_);
  // Counts past the kept window: after 250 records, calls() gives 250 while recent() holds the
  // last 200.
  ++calls_;
  recent_.push_back(std::move(r));
  while (recent_.size() > kRecent) recent_.pop_front();
}

std::vector<UsageRecord> UsageStore::recent() const {
  std::lock_guard lock(mu_);
  return {recent_.begin(), recent_.end()};
}

std::int64_t UsageStore::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void UsageStore::reset() {
  std::lock_guard lock(mu_);
  recent_.clear();
  calls_ = 0;
}

UsageStore& usage_store() {
  static UsageStore store;
  return store;
}

}  // namespace llm
