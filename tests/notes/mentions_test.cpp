// Mention reconciliation, the tolerant read of stored mentions and the flattened body, as tables
// of cases over plain text (no database).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "notes/mentions.h"

namespace {

using notes::Mention;

// Shorthand for an employee mention; the tests that need another type build the Mention
// themselves.
Mention emp(std::int64_t id, std::string text) { return Mention{"employee", id, std::move(text)}; }

// One row of the table: an absent body stands for a note without text, and kept lists the
// surviving mentions in their expected order.
struct ReconcileCase {
  const char* name;
  std::optional<std::string> body;
  std::vector<Mention> entries;
  std::vector<Mention> kept;
};

TEST(NoteMentions, ReconcileKeepsWhatTheBodyBacksInBodyOrder) {
  // Each entry claims one occurrence of its own text, and each distinct text is searched from its
  // own position. In "@Ann Lee met @Ann", the first "Ann" claims offset 0, "Ann Lee" also claims
  // offset 0, and the second "Ann" claims offset 13. Entries at the same offset stay in request
  // order, which gives 2, 1, 3.
  const std::vector<ReconcileCase> cases = {
      {"two entries, two occurrences", "Ping @Ann and @Ann", {emp(1, "Ann"), emp(2, "Ann")}, {emp(1, "Ann"), emp(2, "Ann")}},
      {"two entries, one occurrence", "Ping @Ann today", {emp(1, "Ann"), emp(2, "Ann")}, {emp(1, "Ann")}},
      {"preceded by a letter", "mail x@Ann now", {emp(1, "Ann")}, {}},
      {"preceded by a parenthesis", "(@Ann) said", {emp(1, "Ann")}, {emp(1, "Ann")}},
      {"start of the body", "@Ann said", {emp(1, "Ann")}, {emp(1, "Ann")}},
      {"curly quote and emphasis", "\u201C@Ann\u201D and *@Bob*", {emp(2, "Bob"), emp(1, "Ann")}, {emp(1, "Ann"), emp(2, "Bob")}},
      {"non-breaking space is whitespace", "hi\u00A0@Ann", {emp(1, "Ann")}, {emp(1, "Ann")}},
      {"a letter-boundary occurrence is skipped for a later one", "x@Ann then @Ann", {emp(1, "Ann")}, {emp(1, "Ann")}},
      {"exact duplicate dropped without claiming", "@Ann and @Ann", {emp(1, "Ann"), emp(1, "Ann"), emp(2, "Ann")},
       {emp(1, "Ann"), emp(2, "Ann")}},
      {"token trimmed, empty dropped", "see @Ann Lee", {emp(1, "  Ann Lee "), emp(2, "   ")}, {emp(1, "Ann Lee")}},
      {"shorter token inside a longer one has its own cursor", "@Ann Lee met @Ann",
       {emp(2, "Ann"), emp(1, "Ann Lee"), emp(3, "Ann")}, {emp(2, "Ann"), emp(1, "Ann Lee"), emp(3, "Ann")}},
      {"body order, whatever the request order", "@Bob before @Ann", {emp(1, "Ann"), emp(2, "Bob")},
       {emp(2, "Bob"), emp(1, "Ann")}},
      {"no body keeps nothing", std::nullopt, {emp(1, "Ann")}, {}},
      {"edited text un-mentions", "ping @Anne", {emp(1, "Ann B")}, {}},
  };
  for (const auto& c : cases) {
    // Whole lists are compared, so a wrong order or a leftover duplicate fails as well as a
    // missing entry.
    EXPECT_EQ(notes::reconcile_mentions(c.body, c.entries), c.kept) << c.name;
  }
}

TEST(NoteMentions, ReconcileRefusesTooManyEntriesAndUnknownTypes) {
  // Fifty copies of one entry pass, though duplicates would later collapse to a single mention.
  std::vector<Mention> fifty(50, emp(1, "Ann"));
  EXPECT_NO_THROW(notes::reconcile_mentions(std::string("@Ann"), fifty));
  auto fifty_one = fifty;
  // This entry breaks two rules at once, the count and the type, so the message reveals which is
  // judged first.
  fifty_one.push_back(Mention{"nonsense", 1, "x"});
  try {
    notes::reconcile_mentions(std::string("@Ann"), fifty_one);
    FAIL() << "51 entries were accepted";
  } catch (const core::Error& e) {
    // The count is judged before any type.
    EXPECT_EQ(e.kind(), core::ErrorKind::BadRequest);
    EXPECT_EQ(e.message(), "A note can carry at most 50 mentions; this one has 51.");
  }
  try {
    // One unknown type refuses the whole request, even though the entry before it is valid.
    notes::reconcile_mentions(std::string("@Ann"), {emp(1, "Ann"), Mention{"team", 2, "Ann"}});
    FAIL() << "an unknown type was accepted";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.message(),
              "Unknown mention type 'team'. Expected one of: employee, epic, label, milestone, project, task.");
  }
}

