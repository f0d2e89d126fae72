#pragma once
// The system prompt of every chat turn: who the assistant is, the scenario and today's date, and
// the rules that hold across tools (a rule of one tool lives in that tool's schema), then, when
// tool search is on, the paragraph that tells the model how to load the tools it lacks. The text
// depends only on its arguments, so it stays byte-identical within a turn (prompt caching).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tool_search.h"
#include "core/date.h"

namespace agent {

std::string build_system_prompt(std::string_view scenario_name, std::int64_t scenario_id, core::Date today,
                                std::optional<SearchMode> mode, const std::vector<std::string>& loadable);
// Empty without a mode or in mode "off".
std::string tool_discovery_paragraph(std::optional<SearchMode> mode, const std::vector<std::string>& loadable);

}  // namespace agent
