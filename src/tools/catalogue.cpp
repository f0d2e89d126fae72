/*
 * Joins two descriptions of the assistant's tools: a compile-time table of facts and the JSON
 * schemas given to the model. The two are tied by position, and the first call of definitions()
 * parses the JSON and refuses to continue unless count, names and order agree with the table.
 * definition() depends on that check when it uses a table index to pick a schema. The other
 * lookups read the table alone, so they work without parsing anything.
 */
#include "tools/catalogue.h"

#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace tools {

namespace {

using enum RunBy;
using enum Category;

// A new tool needs a row here at the same position as in the JSON, and the array size raised with
// it. Surplus rows do not compile; missing ones would leave entries with an empty name, which the
// name check in definitions() rejects.
constexpr std::array<ToolFacts, 33> kCatalogue{{
    {"ask_user_choice", ChatLoop, false, Category::None, Gate::None, false, false, 0},
    {"ask_user_text", ChatLoop, false, Category::None, Gate::None, false, false, 0},
    {"search_tools", ChatLoop, false, Category::None, Gate::None, false, false, 0},
    {"list_projects", Registry, false, Read, Gate::None, true, false, 60},
    {"manage_projects", Registry, true, Write, Gate::DestructiveOnDelete, false, false, 60},
    {"list_employees", Registry, false, Read, Gate::None, true, false, 60},
    {"manage_employees", Registry, true, Write, Gate::DestructiveOnDelete, false, false, 60},
    {"list_tasks", Registry, false, Read, Gate::None, true, false, 60},
    {"create_task", Registry, true, Write, Gate::None, false, true, 60},
    {"create_tasks_bulk", Registry, true, Write, Gate::BulkCreate, false, true, 120},
    {"create_epic_with_stories", Registry, true, Write, Gate::BulkCreate, false, true, 120},
    {"update_task", Registry, true, Write, Gate::None, false, true, 60},
    {"delete_task", Registry, true, Category::Destructive, Gate::Destructive, false, false, 60},
    {"create_epic", Registry, true, Write, Gate::None, false, false, 60},
    {"delete_epic", Registry, true, Category::Destructive, Gate::Destructive, false, false, 60},
    {"assign_to_task", Registry, true, Write, Gate::BulkMutation, false, false, 60},
    {"unassign_from_task", Registry, true, Write, Gate::BulkMutation, false, false, 60},
    {"list_labels", Registry, false, Read, Gate::None, true, false, 60},
    {"manage_label", Registry, true, Write, Gate::DestructiveOnDelete, false, false, 60},
    {"tag_entities", Registry, true, Write, Gate::BulkMutation, false, false, 60},
    {"set_project_allocation", Registry, true, Write, Gate::None, false, false, 60},
    {"get_project_allocations", Registry, false, Read, Gate::None, true, false, 60},
    {"get_project_summary", Registry, false, Read, Gate::None, true, false, 60},
    {"get_employee_summary", Registry, false, Read, Gate::None, true, false, 60},
    {"get_allocation_overview", Registry, false, Read, Gate::None, true, false, 60},
    {"get_employee_utilization", Registry, false, Read, Gate::None, true, false, 60},
    {"get_schedule_health", Registry, false, Read, Gate::None, true, false, 60},
    {"get_risk_dashboard", Registry, false, Read, Gate::None, true, false, 60},
    {"list_notes", Registry, false, Read, Gate::None, true, false, 60},
    // Shown as a write in the tool list although it changes nothing: it is not a cacheable read.
    {"get_project_status_report", Registry, false, Write, Gate::None, false, false, 60},
    {"manage_notes", Registry, true, Write, Gate::DestructiveOnDelete, false, false, 60},
    {"search_entities", Registry, false, Read, Gate::None, true, false, 60},
    {"render_chart", Registry, false, Write, Gate::None, false, false, 60},
}};

}  // namespace

namespace detail {
// The extern matters: a const at namespace scope would otherwise be local to this translation unit
// and could not refer to a definition elsewhere.
extern const std::string_view kCatalogueJson;
}

const Json& definitions() {
  // A function-local static is initialised once, even with concurrent first calls, and lives until
  // the program ends, so returned references stay valid. If the initialiser throws, the next call
  // tries again.
  static const Json defs = [] {
    Json d = Json::parse(detail::kCatalogueJson);
    // A wrong count is caught first, so the loop below can index both sides with the same i.
    if (!d.is_array() || d.size() != kCatalogue.size()) throw std::logic_error("the tool catalogue does not match its facts");
    for (std::size_t i = 0; i < d.size(); ++i) {
      // Swapping two rows on one side alone fails here, at the first position that differs,
      // instead of pairing a tool with another one's schema.
      if (d[i]["function"]["name"].get<std::string>() != kCatalogue[i].name)
        throw std::logic_error("the tool catalogue's order differs from its facts at " + std::to_string(i));
    }
    return d;
  }();
  return defs;
}

// Fetches the definitions before searching, so even an unknown name can trigger the parse and its
// exceptions. The returned pointer aims into the static JSON and is not the caller's to free.
const Json* definition(std::string_view name) {
  const auto& defs = definitions();
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (kCatalogue[i].name == name) return &defs[i]["function"];
  }
  return nullptr;
}

// The span views a constant with static storage, so it may be kept for as long as the caller
// likes.
std::span<const ToolFacts> catalogue() { return kCatalogue; }

// Returns a copy of the row; its name still views a string literal and stays valid.
std::optional<ToolFacts> find_tool(std::string_view name) {
  for (const auto& t : kCatalogue) {
    if (t.name == name) return t;
  }
  return std::nullopt;
}

// Reads the writes flag, not the category: get_project_status_report is listed under Write, yet
// this returns false for it.
bool is_write_tool(std::string_view name) {
  auto t = find_tool(name);
  return t && t->writes;
}

// A deadline of 0 counts as unset: ask_user_text gets the default of 60 seconds, while
// create_tasks_bulk keeps its own 120.
double timeout_for(std::string_view name) {
  auto t = find_tool(name);
  return t && t->deadline_s > 0 ? t->deadline_s : kDefaultToolTimeoutS;
}

std::string_view category_name(Category c) {
  switch (c) {
    case Read:
      return "read";
    case Write:
      return "write";
    case Category::Destructive:
      return "destructive";
    // Leaves the switch without a name, so the caller receives an empty view and not a word such
    // as "none".
    case Category::None:
      break;
  }
  return {};
}

}  // namespace tools
