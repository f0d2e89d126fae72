#pragma once
// The export document laid flat for the two tabular formats (workbook and CSV archive): the
// metadata sheet, then one sheet per section whose header is the keys of its first row. Only the
// export sources include this.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace documents::exports::flat {

struct Cell {
  enum class Kind { Empty, Text, Integer, Number, Boolean };
  Kind kind = Kind::Empty;
  std::string text;  // Text: valid UTF-8
  std::int64_t integer = 0;
  double number = 0.0;
  bool boolean = false;
};

struct Sheet {
  std::string name;  // "metadata", then the section's key
  std::vector<std::string> header;
  std::vector<std::vector<Cell>> rows;
};

// The sections in their written order, after the metadata.
inline constexpr std::string_view kSections[] = {"labels", "employees",   "projects",   "epics",
                                                 "tasks",  "assignments", "allocations"};

// The metadata sheet followed by the seven sections.
std::vector<Sheet> sheets(const Json& document);

// A value as one cell: a list of texts (also an empty one) joined with ";", any other list or
// object as JSON text with a blank after each comma and colon, null as an empty cell.
Cell cell_of(const Json& value);

// The shortest decimal text that reads back as the same double, ".0" on whole values, exponent
// form outside 1e-4 <= |x| < 1e16 ("100.0", "0.8", "1e+16", "1.5e-05").
std::string shortest_decimal(double x);

// Invalid UTF-8 sequences replaced by U+FFFD, byte by byte.
std::string valid_utf8(std::string_view text);

// Text an XML 1.0 document can carry: valid UTF-8 (as above), with the C0 controls other than
// tab, line feed and carriage return and the non-characters U+FFFE and U+FFFF each replaced by "?"
// (core::xml_chars).
std::string xml_text(std::string_view text);

}  // namespace documents::exports::flat
