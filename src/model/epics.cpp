/*
 * Reads and writes the epics table through the caller's session. Whole epics are read through the
 * Epic mapping, while narrower reads select a few columns and take them by position, so a column
 * list and the indexes used on its rows must change together. An epic holds no scenario in these
 * queries: they reach it through the project. Lists of ids turn into placeholders and bound
 * values, and an empty list is answered before any SQL is built.
 */
#include "model/epics.h"

#include "db/session.h"
#include "model/lists.h"

namespace model::epics {

namespace {

using detail::date_of;
using detail::placeholders;
using detail::values_of;

const Mapping<Epic>& m() { return Epic::mapping(); }

// Takes column 0 of each row and keeps the row order, so a query passed here must select the id
// first.
std::vector<std::int64_t> first_column(const std::vector<db::Row>& rows) {
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.get<std::int64_t>(0));
  return out;
}

// A set date is bound as its ISO text, a missing one as a default-built value instead of an empty
// string.
db::Value date_value(const std::optional<core::Date>& d) { return d ? db::Value(d->iso()) : db::Value(); }

}  // namespace

// No ORDER BY is given here, so the id order promised in the header has to come from
// Mapping::where.
std::vector<Epic> of_project(db::Session& s, std::int64_t project_id) {
  return m().where(s, "project_id = ?", project_id);
}

std::vector<Epic> of_scenario(db::Session& s, std::int64_t scenario_id) {
  // The equality matches no project whose scenario is null; schedule_of_scenario is the read that
  // can ask for those.
  return m().where(s, "project_id IN (SELECT id FROM projects WHERE scenario_id = ?)", scenario_id);
}

std::vector<Epic> all(db::Session& s) { return m().where(s, ""); }

// The ordering travels inside the condition text. Epics with the same sort_order fall back to id,
// which keeps the order stable.
std::vector<Epic> of_project_in_order(db::Session& s, std::int64_t project_id) {
  return m().where(s, "project_id = ? ORDER BY sort_order, id", project_id);
}

std::vector<Epic> of_projects_in_order(db::Session& s, const std::vector<std::int64_t>& project_ids) {
  if (project_ids.empty()) return {};
  auto params = values_of(project_ids);
  std::vector<Epic> out;
  // Sorting is by sort_order across all the projects, not project by project: orders 1 and 2 in
  // one project and 1 in another come out as 1, 1, 2. Callers that need groups must split the
  // result by project.
  for (const auto& r : s.query_values("SELECT " + m().select_list() + " FROM epics WHERE project_id IN (" +
                                          placeholders(params.size()) + ") ORDER BY sort_order, id",
                                      params))
    out.push_back(m().read(r));
  return out;
}

// The result can be shorter than the input, and a repeated id is found once: {5, 5, 9} with only 5
// stored gives {5}.
std::vector<std::int64_t> existing_ids(db::Session& s, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  auto params = values_of(ids);
  return first_column(s.query_values("SELECT id FROM epics WHERE id IN (" + placeholders(params.size()) + ")", params));
}

std::vector<std::int64_t> ids_in_projects(db::Session& s, const std::vector<std::int64_t>& project_ids) {
  if (project_ids.empty()) return {};
  auto params = values_of(project_ids);
  return first_column(
      s.query_values("SELECT id FROM epics WHERE project_id IN (" + placeholders(params.size()) + ")", params));
}

std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id) {
  return first_column(
      s.query("SELECT e.id FROM epics e JOIN projects p ON p.id = e.project_id WHERE p.scenario_id = ?1 ORDER BY e.id",
              scenario_id));
}

std::optional<std::int64_t> project_of(db::Session& s, std::int64_t epic_id) {
  auto row = s.query_one("SELECT project_id FROM epics WHERE id = ?", epic_id);
  if (!row) return std::nullopt;
  return row->get<std::int64_t>(0);
}

std::optional<std::optional<std::int64_t>> scenario_of(db::Session& s, std::int64_t epic_id) {
  auto row =
      s.query_one("SELECT p.scenario_id FROM epics e JOIN projects p ON p.id = e.project_id WHERE e.id = ?", epic_id);
  if (!row) return std::nullopt;
  // The column value fills the outer optional even when it is null. An epic in a project without a
  // scenario thus returns a set outer optional holding an empty one, which differs from the
  // nullopt above.
  return row->get<std::optional<std::int64_t>>(0);
}

