/*
 * Pins down which tool definitions the agent sends to a model and how it finds the rest. Provider,
 * model and the operator's switch give a mode; the mode, the chat history and the disabled names
 * then give the list. Native mode sends the enabled tools and marks the non-core ones as deferred,
 * while client mode starts small and grows with the tools the history shows as loaded or called.
 * Operator settings outlive a test, so the fixture clears them afterwards.
 */
#include "agent/tool_search.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/prompt.h"
#include "tools/catalogue.h"
#include "tools/tool_settings.h"

namespace {

using Names = std::vector<std::string>;
using Disabled = std::set<std::string, std::less<>>;

Names names_of(const Json& defs) {
  Names out;
  for (const auto& d : defs) out.push_back(d["function"]["name"].get<std::string>());
  return out;
}

Names catalogue_names() {
  Names out;
  for (const auto& t : tools::catalogue()) out.emplace_back(t.name);
  return out;
}

// Takes the list by value, so the caller's copy stays whole; the names that remain keep their
// order, which the list comparisons rely on.
Names without(Names v, const Disabled& drop) {
  std::erase_if(v, [&](const std::string& n) { return drop.count(n) > 0; });
  return v;
}

Json assistant_calls(const Names& names) {
  Json calls = Json::array();
  for (const auto& n : names) calls.push_back({{"function", {{"name", n}, {"arguments", Json::object()}}}});
  return {{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}};
}

// The body goes in as dumped JSON text, not as a nested object, so whoever reads the loaded names
// has to parse the content first.
Json tool_message(const Json& body) { return {{"role", "tool"}, {"content", body.dump()}, {"tool_use_id", "x"}}; }

// A session that called get_risk_dashboard in an earlier turn, then searched and loaded two tools.
Json sample_history() {
  // The first tool message lists delete_task as loaded but comes from get_risk_dashboard, so it
  // must not count as a load. get_risk_dashboard is called first and loaded again later, which
  // tests that a repeat keeps its first place.
  return Json::array({{{"role", "user"}, {"content", "risks?"}},
                      assistant_calls({"search_tools", "get_risk_dashboard"}),
                      tool_message({{"tool", "get_risk_dashboard"}, {"loaded", {"delete_task"}}}),
                      {{"role", "assistant"}, {"content", "Here are the risks."}},
                      {{"role", "user"}, {"content", "tag it"}},
                      tool_message({{"tool", "search_tools"}, {"loaded", {"tag_entities", "get_risk_dashboard", "list_labels"}}}),
                      assistant_calls({"tag_entities", "list_projects"})});
}

class ToolSearch : public ::testing::Test {
 protected:
  void TearDown() override { tools::set_operator_config(Json::object()); }
};

}  // namespace

TEST_F(ToolSearch, ModeFollowsTheSwitchAndTheProvider) {
  // The provider name is trimmed and compared without regard to case. The next line keeps the
  // provider and changes the model, which alone moves the answer from Native to Client.
  EXPECT_EQ(agent::mode_for(" Anthropic ", "claude-sonnet-4-5"), agent::SearchMode::Native);
  EXPECT_EQ(agent::mode_for("anthropic", "claude-3-5-haiku"), agent::SearchMode::Client);
  EXPECT_EQ(agent::mode_for("openai", "gpt-4.1"), agent::SearchMode::Client);
  tools::set_operator_config({{"features", {{"tool_search", "false"}}}});  // only the literal false counts
  EXPECT_TRUE(agent::tool_search_enabled());
  tools::set_operator_config({{"features", {{"tool_search", false}}}});
  EXPECT_FALSE(agent::tool_search_enabled());
  // The switch outranks provider and model: the pair that gave Native above now gives Off.
  EXPECT_EQ(agent::mode_for("anthropic", "claude-sonnet-4-5"), agent::SearchMode::Off);
  EXPECT_EQ(agent::mode_name(agent::mode_for("ollama", "qwen3")), "off");

  // Off: every provider gets the whole catalogue but the search tool, and no discovery paragraph.
  const Disabled disabled{"delete_task"};
  Names expected = without(catalogue_names(), {"search_tools", "delete_task"});
  EXPECT_EQ(names_of(agent::select_tools_for_turn("ollama", "qwen3", Json::array(), disabled, agent::SearchMode::Off)),
            expected);
  // These names are passed to both prompt functions below although the mode is Off, so the missing
  // paragraph comes from the mode and not from an empty list.
  const auto loadable = agent::loadable_tool_names(disabled, {});
  EXPECT_EQ(agent::tool_discovery_paragraph(agent::SearchMode::Off, loadable), "");
  const std::string prompt =
      agent::build_system_prompt("Main", 1, core::Date(2026, 3, 15), agent::SearchMode::Off, loadable);
  EXPECT_EQ(prompt.find("Tool discovery"), std::string::npos);
}

TEST_F(ToolSearch, NativeDefersEverythingButTheCoreTools) {
  // list_tasks is a core tool, so this also shows that disabling a tool wins over its being core.
  const Disabled disabled{"delete_task", "list_tasks"};
  Json defs = agent::select_tools_for_turn("anthropic", "claude-sonnet-4-5", sample_history(), disabled,
                                           agent::SearchMode::Native);
  EXPECT_EQ(names_of(defs), without(catalogue_names(), {"search_tools", "delete_task", "list_tasks"}));
  const auto& core = agent::core_tools();
  for (const auto& d : defs) {
    const std::string name = d["function"]["name"];
    const bool is_core = std::find(core.begin(), core.end(), name) != core.end();
    // A missing flag reads as false, so core tools may simply lack it while the other tools must
    // carry true.
    EXPECT_EQ(d.value("defer_loading", false), !is_core) << name;
  }
  EXPECT_FALSE(tools::definitions()[5].contains("defer_loading"));  // copies, the catalogue stays as it is
}

