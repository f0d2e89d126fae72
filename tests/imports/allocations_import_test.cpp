// The allocations workbook's reading: CSV and XLSX cells, the two header rows, period headers
// with their ISO weeks, and the refusals of impossible headers and inflating entries.
#include <gtest/gtest.h>

#include <zip.h>

#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "imports/allocations_import.h"
#include "imports/sheets.h"
#include "support/xlsx_fixture.h"

namespace {

using namespace imports;

// Runs the call and returns the message of the core::Error it throws, so tests compare whole
// sentences. An exception of another type is not caught here and fails the test.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::Error& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(WorkbookCsv, DialectBomQuotesAndBadBytes) {
  // The literal is split after the byte order mark because a hex escape takes every hex digit that
  // follows: without the split, "\xbf" would swallow the "a" of the first cell.
  auto rows = sheets::read_csv("\xef\xbb\xbf" "a, \"b,\"\"x\"\"\" ,c\r\n\r\n , ,\n\"multi\nline\",bad\xff\n");
  // The empty line and the line " , ," are both dropped, the latter because its cells are blank
  // once trimmed.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"a", "b,\"x\"", "c"}));
  // A line break inside quotes stays in the cell. The byte ff cannot occur in UTF-8 and becomes
  // the replacement character U+FFFD, written ef bf bd.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"multi\nline", "bad\xef\xbf\xbd"}));
}

TEST(WorkbookXlsx, ActiveSheetStringsNumbersAndDates) {
  qvtest::XlsxFixture x;
  // Counted from zero, so the second sheet is read and "ignored sheet" must not show up.
  x.active_tab = 1;
  // The third entry is split into two formatted runs; F3 refers to it by index 2 and must get them
  // joined.
  x.shared = {"Project", "Apollo", "<r><t>Rich </t></r><r><t>text</t></r>"};
  x.sheets = {
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>ignored sheet</t></is></c></row>",
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"inlineStr\"><is><t> Start </t></is></c></row>"
      "<row r=\"2\"></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>1</v></c><c r=\"B3\"><v>1.5</v></c><c r=\"C3\" s=\"1\"><v>45292</v></c>"
      "<c r=\"D3\" t=\"b\"><v>1</v></c><c r=\"E3\" t=\"str\"><f>A3</f><v>Apollo</v></c><c r=\"F3\" t=\"s\"><v>2</v></c></row>"};
  auto rows = sheets::read_xlsx(x.bytes());
  // The empty row 2 is dropped, so row 3 of the sheet is rows[1].
  ASSERT_EQ(rows.size(), 2u);
  // The sheet has no B1. The reference C1 places "Start" in the third column, and the gap is
  // filled with an empty cell.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Project", "", "Start"}));
  // B3 and C3 both hold plain numbers; only C3 carries a style, and that turns day 45292 into a
  // date. The formula cell E3 gives its stored result, not its formula.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Apollo", "1.5", "2024-01-01", "True", "Apollo", "Rich text"}));
}

