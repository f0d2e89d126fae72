/*
 * Runs the project queries on the caller's session and holds no state of its own. Reads of whole
 * projects take their columns and row reader from the Project mapping, while the narrower reads
 * name a few columns and pick them up by position. Filters that depend on optional arguments are
 * put together as SQL text, with their values collected alongside in the same order. The writes
 * are updates by id that touch only the columns they name.
 */
#include "model/projects.h"

#include "db/session.h"
#include "model/lists.h"

namespace model::projects {

namespace {

using detail::and_in_scope;
using detail::placeholders;
using detail::values_of;

const Mapping<Project>& m() { return Project::mapping(); }

// A date is bound as its ISO text, and a missing one as an empty Value rather than as an empty
// string.
db::Value date_value(const std::optional<core::Date>& d) { return d ? db::Value(d->iso()) : db::Value(); }

}  // namespace

// The column list and the reader come from the same mapping, so a column added there reaches this
// query without a change here. A repeated id gives its project once.
std::vector<Project> by_ids(db::Session& s, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  auto params = values_of(ids);
  std::vector<Project> out;
  for (const auto& row : s.query_values("SELECT " + m().select_list() + " FROM projects WHERE id IN (" +
                                            placeholders(params.size()) + ") ORDER BY id",
                                        params))
    out.push_back(m().read(row));
  return out;
}

std::vector<Project> of_scenario(db::Session& s, std::int64_t scenario_id) {
  return m().where(s, "scenario_id = ?", scenario_id);
}

std::vector<Project> all(db::Session& s) { return m().where(s, ""); }

std::vector<std::int64_t> all_ids(db::Session& s) {
  std::vector<std::int64_t> out;
  for (const auto& r : s.query("SELECT id FROM projects ORDER BY id")) out.push_back(r.get<std::int64_t>(0));
  return out;
}

std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id) {
  std::vector<std::int64_t> out;
  for (const auto& r : s.query("SELECT id FROM projects WHERE scenario_id = ?1 ORDER BY id", scenario_id))
    out.push_back(r.get<std::int64_t>(0));
  return out;
}

std::optional<std::optional<std::int64_t>> scenario_of(db::Session& s, std::int64_t project_id) {
  auto row = s.query_one("SELECT scenario_id FROM projects WHERE id = ?", project_id);
  if (!row) return std::nullopt;
  // A NULL column becomes an empty inner optional, and the return wraps it in a filled outer one.
  // That keeps a project without a scenario apart from a project that does not exist, so callers
  // have to test both levels.
  return row->get<std::optional<std::int64_t>>(0);
}

// Match results by the id in each pair, never by position: asking for 5, 5 and 9 when 9 does not
// exist gives one pair, for 5.
std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> scenarios_of(db::Session& s,
                                                                               const std::vector<std::int64_t>& ids) {
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> out;
  if (ids.empty()) return out;
  auto params = values_of(ids);
  for (const auto& r :
       s.query_values("SELECT id, scenario_id FROM projects WHERE id IN (" + placeholders(params.size()) + ")", params))
    out.emplace_back(r.get<std::int64_t>(0), r.get<std::optional<std::int64_t>>(1));
  return out;
}

// Unlike Head and GanttMeta, which carry the stored date text, the two dates are converted here
// through date_of.
std::optional<Dates> dates(db::Session& s, std::int64_t project_id) {
  auto row = s.query_one("SELECT name, scenario_id, start_date, end_date FROM projects WHERE id = ?", project_id);
  if (!row) return std::nullopt;
  return Dates{row->get<std::string>(0), row->get<std::optional<std::int64_t>>(1), detail::date_of((*row)[2]),
               detail::date_of((*row)[3])};
}

std::vector<Head> heads_by_label(db::Session& s, std::optional<std::int64_t> label_id,
                                 std::optional<std::int64_t> scenario_id) {
  std::string sql =
      "SELECT p.id, p.name, p.color, p.status, p.start_date, p.end_date FROM projects p WHERE p.ignored = 0";
  // Values must be added in the order their marks enter the SQL: the label first, then whatever
  // and_in_scope needs.
  std::vector<db::Value> params;
  if (label_id) {
    // A subquery rather than a join, so that a project is listed once however many rows link it to
    // the label.
    sql += " AND p.id IN (SELECT project_id FROM project_labels WHERE label_id = ?)";
    params.emplace_back(*label_id);
  } else {
    sql += " AND NOT EXISTS (SELECT 1 FROM project_labels pl WHERE pl.project_id = p.id)";
  }
  // Has to run before ORDER BY is added, while the text still ends inside the WHERE clause.
  and_in_scope(sql, params, scenario_id);
  sql += " ORDER BY p.id";
  std::vector<Head> out;
  for (const auto& r : s.query_values(sql, params))
    out.push_back(Head{r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::optional<std::string>>(2),
                       r.get<std::optional<std::string>>(3), r.get<std::optional<std::string>>(4),
                       r.get<std::optional<std::string>>(5)});
  return out;
}

std::vector<GanttMeta> gantt_meta(db::Session& s, std::optional<std::int64_t> scenario_id,
                                  std::optional<std::int64_t> project_id) {
  // Keeps the WHERE clause valid when neither filter is given, and then lets every project
  // through. With project 12 and scenario 3 both given, only the project is filtered on; whether
  // it belongs to scenario 3 is not checked. Ignored projects are included, unlike in
  // heads_by_label.
  std::string where = "1 = 1";
  std::vector<db::Value> params;
  if (project_id) {
    where = "p.id = ?";
    params.emplace_back(*project_id);
  } else if (scenario_id) {
    where = "p.scenario_id = ?";
    params.emplace_back(*scenario_id);
  }
  std::vector<GanttMeta> out;
  for (const auto& r : s.query_values(
           "SELECT p.id, p.start_date, p.end_date, p.budget FROM projects p WHERE " + where + " ORDER BY p.id", params))
    out.push_back(GanttMeta{r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1),
                            r.get<std::optional<std::string>>(2), r.get<std::optional<double>>(3)});
  return out;
}

// The IS NOT NULL condition is what allows the scenario to be read as a plain integer below;
// dropping it would call for an optional there.
std::vector<PortfolioEntry> in_scenarios(db::Session& s) {
  std::vector<PortfolioEntry> out;
  for (const auto& r : s.query("SELECT id, name, status, color, scenario_id FROM projects WHERE scenario_id IS NOT "
                               "NULL ORDER BY id"))
    out.push_back(PortfolioEntry{r.get<std::int64_t>(0), r.get<std::string>(1), r.get<std::optional<std::string>>(2),
                                 r.get<std::optional<std::string>>(3), r.get<std::int64_t>(4)});
  return out;
}

// Both columns are written on each call, so a caller changing one date must pass the other as well
// or it is cleared. The order of the two dates is not checked here.
void set_dates(db::Session& s, std::int64_t id, std::optional<core::Date> start, std::optional<core::Date> end) {
  s.exec("UPDATE projects SET start_date = ?, end_date = ? WHERE id = ?", date_value(start), date_value(end), id);
}

// Sets the flag that heads_by_label filters on; the other reads here return ignored projects too.
void set_ignored(db::Session& s, std::int64_t id, bool ignored) {
  s.exec("UPDATE projects SET ignored = ? WHERE id = ?", ignored, id);
}

}  // namespace model::projects
