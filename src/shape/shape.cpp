/*
 * Renders the numbers and the allowed values that problem messages quote.
 */
#include "shape/shape.h"

#include <charconv>

namespace shape {

std::string format_number(double v) {
  // Whole values below 1e15 print as integers, 3.0 as "3"; others take the shortest round-trip
  // form.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}

std::string quote_list(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += (i + 1 == values.size()) ? " or " : ", ";
    out += "'" + values[i] + "'";
  }
  return out;
}

}  // namespace shape
