// The CSV import's pure parts: the cell readers, the document built from rows, the model's
// prompt and the reading of its reply.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "imports/csv_import.h"

namespace {

using namespace imports::csv;

TEST(CsvReaders, NumbersWholeNumbersAndDates) {
  struct Num {
    const char* text;
    // nullopt means unreadable; unlike the allocations reader, this one keeps bad text apart from
    // a zero.
    std::optional<double> value;
  };
  // A single comma is a decimal point, but a text with both a dot and a comma has no reading.
  for (const auto& c : std::vector<Num>{{"1,25", 1.25}, {" 3.5 ", 3.5}, {"abc", std::nullopt}, {"", std::nullopt},
                                        {"1.000,5", std::nullopt}, {"-2", -2.0}}) {
    EXPECT_EQ(read_number(c.text), c.value) << c.text;
  }
  EXPECT_EQ(read_whole("3.0"), 3);
  // The fraction is cut, not rounded.
  EXPECT_EQ(read_whole("7.9"), 7);
  EXPECT_EQ(read_whole("x"), std::nullopt);

  struct Day {
    const char* text;
    const char* iso;  // nullptr: no date
  };
  // Slashed dates are read day first, so 03/04/2026 is 3 April. Month first applies where day
  // first is impossible: 12/31/2026 has no month 31.
  for (const auto& c : std::vector<Day>{{"2026-12-31", "2026-12-31"},
                                        {"31/12/2026", "2026-12-31"},
                                        {"03/04/2026", "2026-04-03"},
                                        {"12/31/2026", "2026-12-31"},
                                        {"1.2.2026", "2026-02-01"},
                                        {"2026/12/31", nullptr},
                                        {"31.02.2026", nullptr},
                                        {"", nullptr}}) {
    auto d = read_date(c.text);
    if (c.iso) {
      ASSERT_TRUE(d) << c.text;
      EXPECT_EQ(d->iso(), c.iso) << c.text;
    } else {
      EXPECT_FALSE(d) << c.text;
    }
  }
  EXPECT_EQ(cell_text(Json(1.5)), "1.5");
  // A floating-point cell keeps its ".0", unlike the integer 12; read_whole accepts that form.
  EXPECT_EQ(cell_text(Json(3.0)), "3.0");
  EXPECT_EQ(cell_text(Json(12)), "12");
  EXPECT_EQ(cell_text(Json(nullptr)), "");
}

TEST(CsvDocument, IdentitiesAssignmentsAndFirstRowsWin) {
  // Keys are the file's headers, values the target fields. An empty target leaves the column out.
  const Json map = {{"Who", "employee.name"}, {"Mail", "employee.email"}, {"Project", "project.name"},
                    {"Epic", "epic.name"},    {"Task", "task.name"},     {"Start", "task.start_date"},
                    {"Skip", ""}};
  // The project is the same in every row, so all the tasks below compete within one project.
  auto row = [](const char* who, const char* mail, const char* epic, const char* task, const char* start = "") {
    return Json{{"Who", who}, {"Mail", mail}, {"Project", "P"}, {"Epic", epic}, {"Task", task}, {"Start", start}, {"Skip", "x"}};
  };
  // The first row's date is in a form read_date refuses, which leads to the fallback checked
  // below.
  Json rows = Json::array({row("Ann", "ANN@x.org", "E1", "T", "2026/12/31"), row("Ann B", "ann@x.org", "E2", "T"),
                           row("Ann", "", "E1", "T"), row("Cy", "", "E1", "T"), row("Cy", "", "E1", "T")});
  // The date passed in serves as today, which keeps the expected dates independent of the clock.
  auto built = build_document(rows, map, core::Date(2026, 5, 4));
  const Json& doc = built.document;
  // One employee for the two spellings of one address; a second Ann known only by name.
  ASSERT_EQ(doc["employees"].size(), 3u);
  // Addresses match without regard to case, and the first row's spelling "Ann" wins over "Ann B".
  EXPECT_EQ(doc["employees"][0]["name"], "Ann");
  // Someone without an address gets one made from the name, under the reserved ending .invalid,
  // which no real mailbox can have.
  EXPECT_EQ(doc["employees"][1]["email"], "ann@placeholder.quorvin.invalid");
  const Json& task = doc["projects"][0]["tasks"][0];
  // A task is known by its project and name, not its epic: rows one and two name different epics
  // but share the task T.
  EXPECT_EQ(doc["projects"][0]["tasks"].size(), 1u);
  EXPECT_EQ(task["epic_id"], doc["projects"][0]["epics"][0]["id"]);  // the epic of its first row
  // The three are the merged Ann, the Ann without an address, and Cy.
  EXPECT_EQ(task["assignments"].size(), 3u);                          // Cy twice counts once
  EXPECT_EQ(task["start_date"], "2026-05-04");                        // an unread date starts today
  // No column is mapped to the end date, so it falls on the start date.
  EXPECT_EQ(task["end_date"], "2026-05-04");
  // The second row adds its epic E2 even though its task stays with E1.
  EXPECT_EQ(doc["projects"][0]["epics"].size(), 2u);
  EXPECT_EQ(doc["projects"][0]["epics"][1]["sort_order"], 1);
  EXPECT_EQ(built.counts.tasks, 1);
  // Rows merged into an earlier one do not count as skipped.
  EXPECT_EQ(built.skipped_count, 0);
}

TEST(CsvDocument, ColumnMapRefusals) {
  try {
    check_column_map(Json{{"A", "employee.name"}, {"Owner", "task.owner"}});
    // Reached only if nothing was thrown.
    FAIL() << "accepted an unknown field";
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "Unknown target field 'task.owner' for column 'Owner'");
  }
  // An empty string and a null both mean that the column is left out.
  EXPECT_NO_THROW(check_column_map(Json{{"A", ""}, {"B", nullptr}}));
  EXPECT_THROW(check_column_map(Json::array()), core::Error);
  // Of two headers naming one field, the later one feeds it.
  auto built = build_document(Json::array({{{"A", "first"}, {"B", "second"}}}),
                              Json{{"A", "project.name"}, {"B", "project.name"}}, core::Date(2026, 1, 1));
  EXPECT_EQ(built.document["projects"][0]["name"], "second");
}

