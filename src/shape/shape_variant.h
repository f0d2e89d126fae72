#pragma once
// Shape codec for a value that takes one of several shapes: an answer whose keys depend on what
// the request did (a setting written plainly, or one that switched the working week). Encodes the
// alternative held; the schema lists them all under anyOf; decoding takes the first alternative
// that fits, and reports the first alternative's problems when none does.
#include <variant>

#include "shape/shape.h"

namespace shape {

template <class... Ts>
struct Codec<std::variant<Ts...>> {
  static bool decode(const Json& j, std::variant<Ts...>& out, const Loc& loc, Problems& p, const Rules& r) {
    bool done = false;
    Problems first;
    bool tried = false;
    (try_one<Ts>(j, out, loc, r, done, first, tried), ...);
    if (!done) p.insert(p.end(), first.begin(), first.end());
    return done;
  }
  static Json encode(const std::variant<Ts...>& v) {
    return std::visit([](const auto& x) { return Codec<std::decay_t<decltype(x)>>::encode(x); }, v);
  }
  static Json schema(const Rules& r, SchemaSet& set) {
    return {{"anyOf", Json::array({Codec<Ts>::schema(r, set)...})}};
  }

 private:
  template <class T>
  static void try_one(const Json& j, std::variant<Ts...>& out, const Loc& loc, const Rules& r, bool& done,
                      Problems& first, bool& tried) {
    if (done) return;
    Problems p;
    T v{};
    if (Codec<T>::decode(j, v, loc, p, r) && p.empty()) {
      out = std::move(v);
      done = true;
      return;
    }
    if (!tried) first = std::move(p);
    tried = true;
  }
};

}  // namespace shape
