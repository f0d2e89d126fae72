/*
 * Checks the arguments of a tool call against the catalogue's schemas and words the failures. A
 * per-tool index of property types is built from the catalogue on first use, and the three
 * argument functions at the end all read it. Coercion has to run before the type check, or a
 * number sent as a digit string would be refused. The two message functions return nothing when
 * they find no fault, and the literal and similarity helpers above supply the quoted values and
 * the suggested names in their texts.
 */
#include "tools/arguments.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "tools/catalogue.h"

namespace tools {

namespace {

// ---- similarity (the longest-matching-block recursion) ----

struct Block {
  // Where the run starts in each text, and its length; a size of 0 means the ranges share nothing.
  std::size_t a, b, size;
};

// Finds the longest common run of a[alo, ahi) and b[blo, bhi) by dynamic programming, keeping just
// two rows of run lengths. The positions returned are absolute, not relative to the ranges.
Block longest_match(std::string_view a, std::string_view b, std::size_t alo, std::size_t ahi, std::size_t blo,
                    std::size_t bhi) {
  // Earliest in a, then earliest in b, among the longest.
  Block best{alo, blo, 0};
  // Cells are shifted by one: the run ending at b[j] is stored at j + 1, so the diagonal neighbour
  // is prev[j] and j = 0 needs no special case.
  std::vector<std::size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  for (std::size_t i = alo; i < ahi; ++i) {
    // After the swap this row still holds lengths from two rows back, and a mismatch skips its
    // cell without writing, so the range must be cleared first.
    std::fill(cur.begin() + static_cast<std::ptrdiff_t>(blo), cur.begin() + static_cast<std::ptrdiff_t>(bhi) + 1, 0);
    for (std::size_t j = blo; j < bhi; ++j) {
      if (a[i] != b[j]) continue;
      // With a = "ab" and b = "cab", the 'a' leaves 1 in cell 2; the 'b' at j = 2 then reads it,
      // gets k = 2, and best becomes {0, 1, 2}.
      std::size_t k = prev[j] + 1;
      cur[j + 1] = k;
      // The strict comparison keeps the first run found among equals, which gives the
      // earliest-in-a, then earliest-in-b rule.
      if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
    }
    std::swap(prev, cur);  // prev[j + 1]: the run ending at (i, j); prev[blo] stays 0
  }
  return best;
}

// Adds up the longest common block and, repeatedly, the blocks found to its left and right. An
// explicit stack replaces the recursion; the order of the pieces does not matter as the sizes are
// only summed. "abxcd" and "abcd" give "ab" and then "cd", so 4.
std::size_t matching_characters(std::string_view a, std::string_view b) {
  std::size_t total = 0;
  std::vector<std::array<std::size_t, 4>> todo{{0, a.size(), 0, b.size()}};
  while (!todo.empty()) {
    auto [alo, ahi, blo, bhi] = todo.back();
    todo.pop_back();
    Block m = longest_match(a, b, alo, ahi, blo, bhi);
    if (m.size == 0) continue;
    total += m.size;
    // A piece with an empty side can match nothing, so it is not queued.
    if (alo < m.a && blo < m.b) todo.push_back({alo, m.a, blo, m.b});
    if (m.a + m.size < ahi && m.b + m.size < bhi) todo.push_back({m.a + m.size, ahi, m.b + m.size, bhi});
  }
  return total;
}

// ---- literals ----

std::string float_literal(double d) {
  // Neither text has an exponent, so both must leave before the split at 'e' below, where
  // std::stoi would throw on them.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  // sci: [-]D[.DDD]e[+-]XX
  bool neg = sci[0] == '-';
  std::string body = neg ? sci.substr(1) : sci;
  auto e = body.find('e');
  std::string mant = body.substr(0, e);
  int exp = std::stoi(body.substr(e + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  // The number of digits before the decimal point: 26.4 arrives as 2.64e+01, so digits are "264",
  // decpt is 2 and the result is "26.4". Zero or less means leading zeros: 0.05 has decpt -1 and
  // becomes "0." + "0" + "5".
  int decpt = exp + 1;
  std::string out;
  // Plain notation covers 0.0001 (decpt -3) up to values below 1e16; 0.00001 has decpt -4 and is
  // written 1e-05, and 1e16 has decpt 17 and is written 1e+16.
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out = "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
    } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
      // Whole values are padded with zeros and keep a ".0", so 100 as a double reads "100.0" and
      // stays distinct from the integer 100.
      out = digits + std::string(static_cast<std::size_t>(decpt) - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<std::size_t>(decpt)) + "." + digits.substr(static_cast<std::size_t>(decpt));
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += eb;
  }
  return neg ? "-" + out : out;
}

// Uses single quotes unless the text holds a single quote and no double one, so it's becomes
// "it's" without escapes. With both kinds present, single quotes are used and the inner ones
// escaped.
std::string string_literal(const std::string& s) {
  const bool dq = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
  const char quote = dq ? '"' : '\'';
  std::string out(1, quote);
  // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up do not compare as negative and
  // fall into the control-character branch; they pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += quote;
  return out;
}

// The first n code points of a UTF-8 text, and how many it has.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  // Every byte except a continuation byte (10xxxxxx) starts a code point.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
std::string first_code_points(std::string_view s, std::size_t n) {
  std::size_t seen = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte of the code point after the n-th, so a multi-byte character is
      // never cut in half. A text with n or fewer comes back whole.
      if (seen == n) break;
      ++seen;
    }
  }
  return std::string(s.substr(0, i));
}

