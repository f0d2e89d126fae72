#pragma once
// Turning the model's references into rows of the current scenario: name normalisation, the
// three-stage fuzzy match, the ambiguity rule that feeds the picker, and "me" for employees.
// Resolvers never write and never return another scenario's row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "model/name_match.h"

namespace db {
class Session;
}

namespace tools {

using model::name_match::Kind;
using model::name_match::Match;

// Trimmed, one leading "@" dropped (and trimmed again), every run of blanks one blank.
std::string normalise_name(std::string_view name);

// The rows of the first stage of the fuzzy match that finds any, at most `limit`: the whole
// name; every word (names of more than one word); every word stripped of surrounding
// non-word characters, words under two characters dropped, when two or more remain.
std::vector<Match> fuzzy_search(db::Session& s, Kind kind, std::int64_t scenario_id, std::string_view text,
                                std::size_t limit = 10, std::optional<std::int64_t> project_id = std::nullopt);

// One entity by id (wins; 0 counts as absent) or by name. Nothing when none matches; several
// matches without an exact (case-insensitive) name raise MultipleMatchError with 8 candidates.
std::optional<Match> resolve(db::Session& s, Kind kind, std::int64_t scenario_id, std::optional<std::int64_t> id,
                             const std::optional<std::string>& name,
                             std::optional<std::int64_t> project_id = std::nullopt);

// An employee id as the model may give it: a number, digits, "me" (the default employee of the
// settings) or nothing (null, blank). Other text fails with a validation error.
struct EmployeeRef {
  std::optional<std::int64_t> id;
  bool me = false;  // the name is then ignored
};
EmployeeRef employee_reference(db::Session& s, const Json& value);

// resolve() for employees with "me" handled first.
std::optional<Match> resolve_employee(db::Session& s, std::int64_t scenario_id, const Json& id,
                                      const std::optional<std::string>& name);

// The argument name an ambiguity of this kind reports ("project_name", …).
std::string_view ambiguity_argument(Kind kind);

// "Missing required argument: <entity> reference is required (…)".
std::string missing_reference_message(std::string_view entity);

}  // namespace tools
