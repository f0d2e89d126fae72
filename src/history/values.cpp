/*
 * Converts column values between the database's storage text and the JSON kept for history, in
 * both directions. split_timestamp does the parsing for timestamps: iso_from_storage and
 * storage_from_iso both go through it and hand back unchanged what it rejects. json_form and
 * from_json_form choose that path by the column's declared type and otherwise rely on
 * db::normalise.
 */
#include "history/values.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace history {

namespace {

bool digits(std::string_view s, std::size_t from, std::size_t n) {
  if (from + n > s.size()) return false;
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Splits "YYYY-MM-DD?HH:MM:SS[.f+]" into date, time and fraction digits; false when it is not one.
bool split_timestamp(std::string_view s, char& sep, std::string_view& date, std::string_view& time,
                     std::string_view& frac) {
  // Checks the shape, not the calendar, so month 13 passes. The size test has to come first
  // because the direct reads up to s[16] rely on it.
  if (s.size() < 19 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != ' ' && s[10] != 'T') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' ||
      !digits(s, 17, 2))
    return false;
  sep = s[10];
  date = s.substr(0, 10);
  time = s.substr(11, 8);
  frac = {};
  if (s.size() == 19) return true;
  // Accepts one to six fraction digits: 26 is 19 plus the point plus six. A bare trailing point, a
  // seventh digit or a zone suffix such as Z makes the whole text a non-timestamp.
  if (s[19] != '.' || s.size() == 20 || s.size() > 26 || !digits(s, 20, s.size() - 20)) return false;
  frac = s.substr(20);
  return true;
}

std::string padded_fraction(std::string_view frac) {
  // Zeros go on the right because these are decimal places: 5 becomes 500000, and no fraction at
  // all becomes 000000.
  std::string f(frac);
  while (f.size() < 6) f.push_back('0');
  return f;
}

}  // namespace

bool is_timestamp_column(const db::ColumnDef& column) {
  std::string t;
  for (char c : column.declared_type) t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // Matches by prefix, so a declaration such as DATETIME(6) counts too.
  return t.rfind("DATETIME", 0) == 0 || t.rfind("TIMESTAMP", 0) == 0;
}

std::string iso_from_storage(std::string_view stored) {
  char sep;
  std::string_view date, time, frac;
  if (!split_timestamp(stored, sep, date, time, frac)) return std::string(stored);
  std::string out = std::string(date) + "T" + std::string(time);
  std::string f = padded_fraction(frac);
  if (f != "000000") out += "." + f;
  return out;
}

std::string storage_from_iso(std::string_view iso) {
  char sep;
  std::string_view date, time, frac;
  if (!split_timestamp(iso, sep, date, time, frac)) return std::string(iso);
  return std::string(date) + " " + std::string(time) + "." + padded_fraction(frac);
}

Json json_form(const db::ColumnDef& column, const db::Value& value) {
  db::Value v = db::normalise(column.kind, value);
  if (const auto* t = v.if_text(); t && is_timestamp_column(column)) return iso_from_storage(*t);
  return db::to_json(v);
}

db::Value from_json_form(const db::ColumnDef& column, const Json& value) {
  if (value.is_null()) return db::Value();
  if (value.is_boolean()) return db::normalise(column.kind, db::Value(value.get<bool>()));
  if (value.is_number_integer()) return db::normalise(column.kind, db::Value(value.get<std::int64_t>()));
  // Must follow the integer test, since is_number() is also true for integers and a large one
  // would lose digits as a double.
  if (value.is_number()) return db::normalise(column.kind, db::Value(value.get<double>()));
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (is_timestamp_column(column)) return db::Value(storage_from_iso(s));
    return db::normalise(column.kind, db::Value(s));
  }
  return db::Value(value.dump());
}

std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, p);
  // 2.0 is printed as 2 and gets the suffix; 2.5 and 1e+16 already show that they are floating
  // point.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace history
