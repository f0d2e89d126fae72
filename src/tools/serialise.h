#pragma once
// Rows as the tools return them (skinny for lists without `verbose`, full otherwise and for
// create and update results), the list page envelope, and the argument validators the write
// tools share. Dates are ISO texts or null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "model/rows.h"

namespace tools {

using IdName = std::pair<std::int64_t, std::string>;

Json project_skinny(const model::Project& p);
Json project_full(const model::Project& p, const std::optional<std::string>& manager_name, const std::vector<IdName>& labels);
Json employee_skinny(const model::Employee& e);
Json employee_full(const model::Employee& e, const std::vector<IdName>& labels);
Json task_skinny(const model::Task& t);
Json task_full(const model::Task& t);
Json epic_skinny(const model::Epic& e);
Json epic_full(const model::Epic& e);
Json label_skinny(const model::Label& l);
Json label_full(const model::Label& l);

inline constexpr std::int64_t kDefaultListLimit = 50;
inline constexpr std::int64_t kMaxListLimit = 200;

// {items, total, returned, offset, limit, has_more} of one page of the fully loaded rows: offset
// at least 0 (absent: 0), limit clamped to 1..200 (absent or 0: 50).
Json list_page(std::vector<Json> rows, std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);

// ---- shared validators; failures are ToolError with code "validation" unless said ----

// Absent: "new".
std::string issue_status(const std::optional<std::string>& value);
// Absent: "medium".
std::string issue_priority(const std::optional<std::string>& value);
std::string project_status(const std::string& value);
// Absent (or null): absent; a number ≥ 0 (booleans refused).
std::optional<double> non_negative(std::string_view field, const Json& value);
// "#" and 3 to 8 hexadecimal digits; an untyped failure (classified "validation").
std::string hex_colour(const std::string& value);

}  // namespace tools
