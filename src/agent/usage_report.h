#pragma once
// The LLM usage payload of the diagnostics: the in-memory usage store's aggregates and newest
// records, with an estimate of the fixed prompt overhead every chat call carries (the system
// prompt and the tools of a first request) beside the smallest first call actually measured.
// Nothing here touches the database.
#include <cstddef>
#include <string>

#include "core/json.h"

namespace agent {

// {system_prompt_chars, tools_chars, tool_count, catalog_tools_chars, catalog_tool_count,
//  estimated_tokens_per_call} for a first chat request to the local provider.
Json prompt_overhead_estimate();

// {since, server_started_at, totals, by_model, by_source, recent, overhead}; since is the last
// reset, or the server's start before any.
Json build_llm_usage(std::size_t recent_limit, const std::string& server_started_at);
// Clears the store (since becomes now) and answers the fresh payload.
Json reset_llm_usage(std::size_t recent_limit, const std::string& server_started_at);

}  // namespace agent
