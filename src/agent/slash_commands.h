#pragma once
// Slash commands: typed in the chat box, answered without a model. The registry of commands the
// client's picker lists, and their runs, which answer a structured result the client shows as a
// chat bubble: {text, charts, tables, meta}. A command's own failures are results with
// meta.error, never HTTP errors. Slash commands are never offered to a model as tools.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "core/json.h"

namespace db {
class Session;
}

namespace agent::slash {

struct Command {
  std::string name;  // without the slash
  std::string description;
  Json (*args_schema)();  // the arguments, described for the client's picker
  bool requires_target = false;  // needs target_kind and target_id in its arguments
  std::function<Json(const Json& args, db::Session& s, std::optional<std::int64_t> scenario_id)> run;
};

// In the order the picker lists them.
const std::vector<Command>& commands();
const Command* find(std::string_view name);

// /status: the scenario's tiles, or one project's figures and its status report (which moves the
// project's report marker, in the caller's session).
Json run_status(const Json& args, db::Session& s, std::optional<std::int64_t> scenario_id,
                std::optional<core::Date> today = std::nullopt);

}  // namespace agent::slash
