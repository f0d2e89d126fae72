#pragma once
// The read-only tools that answer questions about a scenario with ready-made figures, and the
// chart tool that checks a chart the client draws. They write nothing.
#include <cstdint>

#include "core/date.h"
#include "core/json.h"

namespace db {
class Session;
}

namespace tools {

class Registry;

// The risks of the scenario's active projects (get_risk_dashboard's answer): status, budget,
// staffing, overload, lateness and active risk notes.
Json risk_dashboard(db::Session& s, std::int64_t scenario_id, core::Date today);

// Adds the query, dashboard and chart tools that are built to the registry.
void register_query_tools(Registry& registry);

}  // namespace tools
