#include "demo/demo_random.h"

#include <limits>

namespace demo {

double DemoRandom::unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

std::int64_t DemoRandom::range(std::int64_t lo, std::int64_t hi) {
  if (hi <= lo) return lo;
  const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
  // Draws in the incomplete last block of the 64-bit range are thrown away.
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % span;
  std::uint64_t x = engine_();
  while (x >= limit) x = engine_();
  return lo + static_cast<std::int64_t>(x % span);
}

std::size_t DemoRandom::weighted(const std::vector<double>& weights) {
  if (weights.empty()) throw std::logic_error("weighted choice from an empty list");
  double total = 0.0;
  for (double w : weights) total += w > 0 ? w : 0.0;
  if (total <= 0.0) return static_cast<std::size_t>(range(0, static_cast<std::int64_t>(weights.size()) - 1));
  double x = unit() * total;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    double w = weights[i] > 0 ? weights[i] : 0.0;
    if (x < w) return i;
    x -= w;
  }
  // Rounding left x at the very top: the last positive weight.
  for (std::size_t i = weights.size(); i > 0; --i)
    if (weights[i - 1] > 0) return i - 1;
  return 0;
}

}  // namespace demo
