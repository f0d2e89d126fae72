#pragma once
// The read-only tools that answer questions about a scenario with ready-made figures, and the
// chart tool that checks a chart the client draws. They write nothing.
namespace tools {

class Registry;

// Adds the query, dashboard and chart tools that are built to the registry.
void register_query_tools(Registry& registry);

}  // namespace tools
