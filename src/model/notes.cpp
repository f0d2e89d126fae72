/*
 * Builds the SQL for reading project notes and turns the rows into structs, leaving single-row
 * lookups and writes to the column mapping. Reads that return whole notes take their column list
 * from the mapping and pass through one helper that hands each row back to it, so both sides
 * follow one definition. The two risk queries name their own columns instead and read them by
 * position. Clauses refer to the aliases `n` for notes and `p` for projects, so every statement
 * that reuses a shared fragment must declare the aliases it mentions.
 */
#include "model/notes.h"

#include <utility>

#include "db/session.h"

namespace model {

// Built once, on the first call, and shared from then on. The names here must match the columns of
// the project_notes table definition; a column added there also needs its field and its line here,
// or whole-note reads will not carry it.
const Mapping<ProjectNote>& ProjectNote::mapping() {
  static const auto m = Mapping<ProjectNote>("project_notes", &ProjectNote::id)
                            .col("project_id", &ProjectNote::project_id)
                            .col("epic_id", &ProjectNote::epic_id)
                            .col("task_id", &ProjectNote::task_id)
                            .col("category", &ProjectNote::category)
                            .col("title", &ProjectNote::title)
                            .col("note_date", &ProjectNote::note_date)
                            .col("body_markdown", &ProjectNote::body_markdown)
                            .col("mentions_json", &ProjectNote::mentions_json)
                            .col("risk_state", &ProjectNote::risk_state)
                            .col("impact_date", &ProjectNote::impact_date)
                            .col("estimated_cost", &ProjectNote::estimated_cost)
                            .col("created_at", &ProjectNote::created_at)
                            .col("updated_at", &ProjectNote::updated_at);
  return m;
}

namespace notes {

namespace {

const Mapping<ProjectNote>& m() { return ProjectNote::mapping(); }

// Starts with a space because it is appended straight after a WHERE clause. The id settles ties,
// so notes with equal dates and creation times still come back in a fixed order.
constexpr const char* kCanonicalOrder = " ORDER BY n.note_date DESC, n.created_at DESC, n.id DESC";

// The statement must select exactly the mapping's column list, since each row is read back through
// the mapping. The params fill the question marks from left to right.
std::vector<ProjectNote> read_all(db::Session& s, const std::string& sql, const std::vector<db::Value>& params) {
  std::vector<ProjectNote> out;
  for (const auto& row : s.query_values(sql, params)) out.push_back(m().read(row));
  return out;
}

// The value as a LIKE pattern that matches it literally anywhere (escape character '\').
std::string contains_pattern(const std::string& text) {
  // The outer percent signs are wildcards, while those in the text are escaped: `5%_a` becomes
  // `%5\%\_a%`. An empty text gives `%%`, which matches any value that is not null.
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

}  // namespace

std::optional<ProjectNote> find(db::Session& s, std::int64_t id) { return m().find(s, id); }

std::vector<ProjectNote> of_project(db::Session& s, std::int64_t project_id) {
  return read_all(s, "SELECT " + m().select_list("n") + " FROM project_notes n WHERE n.project_id = ?" + kCanonicalOrder,
                  {db::Value(project_id)});
}

std::vector<ProjectNote> of_scenario(db::Session& s, std::int64_t scenario_id) {
  return read_all(s,
                  "SELECT " + m().select_list("n") +
                      " FROM project_notes n JOIN projects p ON p.id = n.project_id WHERE p.scenario_id = ?" +
                      kCanonicalOrder,
                  {db::Value(scenario_id)});
}

std::vector<std::string> all_texts(db::Session& s) {
  std::vector<std::string> out;
  // Title and body become separate entries, so a note without a body adds only its title.
  for (const auto& r : s.query("SELECT title, body_markdown FROM project_notes"))
    for (std::size_t i = 0; i < r.size(); ++i)
      if (!r[i].is_null()) out.push_back(r[i].as_text());
  return out;
}

std::vector<ProjectNote> filtered(db::Session& s, std::int64_t scenario_id, const Filters& f) {
  std::string sql = "SELECT " + m().select_list("n") +
                    " FROM project_notes n JOIN projects p ON p.id = n.project_id WHERE p.scenario_id = ?";
  std::vector<db::Value> params{db::Value(scenario_id)};
  // Appends a clause and its value together, which keeps the params in the order of the question
  // marks. Each clause passed in must hold exactly one; values are bound, never pasted into the
  // SQL.
  auto add = [&](const char* clause, db::Value v) {
    sql += clause;
    params.push_back(std::move(v));
  };
  if (f.project_id) add(" AND n.project_id = ?", *f.project_id);
  if (f.epic_id) add(" AND n.epic_id = ?", *f.epic_id);
  if (f.task_id) add(" AND n.task_id = ?", *f.task_id);
  if (f.category) add(" AND n.category = ?", *f.category);
  if (f.since) add(" AND n.note_date >= ?", f.since->iso());
  if (f.until) add(" AND n.note_date <= ?", f.until->iso());
  if (f.query) {
    std::string pattern = contains_pattern(*f.query);
    // The doubled backslash reaches SQL as a single one, the escape character that
    // contains_pattern writes. Two question marks need the pattern twice. A null body makes its
    // half null, so such a note matches through its title alone.
    sql += " AND (n.title LIKE ? ESCAPE '\\' OR n.body_markdown LIKE ? ESCAPE '\\')";
    params.emplace_back(pattern);
    params.emplace_back(pattern);
  }
  // Notes of other categories pass either way. A risk note whose state is null counts as active,
  // so "active" keeps it and "inactive" drops it; any other value, such as "all", adds no clause.
  // The outer brackets keep the OR from swallowing the AND conditions before it.
  if (f.risk_state == "active") {
    sql += " AND (n.category != 'risk' OR " + std::string(kActiveRiskSql) + ")";
  } else if (f.risk_state == "inactive") {
    sql += " AND (n.category != 'risk' OR n.risk_state = 'inactive')";
  }
  if (!f.project_id && !f.epic_id && !f.task_id) sql += " AND p.ignored = 0";
  return read_all(s, sql + kCanonicalOrder, params);
}

std::vector<RiskSummary> active_risk_summary(db::Session& s, std::int64_t scenario_id,
                                             std::optional<std::int64_t> project_id, bool include_ignored) {
  // SUM and MIN skip nulls: costs of 100, null and 50 give a count of 3 and a cost of 150. A
  // project without active risks gets no row at all, not a row of zeros. The scenario condition
  // stays even when a project is given, so a project from another scenario yields an empty list.
  std::string sql =
      "SELECT n.project_id, COUNT(*), SUM(n.estimated_cost), MIN(n.impact_date) FROM project_notes n "
      "JOIN projects p ON p.id = n.project_id WHERE p.scenario_id = ? AND " +
      std::string(kActiveRiskSql);
  std::vector<db::Value> params{db::Value(scenario_id)};
  if (project_id) {
    sql += " AND n.project_id = ?";
    params.emplace_back(*project_id);
  } else if (!include_ignored) {
    sql += " AND p.ignored = 0";
  }
  sql += " GROUP BY n.project_id ORDER BY n.project_id";
  std::vector<RiskSummary> out;
  for (const auto& r : s.query_values(sql, params))
    out.push_back(RiskSummary{r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<std::optional<double>>(2),
                              r.get<std::optional<std::string>>(3)});
  return out;
}

std::vector<RiskMarker> active_risk_markers(db::Session& s, std::optional<std::int64_t> scenario_id,
                                            std::optional<std::int64_t> project_id) {
  // The null check on impact_date is what lets the loop below read that column as a plain string.
  std::string sql =
      "SELECT n.project_id, n.id, n.title, n.impact_date, n.estimated_cost FROM project_notes n "
      "JOIN projects p ON p.id = n.project_id WHERE n.impact_date IS NOT NULL AND " +
      std::string(kActiveRiskSql);
  std::vector<db::Value> params;
  if (project_id) {
    sql += " AND n.project_id = ?";
    params.emplace_back(*project_id);
  } else if (scenario_id) {
    sql += " AND p.scenario_id = ?";
    params.emplace_back(*scenario_id);
  }
  sql += " ORDER BY n.impact_date, n.id";
  std::vector<RiskMarker> out;
  for (const auto& r : s.query_values(sql, params))
    out.push_back(RiskMarker{r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<std::string>(2),
                             r.get<std::string>(3), r.get<std::optional<double>>(4)});
  return out;
}

std::int64_t insert(db::Session& s, ProjectNote& row) { return m().insert(s, row); }

void update(db::Session& s, const ProjectNote& row) { m().update(s, row); }

void remove(db::Session& s, std::int64_t id) { m().remove(s, id); }

}  // namespace notes

}  // namespace model
