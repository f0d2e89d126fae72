/*
 * Builds the SQL text and bound values that statements over id lists need, in two styles: one
 * placeholder per id, or the whole list as a single JSON text. Where text and values grow
 * together, each value is appended right after its placeholder, so parameters stay in the order
 * SQLite numbers them. No state is kept between calls.
 */
#include "model/lists.h"

#include "db/session.h"

namespace model::detail {

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

std::vector<db::Value> values_of(const std::vector<std::int64_t>& ids) {
  return std::vector<db::Value>(ids.begin(), ids.end());
}

std::string id_array(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// The SQL must already have a WHERE condition, since the text starts with AND, and params must
// already match its placeholders. Scenario 4 with projects 7 and 9 appends "AND p.scenario_id = ?
// AND p.id IN (?, ?)" and the values 4, 7, 9.
void and_in_scope(std::string& sql, std::vector<db::Value>& params, std::optional<std::int64_t> scenario_id,
                  const std::vector<std::int64_t>& project_ids) {
  if (scenario_id) {
    sql += " AND p.scenario_id = ?";
    params.emplace_back(*scenario_id);
  }
  if (!project_ids.empty()) {
    sql += " AND p.id IN (" + placeholders(project_ids.size()) + ")";
    for (auto id : project_ids) params.emplace_back(id);
  }
}

std::optional<core::Date> date_of(const db::Value& v) {
  const std::string* text = v.if_text();
  if (!text) return std::nullopt;
  return core::Date::parse(*text);
}

// The table name becomes part of the SQL because identifiers cannot be bound. Matching is by
// substring: "12" also finds a list holding 112, so a hit is only a candidate.
std::vector<std::pair<std::int64_t, std::string>> dependency_lists(db::Session& s, std::string_view table,
                                                                   const std::vector<std::string>& containing) {
  std::string sql =
      "SELECT id, dependencies FROM " + std::string(table) + " WHERE dependencies IS NOT NULL AND dependencies != ''";
  std::vector<db::Value> params;
  if (!containing.empty()) {
    sql += " AND (";
    for (std::size_t i = 0; i < containing.size(); ++i) {
      if (i) sql += " OR ";
      sql += "instr(dependencies, ?) > 0";
      params.emplace_back(containing[i]);
    }
    sql += ")";
  }
  sql += " ORDER BY id";
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const auto& row : s.query_values(sql, params))
    out.emplace_back(row.get<std::int64_t>(0), row.get<std::string>(1));
  return out;
}

}  // namespace model::detail
