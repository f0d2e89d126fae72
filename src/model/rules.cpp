/*
 * Checks single values and date pairs without touching the database. The check functions throw an
 * Unprocessable error, while the predicates only return a bool for callers that handle the result
 * themselves.
 */
#include "model/rules.h"

#include "core/text.h"

namespace model {

void check_name(std::string_view name) {
  if (core::is_blank(name)) throw core::Error(core::ErrorKind::Unprocessable, std::string(kBlankNameMessage));
}

bool is_hex_color(std::string_view text) {
  // The length includes '#', so 4 to 9 characters mean 3 to 8 digits; "#12345" with five passes
  // too.
  if (text.size() < 4 || text.size() > 9 || text[0] != '#') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string date_rule_message(std::string_view start, std::string_view end) {
  std::string out = "end_date (";
  out += end;
  out += ") is before start_date (";
  out += start;
  out +=
      "). The system does not allow this. Either swap the dates, pick different ones, or ask the user which date "
      "should change.";
  return out;
}

bool ends_before_start(const std::optional<core::Date>& start, const std::optional<core::Date>& end) {
  // Equal dates pass, so a one-day range is valid, and a missing date on either side means nothing
  // to compare.
  return start && end && *end < *start;
}

DateRuleError::DateRuleError(core::Date start, core::Date end)
    : core::Error(core::ErrorKind::Unprocessable, date_rule_message(start.iso(), end.iso())),
      start_(start),
      end_(end) {}

void check_date_rule(const std::optional<core::Date>& start, const std::optional<core::Date>& end) {
  if (ends_before_start(start, end)) throw DateRuleError(*start, *end);
}

}  // namespace model
