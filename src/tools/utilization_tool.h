#pragma once
// get_employee_utilization: free capacity per employee and month over a window of months, from
// the same free-capacity figures as the utilisation view.
#include <cstdint>

#include "core/date.h"
#include "core/json.h"

namespace db {
class Session;
}

namespace tools {

// A month as the model may name it ("2026-9", "this month", "Sep."…), relative to today.
core::Month read_month(std::string_view text, core::Date today);

Json employee_utilization(db::Session& s, std::int64_t scenario_id, const Json& arguments, core::Date today);

}  // namespace tools
