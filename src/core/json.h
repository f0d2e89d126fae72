#pragma once
// Light header: the one JSON type of the project, without pulling in json.hpp.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

using Json = nlohmann::ordered_json;

namespace core {
// Serialises without throwing on invalid UTF-8 (bad bytes become U+FFFD): outside text such as
// file names and log excerpts must never turn a response into a 500.
std::string dump_json(const Json& value);
std::string dump_json_pretty(const Json& value, int indent = 2);

// The deepest nesting of arrays and objects accepted in JSON text from outside the process
// (requests, form parts, stored documents, provider and feed answers). Real documents nest a
// dozen levels at most; copying and printing a value recurse once per level, so a hostile
// depth would end the process.
inline constexpr int kMaxJsonDepth = 64;

// The byte offset of the first bracket that opens a level past max_depth, counting brackets
// outside strings; nullopt when the text stays within it. Says nothing about whether the text
// is valid JSON.
std::optional<std::size_t> json_too_deep_at(std::string_view text, int max_depth = kMaxJsonDepth);

// Outside JSON text parsed; a discarded value (is_discarded()) when it is not JSON or nests
// deeper than kMaxJsonDepth. Never throws for bad text.
Json parse_json(std::string_view text);
// The same for the unordered type.
nlohmann::json parse_plain_json(std::string_view text);
}  // namespace core
