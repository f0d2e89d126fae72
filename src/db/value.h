#pragma once
// One database value: what statements bind, rows return and change capture records.
// Booleans are a type of their own so captured values keep the column's declared meaning
// (a BOOLEAN column reads back as true/false, not 1/0); they bind as integers.
#include <compare>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace db {

struct Blob {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Blob&) const = default;
  auto operator<=>(const Blob&) const = default;
};

class Value {
 public:
  enum class Type { Null, Integer, Real, Text, Blob, Boolean };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  Value(bool b) : v_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Blob b) : v_(std::move(b)) {}
  template <typename T>
  Value(const std::optional<T>& o) : Value(o ? Value(*o) : Value()) {}

  Type type() const noexcept { return static_cast<Type>(v_.index()); }
  bool is_null() const noexcept { return v_.index() == 0; }

  // Typed reads. Whole reals read as integers, integers as reals, 0/1 as booleans; anything
  // else (including NULL) throws core::Error of kind Database.
  std::int64_t as_int() const;
  double as_double() const;
  const std::string& as_text() const;
  const Blob& as_blob() const;
  bool as_bool() const;

  // Pointers to the stored alternative, null when the value holds another type.
  const std::int64_t* if_int() const noexcept { return std::get_if<std::int64_t>(&v_); }
  const double* if_double() const noexcept { return std::get_if<double>(&v_); }
  const std::string* if_text() const noexcept { return std::get_if<std::string>(&v_); }
  const bool* if_bool() const noexcept { return std::get_if<bool>(&v_); }

  // Exact equality: the type takes part (1 != 1.0 != true). Captured values are normalised by
  // column type first, so this is what "changed" means for them.
  bool operator==(const Value& o) const = default;
  // A total order (by type, then value) so values can key maps.
  std::strong_ordering operator<=>(const Value& o) const;

  // For log lines and test failure messages.
  std::string debug_string() const;

 private:
  std::variant<std::monostate, std::int64_t, double, std::string, Blob, bool> v_;
};

// JSON form: null, number, string, true/false; a blob becomes its Base64 text.
Json to_json(const Value& v);

}  // namespace db
