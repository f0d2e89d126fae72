#pragma once
// Light header: the one JSON type of the project, without pulling in json.hpp.
#include <nlohmann/json_fwd.hpp>

#include <string>

using Json = nlohmann::ordered_json;

namespace core {
// Serialises without throwing on invalid UTF-8 (bad bytes become U+FFFD): outside text such as
// file names and log excerpts must never turn a response into a 500.
std::string dump_json(const Json& value);
std::string dump_json_pretty(const Json& value, int indent = 2);
}  // namespace core