TEST(CsvSuggestion, PromptLinesAndQuotedExamples) {
  Json samples = Json::array();
  // Six samples and a value of 70 characters exceed both limits of the prompt: three examples per
  // column and 60 characters per example.
  for (int i = 0; i < 6; ++i) samples.push_back(Json{{"Name", "n" + std::to_string(i)}, {"Long", std::string(70, 'x')}});
  // The last two headers occur in no sample, so they have no examples to show.
  std::string prompt = suggestion_prompt({"Name", "Long", "O'Brien", "Empty"}, samples);
  // Searching backwards from position 0 can match only at the very start, so this tests the
  // beginning of the prompt.
  EXPECT_EQ(prompt.rfind("You are mapping CSV columns to database fields for a project-planning import.\n\n"
                         "VALID TARGET FIELDS (you must use these exact ids, or empty string to skip):\n"
                         "- employee.name  (Employee · Name)\n",
                         0),
            0u);
  EXPECT_NE(prompt.find("- 'Name': examples = ['n0', 'n1', 'n2']\n"), std::string::npos);
  EXPECT_NE(prompt.find("- 'Long': examples = ['" + std::string(60, 'x') + "…', "), std::string::npos);
  // A header with an apostrophe is put in double quotes, so the apostrophe does not end the name
  // early.
  EXPECT_NE(prompt.find("- \"O'Brien\": examples = [no non-empty values]\n"), std::string::npos);
  const std::string tail = "\nOutput ONLY the JSON object — no commentary, no code fences.";
  EXPECT_EQ(prompt.substr(prompt.size() - tail.size()), tail);
}

TEST(CsvSuggestion, RepliesAreFilteredToSentHeadersAndKnownFields) {
  const std::vector<std::string> headers = {"Name", "Mail"};
  struct Case {
    const char* reply;
    Json expected;
  };
  // The object is found inside prose or a code fence. Entries are dropped one by one for a header
  // that was not sent, an unknown field or a value that is not text, while an empty string stays
  // as the choice to skip. A reply without an object gives an empty one instead of an error.
  const std::vector<Case> cases = {
      {R"({"Name": "employee.name", "Mail": "employee.email"})", {{"Name", "employee.name"}, {"Mail", "employee.email"}}},
      {"Sure! Here it is:\n```json\n{\"Name\": \"employee.name\", \"Other\": \"project.name\"}\n```",
       {{"Name", "employee.name"}}},
      {"Mapping: {\"Name\": \"employee.nickname\", \"Mail\": \"\"} hope that helps", {{"Mail", ""}}},
      {"[1, 2]", Json::object()},
      {"no json here", Json::object()},
      {R"({"Name": 3})", Json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_suggestion(c.reply, headers), c.expected) << c.reply;
}

// A bare name equals the same name tagged "latest", in either direction. Any other tag must be the
// same on both sides, so "qwen2.5" does not stand for "qwen2.5:7b".
TEST(CsvSuggestion, ModelNamesMatchWithTheLatestTag) {
  EXPECT_TRUE(model_matches("llama3.1", "llama3.1:latest"));
  EXPECT_TRUE(model_matches("llama3.1:latest", "llama3.1"));
  EXPECT_TRUE(model_matches("qwen2.5:7b", "qwen2.5:7b"));
  EXPECT_FALSE(model_matches("qwen2.5:7b", "qwen2.5:14b"));
  EXPECT_FALSE(model_matches("qwen2.5", "qwen2.5:7b"));
}

}  // namespace