std::int64_t next_sort_order(db::Session& s, std::int64_t project_id) {
  // An aggregate without GROUP BY yields a row even for no epics, so the result can be
  // dereferenced; COALESCE then makes the first number 1. Orders 1, 2 and 5 give 6, as gaps are
  // not filled. Nothing is reserved: two calls before an insert return the same number.
  return s.query_value("SELECT COALESCE(MAX(sort_order), 0) + 1 FROM epics WHERE project_id = ?", project_id)->as_int();
}

std::optional<Dates> dates(db::Session& s, std::int64_t epic_id) {
  auto row = s.query_one("SELECT name, project_id, start_date, end_date FROM epics WHERE id = ?", epic_id);
  if (!row) return std::nullopt;
  return Dates{row->get<std::string>(0), row->get<std::int64_t>(1), date_of((*row)[2]), date_of((*row)[3])};
}

std::vector<Stored> dates_of_project(db::Session& s, std::int64_t project_id) {
  std::vector<Stored> out;
  // The undated flag tests the stored nulls and needs both: an epic with a start but no end is not
  // undated.
  for (const auto& e :
       s.query("SELECT id, start_date, end_date FROM epics WHERE project_id = ? ORDER BY id", project_id))
    out.push_back(Stored{e.get<std::int64_t>(0), date_of(e[1]), date_of(e[2]), e.is_null(1) && e.is_null(2)});
  return out;
}

DateSpan span_of_project(db::Session& s, std::int64_t project_id) {
  // MIN and MAX skip nulls and compare ISO text, whose order is date order. The two ends may come
  // from different epics, and a project without epics gives one row of nulls, hence an empty span.
  auto row = s.query_one("SELECT MIN(start_date), MAX(end_date) FROM epics WHERE project_id = ?", project_id);
  if (!row) return {};
  return {date_of((*row)[0]), date_of((*row)[1])};
}

std::vector<NamedRange> ranges_of_project(db::Session& s, std::int64_t project_id) {
  std::vector<NamedRange> out;
  for (const auto& e :
       s.query("SELECT name, start_date, end_date FROM epics WHERE project_id = ? ORDER BY id", project_id))
    out.push_back(NamedRange{e.get<std::string>(0), date_of(e[1]), date_of(e[2])});
  return out;
}

std::vector<ScheduleRow> schedule_of_scenario(db::Session& s, std::optional<std::int64_t> scenario_id) {
  std::vector<ScheduleRow> out;
  // IS matches null with null, where = would match nothing, so an absent scenario_id selects the
  // epics of projects without a scenario.
  for (const auto& r : s.query("SELECT e.id, e.name, e.start_date, e.end_date, e.dependencies FROM epics e "
                               "JOIN projects p ON p.id = e.project_id WHERE p.scenario_id IS ? ORDER BY e.id",
                               scenario_id))
    out.push_back(ScheduleRow{r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1), date_of(r[2]),
                              date_of(r[3]), r.get<std::optional<std::string>>(4)});
  return out;
}

// Rows come back in no set order and unknown ids leave no gap marker, so match them by id and not
// by position in the input.
std::vector<tasks::DependencyFacts> dependency_facts(db::Session& s, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  auto params = values_of(ids);
  std::vector<tasks::DependencyFacts> out;
  for (const auto& row : s.query_values(
           "SELECT e.id, p.scenario_id, e.dependencies, e.name FROM epics e JOIN projects p ON p.id = e.project_id "
           "WHERE e.id IN (" +
               placeholders(params.size()) + ")",
           params))
    out.push_back(tasks::DependencyFacts{row.get<std::int64_t>(0), row.get<std::optional<std::int64_t>>(1),
                                         row.get<std::optional<std::string>>(2), row.get<std::string>(3)});
  return out;
}

std::vector<std::pair<std::int64_t, std::string>> dependency_lists(db::Session& s,
                                                                   const std::vector<std::string>& containing) {
  return detail::dependency_lists(s, "epics", containing);
}

// Both columns are written on each call. To change one end, pass the other's current value too, or
// it is overwritten as missing.
void set_dates(db::Session& s, std::int64_t id, std::optional<core::Date> start, std::optional<core::Date> end) {
  s.exec("UPDATE epics SET start_date = ?, end_date = ? WHERE id = ?", date_value(start), date_value(end), id);
}

void set_dependencies(db::Session& s, std::int64_t id, const std::string& dependencies) {
  s.exec("UPDATE epics SET dependencies = ? WHERE id = ?", dependencies, id);
}

// Neighbouring epics are not shifted. If two end up with the same number, their ids decide in the
// ordered reads.
void set_sort_order(db::Session& s, std::int64_t id, std::int64_t sort_order) {
  s.exec("UPDATE epics SET sort_order = ? WHERE id = ?", sort_order, id);
}

}  // namespace model::epics
