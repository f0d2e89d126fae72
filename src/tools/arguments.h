#pragma once
// The dispatcher's checks of the model's arguments, driven only by the catalogue: unknown names
// (with suggestions), scalar coercion of digit strings, and the type check with messages the
// model can act on. Values are shown as Python literals, the notation the models read best.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tools {

// Ratcliff–Obershelp similarity of two texts, 0..1 (2·matches / total length).
double similarity_ratio(std::string_view a, std::string_view b);
// Up to n of the possibilities whose ratio with `word` is at least `cutoff`, best first (equal
// scores: the greater text first).
std::vector<std::string> close_matches(std::string_view word, const std::vector<std::string>& possibilities,
                                       std::size_t n = 3, double cutoff = 0.6);

// A JSON value written as a Python literal: 'text', 3, 3.5, True, None, [1, 2], {'k': 'v'}.
std::string python_literal(const Json& v);
// "str", "int", "float", "bool", "list", "dict" (or "NoneType").
std::string_view kind_name(const Json& v);

// The failure message for arguments the tool does not declare; nothing when every name is known.
// `tool` must be a catalogue name.
std::optional<std::string> unknown_arguments_message(std::string_view tool, const Json& arguments);
// A copy of the arguments with digit strings turned into numbers where the schema wants numbers.
Json coerce_arguments(std::string_view tool, const Json& arguments);
// The first type failure of the (coerced) arguments, or nothing.
std::optional<std::string> type_failure_message(std::string_view tool, const Json& arguments);

inline constexpr std::string_view kUnknownArgumentHint =
    "Rename the argument to one of the accepted names and call again with the same value — nothing was changed by "
    "this call.";
inline constexpr std::string_view kArgumentShapeHint = "Fix the argument shape and call again. Don't retry with the same value.";

}  // namespace tools
