/*
 * Routes one chat call to the Anthropic, OpenAI-style or Ollama client and accounts for it.
 * chat_completion creates a usage guard, checks that the provider is enabled, then wraps the
 * caller's sink so that each chunk passes through the guard first. Whichever way the call ends,
 * the guard writes one record, and the first outcome reported to it wins. The history budget works
 * apart from this: for Ollama it reads a context length that an earlier model probe left in
 * memory, so prime_context_window has to run before it for that length to count.
 */
#include "llm/dispatch.h"

#include <chrono>
#include <mutex>
#include <set>

#include "core/log.h"
#include "llm/anthropic.h"
#include "llm/config.h"
#include "llm/ollama.h"
#include "llm/openai.h"
#include "llm/provider_gate.h"
#include "llm/rules.h"
#include "llm/usage.h"

namespace llm {

namespace {

const core::log::Logger kLog("llm.dispatch");

using Steady = std::chrono::steady_clock;

std::int64_t ms_since(Steady::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t).count();
}

// The chunk carries nanoseconds and the division drops the remainder, so 1999999 gives 1 ms. An
// absent or non-integer field gives nothing, and the record keeps what it had.
std::optional<std::int64_t> duration_ms(const Json& chunk, const char* key) {
  auto it = chunk.find(key);
  if (it == chunk.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>() / 1'000'000;
}

// Writes the call's usage record exactly once: completed when the done chunk passes, otherwise
// (failure, stop, cancel, or an exception unwinding the stack) as incomplete with a kind.
class UsageGuard {
 public:
  // The clock starts here, so time to first token and duration include any model probe the client
  // makes before its request.
  UsageGuard(const LLMSettings& s, const CallOptions& o) : start_(Steady::now()) {
    rec_.source = o.source;
    rec_.provider = s.provider;
    rec_.model = active_model(s);
    rec_.session_id = o.cache_key;
    rec_.iteration = o.iteration;
  }
  // Takes effect only when no outcome was reported, for example when something not derived from
  // std::exception passes both catch clauses of chat_completion.
  ~UsageGuard() { fail("abandoned"); }
  // A copy would carry its own recorded_ flag and write a second record for the same call.
  UsageGuard(const UsageGuard&) = delete;
  UsageGuard& operator=(const UsageGuard&) = delete;

  void fold(const Json& chunk) {
    if (!chunk.is_object()) return;
    if (auto t = normalise_usage(chunk)) merge_usage(tokens_, *t);
    if (auto v = duration_ms(chunk, "load_duration")) rec_.load_ms = v;
    if (auto v = duration_ms(chunk, "prompt_eval_duration")) rec_.prompt_eval_ms = v;
    if (auto v = duration_ms(chunk, "eval_duration")) rec_.eval_ms = v;
    if (!rec_.ttft_ms && has_output(chunk)) rec_.ttft_ms = ms_since(start_);
    auto m = chunk.find("message");
    if (m == chunk.end() || !m->is_object()) return;
    auto calls = m->find("tool_calls");
    if (calls == m->end() || !calls->is_array()) return;
    // Tool calls are counted as distinct indices, so a call that arrives in several chunks under
    // one index counts once. A call without an index takes the current set size: two of them in a
    // fresh set become 0 and 1, giving a count of 2.
    for (const auto& c : *calls) {
      const Json* ix = nullptr;
      if (c.is_object() && c.contains("function") && c["function"].is_object() && c["function"].contains("index"))
        ix = &c["function"]["index"];
      if (ix && ix->is_number_integer())
        indices_.insert(ix->get<long long>());
      else
        indices_.insert(static_cast<long long>(indices_.size()));
    }
  }
  void complete() { write(true, std::nullopt); }
  void fail(const std::string& kind) { write(false, kind); }
  bool recorded() const { return recorded_; }

 private:
  void write(bool completed, std::optional<std::string> error) {
    if (recorded_) return;
    // Set before the store is called, so a failed write is not tried again by the destructor and
    // the moved-from record is not used twice.
    recorded_ = true;
    rec_.tokens = tokens_;
    rec_.duration_ms = ms_since(start_);
    rec_.tool_calls = static_cast<int>(indices_.size());
    rec_.completed = completed;
    rec_.error = std::move(error);
    // write also runs from the destructor, where an escaping exception would end the process, and
    // a failing store must not fail the chat call.
    try {
      usage_store().record(std::move(rec_));
    } catch (const std::exception& e) {
      kLog.warning("Could not record LLM usage: {}", e.what());
    }
  }

  Steady::time_point start_;
  UsageRecord rec_;
  TokenCounts tokens_;
  std::set<long long> indices_;
  bool recorded_ = false;
};


bool call_client(const Json& messages, const std::optional<Json>& tools, const LLMSettings& s, const CallOptions& o,
                 const std::optional<std::string>& effort, const ChunkSink& sink) {
  if (s.provider == "anthropic") {
    anthropic::ChatRequest rq;
    rq.messages = messages;
    rq.tools = tools;
    rq.model = s.anthropic_model;
    rq.api_key = s.api_key.value_or("");
    rq.base_url = s.anthropic_base_url;
    rq.max_tokens = s.anthropic_max_tokens;
    rq.temperature = s.temperature;
    rq.cache = !o.bare;
    rq.effort = o.bare ? std::nullopt : effort;
    rq.control = o.control;
    return anthropic::chat_completion(rq, sink);
  }
  if (s.provider == "openai" || s.provider == "openrouter") {
    openai::ChatRequest rq;
    rq.messages = messages;
    rq.tools = tools;
    rq.temperature = s.temperature;
    rq.max_tokens = s.openai_max_tokens;
    rq.effort = o.bare ? std::nullopt : effort;
    rq.control = o.control;
    if (s.provider == "openai") {
      rq.model = s.openai_model;
      rq.api_key = s.openai_api_key.value_or("");
      rq.base_url = s.openai_base_url;
      rq.cache_retention = s.openai_cache_retention;
      rq.effort_style = "openai";
      if (!o.bare) rq.cache_key = o.cache_key;
      return uses_openai_responses(s) && !o.bare ? openai::responses(rq, sink) : openai::chat_completions(rq, sink);
    }
    rq.model = s.openrouter_model;
    rq.api_key = s.openrouter_api_key.value_or("");
    rq.base_url = s.openrouter_base_url;
    rq.cache_retention = "in_memory";
    rq.effort_style = "openrouter";
    if (!o.bare) rq.extra_headers = {{"HTTP-Referer", config().public_url}, {"X-Title", "Quorvin"}};
    return openai::chat_completions(rq, sink);
  }
  // Any provider name not matched above ends here. The bare option is not consulted: the effort
  // goes along, and the Ollama client sends it only to a model that reports thinking.
  ollama::ChatRequest rq;
  rq.messages = messages;
  rq.tools = tools;
  rq.model = s.model;
  rq.base_url = s.base_url;
  rq.temperature = s.temperature;
  rq.effort = effort;
  rq.format = o.format;
  rq.control = o.control;
  return ollama::chat_completion(rq, sink);
}

}  // namespace

bool chat_completion(const Json& messages, const std::optional<Json>& tools, const LLMSettings& settings,
                     const CallOptions& options, const ChunkSink& sink) {
  // Built before the provider check, so a call refused there leaves a record too.
  UsageGuard guard(settings, options);
  const std::string& provider = settings.provider;
  if (!provider_enabled(provider)) {
    guard.fail("LLMError");
    throw LLMError("Provider '" + provider + "' is disabled by operator configuration.", provider);
  }
  std::optional<std::string> effort = effective_effort(provider, active_model(settings), settings.reasoning_effort);
  try {
    bool finished = call_client(messages, tools, settings, options, effort, [&](const Json& chunk) {
      guard.fold(chunk);
      // Completion is recorded before the sink sees the done chunk, so a sink that stops or throws
      // on that chunk still leaves a completed record.
      if (is_done_chunk(chunk)) guard.complete();
      return sink(chunk);
    });
    if (!finished) {
      bool cancelled = options.control.cancel && options.control.cancel->load();
      guard.fail(cancelled ? "cancelled" : "stopped");
    } else {
      // Does nothing after a done chunk, because the record is then already written. It marks a
      // stream that ended without one.
      guard.fail("no_done");
    }
    return finished;
  } catch (const ClientError& e) {
    guard.fail(e.type_name());
    throw LLMError(annotate_error(e.what(), provider, effort), provider);
  } catch (const std::exception& e) {
    guard.fail(core::log::exception_type_name(e));
    throw;
  }
}

Json chat_completion_full(const Json& messages, const std::optional<Json>& tools, const LLMSettings& settings,
                          const CallOptions& options) {
  ChunkFolder folder;
  // This sink never stops the stream and the return value is ignored, so a call cancelled midway
  // yields whatever was folded until then.
  chat_completion(messages, tools, settings, options, [&](const Json& chunk) {
    folder.add(chunk);
    return true;
  });
  return folder.result();
}

long long history_budget_for(const LLMSettings& s) {
  if (s.provider == "anthropic") return 150'000;
  if (s.provider == "openai") return 120'000;
  if (s.provider == "openrouter") {
    // Takes 60 percent of a known context length: 128000 tokens give 76800, and from 200000
    // upwards the cap of 120000 holds.
    if (auto len = openrouter::context_length_for(s.openrouter_model))
      return std::min<long long>(120'000, static_cast<long long>(0.6 * static_cast<double>(*len)));
    return 120'000;
  }
  auto n = ollama::effective_num_ctx(s.model, s.base_url);
  if (!n || *n <= 0) return 22'000;
  // A window of 32768 leaves 22000, the same figure as the fallback above. A window of 8192 gives
  // -2576, which is raised to 2000 with a warning, and 131072 gives 120304, which is cut to
  // 120000.
  long long budget = *n - kOllamaContextReserve;
  if (budget < 2'000) {
    // The set lives as long as the process, so each pair of server and model is warned about once,
    // however often the budget is asked for.
    static std::mutex mu;
    static std::set<std::pair<std::string, std::string>> warned;
    std::string base = s.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::lock_guard lock(mu);
    if (warned.insert({base, s.model}).second)
      kLog.warning("Ollama context of {} tokens for '{}' leaves little room: history is clamped to 2000 tokens and "
                   "tool calling may degrade",
                   *n, s.model);
  }
  return std::clamp<long long>(budget, 2'000, 120'000);
}

void prime_context_window(const LLMSettings& s) {
  if (s.provider != "ollama") return;
  // A failed probe is no reason to stop the caller: the budget then falls back to the configured
  // window.
  try {
    ollama::model_capabilities(s.model, s.base_url);
  } catch (...) {
  }
}

}  // namespace llm
