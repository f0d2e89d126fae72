// The turn's calls into the prompt and tool-search module and the answer checks, in one place.
#include "agent/turn_prompt.h"

#include <nlohmann/json.hpp>

#include "agent/critique.h"
#include "agent/prompt.h"
#include "agent/rescue.h"
#include "agent/tool_search.h"
#include "tools/catalogue.h"
#include "tools/date_phrase.h"

namespace agent::turn_prompt {

namespace {

// Reads a mode name back into the enum, the reverse of mode_name for the three names it yields.
// Any other string becomes Off, so an unknown name selects tools as "off" does instead of failing.
SearchMode mode_of(const std::string& name) {
  if (name == "native") return SearchMode::Native;
  if (name == "client") return SearchMode::Client;
  return SearchMode::Off;
}

}  // namespace

std::string search_mode(std::string_view provider, std::string_view model) {
  return std::string(mode_name(mode_for(provider, model)));
}

// Works in two steps: the history is reduced to the tools already loaded, and that list is then
// left out of the names returned.
std::vector<std::string> loadable_names(const NameSet& disabled, const Json& history) {
  return loadable_tool_names(disabled, loaded_tool_order(history));
}

std::string system_prompt(std::string_view scenario_name, std::int64_t scenario_id, core::Date today,
                          const std::string& mode, const std::vector<std::string>& loadable) {
  std::optional<SearchMode> m;
  // For "off" the optional stays empty, so the prompt builder is given no mode at all; "client"
  // reaches it as SearchMode::Client.
  if (mode != "off") m = mode_of(mode);
  return build_system_prompt(scenario_name, scenario_id, today, m, loadable);
}

Json tools_for_turn(std::string_view provider, std::string_view model, const Json& history, const NameSet& disabled,
                    const std::string& mode) {
  return select_tools_for_turn(provider, model, history, disabled, mode_of(mode));
}

Json search(std::string_view query, const Json& limit, const NameSet& disabled) {
  // The enabled catalogue without the search tool itself.
  Json defs = Json::array();
  for (const auto& d : tools::definitions()) {
    // Relies on each definition holding a string at function.name; get throws if the value has
    // another type.
    const std::string name = d["function"]["name"].get<std::string>();
    // Filtering before the search means a disabled tool can be neither matched nor reported, and
    // the search tool cannot find itself.
    if (!disabled.count(name) && name != kSearchToolName) defs.push_back(d);
  }
  return search_catalog(query, defs, limit);
}

Json widen(const Json& current, const NameSet& disabled) { return widen_to_full_catalog(current, disabled); }

Rescue rescue(std::string_view text, const std::vector<std::string>& offered,
              const std::optional<std::vector<std::string>>& catalogue, const NameSet& disabled) {
  RescueScan scan = scan_text_for_tool_calls(text, offered, catalogue, disabled);
  Rescue out;
  // Anything but an array becomes an empty one, so callers can iterate over the calls without
  // checking the type.
  out.calls = scan.calls.is_array() ? scan.calls : Json::array();
  for (const auto& r : scan.rejected) out.reasons.push_back(r.reason);
  out.rejected_any = !scan.rejected.empty();
  // The correction is written only when no call was usable. With one good and one rejected call,
  // calls has one entry, reasons has one, rejected_any is true and correction stays empty.
  if (out.calls.empty() && out.rejected_any) out.correction = build_rescue_correction(scan.rejected, offered);
  return out;
}

std::optional<core::Date> read_date(std::string_view text, core::Date today) { return tools::parse_date(text, today); }

bool used_chart_tool(const std::vector<std::string>& tool_names) { return turn_used_chart_tool(tool_names); }

std::string strip_chart_references(std::string_view text) { return strip_ghost_chart_references(text); }

std::optional<Json> critique_messages(const Json& history, std::string_view answer) {
  return build_critique_messages(history, answer);
}

Critique critique(const Json& history, std::string_view answer, const llm::LLMSettings& settings) {
  CritiqueVerdict v = critique_response(history, answer, settings);
  // Filled by position, so this order must follow the member order of Critique; issues, revised
  // and error_reason are all strings, and swapping two of them would still compile.
  return Critique{v.ok, v.issues, v.revised, v.errored, v.error_reason};
}

}  // namespace agent::turn_prompt