// Keeps a quoted value within 40 code points: a longer literal is cut to 39 plus the ellipsis,
// which also drops its closing quote.
std::string short_literal(const Json& v) {
  std::string lit = python_literal(v);
  if (code_points(lit) > 40) return first_code_points(lit, 39) + "…";
  return lit;
}

// ---- the catalogue index ----

bool single_type(const Json& schema, std::string& out) {
  auto it = schema.find("type");
  if (it == schema.end() || !it->is_string()) return false;
  static const std::set<std::string> kTypes{"array", "number", "object", "string", "boolean", "integer"};
  // Written before the name is checked, so a name outside the set stays in `out` although the
  // result is false. A missing type or a list of types leaves `out` untouched.
  out = it->get<std::string>();
  return kTypes.count(out) > 0;
}

// What the checks need to know of one declared argument. An empty type or item type matches none
// of the checks, so such values are let through.
struct PropertyIndex {
  std::string type;       // empty: a list of types (never checked here)
  std::string item_type;  // arrays with a single item type
  std::vector<std::string> item_keys;  // object items, in declaration order
};

// One tool's arguments, held twice: the sorted names give messages a stable order, the map gives
// lookup by name.
struct ToolIndex {
  std::vector<std::string> declared;  // sorted
  std::unordered_map<std::string, PropertyIndex> properties;
};

// Builds the index for the whole catalogue on the first call and keeps it unchanged for the life
// of the program, so the returned reference stays valid. A name outside the catalogue is a
// caller's error and throws std::logic_error.
const ToolIndex& index_of(std::string_view tool) {
  static const std::unordered_map<std::string, ToolIndex> all = [] {
    std::unordered_map<std::string, ToolIndex> out;
    for (const auto& entry : definitions()) {
      const auto& fn = entry["function"];
      ToolIndex ti;
      for (const auto& [name, schema] : fn["parameters"]["properties"].items()) {
        ti.declared.push_back(name);
        PropertyIndex p;
        if (single_type(schema, p.type) && p.type == "array") {
          auto items = schema.find("items");
          // The order of the tests matters: single_type fills in the item type for scalar items
          // too, and only object items go on to have their keys collected.
          if (items != schema.end() && single_type(*items, p.item_type) && p.item_type == "object") {
            auto props = items->find("properties");
            if (props != items->end())
              for (const auto& [k, _] : props->items()) p.item_keys.push_back(k);
          }
        }
        ti.properties.emplace(name, std::move(p));
      }
      std::sort(ti.declared.begin(), ti.declared.end());
      out.emplace(fn["name"].get<std::string>(), std::move(ti));
    }
    return out;
  }();
  auto it = all.find(std::string(tool));
  if (it == all.end()) throw std::logic_error("not a catalogue tool: " + std::string(tool));
  return it->second;
}

// Folds ASCII letters only; other bytes, including UTF-8 ones, stay as they are whatever the
// locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts an optional minus and digits with blanks around them: " 42 " gives 42, while "4.0",
// "+5", "-" and an empty text give nothing.
std::optional<Json> as_integer(const std::string& text) {
  std::string_view t = trimmed(text);
  std::string_view digits = t.starts_with('-') ? t.substr(1) : t;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;  // overflow: not coercible
  return Json(v);
}

