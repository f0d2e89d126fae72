#pragma once
// Which tools go on the wire for one chat request, and the catalogue search that loads more.
// "off": the whole catalogue but the search tool. "native": the same list with every tool past the
// core set deferred behind the provider's own search. "client": the core set and `search_tools`,
// then every tool the session has loaded so far (through a search or by calling it), in the order
// they were first loaded; the list only grows within a session, so the cached prompt prefix holds.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace agent {

enum class SearchMode { Off, Native, Client };
std::string_view mode_name(SearchMode);  // "off" / "native" / "client"

inline constexpr std::string_view kSearchToolName = "search_tools";
// The tools every client-mode request carries, in this order.
const std::vector<std::string>& core_tools();

// The static configuration's features.tool_search: only an explicit false turns it off.
bool tool_search_enabled();
// Off when the switch is off; native for the Anthropic provider (trimmed, any case) with a model
// that supports tool search; client otherwise.
SearchMode mode_for(std::string_view provider, std::string_view model);

// The tools the session has loaded, first-loaded first, without repeats: the names of assistant
// tool calls (not the search tool's) and the `loaded` lists of stored search results.
std::vector<std::string> loaded_tool_order(const Json& history);
// Catalogue tools, in catalogue order, that are neither core nor the search tool, nor disabled,
// nor already loaded.
std::vector<std::string> loadable_tool_names(const std::set<std::string, std::less<>>& disabled,
                                             const std::vector<std::string>& loaded);
// The tool definitions of one request; disabled tools are left out in every mode.
Json select_tools_for_turn(std::string_view provider, std::string_view model, const Json& history,
                           const std::set<std::string, std::less<>>& disabled, SearchMode mode);

// The search tool's answer: {"tool", "loaded", "tools": [{name, description}], "more"} and, when
// nothing matched, "hint". `limit` is any JSON value: a number (5 otherwise), clamped to 1..10.
Json search_catalog(std::string_view query, const Json& definitions, const Json& limit);

// `current` unchanged, then every enabled catalogue tool it lacks, in catalogue order.
Json widen_to_full_catalog(const Json& current, const std::set<std::string, std::less<>>& disabled);

}  // namespace agent
