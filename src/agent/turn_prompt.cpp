// The turn's seam to the prompt and tool-search module and to the answer checks. Until those land,
// the turn offers every enabled tool with a short system prompt, rescues no prose calls and runs
// no critique; each function below is the one call site to switch over.
#include "agent/turn_prompt.h"

#include <nlohmann/json.hpp>

#include "tools/catalogue.h"

namespace agent::turn_prompt {

namespace {

Json enabled_definitions(const NameSet& disabled, bool with_search) {
  Json out = Json::array();
  for (const auto& d : tools::definitions()) {
    const std::string name = d["function"]["name"].get<std::string>();
    if (disabled.count(name)) continue;
    if (!with_search && name == "search_tools") continue;
    out.push_back(d);
  }
  return out;
}

}  // namespace

std::string search_mode(std::string_view, std::string_view) { return "off"; }

std::vector<std::string> loadable_names(const NameSet&, const Json&) { return {}; }

std::string system_prompt(std::string_view scenario_name, std::int64_t scenario_id, core::Date today,
                          const std::string&, const std::vector<std::string>&) {
  return "You are the planning assistant of the scenario \"" + std::string(scenario_name) + "\" (id " +
         std::to_string(scenario_id) + "). Today is " + today.iso() +
         ". Use the tools to read and change the plan; answer in plain text when you are done.";
}

Json tools_for_turn(std::string_view, std::string_view, const Json&, const NameSet& disabled, const std::string&) {
  return enabled_definitions(disabled, false);
}

Json search(std::string_view, const Json&, const NameSet&) {
  return Json{{"success", true}, {"data", Json{{"tools", Json::array()}}}};
}

Json widen(const Json&, const NameSet& disabled) { return enabled_definitions(disabled, false); }

Rescue rescue(std::string_view, const std::vector<std::string>&, const std::optional<std::vector<std::string>>&,
              const NameSet&) {
  return {};
}

std::optional<core::Date> read_date(std::string_view text, core::Date) { return core::Date::parse(text); }

bool used_chart_tool(const std::vector<std::string>& tool_names) {
  for (const auto& n : tool_names)
    if (n == "render_chart") return true;
  return false;
}

std::string strip_chart_references(std::string_view text) { return std::string(text); }

std::optional<Json> critique_messages(const Json&, std::string_view) { return std::nullopt; }

Critique critique(const Json&, std::string_view, const llm::LLMSettings&) { return {}; }

}  // namespace agent::turn_prompt