// Yields a double even for whole numbers, so "22" becomes 22.0. The whole trimmed text must be
// consumed: "0x10" stops after the 0 and is refused, and "1e999" is refused as out of range.
std::optional<Json> as_number(const std::string& text) {
  std::string_view t = trimmed(text);
  if (t.empty()) return std::nullopt;
  std::string_view body = (t.front() == '-' || t.front() == '+') ? t.substr(1) : t;
  // A decimal number: digits with an optional point and exponent (no inf, nan or hex).
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) return std::nullopt;
  double v = 0;
  // std::from_chars does not accept a leading plus, so it is removed here; "+-5" has already
  // failed the test on the first character of body.
  std::string_view parse = t.front() == '+' ? t.substr(1) : t;
  auto r = std::from_chars(parse.data(), parse.data() + parse.size(), v);
  if (r.ec != std::errc() || r.ptr != parse.data() + parse.size() || !std::isfinite(v)) return std::nullopt;
  return Json(v);
}

// Converts strings only; nothing returned means the caller keeps the value it has.
std::optional<Json> coerce_scalar(const Json& v, const std::string& type) {
  if (!v.is_string()) return std::nullopt;
  if (type == "integer") return as_integer(v.get_ref<const std::string&>());
  if (type == "number") return as_number(v.get_ref<const std::string&>());
  return std::nullopt;
}

// True for signed and unsigned integers, but not for a float with a whole value such as 3.0.
bool is_int(const Json& v) { return v.is_number_integer(); }  // booleans are not numbers in JSON
bool is_num(const Json& v) { return v.is_number(); }

// Object items are handled by the caller before this point. A type not listed here accepts any
// value.
bool matches_item(const Json& v, const std::string& type) {
  if (type == "string") return v.is_string();
  if (type == "integer") return is_int(v);
  if (type == "number") return is_num(v);
  if (type == "boolean") return v.is_boolean();
  if (type == "array") return v.is_array();
  return true;
}

std::string joined(const std::vector<std::string>& names, std::string_view sep, bool ticks) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += ticks ? "`" + names[i] + "`" : names[i];
  }
  return out;
}

}  // namespace

// Works on bytes, not code points. "abxcd" and "abcd" share 4, giving 2 * 4 / 9, about 0.89. Two
// empty texts count as identical, which also avoids dividing by zero.
double similarity_ratio(std::string_view a, std::string_view b) {
  const std::size_t total = a.size() + b.size();
  if (total == 0) return 1.0;
  return 2.0 * static_cast<double>(matching_characters(a, b)) / static_cast<double>(total);
}

std::vector<std::string> close_matches(std::string_view word, const std::vector<std::string>& possibilities,
                                       std::size_t n, double cutoff) {
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& p : possibilities) {
    // The possibility is the first sequence, the word the second, as the ratio is not symmetric.
    double r = similarity_ratio(p, word);
    if (r >= cutoff) scored.emplace_back(r, p);
  }
  // Pairs compare by score and then by text, so sorting them in descending order settles ties as
  // well.
  std::sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x > y; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < scored.size() && i < n; ++i) out.push_back(scored[i].second);
  return out;
}

std::string python_literal(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    // Unsigned values have their own case because those above the signed 64-bit maximum would come
    // out wrong through std::int64_t.
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: return float_literal(v.get<double>());
    case Json::value_t::string: return string_literal(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        out += python_literal(e);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ", ";
        first = false;
        out += string_literal(k) + ": " + python_literal(e);
      }
      return out + "}";
    }
    default: return "None";
  }
}

std::string_view kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default: return "NoneType";
  }
}

