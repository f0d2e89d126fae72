#pragma once
// What the chat turn asks of the prompt and tool-search module and of the answer checks, in one
// place: the system prompt, the tools offered each iteration, the tool search, the rescue of calls
// written as prose, the flexible date reader, the chart-sentence clean-up and the critique pass.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // Rescue holds values

#include "core/date.h"
#include "core/json.h"

namespace llm {
struct LLMSettings;
}

namespace agent::turn_prompt {

using NameSet = std::set<std::string, std::less<>>;

// "off", "native" or "client".
std::string search_mode(std::string_view provider, std::string_view model);
std::vector<std::string> loadable_names(const NameSet& disabled, const Json& history);
std::string system_prompt(std::string_view scenario_name, std::int64_t scenario_id, core::Date today,
                          const std::string& mode, const std::vector<std::string>& loadable);
Json tools_for_turn(std::string_view provider, std::string_view model, const Json& history, const NameSet& disabled,
                    const std::string& mode);
Json search(std::string_view query, const Json& limit, const NameSet& disabled);
Json widen(const Json& current, const NameSet& disabled);

struct Rescue {
  Json calls = Json::array();
  std::vector<std::string> reasons;  // of the rejected calls, in order
  std::string correction;            // the text asking the model to try again
  bool rejected_any = false;
};
Rescue rescue(std::string_view text, const std::vector<std::string>& offered,
              const std::optional<std::vector<std::string>>& catalogue, const NameSet& disabled);

std::optional<core::Date> read_date(std::string_view text, core::Date today);

// Final-answer checks.
bool used_chart_tool(const std::vector<std::string>& tool_names);
std::string strip_chart_references(std::string_view text);
std::optional<Json> critique_messages(const Json& history, std::string_view answer);
struct Critique {
  bool ok = true;
  std::string issues;
  std::string revised;
  bool errored = false;
  std::string error_reason;
};
Critique critique(const Json& history, std::string_view answer, const llm::LLMSettings& settings);

}  // namespace agent::turn_prompt
