#pragma once
// What the table modules share for statements over a list of ids and for stored dates.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/date.h"
#include "db/value.h"

namespace db {
class Session;
}

namespace model::detail {

// "?, ?, ?" for n parameters.
std::string placeholders(std::size_t n);
std::vector<db::Value> values_of(const std::vector<std::int64_t>& ids);
// "[1,2,3]", bound as one parameter and read back with json_each: no limit on the list's length.
std::string id_array(const std::vector<std::int64_t>& ids);

// Narrows a statement over projects aliased p to one scenario (when given) and to some projects
// (when the list is not empty).
void and_in_scope(std::string& sql, std::vector<db::Value>& params, std::optional<std::int64_t> scenario_id,
                  const std::vector<std::int64_t>& project_ids = {});

// A stored date column: nullopt unless the value is text holding a date.
std::optional<core::Date> date_of(const db::Value& v);

// (id, list) of the rows of a table with a dependencies column whose list is not empty, in id
// order; with `containing` given, only lists whose text contains one of those texts.
std::vector<std::pair<std::int64_t, std::string>> dependency_lists(db::Session& s, std::string_view table,
                                                                   const std::vector<std::string>& containing);

}  // namespace model::detail
