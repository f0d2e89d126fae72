/*
 * Reads, orders and prints the variant inside Value. The typed reads try the stored alternative
 * first, then the conversions that keep the meaning, and otherwise end in bad_type, which throws
 * with the value's debug_string in the message. Ordering, printing and JSON conversion switch on
 * type(), which is the variant's index cast to the enum, so Type and the variant's alternatives
 * must stay in the same order.
 */
#include "db/value.h"

#include <openssl/evp.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/error.h"

namespace db {

namespace {
[[noreturn]] void bad_type(const Value& v, const char* wanted) {
  throw core::Error(core::ErrorKind::Database,
                    "cannot read " + v.debug_string() + " as " + wanted);
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // The extra byte takes the terminating NUL that EVP_EncodeBlock writes. Five bytes reserve 4 * 2
  // + 1 = 9, the call returns 8, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}
}  // namespace

std::int64_t Value::as_int() const {
  if (auto* i = if_int()) return *i;
  if (auto* b = if_bool()) return *b ? 1 : 0;
  if (auto* d = if_double()) {
    // NaN fails the first test and infinity the second. The bound lies just under 2^63, so the
    // cast cannot overflow.
    if (std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
  }
  bad_type(*this, "an integer");
}

double Value::as_double() const {
  if (auto* d = if_double()) return *d;
  // Integers beyond 2^53 may be rounded here.
  if (auto* i = if_int()) return static_cast<double>(*i);
  bad_type(*this, "a number");
}

const std::string& Value::as_text() const {
  if (auto* s = if_text()) return *s;
  bad_type(*this, "text");
}

const Blob& Value::as_blob() const {
  if (auto* b = std::get_if<Blob>(&v_)) return *b;
  bad_type(*this, "a blob");
}

bool Value::as_bool() const {
  if (auto* b = if_bool()) return *b;
  if (auto* i = if_int()) {
    // Other numbers, such as 2, fall through to bad_type instead of counting as true.
    if (*i == 0 || *i == 1) return *i == 1;
  }
  if (auto* d = if_double()) {
    if (*d == 0.0 || *d == 1.0) return *d == 1.0;
  }
  bad_type(*this, "a boolean");
}

std::strong_ordering Value::operator<=>(const Value& o) const {
  if (v_.index() != o.v_.index()) return v_.index() <=> o.v_.index();
  switch (type()) {
    case Type::Null:
      return std::strong_ordering::equal;
    case Type::Integer:
      return *if_int() <=> *o.if_int();
    case Type::Real: {
      // Comparing doubles with <=> gives a partial ordering, which does not convert to the strong
      // one returned here, so the result is built by hand.
      double a = *if_double(), b = *o.if_double();
      if (a < b) return std::strong_ordering::less;
      if (b < a) return std::strong_ordering::greater;
      return std::strong_ordering::equal;
    }
    case Type::Text:
      return *if_text() <=> *o.if_text();
    case Type::Blob:
      return as_blob().bytes <=> o.as_blob().bytes;
    case Type::Boolean:
      return *if_bool() <=> *o.if_bool();
  }
  return std::strong_ordering::equal;
}

std::string Value::debug_string() const {
  switch (type()) {
    case Type::Null:
      return "NULL";
    case Type::Integer:
      return std::to_string(*if_int());
    case Type::Real:
      // The JSON writer gives a short form that still shows a real: 1.0 prints as 1.0, not
      // 1.000000.
      return nlohmann::json(*if_double()).dump();
    case Type::Text:
      return "'" + *if_text() + "'";
    case Type::Blob:
      return "<blob " + std::to_string(as_blob().bytes.size()) + " bytes>";
    case Type::Boolean:
      return *if_bool() ? "true" : "false";
  }
  return "?";
}

Json to_json(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return Json(nullptr);
    case Value::Type::Integer:
      return Json(*v.if_int());
    case Value::Type::Real:
      return Json(*v.if_double());
    case Value::Type::Text:
      return Json(*v.if_text());
    case Value::Type::Blob:
      return Json(base64(v.as_blob().bytes));
    case Value::Type::Boolean:
      return Json(*v.if_bool());
  }
  return Json(nullptr);
}

}  // namespace db
