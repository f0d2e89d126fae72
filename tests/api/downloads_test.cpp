/*
 * Checks how a scenario name becomes a download's file name, and how that name is then written
 * into a Content-Disposition header that older and newer clients can both read.
 */
#include "api/downloads.h"

#include <gtest/gtest.h>

namespace {

// Each refused character becomes one underscore, and those at the ends are dropped: in "Q1/Q2:
// draft?" the colon and the blank give two, the question mark none. When nothing is left, the name
// is "scenario".
TEST(Downloads, FileNamesKeepLettersOfAnyScriptAndReplaceTheRest) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"Plan 2027", "Plan_2027"},
      {"  Q1/Q2: draft?  ", "Q1_Q2__draft"},
      {"Überplan-Größe_3", "Überplan-Größe_3"},
      {"計画 A", "計画_A"},
      {"___", "scenario"},
      {"", "scenario"},
      {"***", "scenario"},
      {"a\xff" "b", "a_b"},
  };
  for (const auto& c : cases) EXPECT_EQ(api::sanitize_filename(c.name), c.want) << c.name;
  EXPECT_EQ(api::download_name("Plan B", core::Date(2026, 12, 15), ".xlsx"), "Plan_B_2026-12-15.xlsx");
}

TEST(Downloads, DispositionQuotesAsciiNamesAndEncodesOthers) {
  // A plain ASCII name needs only the quoted form. Otherwise the quoted form has one underscore
  // per foreign letter, and filename* carries the UTF-8 bytes percent-encoded, ö as %C3%B6.
  EXPECT_EQ(api::attachment_disposition("Plan_2026-12-15.json"), "attachment; filename=\"Plan_2026-12-15.json\"");
  EXPECT_EQ(api::attachment_disposition("Größe.csv"),
            "attachment; filename=\"Gr__e.csv\"; filename*=UTF-8''Gr%C3%B6%C3%9Fe.csv");
}

}  // namespace
