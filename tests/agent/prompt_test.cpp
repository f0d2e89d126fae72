/*
 * Checks the text of the assistant's system prompt and of its optional paragraph on discovering
 * tools. The main prompt is tested by looking for key phrases in a fixed order, so other wording
 * may change freely, while the discovery paragraph is compared word for word. The last checks tie
 * the two together: with a search mode set, the prompt is the plain one followed by that
 * paragraph.
 */
#include "agent/prompt.h"

#include <gtest/gtest.h>

namespace {

// The whole expected paragraph for client-side search. It is also the basis for the native variant
// below, so a change of wording in the prompt code has to be repeated here.
const char* const kClientParagraph =
    "Tool discovery: only the core tools (search / list / get_project_summary / get_employee_utilization / "
    "ask_user_*) are loaded. When none of them fits the request, call `search_tools` with a few words describing "
    "the action, then call the tool it found on your next step — never answer that a capability is missing before "
    "searching. The catalog covers tasks, epics, projects, employees, labels, notes, allocations, dependencies, "
    "dashboards and charts.";

}  // namespace

TEST(SystemPrompt, StatesTheRulesInOrderWithTheExactSentences) {
  // The scenario name contains quotes on purpose: they must reach the prompt unescaped, inside the
  // quotes the prompt adds.
  const std::string p = agent::build_system_prompt("Q3 \"plan\"", 42, core::Date(2026, 3, 5), std::nullopt, {});
  // The exact sentences, in the order of their sections.
  const char* const in_order[] = {
      "You are the AI assistant for quorvin, a project portfolio management tool. You manage and analyse projects, "
      "epics, tasks, employees and labels via tools.",
      "teams are not supported",
      "\n\nCurrent scenario: \"Q3 \"plan\"\" (ID: 42). All operations are scoped to it.\nToday's date: 2026-03-05\n\n",
      "`utilization_pct`",
      "`capacity_utilization_pct`",
      "Never guess an id",
      "`employee_id=\"me\"`",
      "`get_employee_summary`",
      "`set_project_allocation` with all `cells`",
      "Project → Epic (level 1)",
      "There is no create_bug or create_subtask tool",
      "[refs] @Name = type#id; …",
      "Silent termination is never acceptable.",
      "PASS THE USER'S PHRASING THROUGH unchanged",
      "Milestones take a single `date`.",
      "`declined: true`",
      "`diff.changes`",
      "`ask_user_choice` (2–6 preset options)",
      "\"OK, no changes made\"",
      "`dependency_shifts` first",
      "`orphans_retyped`",
      "Side effects:",
      "[CHART]",
      "**NO CHART TOOL → NO CHART PROSE.**",
      "wrap the exact names of specific projects, employees and labels in backticks",
      "lead with the answer",
      "count the data rows of a pasted list or table",
  };
  std::size_t at = 0;
  for (const char* s : in_order) {
    const auto found = p.find(s, at);
    // ASSERT stops at the first phrase not found; going on with npos as the start would make the
    // later searches fail as well and hide the real cause.
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << s;
    at = found;
  }
  EXPECT_EQ(p.find("Tool discovery"), std::string::npos);
  // Three line breaks in a row would mean an empty section or a doubled separator.
  EXPECT_EQ(p.find("\n\n\n"), std::string::npos);
}

TEST(SystemPrompt, DiscoveryParagraphNamesTheSearchToolAndTheLoadableNames) {
  EXPECT_EQ(agent::tool_discovery_paragraph(agent::SearchMode::Client, {}), kClientParagraph);
  // With no search mode, or with it off, the paragraph is empty even though there are names to
  // load.
  EXPECT_EQ(agent::tool_discovery_paragraph(std::nullopt, {"delete_task"}), "");
  EXPECT_EQ(agent::tool_discovery_paragraph(agent::SearchMode::Off, {"delete_task"}), "");

  const std::string native = agent::tool_discovery_paragraph(agent::SearchMode::Native, {"delete_task", "manage_notes"});
  std::string expected = kClientParagraph;
  // Native search differs in the tool's name and in the list of loadable names added at the end.
  // The 14 is the length of `search_tools` with its backticks.
  expected.replace(expected.find("`search_tools`"), 14, "`tool_search_tool_bm25`");
  expected += " Not loaded yet, load before calling: delete_task, manage_notes. No other tool names exist — never "
              "invent one.";
  EXPECT_EQ(native, expected);

  const std::string base = agent::build_system_prompt("Main", 1, core::Date(2026, 3, 5), std::nullopt, {});
  EXPECT_EQ(agent::build_system_prompt("Main", 1, core::Date(2026, 3, 5), agent::SearchMode::Client, {}),
            base + "\n\n" + kClientParagraph);
}
