// get_project_status_report, and the registration of the booking, label, note and report tools.
#include <nlohmann/json.hpp>

#include "model/projects.h"
#include "tools/allocation_tools.h"
#include "tools/briefing.h"
#include "tools/catalogue.h"
#include "tools/crud_support.h"
#include "tools/dispatcher.h"
#include "tools/envelope.h"
#include "tools/resolve.h"

namespace tools {

namespace booking {

// Settles on one project of the given scenario, by id or else by name, builds its status report,
// optionally marks the project as reported, and returns the report trimmed. When both arguments
// come, the id wins and the name is not looked at, so a mismatch between them goes unnoticed.
ToolResult get_project_status_report(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const auto id = crud::opt_int(args, "project_id");
  const auto name = crud::opt_text(args, "project_name");
  std::int64_t project_id = 0;
  if (id) {
    const auto scenario = model::projects::scenario_of(s, *id);
    // The inner optional is compared as a whole, so a project without a scenario fails here too.
    // One in another scenario, say 7 when the call is for 3, gets the same not-found error as a
    // missing id.
    if (!scenario || *scenario != std::optional<std::int64_t>(scenario_id))
      throw ToolError("Project not found: id=" + std::to_string(*id), code::kNotFound,
                      "Call list_projects() to see valid project ids and names.");
    project_id = *id;
  } else if (name) {
    auto m = resolve(s, Kind::Project, scenario_id, std::nullopt, name);
    if (!m)
      throw ToolError("Project not found: name='" + *name + "'", code::kNotFound,
                      "Call list_projects() to see valid project names.");
    project_id = m->id;
  } else {
    throw ToolError("project_id or project_name is required", code::kInvalidArgument,
                    "Pass the project's id (preferred) or its name.");
  }
  // Built before the marking below, so the report reflects the state before this call, and a throw
  // here leaves the project unmarked.
  Json report = briefing::build_project_status_report(s, scenario_id, project_id);
  // Only a JSON true marks; 1 or "true" is ignored without an error.
  if (auto it = args.find("mark_reported"); it != args.end() && it->is_boolean() && it->get<bool>())
    briefing::mark_reported(s, project_id);
  return briefing::trim_report(std::move(report));
}

}  // namespace booking

void register_allocation_tools(Registry& registry) {
  registry.add("set_project_allocation", booking::set_project_allocation);
  registry.add("get_project_allocations", booking::get_project_allocations);
  registry.add("list_labels", booking::list_labels);
  registry.add("manage_label", booking::manage_label);
  registry.add("tag_entities", booking::tag_entities);
  registry.add("list_notes", booking::list_notes);
  registry.add("manage_notes", booking::manage_notes);
  registry.add("get_project_status_report", booking::get_project_status_report);
}

}  // namespace tools
