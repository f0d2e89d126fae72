#pragma once
// The previews the confirmation dialog shows before a destructive call (what goes, with what
// else it takes along) and before a bulk change (which rows it touches). They resolve references
// with the tools' own resolvers, so the user approves the rows the tool will act on. An ambiguity
// propagates (the picker comes first); any other failure becomes a "Could not preview" preview.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/json.h"

namespace db {
class Session;
}

namespace tools {

// Empty unless the call deletes (a destructive tool, or a manage tool with action "delete").
Json preview_destructive_call(db::Session& s, std::string_view name, const Json& arguments, std::int64_t scenario_id);

// For assign_to_task, unassign_from_task and tag_entities; empty for other tools.
Json preview_bulk_mutation_call(db::Session& s, std::string_view name, const Json& arguments, std::int64_t scenario_id);

// Reads a date the way the tools do (the flexible date parser); nothing when it cannot.
using DateReader = std::function<std::optional<core::Date>(const std::string&)>;

// For create_tasks_bulk and create_epic_with_stories; empty for other tools.
Json preview_bulk_call(db::Session& s, std::string_view name, const Json& arguments, std::int64_t scenario_id,
                       const DateReader& read_date);
// The same with the tools' own reader: parse_date counted from the process clock's today.
Json preview_bulk_call(db::Session& s, std::string_view name, const Json& arguments, std::int64_t scenario_id);

}  // namespace tools
