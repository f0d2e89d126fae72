/*
 * Turns the export document into sheets of typed cells and provides the text helpers both tabular
 * formats share. sheets() builds the metadata row by hand and passes the other sections to
 * section(), which takes its columns from the first row and converts values through cell_of().
 * Lists and objects are flattened there into one text, by joining or by loose_json(). Cell texts
 * pass through valid_utf8() last, and fractional numbers inside flattened JSON use
 * shortest_decimal(), as number cells do in the CSV writer.
 */
#include "documents/exports_flat.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/text.h"

namespace documents::exports::flat {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at p (at most n bytes), 0 when it is not one.
std::size_t sequence_length(const unsigned char* p, std::size_t n) {
  // Reads p[0] unchecked, so n must be at least 1; the loop in valid_utf8 ensures that.
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // C0 and C1 could only begin overlong forms, so they fall through to the final else together
  // with stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Must come before p[1] is read: a sequence cut off by the end of the text is invalid, not read
  // past.
  if (n < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

// JSON text the way a reader of spreadsheets sees it most plainly: ", " and ": " separators,
// texts as themselves.
void loose_json(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ", ";
        first = false;
        out += core::dump_json(Json(key));
        out += ": ";
        loose_json(item, out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        loose_json(item, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float:
      // Keeps a fraction in nested JSON spelled like one in its own cell, such as 1.0 rather than
      // 1.
      out += shortest_decimal(v.get<double>());
      return;
    default:
      out += core::dump_json(v);
  }
}

Sheet section(const std::string& name, const Json& rows) {
  Sheet sheet;
  sheet.name = name;
  // A section that is absent or empty still yields a named sheet, with no header; csv_text then
  // writes an empty file for it.
  if (!rows.is_array() || rows.empty()) return sheet;
  // The first row decides the columns: a key that appears only in later rows gets no column.
  for (const auto& [key, _] : rows.front().items()) sheet.header.push_back(key);
  sheet.rows.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<Cell> cells;
    cells.reserve(sheet.header.size());
    for (const auto& key : sheet.header) {
      auto it = row.find(key);
      // A missing key still takes up a cell, so the following values stay under their own
      // headings.
      cells.push_back(it == row.end() ? Cell{} : cell_of(*it));
    }
    sheet.rows.push_back(std::move(cells));
  }
  return sheet;
}

const Json& member(const Json& object, const char* key) {
  // A static null gives the returned reference something that outlives the call, and lets lookups
  // be chained through a missing object.
  static const Json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t len = sequence_length(p + i, n - i);
    if (len == 0) {
      out += kReplacement;
      // Skips one byte, not the presumed length, so a valid character right after the damage
      // survives. A text ending in E2 82 gets two replacements, one per byte.
      ++i;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  return out;
}

std::string xml_text(std::string_view text) { return core::xml_chars(valid_utf8(text)); }

std::string shortest_decimal(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back exactly. They are then
  // laid out again: 100.0 arrives as "1e+02", so digits "1" and exponent 2 give three integer
  // places, "100" and then ".0".
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a minus sign but not a plus.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    } else {
      out += "0.";
      // 0.00025 has digits "25" and exponent -4, so three zeros go between the point and the
      // digits.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  const int mag = exponent < 0 ? -exponent : exponent;
  // Pads the exponent to two digits, as in "1.5e-05"; three-digit exponents stay as they are.
  if (mag < 10) out += '0';
  out += std::to_string(mag);
  return out;
}

Cell cell_of(const Json& value) {
  Cell c;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return c;
    case Json::value_t::string:
      c.kind = Cell::Kind::Text;
      c.text = valid_utf8(value.get_ref<const std::string&>());
      return c;
    case Json::value_t::boolean:
      c.kind = Cell::Kind::Boolean;
      c.boolean = value.get<bool>();
      return c;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      c.kind = Cell::Kind::Integer;
      c.integer = value.get<std::int64_t>();
      return c;
    case Json::value_t::number_float:
      c.kind = Cell::Kind::Number;
      c.number = value.get<double>();
      return c;
    case Json::value_t::array: {
      c.kind = Cell::Kind::Text;
      bool all_text = true;
      // Remains true for an empty list, which therefore becomes an empty Text cell and not an
      // Empty one.
      for (const auto& item : value) all_text = all_text && item.is_string();
      if (all_text) {
        std::string joined;
        bool first = true;
        for (const auto& item : value) {
          if (!first) joined += ';';
          first = false;
          joined += item.get_ref<const std::string&>();
        }
        // Repairing after the join is sound because ";" cannot continue a sequence, so a broken
        // end of one item never merges with the next.
        c.text = valid_utf8(joined);
      } else {
        std::string text;
        loose_json(value, text);
        c.text = valid_utf8(text);
      }
      return c;
    }
    default: {
      c.kind = Cell::Kind::Text;
      std::string text;
      loose_json(value, text);
      c.text = valid_utf8(text);
      return c;
    }
  }
}

std::vector<Sheet> sheets(const Json& document) {
  std::vector<Sheet> out;
  Sheet meta;
  meta.name = "metadata";
  meta.header = {"schema_version", "exported_at", "scenario_name", "scenario_description", "scenario_color"};
  const Json& scenario = member(document, "scenario");
  // The values must stay in the order of the header above, since cells are matched to columns by
  // position. Without a scenario object the last three are empty cells.
  meta.rows.push_back({cell_of(member(document, "schema_version")), cell_of(member(document, "exported_at")),
                       cell_of(member(scenario, "name")), cell_of(member(scenario, "description")),
                       cell_of(member(scenario, "color"))});
  out.push_back(std::move(meta));
  for (auto name : kSections) {
    // member() needs a null-terminated key, which a string_view does not promise.
    std::string key(name);
    out.push_back(section(key, member(document, key.c_str())));
  }
  return out;
}

}  // namespace documents::exports::flat
