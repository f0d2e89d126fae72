// Registration of the read-only query, dashboard and chart tools.
#include "tools/query_tools.h"

#include <nlohmann/json.hpp>

#include "tools/chart_tool.h"
#include "tools/dispatcher.h"

namespace tools {

void register_query_tools(Registry& registry) {
  registry.add("render_chart",
               [](db::Session&, std::int64_t, const Json& args) -> ToolResult { return render_chart(args); });
}

}  // namespace tools
