#pragma once
// Which tools the assistant may use: the user's switches (settings rows, read afresh each time),
// the operator's flags (the `chat_tools` block of the static directory's config.json, read once)
// and the tools that can never be switched off.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace db {
class Session;
}

namespace tools {

inline constexpr std::string_view kDisabledPrefix = "chat_tool_disabled.";
inline constexpr std::string_view kSeededKey = "chat_tool_settings_seeded";

// The three tools the chat loop answers itself: never disabled, never listed.
const std::set<std::string>& must_enable_tools();
// Off until the user first saves the tool settings; empty in this build.
const std::set<std::string>& default_disabled_tools();

// The names of the settings rows "chat_tool_disabled.<name>" = "1".
std::set<std::string> load_disabled_tools(db::Session& s);

// The registry tools (`registry_names`) the `chat_tools` block of `config` hides: an exact true
// keeps a tool, else an exact false hides it, else a false family flag F hides names "F_…".
std::set<std::string> disabled_by_operator(const Json& config, const std::vector<std::string>& registry_names);

// The operator flags of the process: installed at start-up (load_operator_config reads
// <static_dir>/config.json; a missing or unreadable file counts as empty and logs a warning).
void load_operator_config(const std::filesystem::path& static_dir);
void set_operator_config(const Json& config);
// A switch of the installed config's `features` block: only an explicit false turns it off.
bool feature_enabled(std::string_view name);
// The registry tools the installed operator flags hide.
std::set<std::string> disabled_chat_tools_from_static_config();

// (persisted ∪ operator ∪ defaults until the first save) minus the must-enable tools.
std::set<std::string> effective_disabled_tools(db::Session& s);

// Replaces the user's switches (names trimmed, empty and must-enable ones dropped) and marks the
// settings as saved. The caller commits. Returns the saved set.
std::set<std::string> save_disabled_tools(db::Session& s, const std::vector<std::string>& names);

// The names of the catalogue's registry tools, in catalogue order.
std::vector<std::string> registry_tool_names();

}  // namespace tools
