#pragma once
// The value rules the planning tables share: names, hex colour literals and the date rule.
#include <optional>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/error.h"

namespace model {

inline constexpr std::string_view kBlankNameMessage = "name must not be blank";

// Every named row (scenario, person, label, project, epic, task) needs a name that is not empty
// after trimming, on create as on update: a blank row cannot even be picked on a screen.
// Throws core::Error(Unprocessable) with kBlankNameMessage otherwise.
void check_name(std::string_view name);

// The largest figures a person may type, each far beyond any real plan and short of nonsense
// such as a capacity of 10^12 %. None may be negative. A resource can stand for a small team, so
// its capacity and an assignment's allocation go up to ten full days a day.
inline constexpr double kMaxPercent = 1000.0;     // capacity, allocation
inline constexpr double kMaxDailyRate = 1e6;      // cost of one person-day
inline constexpr double kMaxBudget = 1e12;        // a project's budget
inline constexpr double kMaxEstimatePd = 1e6;     // one task's estimate: about 4 000 person-years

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
