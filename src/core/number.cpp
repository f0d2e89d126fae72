#include "core/number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace core {

double round_half_even(double x, int n) {
  if (!std::isfinite(x)) return x;
  // The decimal text of the exact binary value, cut at n digits, read back.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, n);
  if (res.ec != std::errc()) return x;
  double out = 0.0;
  std::from_chars(buf, res.ptr, out);
  return out == 0.0 ? 0.0 : out;
}

}  // namespace core