TEST(NoteMentions, ParseTakesOnlyUsableEntriesOfTheFirstFifty) {
  // Absent, empty, malformed and non-array input all read as no mentions instead of throwing.
  EXPECT_TRUE(notes::parse_mentions(std::nullopt).empty());
  EXPECT_TRUE(notes::parse_mentions(std::string("")).empty());
  EXPECT_TRUE(notes::parse_mentions(std::string("{not json")).empty());
  EXPECT_TRUE(notes::parse_mentions(std::string("{\"type\": \"employee\"}")).empty());
  // Only the first and last entries are usable. A boolean id, a fractional id, an unknown type, an
  // empty text and a bare string are skipped one by one without spoiling their neighbours. An
  // unknown type is dropped here, whereas reconcile_mentions refuses it.
  auto got = notes::parse_mentions(std::string(
      R"([{"type":"employee","id":1,"text":"Ann"}, {"type":"employee","id":true,"text":"B"},
          {"type":"employee","id":2.5,"text":"C"}, {"type":"team","id":3,"text":"D"},
          {"type":"epic","id":4,"text":""}, "x", {"type":"milestone","id":5,"text":"M1"}])"));
  EXPECT_EQ(got, (std::vector<Mention>{emp(1, "Ann"), Mention{"milestone", 5, "M1"}}));

  std::string many = "[";
  // The comma goes before every entry but the first, which keeps the 60-element array valid JSON.
  for (int i = 0; i < 60; ++i) many += std::string(i ? "," : "") + R"({"type":"label","id":)" + std::to_string(i) + R"(,"text":"L"})";
  EXPECT_EQ(notes::parse_mentions(many + "]").size(), 50u);
  // An empty list is stored as null, not as an empty JSON array.
  EXPECT_EQ(notes::mentions_json({}), std::nullopt);
}

TEST(NoteMentions, FlattenReplacesLongestTextsFirstAndCuts) {
  // The shorter text comes first on purpose. Replacing in list order would turn "@Ann Lee" into
  // "Annette Lee"; taking the longest first gives "Ann Lee-Smith". Runs of blanks, tabs and line
  // breaks shrink to one blank and the ends are trimmed.
  std::vector<notes::MentionName> names = {{"Ann", "Annette"}, {"Ann Lee", "Ann Lee-Smith"}};
  EXPECT_EQ(notes::flatten_body(std::string("Ask @Ann Lee\n\n and  @Ann\tnow "), names, 240),
            "Ask Ann Lee-Smith and Annette now");
  // A body of white space alone counts as no body.
  EXPECT_EQ(notes::flatten_body(std::string(" \n "), names, 240), std::nullopt);
  EXPECT_EQ(notes::flatten_body(std::nullopt, names, 240), std::nullopt);
  // Longer than the limit: limit − 1 characters, trailing blanks removed, then the ellipsis.
  EXPECT_EQ(notes::flatten_body(std::string("abcd efgh"), {}, 6), "abcd…");
  // The limit counts characters, not bytes: nine two-byte letters with a limit of 5 give four
  // letters and the ellipsis.
  EXPECT_EQ(notes::flatten_body(std::string("äöüäöüäöü"), {}, 5), "äöüä…");
  // Text exactly as long as the limit is left whole, without an ellipsis.
  EXPECT_EQ(notes::flatten_body(std::string("abcdef"), {}, 6), "abcdef");
}

}  // namespace
