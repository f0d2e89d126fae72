/*
 * Turns an entity kind into fixed SQL fragments and assembles two kinds of lookup from them: by
 * pieces of the name and by id. Both start from the same select and scenario condition, add the
 * project condition where the kind has one, and read the rows by position into Match. Values are
 * bound as parameters, while the fragments come from constants here.
 */
#include "model/name_match.h"

#include "db/session.h"

namespace model::name_match {

namespace {

struct Source {
  const char* select;  // id, name, meta
  const char* scope;   // the scenario condition (?1)
  const char* name;    // the name column
  const char* project;  // the project condition, or nullptr
  const char* id;       // the id column
};

// Columns are qualified because the task and epic queries join projects, which also has id and
// name. Tasks and epics take their scenario from that project.
Source source(Kind k) {
  switch (k) {
    case Kind::Project:
      return {"SELECT p.id, p.name, COALESCE(p.status, '') FROM projects p", "p.scenario_id = ?", "p.name", nullptr, "p.id"};
    case Kind::Employee:
      return {"SELECT e.id, e.name, COALESCE(e.role, '') FROM employees e", "e.scenario_id = ?", "e.name", nullptr, "e.id"};
    case Kind::Task:
      return {"SELECT t.id, t.name, 'project: ' || p.name FROM tasks t JOIN projects p ON p.id = t.project_id",
              "p.scenario_id = ?", "t.name", "t.project_id = ?", "t.id"};
    case Kind::Epic:
      return {"SELECT x.id, x.name, 'project: ' || p.name FROM epics x JOIN projects p ON p.id = x.project_id",
              "p.scenario_id = ?", "x.name", "x.project_id = ?", "x.id"};
    case Kind::Label:
      return {"SELECT l.id, l.name, COALESCE(l.color, '') FROM labels l", "l.scenario_id = ?", "l.name", nullptr, "l.id"};
  }
  return {};
}

// Expects id, name and meta in this order, as each select in source() lists them; meta is read as
// a plain string, hence the COALESCE on columns that may be null.
std::vector<Match> read(std::vector<db::Row> rows) {
  std::vector<Match> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::string>(2)});
  return out;
}

}  // namespace

std::vector<Match> containing_all(db::Session& s, Kind kind, std::int64_t scenario_id, const std::vector<std::string>& parts,
                                  std::size_t limit, std::optional<std::int64_t> project_id) {
  const Source src = source(kind);
  std::string sql = std::string(src.select) + " WHERE " + src.scope;
  // Parameters must be added in the order their ? appear in the text: scenario, project, name
  // parts, limit.
  std::vector<db::Value> params{db::Value(scenario_id)};
  // For projects, employees and labels there is no project condition, so a given project_id is
  // ignored instead of excluding every row.
  if (project_id && src.project) {
    sql += std::string(" AND ") + src.project;
    params.emplace_back(*project_id);
  }
  for (const auto& p : parts) {
    // SQLite's lower() folds ASCII letters only; the search text is folded the same way here, once.
    std::string folded = p;
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Each part adds its own condition: "Ab" and "c" become two instr tests, bound as "ab" and
    // "c", that must both hold. Without parts, the scenario's first rows by id are returned.
    sql += std::string(" AND instr(lower(") + src.name + "), ?) > 0";
    params.emplace_back(std::move(folded));
  }
  sql += std::string(" ORDER BY ") + src.id + " LIMIT ?";
  params.emplace_back(static_cast<std::int64_t>(limit));
  return read(s.query_values(sql, params));
}

std::optional<Match> by_id(db::Session& s, Kind kind, std::int64_t scenario_id, std::int64_t id,
                           std::optional<std::int64_t> project_id) {
  const Source src = source(kind);
  std::string sql = std::string(src.select) + " WHERE " + src.scope + " AND " + src.id + " = ?";
  std::vector<db::Value> params{db::Value(scenario_id), db::Value(id)};
  if (project_id && src.project) {
    sql += std::string(" AND ") + src.project;
    params.emplace_back(*project_id);
  }
  auto rows = read(s.query_values(sql, params));
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

}  // namespace model::name_match
