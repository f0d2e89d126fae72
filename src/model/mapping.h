#pragma once
// A row struct bound to its table column by column: one description gives the select list, the
// typed read and the INSERT/UPDATE statements. Writes go through the session, so change capture
// sees them as ordinary tracked rows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/date.h"
#include "core/error.h"
#include "db/session.h"

namespace model {

namespace detail {

template <class M>
struct ColumnIo {
  static db::Value to(const M& v) { return db::Value(v); }
  static M from(const db::Value& v) { return db::Row::convert<M>(v); }
};

// Dates are stored as YYYY-MM-DD text.
template <>
struct ColumnIo<core::Date> {
  static db::Value to(const core::Date& d) { return db::Value(d.iso()); }
  static core::Date from(const db::Value& v) {
    const auto& text = v.as_text();
    auto d = core::Date::parse(text);
    if (!d) throw core::Error(core::ErrorKind::Database, "Stored value is not a date: " + text);
    return *d;
  }
};

template <class M>
struct ColumnIo<std::optional<M>> {
  static db::Value to(const std::optional<M>& v) { return v ? ColumnIo<M>::to(*v) : db::Value(); }
  static std::optional<M> from(const db::Value& v) {
    if (v.is_null()) return std::nullopt;
    return ColumnIo<M>::from(v);
  }
};

}  // namespace detail

template <class T>
class Mapping {
 public:
  Mapping(std::string table, std::int64_t T::*id) : table_(std::move(table)), id_(id) {}

  template <class M>
  Mapping& col(std::string name, M T::*member) {
    Column c;
    c.name = std::move(name);
    c.get = [member](const T& row) { return detail::ColumnIo<M>::to(row.*member); };
    c.set = [member](T& row, const db::Value& v) { row.*member = detail::ColumnIo<M>::from(v); };
    columns_.push_back(std::move(c));
    return *this;
  }

  // A rule every written row must satisfy (checked on the final values before INSERT/UPDATE).
  Mapping& rule(std::function<void(const T&)> check) {
    rules_.push_back(std::move(check));
    return *this;
  }

  const std::string& table() const { return table_; }

  // "id, name, ..." for SELECT statements of this row.
  std::string select_list(std::string_view alias = {}) const {
    std::string prefix = alias.empty() ? std::string() : std::string(alias) + ".";
    std::string out = prefix + "id";
    for (const auto& c : columns_) out += ", " + prefix + c.name;
    return out;
  }

  // Reads a row selected with select_list(), in that column order.
  T read(const db::Row& row) const {
    T out{};
    out.*id_ = row.get<std::int64_t>(0);
    for (std::size_t i = 0; i < columns_.size(); ++i) columns_[i].set(out, row[i + 1]);
    return out;
  }

  std::optional<T> find(db::Session& s, std::int64_t id) const {
    auto row = s.query_one("SELECT " + select_list() + " FROM " + table_ + " WHERE id = ?", id);
    if (!row) return std::nullopt;
    return read(*row);
  }

  // The row, or core::Error(NotFound) with the given sentence when it is gone.
  T get(db::Session& s, std::int64_t id, std::string_view not_found = "Not found") const {
    auto row = find(s, id);
    if (!row) throw core::Error(core::ErrorKind::NotFound, std::string(not_found));
    return std::move(*row);
  }

  // Rows matching a condition ("" for all), in id order unless the clause orders them.
  template <typename... A>
  std::vector<T> where(db::Session& s, std::string_view clause, A&&... args) const {
    std::string sql = "SELECT " + select_list() + " FROM " + table_;
    if (!clause.empty()) sql += " WHERE " + std::string(clause);
    if (clause.find("ORDER BY") == std::string_view::npos) sql += " ORDER BY id";
    std::vector<T> out;
    for (const auto& row : s.query(sql, std::forward<A>(args)...)) out.push_back(read(row));
    return out;
  }

  // Inserts the row (with its id when it has one) and stores the new id in it.
  std::int64_t insert(db::Session& s, T& row) const {
    check(row);
    std::string cols;
    std::string marks;
    std::vector<db::Value> values;
    if (row.*id_ != 0) {
      cols = "id";
      marks = "?";
      values.emplace_back(row.*id_);
    }
    for (const auto& c : columns_) {
      if (!cols.empty()) {
        cols += ", ";
        marks += ", ";
      }
      cols += c.name;
      marks += "?";
      values.push_back(c.get(row));
    }
    s.exec_values("INSERT INTO " + table_ + " (" + cols + ") VALUES (" + marks + ")", values);
    row.*id_ = s.last_insert_id();
    return row.*id_;
  }

  // Writes every mapped column of the row; columns set to their stored value count as unchanged.
  void update(db::Session& s, const T& row) const {
    check(row);
    std::string sets;
    std::vector<db::Value> values;
    for (const auto& c : columns_) {
      if (!sets.empty()) sets += ", ";
      sets += c.name + " = ?";
      values.push_back(c.get(row));
    }
    values.emplace_back(row.*id_);
    s.exec_values("UPDATE " + table_ + " SET " + sets + " WHERE id = ?", values);
  }

  void remove(db::Session& s, std::int64_t id) const { s.exec("DELETE FROM " + table_ + " WHERE id = ?", id); }

 private:
  struct Column {
    std::string name;
    std::function<db::Value(const T&)> get;
    std::function<void(T&, const db::Value&)> set;
  };
  void check(const T& row) const {
    for (const auto& r : rules_) r(row);
  }

  std::string table_;
  std::int64_t T::*id_;
  std::vector<Column> columns_;
  std::vector<std::function<void(const T&)>> rules_;
};

}  // namespace model