TEST_F(ToolSearch, ClientCarriesTheCoreSetThenWhatTheSessionLoaded) {
  const Json history = sample_history();
  // search_tools is left out although it was called; list_projects comes last because its call is
  // in the final message.
  EXPECT_EQ(agent::loaded_tool_order(history), (Names{"get_risk_dashboard", "tag_entities", "list_labels", "list_projects"}));

  const Disabled disabled{"list_labels"};
  Json defs = agent::select_tools_for_turn("openai", "gpt-4.1", history, disabled, agent::SearchMode::Client);
  // Core and search tool in catalogue order; then the loaded ones in first-loaded order; a tool
  // called in an earlier turn comes back without a new search; the disabled one stays out.
  EXPECT_EQ(names_of(defs), (Names{"ask_user_choice", "ask_user_text", "search_tools", "list_projects",
                                   "list_employees", "list_tasks", "get_project_summary", "get_employee_utilization",
                                   "search_entities", "get_risk_dashboard", "tag_entities"}));
  // The list only grows: one more loaded tool is appended after the ones already there.
  Json longer = history;
  longer.push_back(tool_message({{"tool", "search_tools"}, {"loaded", {"create_epic", "no_such_tool"}}}));
  // no_such_tool is in the loaded list but not in the catalogue, so it is dropped and the list
  // grows by one name.
  Json next = agent::select_tools_for_turn("openai", "gpt-4.1", longer, disabled, agent::SearchMode::Client);
  Names grown = names_of(defs);
  grown.push_back("create_epic");
  EXPECT_EQ(names_of(next), grown);

  const auto loadable = agent::loadable_tool_names(disabled, agent::loaded_tool_order(history));
  EXPECT_EQ(std::count(loadable.begin(), loadable.end(), "tag_entities"), 0);
  EXPECT_EQ(std::count(loadable.begin(), loadable.end(), "list_labels"), 0);
  EXPECT_EQ(std::count(loadable.begin(), loadable.end(), "list_projects"), 0);
  EXPECT_EQ(std::count(loadable.begin(), loadable.end(), "search_tools"), 0);
  EXPECT_EQ(loadable.front(), "manage_projects");
  // Four names were loaded, but list_labels is already counted as disabled and list_projects as
  // core, so two are left to subtract.
  EXPECT_EQ(loadable.size(), tools::catalogue().size() - 8 - 1 - 1 - 2);  // core, search, disabled, two loaded

  // Widening keeps the list and appends the rest of the enabled catalogue.
  const Names before = names_of(defs);
  const Names wide = names_of(agent::widen_to_full_catalog(defs, disabled));
  // Must stop the test on a mismatch, since the lines below read wide up to and including index
  // before.size(). The one absent tool is the disabled list_labels; search_tools stays in.
  ASSERT_EQ(wide.size(), tools::catalogue().size() - 1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), wide.begin()));
  EXPECT_EQ(wide[before.size()], "manage_projects");
}

TEST_F(ToolSearch, SearchRanksTheCatalogue) {
  const Json& defs = tools::definitions();
  struct Case {
    const char* query;
    Names first;  // the leading names, in order
  } cases[] = {
      {"tag with a label", {"tag_entities", "list_labels"}},
      {"create epic", {"create_epic", "create_epic_with_stories"}},
      {"delete tasks", {"delete_task"}},
  };
  for (const auto& c : cases) {
    Json r = agent::search_catalog(c.query, defs, nullptr);
    ASSERT_GE(r["loaded"].size(), c.first.size()) << c.query << " " << r.dump();
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(r["loaded"][i], c.first[i]) << c.query << " " << r.dump();
    EXPECT_FALSE(r.contains("hint"));
  }

  Json r = agent::search_catalog("create epic", defs, 2);
  EXPECT_EQ(r["tool"], "search_tools");
  ASSERT_EQ(r["tools"].size(), 2u);
  // The description is taken from the result itself, so this line checks that an entry has these
  // two keys and no others; its length is compared with the catalogue's below.
  EXPECT_EQ(r["tools"][0], (Json{{"name", "create_epic"}, {"description", r["tools"][0]["description"]}}));
  const std::string desc = r["tools"][0]["description"];
  EXPECT_TRUE(desc.size() < (*tools::definition("create_epic"))["description"].get<std::string>().size()) << desc;
  EXPECT_LE(r["more"].size(), 5u);
  EXPECT_FALSE(r["more"].empty());

  // None of these words hits a tool, so the whole answer is compared: the lists are present but
  // empty, and a hint appears, which the successful searches above leave out.
  Json none = agent::search_catalog("the of please xyzzy", defs, 3);
  EXPECT_EQ(none, (Json{{"tool", "search_tools"},
                        {"loaded", Json::array()},
                        {"tools", Json::array()},
                        {"more", Json::array()},
                        {"hint", "No tool matched. Try other words for the action or entity (tasks, epics, projects, "
                                 "employees, labels, notes, allocations, dependencies, dashboards, charts)."}}));

  // Numbers are cut to whole ones and held within 1 to 10: 2.9 gives 2, 0 and -4 give 1, 50 gives
  // 10. Null, the string "3" and true are not numbers and fall back to 5.
  struct Limit {
    Json limit;
    std::size_t count;
  } limits[] = {{nullptr, 5}, {"3", 5}, {2, 2}, {0, 1}, {-4, 1}, {50, 10}, {2.9, 2}, {true, 5}};
  for (const auto& l : limits)
    EXPECT_EQ(agent::search_catalog("task", defs, l.limit)["loaded"].size(), l.count) << l.limit.dump();
}