TEST(WorkbookXlsx, RefusesEntriesThatInflatePastTheCap) {
  qvtest::XlsxFixture x;
  x.sheets = {"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(200000, 'x') + "</t></is></c></row>"};
  const std::string bytes = x.bytes();
  // Checks the premise: 200000 equal characters pack into a few kilobytes, so the packed size
  // alone would not reveal the entry.
  EXPECT_LT(bytes.size(), 10000u);  // a small file ...
  // The cap of 100000 bytes is under one megabyte, hence the "0 MB" in the message.
  EXPECT_EQ(refusal([&] { sheets::read_xlsx(bytes, 100000); }),
            "The workbook entry xl/worksheets/data1.xml unpacks to more than 0 MB; the file is refused.");
  // Starts with the zip signature but holds no archive, so the signature alone is not enough.
  EXPECT_EQ(refusal([&] { sheets::read_xlsx("PK\x03\x04 not really"); }),
            "The file is not a readable workbook (neither .csv nor a valid .xlsx).");
}

TEST(WorkbookTable, TwoHeaderRowsAndRecognisedColumns) {
  // The upper-case extension must still select the CSV reader.
  auto t = allocations::read_table(
      "plan.CSV",
      ",Investition,,Personaleinsatz,01.2026,,KW10.2026\n"
      "Nr,Thema,Typ,Ressource,Zuordnung,Ist-Aufwand,Zuordnung\n"
      "1,Apollo,Intern,Ada,\"1,5\",2,3\n");
  // An empty cell in the top row takes the group to its left, so "Typ" falls under "Investition".
  // "Nr" has no group to its left and keeps its bare name.
  EXPECT_EQ(t.columns, (std::vector<std::string>{"Nr", "Investition_Thema", "Investition_Typ",
                                                 "Personaleinsatz_Ressource", "01.2026_Zuordnung",
                                                 "01.2026_Ist-Aufwand", "KW10.2026_Zuordnung"}));
  EXPECT_EQ(t.detected.project, "Investition_Thema");
  EXPECT_EQ(t.detected.type, "Investition_Typ");
  EXPECT_EQ(t.detected.employee, "Personaleinsatz_Ressource");
  EXPECT_FALSE(t.detected.role);
  // Each period column has its own entry: 01.2026 appears twice, for Zuordnung and Ist-Aufwand,
  // and KW10 once.
  ASSERT_EQ(t.periods.size(), 3u);
  EXPECT_EQ(t.periods[2].week, 10);
  EXPECT_EQ(t.periods[2].month, 3);  // Monday 2 March 2026

  // Equal texts in both header rows are not doubled into "Project_Project". The hyphen and the
  // lower-case "zuordnung" still make a period column.
  auto plain = allocations::read_table("x.csv", "Project,Employee,03.2026-zuordnung\nProject,Employee,03.2026-zuordnung\nA,B,1\n");
  EXPECT_EQ(plain.detected.project, "Project");
  ASSERT_EQ(plain.periods.size(), 1u);
  EXPECT_EQ(plain.periods[0].month, 3);
  EXPECT_EQ(refusal([] { allocations::read_table("x.csv", "Project,Employee\n"); }),
            "File must have at least 2 header rows");
}

TEST(WorkbookTable, WeeksAtTheYearBoundaryAndImpossibleHeaders) {
  struct Week {
    int year, week;
    std::optional<std::pair<int, int>> month;
  };
  // A week belongs to the month of its Monday: week 1 of 2026 starts on 29 December 2025. A week
  // the year does not have gives nullopt, as week 53 of 2025.
  for (const auto& c : std::vector<Week>{{2026, 1, std::pair{2025, 12}},
                                         {2026, 10, std::pair{2026, 3}},
                                         {2026, 53, std::pair{2026, 12}},
                                         {2020, 53, std::pair{2020, 12}},
                                         {2021, 1, std::pair{2021, 1}},
                                         {2025, 53, std::nullopt},
                                         {2026, 0, std::nullopt}})
    EXPECT_EQ(allocations::week_month(c.year, c.week), c.month) << c.year << " W" << c.week;

  auto boundary = allocations::read_table("x.csv", "Project,Employee,KW01.2026_Zuordnung\nProject,Employee,KW01.2026_Zuordnung\nP,E,x\n");
  ASSERT_EQ(boundary.periods.size(), 1u);
  // The year goes with the month, not with the week: the header says 2026, but its Monday lies in
  // December 2025, while the week number stays 1.
  EXPECT_EQ(boundary.periods[0].year, 2025);
  EXPECT_EQ(boundary.periods[0].month, 12);
  EXPECT_EQ(boundary.periods[0].week, 1);

  // The upper bound comes from the year itself, 53 weeks for 2026 and 52 for 2025.
  const std::map<std::string, std::string> refused = {
      {"KW00.2026_Zuordnung", "Column 'KW00.2026_Zuordnung' names week 0; 2026 has weeks 1 to 53."},
      {"KW54.2026_Zuordnung", "Column 'KW54.2026_Zuordnung' names week 54; 2026 has weeks 1 to 53."},
      {"CW53.2025-Ist-Aufwand", "Column 'CW53.2025-Ist-Aufwand' names week 53; 2025 has weeks 1 to 52."},
      {"00.2026_Zuordnung", "Column '00.2026_Zuordnung' names month 00; a month is 01 to 12."},
      {"13.2026_Ist-Aufwand", "Column '13.2026_Ist-Aufwand' names month 13; a month is 01 to 12."},
  };
  for (const auto& [header, message] : refused)
    EXPECT_EQ(refusal([&] { allocations::read_table("x.csv", "Project,Employee," + header + "\nProject,Employee," + header + "\nP,E,1\n"); }), message);
  // Headers that only look like periods are ordinary columns.
  auto other = allocations::read_table("x.csv", "Project,KW1.26_Zuordnung,1.2026_Zuordnung\n,,\nx,,\nP,1,2\n");
  EXPECT_TRUE(other.periods.empty());
}

TEST(WorkbookCells, NumbersAndDates) {
  EXPECT_EQ(allocations::read_number("1,5"), 1.5);
  EXPECT_EQ(allocations::read_number(" 1 234,5 "), 1234.5);
  // Unreadable text counts as 0.0, so a caller cannot tell it from a real zero.
  EXPECT_EQ(allocations::read_number("n/a"), 0.0);
  EXPECT_EQ(allocations::read_number(""), 0.0);
  // In a day number the fraction is the time of day and is cut: 45292.75 is still 1 January.
  // Dotted dates put the day first.
  const std::map<std::string, std::string> dates = {{"45292", "2024-01-01"},
                                                    {"45292.75", "2024-01-01"},
                                                    {"1.2.2026", "2026-02-01"},
                                                    {"31.12.2026", "2026-12-31"},
                                                    {"2026-03-04 10:30:00", "2026-03-04"},
                                                    {"2026-03-04", "2026-03-04"}};
  for (const auto& [text, iso] : dates) {
    auto d = allocations::read_date(text);
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(d->iso(), iso) << text;
  }
  // Numbers such as 1 and 200000 are not taken for day numbers, and 31 February is refused rather
  // than moved into March.
  for (const char* none : {"", "NaN", "none", "NaT", "1", "200000", "31.02.2026", "2026/03/04"})
    EXPECT_FALSE(allocations::read_date(none)) << none;
}

}  // namespace
