// The flat cell rule of the tabular exports: numbers as the shortest text that reads back, lists
// joined or written as JSON text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "documents/exports_flat.h"

namespace {

using documents::exports::flat::cell_of;
using documents::exports::flat::Cell;
using documents::exports::flat::shortest_decimal;

TEST(ExportCells, NumbersAreTheShortestTextThatReadsBack) {
  // A whole number keeps its ".0", as in 100.0, and an exponent has at least two digits, so 1.5e-5
  // reads 1.5e-05.
  const std::pair<double, const char*> cases[] = {
      {100.0, "100.0"}, {0.8, "0.8"},       {-0.0, "-0.0"},   {0.1 + 0.2, "0.30000000000000004"},
      {1e16, "1e+16"},  {1.5e-5, "1.5e-05"}, {0.0001, "0.0001"}, {123456789012345.6, "123456789012345.6"},
      {2.5e-300, "2.5e-300"}, {1234.5, "1234.5"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(shortest_decimal(value), text);
    // Reading the text back must give the same double: 0.1 + 0.2 needs seventeen digits, since 0.3
    // is another value. -0.0 and 0.0 compare equal here, so the sign is held by the text check
    // above.
    EXPECT_EQ(std::stod(shortest_decimal(value)), value) << text;
  }
}

TEST(ExportCells, ListsOfTextsJoinOthersBecomeJsonText) {
  struct Case {
    const char* json;
    Cell::Kind kind;
    const char* text;
  };
  // An empty list is Text without characters, while null is Empty. One element that is not a
  // string, as in [1, "x"], turns the whole list into JSON text.
  const Case cases[] = {
      {R"(["a", "b c"])", Cell::Kind::Text, "a;b c"},
      {R"([])", Cell::Kind::Text, ""},
      {R"([{"kind": "sick", "days": [1, 2.5]}])", Cell::Kind::Text, R"([{"kind": "sick", "days": [1, 2.5]}])"},
      {R"([1, "x"])", Cell::Kind::Text, R"([1, "x"])"},
      {R"(null)", Cell::Kind::Empty, ""},
      {R"("x")", Cell::Kind::Text, "x"},
  };
  for (const auto& c : cases) {
    Cell cell = cell_of(Json::parse(c.json));
    EXPECT_EQ(cell.kind, c.kind) << c.json;
    EXPECT_EQ(cell.text, c.text) << c.json;
  }
  EXPECT_EQ(cell_of(Json(7)).kind, Cell::Kind::Integer);
  EXPECT_EQ(cell_of(Json(7.0)).kind, Cell::Kind::Number);
}

}  // namespace
