/*
 * Serves the assistant's tool list with its switches and stores which tools the user has turned
 * off. The read handler walks the tool catalogue and joins each tool with the effective disabled
 * set, the operator's disabled set and the stored call counts, all looked up once per request. The
 * write handler checks the submitted names against the registry first and saves only when all of
 * them are known. The structs carry the JSON on both sides: each has a shape() that ties field
 * names to members and is built once, on first use.
 */
#include "api/routers/chat_tools_router.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/typed_routes.h"
#include "core/error.h"
#include "core/text.h"
#include "db/session.h"
#include "model/tool_bookkeeping.h"
#include "shape/shape.h"
#include "tools/catalogue.h"
#include "tools/tool_settings.h"

namespace api {

namespace {

// One row of the tool list. list_tools leaves available and requires_ at their initial values, so
// they go out as true and empty. The trailing underscore is needed because requires is a keyword
// from C++20 on; the JSON name stays without it.
struct ToolEntry {
  std::string name;
  std::string description;
  std::string category;
  bool writes = false;
  bool enabled = true;
  bool available = true;
  std::optional<std::string> requires_;  // what a tool needs before it can run; none in this build
  std::int64_t call_count = 0;
  bool operator_disabled = false;  // hidden by the operator's flags: the user cannot switch it on
  static const shape::Shape<ToolEntry>& shape() {
    static const auto s = shape::Shape<ToolEntry>("ChatToolEntry")
                              .field("name", &ToolEntry::name)
                              .field("description", &ToolEntry::description)
                              .field("category", &ToolEntry::category)
                              .field("writes", &ToolEntry::writes)
                              .field("enabled", &ToolEntry::enabled)
                              .field("available", &ToolEntry::available)
                              .field("requires", &ToolEntry::requires_)
                              .field("call_count", &ToolEntry::call_count)
                              .field("operator_disabled", &ToolEntry::operator_disabled);
    return s;
  }
};

struct ToolsOut {
  std::vector<ToolEntry> tools;
  std::vector<std::string> disabled;
  std::vector<std::string> default_disabled;
  static const shape::Shape<ToolsOut>& shape() {
    static const auto s = shape::Shape<ToolsOut>("ChatToolsOut")
                              .field("tools", &ToolsOut::tools)
                              .field("disabled", &ToolsOut::disabled)
                              .field("default_disabled", &ToolsOut::default_disabled);
    return s;
  }
};

struct ToolsIn {
  std::vector<std::string> disabled;
  static const shape::Shape<ToolsIn>& shape() {
    // The field may be left out. The vector then stays empty, passes the name check in save_tools
    // and is saved as an empty list, just like an explicit [].
    static const auto s = shape::Shape<ToolsIn>("ChatToolsUpdate").field("disabled", &ToolsIn::disabled, {.required = false});
    return s;
  }
};

struct DisabledOut {
  std::vector<std::string> disabled;
  static const shape::Shape<DisabledOut>& shape() {
    static const auto s = shape::Shape<DisabledOut>("ChatToolsDisabledOut").field("disabled", &DisabledOut::disabled);
    return s;
  }
};

// A std::set iterates in ascending order, so copying it is enough to give the client a stable,
// duplicate-free list.
std::vector<std::string> sorted(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

ToolsOut list_tools(db::Session& s) {
  const auto disabled = tools::effective_disabled_tools(s);
  const auto counts = model::tool_calls::counts(s);
  const auto by_operator = tools::disabled_chat_tools_from_static_config();
  ToolsOut out;
  for (const auto& facts : tools::catalogue()) {
    const std::string name(facts.name);
    // Tools in the must-enable set get no row, so the client is offered no switch for them. The
    // two name lists filled after the loop are not filtered this way.
    if (tools::must_enable_tools().count(name)) continue;
    ToolEntry e;
    e.name = name;
    // Relies on the catalogue and the definitions agreeing: a listed tool needs a definition whose
    // description is a string.
    e.description = (*tools::definition(facts.name))["description"].get<std::string>();
    e.category = std::string(tools::category_name(facts.category));
    e.writes = tools::is_write_tool(facts.name);
    e.enabled = disabled.count(name) == 0;
    auto c = counts.find(name);
    // The counts hold no entry for some tools; those are reported with 0 calls.
    e.call_count = c == counts.end() ? 0 : c->second;
    e.operator_disabled = by_operator.count(name) > 0;
    out.tools.push_back(std::move(e));
  }
  out.disabled = sorted(disabled);
  out.default_disabled = sorted(tools::default_disabled_tools());
  return out;
}

// Refuses the whole request if a single name is unknown, so nothing is saved from a partly wrong
// list. Names are trimmed for the check and blank ones skipped, while the saving call receives the
// list as it was sent. The answer is built from what that call returns, not from the input.
DisabledOut save_tools(db::Session& s, const ToolsIn& in) {
  const auto known = tools::registry_tool_names();
  // Collected in a set so that the error names each unknown tool once, in sorted order, instead of
  // stopping at the first.
  std::set<std::string> unknown;
  for (const auto& raw : in.disabled) {
    std::string n(core::trim(raw));
    if (n.empty()) continue;
    if (std::find(known.begin(), known.end(), n) == known.end()) unknown.insert(n);
  }
  if (!unknown.empty()) {
    std::string names;
    // The separator depends on whether anything has been written yet: for a and b the text grows
    // from 'a' to 'a', 'b', and the message ends up as Unknown tool(s): ['a', 'b'].
    for (const auto& n : unknown) names += (names.empty() ? "'" : ", '") + n + "'";
    throw core::Error(core::ErrorKind::BadRequest, "Unknown tool(s): [" + names + "]");
  }
  return DisabledOut{sorted(tools::save_disabled_tools(s, in.disabled))};
}

}  // namespace

Router chat_tools_router(std::shared_ptr<db::Pool> pool) {
  Router r("chat-tools");
  typed::get<typed::NoBody, ToolsOut>(
      r, pool, "/api/chat/tools", [](db::Session& s, const Request&) { return list_tools(s); },
      {.summary = "List the assistant's tools with their switches and call counts"});
  typed::add<ToolsIn, DisabledOut>(
      r, "PUT", "/api/chat/tools", pool,
      [](db::Session& s, const ToolsIn& in, const Request&) { return save_tools(s, in); },
      {.summary = "Save which of the assistant's tools are switched off"});
  return r;
}

}  // namespace api
