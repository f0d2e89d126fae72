#pragma once
// The demo's random draws. The engine is fixed by the standard (mt19937_64 gives the same stream
// everywhere), but the standard distributions are not, so every helper on top of it is written
// out here: the same seed gives the same draws with any compiler and library.
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace demo {

class DemoRandom {
 public:
  explicit DemoRandom(std::uint64_t seed) : engine_(seed) {}

  std::uint64_t next() { return engine_(); }
  // A double in [0, 1) from the top 53 bits.
  double unit();
  // A whole number in [lo, hi] (hi below lo gives lo), without modulo bias.
  std::int64_t range(std::int64_t lo, std::int64_t hi);
  // A double in [lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  // True with probability p.
  bool chance(double p) { return unit() < p; }
  // An index into a non-empty list of weights (negative weights count as 0).
  std::size_t weighted(const std::vector<double>& weights);

  template <class T>
  const T& choice(const std::vector<T>& items) {
    if (items.empty()) throw std::logic_error("choice from an empty list");
    return items[static_cast<std::size_t>(range(0, static_cast<std::int64_t>(items.size()) - 1))];
  }
  // Fisher-Yates from the back.
  template <class T>
  void shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) {
      auto j = static_cast<std::size_t>(range(0, static_cast<std::int64_t>(i) - 1));
      std::swap(items[i - 1], items[j]);
    }
  }
  // k distinct items in draw order (all of them, shuffled, when k is larger than the list).
  template <class T>
  std::vector<T> sample(const std::vector<T>& items, std::size_t k) {
    std::vector<T> pool = items;
    if (k > pool.size()) k = pool.size();
    for (std::size_t i = 0; i < k; ++i) {
      auto j = static_cast<std::size_t>(range(static_cast<std::int64_t>(i), static_cast<std::int64_t>(pool.size()) - 1));
      std::swap(pool[i], pool[j]);
    }
    pool.resize(k);
    return pool;
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace demo
