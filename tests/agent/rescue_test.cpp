/*
 * Checks the recovery of tool calls that a model wrote into its text instead of making them. The
 * scanner looks in fenced JSON blocks and tool_call tags and sorts what it finds into calls to run
 * and rejections with a reason. Those rejections are then the input of the correction message sent
 * back to the model, whose wording the last test fixes. Two name lists drive the results: the
 * tools offered now and the wider catalogue.
 */
#include "agent/rescue.h"

#include <gtest/gtest.h>

#include <regex>

namespace agent {
// GoogleTest finds this overload by argument-dependent lookup, so it has to be in the namespace of
// RescueRejection. Without it a failed comparison would not show the reason, name and details in
// readable form.
void PrintTo(const RescueRejection& r, std::ostream* os) {
  *os << r.reason << "(" << r.name.value_or("-") << ":";
  for (const auto& d : r.detail) *os << " " << d;
  *os << ")";
}
}  // namespace agent

namespace {

using agent::RescueRejection;
using Names = std::vector<std::string>;
using Disabled = std::set<std::string, std::less<>>;

const Names kOffered{"search_entities", "list_projects", "list_tasks",     "update_task",
                     "assign_to_task",  "unassign_from_task", "search_tools", "ask_user_text"};
// Holds the offered names plus manage_notes, delete_task and remove_label. Those three stand for
// tools that exist but are not loaded, which makes them unknown to call yet valid to suggest.
const Names kCatalogue{"search_entities", "list_projects",  "list_tasks",   "update_task",  "assign_to_task",
                       "unassign_from_task", "search_tools", "ask_user_text", "manage_notes", "delete_task",
                       "remove_label"};

// One scanner input with the full expected result; both lists are compared in order, so the order
// of calls and rejections matters.
struct Case {
  const char* name;
  std::string text;
  Disabled disabled;
  Names calls;  // "name args" of the accepted calls
  std::vector<RescueRejection> rejected;
};

// Puts prose on both sides of the block, so the scanner has to find the fence inside a longer
// reply.
std::string fence(const std::string& body) { return "Let me do that.\n```json\n" + body + "\n```\nDone."; }

}  // namespace

TEST(RescueScan, AcceptsRealCallsAndRejectsTheRest) {
  // Much turns on whether an object shows intent to call. A bare name such as "Project Alpha" or
  // "weekly_report_xyz" is ignored, while a name with arguments beside it, or a "tool" key, is
  // judged and may be rejected. Broken JSON is reported when it stands in a tag. One block can
  // give two rejections, as manage_notes does for being unloaded and for its placeholder.
  const Case cases[] = {
      {"placeholder in an offered tool", fence(R"({"name": "update_task", "task_id": "TASK_ID", "name2": "Ok"})"), {}, {},
       {{"placeholder_argument", "update_task", {"task_id=TASK_ID"}}}},
      {"plain JSON with a name is no call", fence(R"({"name": "Project Alpha"})"), {}, {}, {}},
      {"unknown snake-case name close to a real one", fence(R"({"name": "updat_task", "task_id": 3})"), {}, {},
       {{"unknown_tool", "updat_task", {"update_task", "delete_task", "list_tasks"}}}},
      {"the inverse verb is never suggested", fence(R"({"tool": "assign_task", "parameters": {"task_id": 3}})"), {}, {},
       {{"unknown_tool", "assign_task", {"assign_to_task"}}}},
      {"an undo verb does not suggest its opposite",
       fence(R"({"tool": "unassign_task", "arguments": {}})"), {}, {}, {{"unknown_tool", "unassign_task", {"unassign_from_task"}}}},
      {"substring candidates come sorted", fence(R"({"tool": "list", "parameters": {}})"), {}, {},
       {{"unknown_tool", "list", {"list_projects", "list_tasks"}}}},
      {"broken JSON in a tag", "<tool_call>{\"name\": \"list_tasks\", </tool_call>", {}, {}, {{"invalid_json", std::nullopt, {}}}},
      {"a tagged array is no object", "<tool_call>[1, 2]</tool_call>", {}, {}, {{"invalid_json", std::nullopt, {}}}},
      {"a fenced array is ignored", "```json\n[{\"name\": \"list_tasks\"}]\n```", {}, {}, {}},
      {"a disabled tool with intent", fence(R"({"name": "update_task", "task_id": 5})"), {"update_task"}, {},
       {{"disabled_tool", "update_task", {}}}},
      {"a disabled name without intent is ignored", fence(R"({"name": "Update task"})"), {"Update task"}, {}, {}},
      {"a catalogue tool not loaded, with a placeholder",
       "<tool_call>{\"name\": \"manage_notes\", \"arguments\": {\"note_id\": \"NOTE_ID\"}}</tool_call>", {}, {},
       {{"unknown_tool", "manage_notes", {"manage_notes"}}, {"placeholder_argument", "manage_notes", {"note_id=NOTE_ID"}}}},
      {"an unknown prose name without intent", fence(R"({"name": "weekly_report_xyz"})"), {}, {}, {}},
      {"fenced and tagged calls, duplicates collapse",
       fence(R"({"tool": "list_tasks", "parameters": {"project_id": 2, "overdue": true}})") +
           "\n<tool_call>{\"name\": \"list_tasks\", \"arguments\": {\"overdue\": true, \"project_id\": 2}}</tool_call>"
           "\n<tool_call>{\"name\": \"list_projects\", \"status\": \"active\"}</tool_call>",
       {}, {R"(list_tasks {"project_id":2,"overdue":true})", R"(list_projects {"status":"active"})"}, {}},
      {"arguments that are no object become empty", fence(R"({"tool": "list_projects", "arguments": "status=active"})"), {},
       {"list_projects {}"}, {}},
      {"a fence may not hold a fence", "```json\n{\"tool\": \"list_tasks\"\n```\n}\n```", {}, {}, {}},
      {"repeated rejections are listed once",
       fence(R"({"tool": "nope_tool"})") + fence(R"({"tool": "nope_tool"})"), {}, {}, {{"unknown_tool", "nope_tool", {}}}},
  };
  // Ids are generated, so only their form can be checked: a fixed prefix and twelve lower-case hex
  // digits.
  const std::regex id("call_rescue_[0-9a-f]{12}");
  for (const auto& c : cases) {
    auto scan = agent::scan_text_for_tool_calls(c.text, kOffered, kCatalogue, c.disabled);
    Names calls;
    for (std::size_t i = 0; i < scan.calls.size(); ++i) {
      const Json& fn = scan.calls[i]["function"];
      // Flattens a call into one string for comparison. The arguments must be a Json object here;
      // had they been stored as text, dump() would add quotes and escapes and the match would
      // fail. Keys keep the order in which they were written, yet the two list_tasks calls with
      // swapped keys still count as one.
      calls.push_back(fn["name"].get<std::string>() + " " + fn["arguments"].dump());
      // The index must equal the position among the accepted calls, with no gaps left by rejected
      // or repeated ones.
      EXPECT_EQ(fn["index"], i) << c.name;
      EXPECT_TRUE(std::regex_match(fn["id"].get<std::string>(), id)) << c.name << " " << fn.dump();
    }
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(scan.rejected, c.rejected) << c.name;
  }
}

