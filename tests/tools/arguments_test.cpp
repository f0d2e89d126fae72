// The dispatcher's argument checks, the hint and code tables, and the envelope shapes: every
// message the model reads when it got a call wrong.
#include "tools/arguments.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/envelope.h"

namespace {

using tools::close_matches;
using tools::python_literal;

// The ratio is twice the number of matched characters over the combined length. The longest common
// block is matched first, then the same search runs on the text to its left and right. For "abcd"
// and "bcde" the block "bcd" matches 3 characters, so 2 * 3 / 8 = 0.75.
TEST(ToolArguments, SimilarityAndCloseMatchesFollowTheLongestBlockRule) {
  EXPECT_DOUBLE_EQ(tools::similarity_ratio("abcd", "bcde"), 0.75);
  // Two empty texts count as identical, which also settles the 0 / 0 the formula would give.
  EXPECT_DOUBLE_EQ(tools::similarity_ratio("", ""), 1.0);
  EXPECT_DOUBLE_EQ(tools::similarity_ratio("abc", "xyz"), 0.0);
  // Not symmetric: the first text's earliest longest block is taken first.
  EXPECT_NEAR(tools::similarity_ratio("tide", "diet"), 0.25, 1e-12);
  // From "tide" the first one-letter block is `t`, which is last in "diet" and leaves nothing to
  // its right to match: 2 * 1 / 8 = 0.25. From "diet" it is `d`, after which `e` still matches: 2
  // * 2 / 8 = 0.5. Swapping the arguments therefore changes scores.
  EXPECT_NEAR(tools::similarity_ratio("diet", "tide"), 0.5, 1e-12);
  std::vector<std::string> words{"ape", "apple", "peach", "puppy"};
  // Results come best first, not in list order: "apple" scores 0.8 and "ape" 0.75, although "ape"
  // is listed earlier. "peach" and "puppy" share only two letters in a row with "appel", score 0.4
  // and are dropped.
  EXPECT_EQ(close_matches("appel", words), (std::vector<std::string>{"apple", "ape"}));
  EXPECT_EQ(close_matches("zzz", words), std::vector<std::string>{});
}

TEST(ToolArguments, ValuesAreWrittenAsPythonLiterals) {
  struct Case {
    Json value;
    const char* literal;
  };
  // Strings take single quotes, switch to double quotes when they hold only a single quote, and go
  // back to single quotes with a backslash when they hold both kinds. Floats keep a decimal part,
  // so 2.0 stays distinct from the integer 2, and move to exponent form at 1e16 and below 0.0001.
  const Case cases[] = {
      {"abc", "'abc'"},           {"it's", "\"it's\""},   {"a'\"b", "'a\\'\"b'"}, {"line\nnext", "'line\\nnext'"},
      {3, "3"},                   {-7, "-7"},             {3.5, "3.5"},          {2.0, "2.0"},
      {1e16, "1e+16"},            {1e15, "1000000000000000.0"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
      {true, "True"},             {nullptr, "None"},      {Json::array({1, "x"}), "[1, 'x']"},
      {Json{{"k", false}}, "{'k': False}"},
  };
  for (const auto& c : cases) EXPECT_EQ(python_literal(c.value), c.literal) << c.value.dump();
}

TEST(ToolArguments, UnknownNamesAreReportedWithSuggestions) {
  // Checked apart from the table because the loop below turns nullopt into an empty string, which
  // would hide the difference between no message and an empty one.
  EXPECT_EQ(tools::unknown_arguments_message("list_labels", Json{{"verbose", true}}), std::nullopt);
  struct Case {
    const char* tool;
    Json args;
    const char* message;
  };
  // Unknown names are reported in the order the call gave them: sorting would put `qqq` before
  // `verbos`. The accepted names are listed alphabetically, and a tool that takes no arguments
  // shows "(none)".
  const Case cases[] = {
      {"update_task", Json{{"start", "2026-01-05"}},
       "Unknown argument for `update_task`: `start` (did you mean `start_date`?). Accepted arguments: `color`, "
       "`date`, `dependencies`, `description`, `end_date`, `entity_type`, `epic_id`, `epic_name`, `estimated_pd`, "
       "`name`, `new_project_id`, `new_project_name`, `parent_id`, `priority`, `progress`, `project_id`, "
       "`project_name`, `start_date`, `status`, `task_id`, `task_name`, `task_type`."},
      // Containment both ways, case-insensitively; then the ratio; then nothing.
      {"list_labels", Json{{"LIMITS", 5}, {"verbos", true}, {"qqq", 1}},
       "Unknown arguments for `list_labels`: `LIMITS` (did you mean `limit`?), `verbos` (did you mean `verbose`?), "
       "`qqq`. Accepted arguments: `limit`, `offset`, `verbose`."},
      {"get_allocation_overview", Json{{"x", 1}},
       "Unknown argument for `get_allocation_overview`: `x`. Accepted arguments: (none)."},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::unknown_arguments_message(c.tool, c.args).value_or(""), c.message) << c.tool;
}

TEST(ToolArguments, DigitStringsBecomeNumbersOnlyWhereTheSchemaWantsThem) {
  struct Case {
    const char* tool;
    Json args;
    // The whole argument object expected back; it equals `args` in the rows where nothing may be
    // converted.
    Json coerced;
  };
  // Surrounding spaces and a sign are allowed, but "2.0" is no integer and the twenty-digit value
  // exceeds 64 bits, so both stay strings. A number field takes "3.5" yet leaves "nan", "inf" and
  // "0x10" alone, although C's strtod would parse all three. A value left as a string is then for
  // type_failure_message to reject, as the "2.0" row in the next test shows.
  const Case cases[] = {
      {"list_tasks", Json{{"project_id", " -2 "}}, Json{{"project_id", -2}}},
      {"list_tasks", Json{{"project_id", "2.0"}}, Json{{"project_id", "2.0"}}},
      {"list_tasks", Json{{"project_id", "99999999999999999999"}}, Json{{"project_id", "99999999999999999999"}}},
      {"list_tasks", Json{{"project_name", "2"}}, Json{{"project_name", "2"}}},
      {"list_tasks", Json{{"overdue", "1"}}, Json{{"overdue", "1"}}},
      {"create_task", Json{{"progress", "3.5"}}, Json{{"progress", 3.5}}},
      {"create_task", Json{{"progress", "nan"}}, Json{{"progress", "nan"}}},
      {"create_task", Json{{"progress", "inf"}}, Json{{"progress", "inf"}}},
      {"create_task", Json{{"progress", "0x10"}}, Json{{"progress", "0x10"}}},
      // Keys inside objects are never coerced; a list of types is left to the resolvers.
      {"create_tasks_bulk", Json{{"tasks", Json::array({Json{{"name", "a"}, {"epic_id", "3"}}})}},
       Json{{"tasks", Json::array({Json{{"name", "a"}, {"epic_id", "3"}}})}}},
      {"get_employee_summary", Json{{"employee_id", "7"}}, Json{{"employee_id", "7"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::coerce_arguments(c.tool, c.args), c.coerced) << c.args.dump();
}

TEST(ToolArguments, TypeFailuresNameTheArgumentTheKindAndTheValue) {
  // Long enough to be cut. The quoted literal would be 52 characters, and the message keeps the
  // opening quote and 38 letters, then an ellipsis, 40 in all. The closing quote is lost with the
  // rest.
  const std::string long_text(50, 'x');
  struct Case {
    const char* tool;
    Json args;
    std::string message;  // empty: passes
  };
  // Null passes, both as an argument and as a list item: in the render_chart row item 1 is null
  // and item 2 is the one reported, counting from 0. Integer and number failures quote the
  // offending value, while the plain string and boolean ones name only its kind. Unknown item keys
  // are sorted, so `due` precedes `start`, but the accepted item keys are not alphabetical.
  const Case cases[] = {
      {"list_tasks", Json{{"project_id", 2}, {"epic_id", nullptr}}, ""},
      {"list_tasks", Json{{"project_id", "2.0"}}, "Argument `project_id` must be an integer, got str ('2.0')."},
      {"list_tasks", Json{{"project_id", 2.5}}, "Argument `project_id` must be an integer, got float (2.5)."},
      {"list_tasks", Json{{"project_id", Json::array({1, 2})}},
       "Argument `project_id` must be a single integer, got an array. This tool doesn't accept arrays for this field — "
       "call it once per value, or look for a bulk variant."},
      {"create_task", Json{{"progress", true}}, "Argument `progress` must be a number, got bool (True)."},
      {"create_task", Json{{"progress", long_text}},
       "Argument `progress` must be a number, got str ('" + std::string(38, 'x') + "…)."},
      {"create_task", Json{{"name", 5}}, "Argument `name` must be a single string, got int."},
      {"list_tasks", Json{{"overdue", "yes"}}, "Argument `overdue` must be a boolean, got str."},
      {"assign_to_task", Json{{"employees", "Ann"}},
       "Argument `employees` must be an array, got str. Wrap a single value in `[ ]` or call the corresponding scalar "
       "variant of this tool."},
      {"tag_entities", Json{{"labels", Json::array({"Frontend"})}},
       "Argument `labels` item 0 must be an object like {id, name}, got str ('Frontend')."},
      {"create_tasks_bulk", Json{{"tasks", Json::array({Json{{"name", "a"}}, Json{{"name", "b"}, {"start", 1}, {"due", 2}}})}},
       "Argument `tasks` item 1 has unknown key(s) `due`, `start`. Accepted item keys: `name`, `task_type`, "
       "`parent_id`, `start_date`, `end_date`, `date`, `epic_name`, `epic_id`, `progress`, `estimated_pd`, "
       "`dependencies`, `status`, `priority`."},
      {"render_chart", Json{{"labels", Json::array({"a", nullptr, 3})}}, "Argument `labels` item 2 must be a string, got int."},
      {"get_employee_summary", Json{{"employee_id", "me"}}, ""},
  };
  // A passing call returns nullopt, which value_or maps to the empty string used in the table.
  for (const auto& c : cases) EXPECT_EQ(tools::type_failure_message(c.tool, c.args).value_or(""), c.message) << c.args.dump();
}

TEST(ToolEnvelope, HintsFollowTheTableInOrder) {
  struct Case {
    const char* message;
    // Only the opening words are compared, so the tail of a hint can be reworded freely. It must
    // be long enough to tell similar hints apart: the task and epic ones both begin with "Call
    // list_tasks(".
    const char* hint_start;
  };
  // Different wordings can lead to one hint, as the two date-parsing rows and the two date-order
  // rows do. The last row pins the fallback for a message that matches nothing.
  const Case cases[] = {
      {"Missing required argument: project", "Include the required reference"},
      {"Project not found: id=3", "Call list_projects()"},
      {"Employee not found", "Call list_employees()"},
      {"Task not found", "Call list_tasks() to"},
      {"Epic not found", "Call list_tasks(task_type='epic')"},
      {"Label not found", "Call list_labels()"},
      {"No default employee configured", "Set default_employee_id"},
      {"Could not parse start_date='x'", "Use YYYY-MM-DD"},
      {"the date does not parse", "Use YYYY-MM-DD"},
      {"end_date is before start_date", "Swap the dates"},
      {"start after end", "Swap the dates"},
      {"Invalid status 'x'", "Valid statuses are"},
      {"Invalid filter 'x'", "Valid filters are"},
      {"Invalid month '13'", "Use YYYY-MM format"},
      {"Invalid window", "Valid windows are"},
      {"Invalid chart_type", "Valid chart types"},
      {"render_chart called without data", "Do NOT retry render_chart"},
      {"No assignment found for", "The employee isn't assigned"},
      {"name is required", "A required field is missing"},
      {"something else", "Check the error message"},
  };
  for (const auto& c : cases) EXPECT_TRUE(tools::hint_for(c.message).starts_with(c.hint_start)) << c.message;
}

TEST(ToolEnvelope, UntypedFailuresAreClassifiedFromTheirText) {
  struct Case {
    const char* message;
    // Either flag overrides the text: "Task not found" gives not_found with both false, but
    // declined or cancelled once one is set.
    bool declined, cancelled;
    const char* code;
  };
  // Matching depends on case and position. The upper-case date pattern gives invalid_date while
  // the lower-case one falls to internal, and "invalid" counts at the start of the message but not
  // after "an".
  const Case cases[] = {
      {"Task not found", false, false, "not_found"},
      {"Multiple matches for x", false, false, "multiple_matches"},
      {"could not parse the date", false, false, "invalid_date"},
      {"use YYYY-MM-DD", false, false, "invalid_date"},
      {"use yyyy-mm-dd", false, false, "internal"},
      {"Invalid date", false, false, "invalid_date"},
      {"argument x is required", false, false, "invalid_argument"},
      {"budget must be >= 0", false, false, "validation"},
      {"name cannot be empty", false, false, "validation"},
      {"invalid colour", false, false, "validation"},
      {"an invalid colour", false, false, "internal"},
      {"boom", false, false, "internal"},
      {"Task not found", true, false, "declined"},
      {"Task not found", false, true, "cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::classify_code(c.message, c.declined, c.cancelled), c.code) << c.message;
}

TEST(ToolEnvelope, FailureEnvelopesCarryTheirFields) {
  // With no hint of its own, the error gets one looked up from its message. The extra object's
  // fields are merged into the top level of the envelope, beside `error`, not nested under a key.
  tools::ToolError typed("Label not found", "not_found", std::nullopt, Json{{"suggestions", Json::array({"a"})}});
  EXPECT_EQ(tools::typed_failure(typed),
            (Json{{"error", "Label not found"}, {"error_hint", "Call list_labels() to see valid label names."},
                  {"error_code", "not_found"}, {"suggestions", Json::array({"a"})}}));
  // A hint supplied with the error is used as it stands instead of the looked-up one.
  EXPECT_EQ(tools::typed_failure(tools::ToolError("x", "validation", "own hint"))["error_hint"], "own hint");

  std::vector<tools::Candidate> many;
  // Nine candidates, one more than the envelope will list.
  for (int i = 1; i <= 9; ++i) many.push_back({i, "P" + std::to_string(i), "on_track"});
  tools::MultipleMatchError amb("project_name", "p", many);
  EXPECT_STREQ(amb.what(), "Multiple matches for project_name='p'");
  Json env = tools::ambiguity(amb);
  // Indexing a non-const Json object with an absent key inserts null, so a missing field shows up
  // as a failed comparison instead of an exception.
  EXPECT_EQ(env["error_code"], "multiple_matches");
  // The list is capped at eight, so a vague name cannot flood the reply.
  EXPECT_EQ(env["candidates"].size(), 8u);
  // The candidate's third value, here a status, is published under the key `meta`.
  EXPECT_EQ(env["candidates"][0], (Json{{"id", 1}, {"name", "P1"}, {"meta", "on_track"}}));

  Json t = tools::timeout_failure("list_tasks", 59.6);
  // The seconds are rounded, not truncated: 59.6 reads as 60s, where truncation would give 59s.
  EXPECT_EQ(t["error"], "Tool 'list_tasks' timed out after 60s.");
  EXPECT_EQ(t["error_code"], "timeout");
  EXPECT_EQ(t["timed_out"], true);
}

}  // namespace
