/*
 * Builds the usage payload as JSON from one snapshot of the usage store, joined with an overhead
 * estimate computed afresh on each call. The estimate assembles a real system prompt and tool list
 * for an empty conversation and measures their length. A reset clears the store first and then
 * takes the same path, so its answer has the same shape as an ordinary report.
 */
#include "agent/usage_report.h"

#include <nlohmann/json.hpp>

#include "agent/prompt.h"
#include "agent/tool_search.h"
#include "core/date.h"
#include "core/text.h"
#include "llm/usage.h"
#include "tools/catalogue.h"

namespace agent {

namespace {

// Measures the serialised text in code points, so keys, quotes and brackets count as well as the
// values.
std::int64_t json_chars(const Json& value) {
  return static_cast<std::int64_t>(core::code_points(core::dump_json(value)));
}

}  // namespace

Json prompt_overhead_estimate() {
  // The local provider without a model: client-side search, or the whole catalogue when the
  // switch is off.
  const SearchMode mode = mode_for("ollama", "");
  // With nothing disabled and no history, the figures describe a first request with every tool
  // enabled.
  const std::set<std::string, std::less<>> none;
  const std::string prompt =
      build_system_prompt("Scenario", 0, core::Date::today(), mode, loadable_tool_names(none, {}));
  const Json tools = select_tools_for_turn("ollama", "", Json::array(), none, mode);
  const Json& catalogue = tools::definitions();
  const auto prompt_chars = static_cast<std::int64_t>(core::code_points(prompt));
  const std::int64_t tools_chars = json_chars(tools);
  // Counts four characters as one token, with integer division: 6000 prompt and 2003 tool
  // characters give 8003 / 4 = 2000. The catalogue figures stay out of this sum and serve only for
  // comparison with the tools selected.
  return Json{{"system_prompt_chars", prompt_chars},
              {"tools_chars", tools_chars},
              {"tool_count", static_cast<std::int64_t>(tools.size())},
              {"catalog_tools_chars", json_chars(catalogue)},
              {"catalog_tool_count", static_cast<std::int64_t>(catalogue.size())},
              {"estimated_tokens_per_call", (prompt_chars + tools_chars) / 4}};
}

Json build_llm_usage(std::size_t recent_limit, const std::string& server_started_at) {
  // Totals, groups, recent records and the smallest first call are all read from this one
  // snapshot, not from separate reads of the store.
  llm::UsageSnapshot s = llm::usage_store().snapshot(recent_limit);
  Json by_model = Json::array();
  for (const auto& m : s.by_model) {
    Json a = llm::usage_agg_json(m.agg);
    a["provider"] = m.provider;
    a["model"] = m.model;
    by_model.push_back(std::move(a));
  }
  Json by_source = Json::array();
  for (const auto& m : s.by_source) {
    Json a = llm::usage_agg_json(m.agg);
    a["source"] = m.source;
    by_source.push_back(std::move(a));
  }
  Json recent = Json::array();
  for (const auto& r : s.recent) recent.push_back(llm::usage_record_json(r));
  Json overhead = prompt_overhead_estimate();
  if (const auto& f = s.smallest_first_call) {
    overhead["measured_first_call_tokens"] = llm::total_input_tokens(f->tokens);
    overhead["measured_first_call_cached_tokens"] = f->tokens.cache_read_tokens + f->tokens.cache_write_tokens;
    overhead["measured_first_call_model"] = f->model;
  } else {
    // Before a first call has been measured the keys are still present, as null, so a reader can
    // tell "not measured" from zero.
    overhead["measured_first_call_tokens"] = nullptr;
    overhead["measured_first_call_cached_tokens"] = nullptr;
    overhead["measured_first_call_model"] = nullptr;
  }
  return Json{{"since", s.since.value_or(server_started_at)},
              {"server_started_at", server_started_at},
              {"totals", llm::usage_agg_json(s.totals)},
              {"by_model", std::move(by_model)},
              {"by_source", std::move(by_source)},
              {"recent", std::move(recent)},
              {"overhead", std::move(overhead)}};
}

Json reset_llm_usage(std::size_t recent_limit, const std::string& server_started_at) {
  // The reset must come before the build, or the answer would still show the old figures.
  llm::usage_store().reset();
  return build_llm_usage(recent_limit, server_started_at);
}

}  // namespace agent
