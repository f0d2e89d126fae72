// Registration of the read-only query, dashboard and chart tools.
#include "tools/query_tools.h"

#include <nlohmann/json.hpp>

#include "tools/chart_tool.h"
#include "core/date.h"
#include "tools/dispatcher.h"
#include "tools/utilization_tool.h"

namespace tools {

void register_query_tools(Registry& registry) {
  registry.add("get_employee_utilization", [](db::Session& s, std::int64_t scenario, const Json& args) -> ToolResult {
    return employee_utilization(s, scenario, args, core::Date::today());
  });
  registry.add("render_chart",
               [](db::Session&, std::int64_t, const Json& args) -> ToolResult { return render_chart(args); });
}

}  // namespace tools
