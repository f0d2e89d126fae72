/*
 * Writes JSON to text and parses outside text within a depth limit. Both parsers go through
 * parse_bounded, which scans bracket depth before the library builds a value.
 */
#include "core/json.h"

#include <nlohmann/json.hpp>

namespace core {
std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string dump_json_pretty(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::size_t> json_too_deep_at(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character, a quote included
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return i;
        break;
      case ']':
      case '}':
        // A stray closer must not take depth below zero, or later openers would be undercounted.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

namespace {
template <class J>
J parse_bounded(std::string_view text) {
  // The scan comes first so that deep text is rejected before any nested value exists; the final
  // false below makes parse return a discarded value instead of throwing.
  if (json_too_deep_at(text)) return J(J::value_t::discarded);
  return J::parse(text.begin(), text.end(), nullptr, false);
}
}  // namespace

Json parse_json(std::string_view text) { return parse_bounded<Json>(text); }
nlohmann::json parse_plain_json(std::string_view text) { return parse_bounded<nlohmann::json>(text); }
}  // namespace core
