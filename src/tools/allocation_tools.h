#pragma once
// The assistant's booking, label and note tools, and the project status report: booking an
// employee on a project as Plan and reading its monthly grid, listing and editing labels and
// tagging projects and employees with them, reading and writing project notes. Each writes
// through the service the REST routes use, never commits, and fails by throwing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/json.h"

namespace db {
class Session;
}

namespace tools {
class Registry;

void register_allocation_tools(Registry& registry);

namespace detail {
// A flexible date argument: absent or blank gives nothing, else the day it names; nullopt in
// `ok` when the text does not read.
struct DayArgument {
  bool given = false;
  std::optional<core::Date> day;
  std::string text;
};
DayArgument day_argument(const Json& args, std::string_view field);
// A number in its shortest general form ("26.4", "22", "1e+06").
std::string general_number(double v);
}  // namespace detail

// The implementations, as the registry calls them.
struct ToolResult;
namespace booking {
ToolResult set_project_allocation(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult get_project_allocations(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult list_labels(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult manage_label(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult tag_entities(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult list_notes(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult manage_notes(db::Session& s, std::int64_t scenario_id, const Json& args);
ToolResult get_project_status_report(db::Session& s, std::int64_t scenario_id, const Json& args);
}  // namespace booking

}  // namespace tools