TEST(RescueScan, WithoutTheCatalogueOnlyOfferedToolsAreSuggested) {
  // Without a catalogue the scanner cannot know that manage_notes exists, so the suggestions stay
  // empty; in the table above the same name was suggested as its own match.
  auto scan = agent::scan_text_for_tool_calls(fence(R"({"tool": "manage_notes", "parameters": {}})"), {"list_tasks"},
                                              std::nullopt, {});
  EXPECT_EQ(scan.rejected, (std::vector<RescueRejection>{{"unknown_tool", "manage_notes", {}}}));
  // Two tags with nothing between them must be read as two blocks, and the identical calls then
  // collapse into one. A missing arguments key does not prevent the call.
  auto two = agent::scan_text_for_tool_calls(
      "<tool_call>{\"name\": \"list_tasks\"}</tool_call><tool_call>{\"name\": \"list_tasks\"}</tool_call>", {"list_tasks"},
      std::nullopt, {});
  ASSERT_EQ(two.calls.size(), 1u);
}

TEST(RescueCorrection, WordsEachRejection) {
  // One rejection for each wording, with unknown_tool given four times because its sentence
  // depends on the suggestions: the same name, an offered tool, a mix of offered and unloaded
  // tools, or none.
  const std::vector<RescueRejection> rejected{
      {"disabled_tool", "delete_task", {}},
      {"unknown_tool", "manage_notes", {"manage_notes"}},
      {"unknown_tool", "updat_task", {"update_task"}},
      {"unknown_tool", "notes_tool", {"manage_notes", "list_tasks"}},
      {"unknown_tool", "frobnicate", {}},
      {"placeholder_argument", "update_task", {"task_id=TASK_ID", "epic_id=EPIC_ID"}},
      {"invalid_json", std::nullopt, {}},
  };
  const std::string head = "Your previous reply described tool calls, but none of them ran:\n";
  const std::string tail =
      "\nCall the tools now with real values, or answer without tools if none are needed. Do not describe steps you "
      "have not executed.";
  // Here both search tools are offered, so the advice may name them. "updat_task" gets no loading
  // hint because update_task is already offered, while "notes_tool" gets one because manage_notes
  // is not. A single placeholder rejection with two details produces two lines.
  EXPECT_EQ(agent::build_rescue_correction(rejected, {"search_tools", "search_entities", "update_task", "list_tasks"}),
            head +
                "- `delete_task` is disabled in Settings — answer without it.\n"
                "- `manage_notes` is not loaded — call `search_tools` to load it, then call it.\n"
                "- `updat_task` is not a tool (did you mean `update_task`?).\n"
                "- `notes_tool` is not a tool (did you mean `manage_notes`, `list_tasks`? — load it with `search_tools` "
                "first).\n"
                "- `frobnicate` is not a tool.\n"
                "- `task_id` = `TASK_ID` is a placeholder, not a real id — call `search_entities` first and use the id "
                "it returns.\n"
                "- `epic_id` = `EPIC_ID` is a placeholder, not a real id — call `search_entities` first and use the id "
                "it returns.\n"
                "- A `<tool_call>` block was not valid JSON." +
                tail);
  // The same kinds of rejection with neither search tool offered. The message must not send the
  // model to a tool it cannot call, so the hints to load a tool or look up an id drop out and
  // manage_notes is reported as not available.
  EXPECT_EQ(agent::build_rescue_correction({rejected[1], rejected[3], rejected[5]}, {"update_task"}),
            head +
                "- `manage_notes` is not loaded — it is not available.\n"
                "- `notes_tool` is not a tool (did you mean `manage_notes`, `list_tasks`?).\n"
                "- `task_id` = `TASK_ID` is a placeholder, not a real id.\n"
                "- `epic_id` = `EPIC_ID` is a placeholder, not a real id." +
                tail);
}
