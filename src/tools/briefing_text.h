#pragma once
// The small number and word forms the briefing and the report write.
#include <cstdint>
#include <string>
#include <string_view>

namespace tools::briefing::text {

// "1 project", "0 projects", "2 projects".
std::string counted(std::int64_t n, std::string_view noun);
// Always one decimal: "12.0", "66.7".
std::string one_decimal(double v);
// A float as the models read it: "12.5", "20.0".
std::string py_number(double v);
// Plain decimal text with at most two decimals, trailing zeros and point removed: "1250", "99.5".
std::string plain_amount(double v);

}  // namespace tools::briefing::text
