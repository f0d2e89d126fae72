#pragma once
// The two value rules the planning tables share: hex colour literals and the date rule.
#include <optional>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/error.h"

namespace model {

inline constexpr std::string_view kHexColorMessage = "color must be a hex literal like #06b6d4";

// '#' followed by 3 to 8 hexadecimal digits, either case ("#RGB" to "#RRGGBBAA").
bool is_hex_color(std::string_view text);

// "end_date ({end}) is before start_date ({start}). ..." with both dates as YYYY-MM-DD.
std::string date_rule_message(std::string_view start, std::string_view end);

// Whether both dates are set and the end lies before the start.
bool ends_before_start(const std::optional<core::Date>& start, const std::optional<core::Date>& end);

// A row whose end date lies before its start date. Routes answer it as their validation error.
class DateRuleError : public core::Error {
 public:
  DateRuleError(core::Date start, core::Date end);
  core::Date start() const noexcept { return start_; }
  core::Date end() const noexcept { return end_; }
  const char* type_name() const noexcept override { return "ValueError"; }

 private:
  core::Date start_;
  core::Date end_;
};

// Throws DateRuleError when both dates are set and the end lies before the start.
void check_date_rule(const std::optional<core::Date>& start, const std::optional<core::Date>& end);

}  // namespace model