// Collects every undeclared name into one message, so the model can correct them all in a single
// retry. Names are compared in lower case, first by containment in either direction: `project`
// would suggest a declared `project_id`.
std::optional<std::string> unknown_arguments_message(std::string_view tool, const Json& arguments) {
  const ToolIndex& ti = index_of(tool);
  std::vector<std::string> parts;
  for (const auto& [key, _] : arguments.items()) {
    if (ti.properties.count(key)) continue;
    const std::string k = lower(key);
    std::vector<std::string> suggestions;
    for (const auto& d : ti.declared) {
      const std::string dl = lower(d);
      if (dl.find(k) != std::string::npos || k.find(dl) != std::string::npos) suggestions.push_back(d);
    }
    // Similarity is only the fallback for when containment finds nothing, for example when letters
    // are swapped or missing.
    if (suggestions.empty()) suggestions = close_matches(k, ti.declared);
    std::string part = "`" + key + "`";
    if (!suggestions.empty()) part += " (did you mean " + joined(suggestions, ", ", true) + "?)";
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::nullopt;
  return std::string(parts.size() > 1 ? "Unknown arguments" : "Unknown argument") + " for `" + std::string(tool) +
         "`: " + joined(parts, ", ", false) + ". Accepted arguments: " +
         (ti.declared.empty() ? std::string("(none)") : joined(ti.declared, ", ", true)) + ".";
}

// Never fails: an undeclared argument or a text that does not read as a number is left as it was,
// for the other checks to report. The caller's arguments are not modified.
Json coerce_arguments(std::string_view tool, const Json& arguments) {
  const ToolIndex& ti = index_of(tool);
  Json out = arguments;
  // `value` refers to the element inside `out`, so assigning to it edits the copy in place.
  for (auto& [key, value] : out.items()) {
    auto it = ti.properties.find(key);
    if (it == ti.properties.end()) continue;
    const PropertyIndex& p = it->second;
    if (p.type == "integer" || p.type == "number") {
      if (auto c = coerce_scalar(value, p.type)) value = std::move(*c);
    } else if (p.type == "array" && (p.item_type == "integer" || p.item_type == "number") && value.is_array()) {
      // Elements are converted one by one: ["1", "x", 3] for integer items becomes [1, "x", 3],
      // and the type check then names item 1.
      for (auto& e : value) {
        if (auto c = coerce_scalar(e, p.item_type)) e = std::move(*c);
      }
    }
  }
  return out;
}

// Stops at the first failure in the order the arguments are iterated. Undeclared names are skipped
// here, since unknown_arguments_message covers them.
std::optional<std::string> type_failure_message(std::string_view tool, const Json& arguments) {
  const ToolIndex& ti = index_of(tool);
  for (const auto& [arg, v] : arguments.items()) {
    auto it = ti.properties.find(arg);
    // Null is accepted for every argument, whatever its declared type.
    if (it == ti.properties.end() || v.is_null()) continue;
    const PropertyIndex& p = it->second;
    const std::string a = "Argument `" + arg + "`";
    if (p.type == "integer" || p.type == "number") {
      // Tested ahead of the general mismatch so that an array gets advice on calling once per
      // value rather than just a type name.
      if (v.is_array())
        return a + " must be a single " + p.type +
               ", got an array. This tool doesn't accept arrays for this field — call it once per value, or look for "
               "a bulk variant.";
      // A number argument also accepts integers, but an integer argument refuses 3.0 with "must be
      // an integer, got float (3.0)".
      const bool ok = p.type == "integer" ? is_int(v) : is_num(v);
      if (!ok)
        return a + " must be " + (p.type == "integer" ? "an integer" : "a number") + ", got " +
               std::string(kind_name(v)) + " (" + short_literal(v) + ").";
    } else if (p.type == "string") {
      if (!v.is_string()) return a + " must be a single string, got " + std::string(kind_name(v)) + ".";
    } else if (p.type == "boolean") {
      if (!v.is_boolean()) return a + " must be a boolean, got " + std::string(kind_name(v)) + ".";
    } else if (p.type == "array") {
      if (!v.is_array())
        return a + " must be an array, got " + std::string(kind_name(v)) +
               ". Wrap a single value in `[ ]` or call the corresponding scalar variant of this tool.";
      if (p.item_type.empty()) continue;
      std::size_t i = 0;
      for (const auto& e : v) {
        // Positions count from 0, and the counter advances before the null test so that skipped
        // nulls still count: in [1, null, "x"] for integer items the fault is item 2.
        const std::string item = a + " item " + std::to_string(i++);
        if (e.is_null()) continue;
        if (p.item_type == "object") {
          if (!e.is_object())
            return item + " must be " + (p.item_keys.empty() ? "an object" : "an object like {" + joined(p.item_keys, ", ", false) + "}") +
                   ", got " + std::string(kind_name(e)) + " (" + python_literal(e) + ").";
          // Without declared item keys, an object with any keys passes.
          if (p.item_keys.empty()) continue;
          std::vector<std::string> stray;
          for (const auto& [k, _] : e.items()) {
            // Only surplus keys are looked for; absent keys and the types of the values inside an
            // item are not checked here.
            if (std::find(p.item_keys.begin(), p.item_keys.end(), k) == p.item_keys.end()) stray.push_back(k);
          }
          if (!stray.empty()) {
            std::sort(stray.begin(), stray.end());
            return item + " has unknown key(s) " + joined(stray, ", ", true) + ". Accepted item keys: " +
                   joined(p.item_keys, ", ", true) + ".";
          }
        } else if (!matches_item(e, p.item_type)) {
          return item + " must be a " + p.item_type + ", got " + std::string(kind_name(e)) + ".";
        }
      }
    } else if (p.type == "object") {
      if (!v.is_object()) return a + " must be an object/dict, got " + std::string(kind_name(v)) + ".";
    }
  }
  return std::nullopt;
}

}  // namespace tools
