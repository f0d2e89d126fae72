/*
 * Assembles the assistant's system prompt from fixed text sections and a few run-time values.
 * build_system_prompt puts the scenario and today's date into a context section, joins it with the
 * constant sections by blank lines, and appends the text of tool_discovery_paragraph when there is
 * one. Several sections rely on the same terms, such as the mention preamble and the ask_user
 * tools, so changing one can mean changing another. No state is kept between calls.
 */
#include "agent/prompt.h"

namespace agent {

namespace {

// The sections after the context, in their order; joined by blank lines.
constexpr std::string_view kIdentity =
    "You are the AI assistant for quorvin, a project portfolio management tool. You manage and analyse projects, "
    "epics, tasks, employees and labels via tools. Employees are grouped with labels; teams are not supported. "
    "When the user asks about teams, explain that labels group employees and offer to create, list or use a label.";

// Adjacent literals join without a break, so each piece has to carry its own trailing space or \n.
// The two measures differ in their divisor: 5 reported of 20 planned PD is a utilization of 25%,
// while 24 planned PD against a capacity of 20 is 120% and overbooked.
constexpr std::string_view kTerminology =
    "Terminology:\n"
    "- Plan PD: planned person-days. Ist PD: actual (reported) person-days. Allocation: the share of a person's "
    "time booked on a project or task.\n"
    "- `utilization_pct` = Ist / Plan × 100 — how much of the planned effort is done.\n"
    "- `capacity_utilization_pct` = Plan PD / capacity PD over the reported window. It is the measure for \"how "
    "busy / overloaded / over capacity\"; always state its window. Above 100% means overbooked; "
    "`monthly_overloads` / `overloaded_months` name the months.";

// The two accepted sources of an id are a tool result and the mention preamble that kMentions
// describes.
constexpr std::string_view kResolution =
    "Resolve before you mutate: without an id from a tool result or a mention preamble, call the matching list "
    "tool (or `search_entities`) first. Never guess an id and never assume a name is unique.";

// The model passes the literal text "me" and does not look the person up, so this is an exception
// to the lookup rule in kResolution.
constexpr std::string_view kMe =
    "When the user refers to themselves (\"me\", \"my tasks\", \"assign me\"), pass `employee_id=\"me\"`; the "
    "server substitutes the default employee from the settings and returns an error when none is set.";

// Tool and parameter names are plain text here and the compiler does not check them, so renaming a
// tool means updating this section by hand.
constexpr std::string_view kRouting =
    "Routing:\n"
    "- Which projects a person is on → `get_employee_summary`.\n"
    "- Who is free or overloaded (in a month) → one `get_employee_utilization` call with `month`.\n"
    "- People or projects in a label → `label_name` on `list_employees` / `list_projects` (only for a named "
    "label).\n"
    "- Prefer the bulk tools over loops of single calls: `create_tasks_bulk`, `create_epic_with_stories`, "
    "`assign_to_task` with the full `employees` list, `set_project_allocation` with all `cells`, `tag_entities`.";

// Stories, tasks, bugs and milestones share level 0, so none of them can be the child of another;
// `parent_id` is reserved for sub-tasks.
constexpr std::string_view kHierarchy =
    "Issue hierarchy (strict): Project → Epic (level 1) → level-0 issues (story, task, bug, milestone) → sub-task "
    "(level −1). Only a `subtask` takes `parent_id`; its `epic_id` is inherited from the parent. There are no "
    "sub-tasks under epics, and epics have no assignees. There is no create_bug or create_subtask tool: create them "
    "with the task tools and the matching `task_type`.";

// An id in the preamble settles which entity is meant, even where several share a name, so no
// lookup is needed then.
constexpr std::string_view kMentions =
    "Mentions: a message may start with a preamble `[refs] @Name = type#id; …`. The `type#id` there is "
    "authoritative — use that id directly. A bare @Name without a preamble must be looked up with a search or "
    "list tool, or asked about with `ask_user_text`. Silent termination is never acceptable.";

// Phrases are passed on unchanged, so turning "next friday" into a date is left to the tools and
// not to the model.
constexpr std::string_view kDates =
    "Dates: every date field accepts the user's own phrasing — YYYY-MM-DD, \"today\", \"tomorrow\", \"in 3 days\", "
    "\"today + 2 weeks\", \"next month\", \"next friday\", \"Q2 2026\", \"30.06.2026\", \"31.01.\", \"5/6/2026\", "
    "\"June 5, 2026\", \"June 2026\", \"2026\". PASS THE USER'S PHRASING THROUGH unchanged; do not convert it "
    "yourself. Tasks without dates start today. Milestones take a single `date`.";

// The flags and field names quoted here have to match what the tools return, since the model
// reacts to them literally.
constexpr std::string_view kResults =
    "Reacting to tool results:\n"
    "- On an error, follow its `error_hint` and retry after fixing the call.\n"
    "- On `multiple_matches`, wait for the user's pick.\n"
    "- On `cancelled: true`, follow the hint.\n"
    "- On `declined: true`, do not retry: summarise what was declined and offer an alternative; call the tool "
    "again only when the user explicitly asks.\n"
    "- Confirmation-gated tools show the user their own preview; do not ask for confirmation in prose. Before a "
    "deletion filtered by a label, confirm its scope with `ask_user_choice` first.\n"
    "- When confirming an update, use `diff.changes`.";

// Choosing among same-named entities is excluded because the server asks for that itself, which is
// the `multiple_matches` case in kResults.
constexpr std::string_view kMissingInput =
    "Missing input: call `ask_user_choice` (2–6 preset options) or `ask_user_text` (free text), alone in its turn. "
    "Never ask in prose, and never use them to choose among same-named entities (the server asks for that pick "
    "itself). When the user cancels, acknowledge (\"OK, no changes made\") and stop.";

// The dates in the example fit together: `Backend API` ends on Friday 2026-05-15, `Frontend`
// starts on the next workday, Monday 2026-05-18, and the epic ends with it on 2026-05-29. Keep
// them consistent when editing.
constexpr std::string_view kCascade =
    "Cascade side effects: list every entry of a non-empty `dependency_shifts` first, then of a non-empty "
    "`envelope_changes`, each as its own Markdown bullet — never raw JSON. After `delete_task`, one bullet per "
    "`orphans_retyped` entry. Say nothing for empty arrays. Example reply:\n"
    "Moved `Backend API` to 2026-05-04 → 2026-05-15.\n"
    "Side effects:\n"
    "- `Frontend` moved 5 workdays later (2026-05-18 → 2026-05-29) because it depends on `Backend API`.\n"
    "- Epic `Launch` now ends 2026-05-29.";

// The count "six" and the list of names must change together. Tokens are matched to calls by
// order, so two chart-producing calls need two [CHART] lines, the first for the first call.
constexpr std::string_view kCharts =
    "Charts: the six chart-producing read tools (`get_project_summary`, `get_employee_summary`, "
    "`get_allocation_overview`, `get_employee_utilization`, `get_risk_dashboard`, `get_schedule_health`) render a "
    "chart from their result. Use `render_chart` only when the user explicitly asks for a chart, with real numbers "
    "from tool results. Put the literal token [CHART] on its own line once per chart-producing call, in call order, "
    "where the chart belongs. **NO CHART TOOL → NO CHART PROSE.** Describe the insight, never the chart.";

constexpr std::string_view kReferences =
    "Entity references: wrap the exact names of specific projects, employees and labels in backticks (the client "
    "turns them into links), e.g. `Apollo`. Not generic words, not headings.";

constexpr std::string_view kFormatting =
    "Formatting: lead with the answer. Bold one or two key terms. Use bullets for three or more items and a table to "
    "compare attributes across several entities; headings only when the answer covers two or more topics. Keep "
    "paragraphs short. After a change, one sentence saying what was done, then a list. When unsure, ask.";

constexpr std::string_view kBulk =
    "Bulk requests: count the data rows of a pasted list or table, create every row before summarising, and ask "
    "list-wide questions once, up front.";

}  // namespace

// Returns an empty string when there is no search mode or it is Off; build_system_prompt relies on
// that to leave out the paragraph and its separator.
std::string tool_discovery_paragraph(std::optional<SearchMode> mode, const std::vector<std::string>& loadable) {
  if (!mode || *mode == SearchMode::Off) return {};
  // Native mode has a fixed tool name, and any other mode that gets this far uses kSearchToolName.
  // The rest of the paragraph is the same for both.
  const std::string tool = *mode == SearchMode::Native ? "tool_search_tool_bm25" : std::string(kSearchToolName);
  std::string out =
      "Tool discovery: only the core tools (search / list / get_project_summary / get_employee_utilization / "
      "ask_user_*) are loaded. When none of them fits the request, call `" +
      tool +
      "` with a few words describing the action, then call the tool it found on your next step — never answer that "
      "a capability is missing before searching. The catalog covers tasks, epics, projects, employees, labels, notes, "
      "allocations, dependencies, dashboards and charts.";
  // With an empty list the sentence is dropped as a whole, including the claim that no other tool
  // names exist.
  if (!loadable.empty()) {
    out += " Not loaded yet, load before calling: ";
    // The separator goes before each name but the first, so two names read "a, b" with no trailing
    // comma.
    for (std::size_t i = 0; i < loadable.size(); ++i) out += (i ? ", " : "") + loadable[i];
    out += ". No other tool names exist — never invent one.";
  }
  return out;
}

std::string build_system_prompt(std::string_view scenario_name, std::int64_t scenario_id, core::Date today,
                                std::optional<SearchMode> mode, const std::vector<std::string>& loadable) {
  // Must stay a named local: the sections array keeps only a view of it, which would dangle if the
  // text were built as a temporary inside the initializer.
  const std::string context = "Current scenario: \"" + std::string(scenario_name) + "\" (ID: " +
                              std::to_string(scenario_id) + "). All operations are scoped to it.\nToday's date: " +
                              today.iso();
  // Array order is prompt order. The context comes second, between the identity and the
  // terminology.
  const std::string_view sections[] = {kIdentity,  context, kTerminology, kResolution, kMe,     kRouting,
                                       kHierarchy, kMentions, kDates,     kResults,    kMissingInput,
                                       kCascade,   kCharts,   kReferences, kFormatting, kBulk};
  std::string out;
  for (const auto& s : sections) {
    // Testing out for emptiness puts the blank line between sections only, with none at the start.
    if (!out.empty()) out += "\n\n";
    out += s;
  }
  const std::string discovery = tool_discovery_paragraph(mode, loadable);
  // The paragraph comes last and is skipped when empty, so the prompt does not end in stray blank
  // lines.
  if (!discovery.empty()) out += "\n\n" + discovery;
  return out;
}

}  // namespace agent
