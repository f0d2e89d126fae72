#pragma once
// The final-answer checks of a chat turn: a local pass that removes chart sentences when no chart
// was produced, and the critique, a second LLM call that checks the answer against the tool
// results of the same turn and may replace it with a corrected one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "llm/settings.h"

namespace agent {

// Tools whose result the client draws as a chart.
bool is_chart_tool(std::string_view name);
bool turn_used_chart_tool(const std::vector<std::string>& tool_names);

// Removes every [CHART] token and every sentence that speaks of a chart, unless it is a question
// or an offer to draw one. A paragraph that loses nothing keeps its own line breaks; one that
// loses a sentence has its kept sentences joined by single spaces. Applying it twice changes
// nothing more; an empty text comes back unchanged.
std::string strip_ghost_chart_references(std::string_view text);

// The critique's system prompt and its user message (question, tools, results, answer), or
// nullopt when no tool result followed the last real user message of the history.
std::optional<Json> build_critique_messages(const Json& history, std::string_view answer);

struct CritiqueVerdict {
  bool ok = true;
  std::string issues;
  std::string revised;
  bool errored = false;
  std::string error_reason;
};

// Never throws: a failed call gives ok with errored and the reason; an unreadable reply gives ok.
CritiqueVerdict critique_response(const Json& history, std::string_view answer, const llm::LLMSettings& settings);

// The verdict read from a critique reply (fences and text around the object allowed), before the
// guard against revisions that deny successful writes. Exposed for tests.
CritiqueVerdict parse_critique_reply(std::string_view reply);

}  // namespace agent
