/*
 * Runs the SQL that reads and changes rows of the tasks table and turns the results into plain
 * structs, id lists or callback calls. Whole tasks come through the Task mapping, either by its
 * where() or by read_all(), while narrower reads select a few columns and fill a struct by
 * position. The schedule readers share one SELECT and one row loop and differ in their WHERE text.
 * Where a read takes a list of keys, an empty list ends it before any SQL runs. The writes at the
 * end are plain UPDATEs by id that check neither their values nor that the task exists.
 */
#include "model/tasks.h"

#include "db/session.h"
#include "model/lists.h"

namespace model::tasks {

namespace {

using detail::placeholders;
using detail::values_of;

const Mapping<Task>& m() { return Task::mapping(); }

// The SQL must select exactly m().select_list(), as both callers do, because the mapping reads
// each row by that column layout.
std::vector<Task> read_all(db::Session& s, const std::string& sql, std::span<const db::Value> params) {
  std::vector<Task> out;
  for (const auto& row : s.query_values(sql, params)) out.push_back(m().read(row));
  return out;
}

// Takes column 0 of each row, so the id must be selected first. Functions that have a parameter
// named ids hide this helper and cannot call it by its bare name.
std::vector<std::int64_t> ids(std::vector<db::Row> rows) {
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.get<std::int64_t>(0));
  return out;
}

// column is pasted into the SQL, so pass a literal column name and never outside text. A task with
// only one of its dates counts for neither end: with one task starting 2024-01-05 without an end
// and another from 2024-02-01 to 2024-02-10, the span is 2024-02-01 to 2024-02-10. An aggregate
// without GROUP BY yields a row even when nothing matches, so an undated epic or project arrives
// as two nulls, not as a missing row.
DateSpan span(db::Session& s, const char* column, std::int64_t id) {
  auto row = s.query_one(std::string("SELECT MIN(start_date), MAX(end_date) FROM tasks WHERE ") + column +
                             " = ? AND start_date IS NOT NULL AND end_date IS NOT NULL",
                         id);
  if (!row) return {};
  return {detail::date_of((*row)[0]), detail::date_of((*row)[1])};
}

// emit_schedule_rows reads these columns by position, so change the two together. The inner join
// drops a task whose project row does not exist.
constexpr const char* kScheduleSelect =
    "SELECT t.id, t.name, t.project_id, t.epic_id, p.scenario_id, t.start_date, t.end_date, t.dependencies "
    "FROM tasks t JOIN projects p ON p.id = t.project_id";

// The texts in r are views into the statement's current row, and the next step() invalidates them,
// so fn must copy what it keeps. The query is still open while fn runs: a write to tasks from
// inside fn may or may not show up in the rows still to come.
void emit_schedule_rows(db::Statement& st, const ScheduleRowFn& fn) {
  while (st.step()) {
    ScheduleRow r;
    r.id = st.column_int(0).value_or(0);
    r.name = st.column_text(1);
    r.project_id = st.column_int(2).value_or(0);
    r.epic_id = st.column_int(3);
    r.scenario_id = st.column_int(4);
    r.start_date = st.column_text(5);
    r.end_date = st.column_text(6);
    r.dependencies = st.column_text(7);
    fn(r);
  }
}

// bind is separate from arg because a null arg is a real value to search for. With bind true and
// arg empty, NULL is bound to the one placeholder; with bind false, where must contain no
// placeholder at all.
void each_schedule(db::Session& s, const char* where, std::optional<std::int64_t> arg, bool bind,
                   const ScheduleRowFn& fn) {
  std::string sql = kScheduleSelect;
  if (where[0] != '\0') sql += std::string(" WHERE ") + where;
  // No ORDER BY: SQLite's sorter costs more than the whole scan, so the graph sorts in memory.
  auto st = s.prepare(sql);
  if (bind) st.bind(1, db::Value(arg));
  emit_schedule_rows(st, fn);
}

// Null and text that does not parse both come back as nullopt, so a caller cannot tell a missing
// date from a malformed one.
std::optional<core::Date> stored_date(const db::Value& v) {
  if (v.is_null()) return std::nullopt;
  return core::Date::parse(v.as_text());
}

// where is pasted into the SQL and may name only columns of t. params must hold one value for each
// ? in it, in the same order.
std::vector<EffortRow> effort(db::Session& s, std::string_view where, std::span<const db::Value> params) {
  std::vector<EffortRow> out;
  for (const auto& r :
       s.query_values("SELECT t.id, t.project_id, t.start_date, t.end_date, t.estimated_pd FROM tasks t WHERE " +
                          std::string(where) + " ORDER BY t.id",
                      params))
    out.push_back(EffortRow{r.get<std::int64_t>(0), r.get<std::int64_t>(1), stored_date(r[2]), stored_date(r[3]),
                            r.get<std::optional<double>>(4)});
  return out;
}

}  // namespace

// The whole list travels as one bound JSON text, so the statement stays the same for any number of
// ids. IN tests membership, so ids 7, 3, 7 give tasks 3 and 7 once each.
std::vector<Task> by_ids(db::Session& s, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  return m().where(s, "id IN (SELECT value FROM json_each(?))", detail::id_array(ids));
}

std::vector<Task> of_project(db::Session& s, std::int64_t project_id) {
  return m().where(s, "project_id = ?", project_id);
}

std::vector<Task> of_scenario(db::Session& s, std::int64_t scenario_id) {
  return m().where(s, "project_id IN (SELECT id FROM projects WHERE scenario_id = ?)", scenario_id);
}

std::vector<Task> all(db::Session& s) { return m().where(s, ""); }

// Binds one parameter per id, unlike by_ids. The number of placeholders comes from params.size(),
// which keeps the SQL and the bound values in step.
std::vector<Task> of_epics(db::Session& s, const std::vector<std::int64_t>& epic_ids) {
  if (epic_ids.empty()) return {};
  auto params = values_of(epic_ids);
  return read_all(
      s,
      "SELECT " + m().select_list() + " FROM tasks WHERE epic_id IN (" + placeholders(params.size()) + ") ORDER BY id",
      params);
}

// The ORDER BY rides along at the end of the condition text. The id breaks ties between equal sort
// orders, so repeated reads return the same sequence.
std::vector<Task> of_project_in_order(db::Session& s, std::int64_t project_id) {
  return m().where(s, "project_id = ? ORDER BY sort_order, id", project_id);
}

std::vector<Task> of_epic_in_order(db::Session& s, std::int64_t epic_id) {
  return m().where(s, "epic_id = ? ORDER BY sort_order, id", epic_id);
}

std::vector<HealthRow> health_rows(db::Session& s, const std::vector<std::int64_t>& project_ids) {
  std::vector<HealthRow> out;
  if (project_ids.empty()) return out;
  auto params = values_of(project_ids);
  auto st = s.prepare("SELECT id, project_id, epic_id, name, task_type, end_date, progress, status, priority FROM tasks "
                      "WHERE project_id IN (" + placeholders(params.size()) + ")");
  // The values are bound as borrowed, so params must stay alive and unchanged until the last
  // step().
  st.bind_all_borrowed(params);
  while (st.step()) {
    HealthRow r;
    r.id = st.column_int(0).value_or(0);
    r.project_id = st.column_int(1).value_or(0);
    r.epic_id = st.column_int(2);
    r.name = std::string(st.column_text(3).value_or(""));
    r.milestone = st.column_text(4).value_or("") == "milestone";
    // A null date and one that does not parse both leave end_date as a default core::Date, since
    // the field is not optional.
    if (auto d = st.column_text(5)) r.end_date = core::Date::parse(*d).value_or(core::Date());
    const db::Value progress = st.column(6);
    r.progress = progress.is_null() ? 0.0 : progress.as_double();
    r.status = std::string(st.column_text(7).value_or(""));
    r.priority = std::string(st.column_text(8).value_or(""));
    out.push_back(std::move(r));
  }
  return out;
}

// Projects come out by ascending id, not in the order asked for: project_ids 9, 4 puts the tasks
// of project 4 first.
std::vector<Task> of_projects_in_order(db::Session& s, const std::vector<std::int64_t>& project_ids) {
  if (project_ids.empty()) return {};
  auto params = values_of(project_ids);
  return read_all(s,
                  "SELECT " + m().select_list() + " FROM tasks WHERE project_id IN (" + placeholders(params.size()) +
                      ") ORDER BY project_id, sort_order, id",
                  params);
}

std::optional<Task> allocation_task(db::Session& s, std::int64_t project_id, std::int64_t employee_id) {
  auto rows =
      m().where(s, "project_id = ? AND allocation_for_employee_id = ? ORDER BY id LIMIT 1", project_id, employee_id);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

// The outer optional tells whether the join found a row, the inner one whether that row's scenario
// is null. Test the outer one before looking inside.
std::optional<std::optional<std::int64_t>> scenario_of(db::Session& s, std::int64_t task_id) {
  auto row =
      s.query_one("SELECT p.scenario_id FROM tasks t JOIN projects p ON p.id = t.project_id WHERE t.id = ?", task_id);
  if (!row) return std::nullopt;
  return row->get<std::optional<std::int64_t>>(0);
}

std::optional<Placement> placement(db::Session& s, std::int64_t task_id) {
  auto row = s.query_one(
      "SELECT t.id, t.name, t.task_type, t.project_id, p.scenario_id, t.epic_id FROM tasks t "
      "JOIN projects p ON p.id = t.project_id WHERE t.id = ?",
      task_id);
  if (!row) return std::nullopt;
  // Filled by position: the SELECT's column order must match the order of Placement's members.
  return Placement{row->get<std::int64_t>(0),
                   row->get<std::string>(1),
                   row->get<std::optional<std::string>>(2),
                   row->get<std::int64_t>(3),
                   row->get<std::optional<std::int64_t>>(4),
                   row->get<std::optional<std::int64_t>>(5)};
}

// Without an ORDER BY the result need not follow the order of ids, and a repeated id gives one
// entry, so match the entries by their id and not by index.
std::vector<DependencyFacts> dependency_facts(db::Session& s, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  auto params = values_of(ids);
  std::vector<DependencyFacts> out;
  for (const auto& row : s.query_values(
           "SELECT t.id, p.scenario_id, t.dependencies, t.name FROM tasks t JOIN projects p ON p.id = t.project_id "
           "WHERE t.id IN (" +
               placeholders(params.size()) + ")",
           params))
    out.push_back(DependencyFacts{row.get<std::int64_t>(0), row.get<std::optional<std::int64_t>>(1),
                                  row.get<std::optional<std::string>>(2), row.get<std::string>(3)});
  return out;
}

std::vector<std::pair<std::int64_t, std::string>> dependency_lists(db::Session& s,
                                                                   const std::vector<std::string>& containing) {
  return detail::dependency_lists(s, "tasks", containing);
}

std::vector<MovedFacts> moved_facts(db::Session& s, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  auto params = values_of(ids);
  std::vector<MovedFacts> out;
  // An upper bound: unknown and repeated ids add no rows.
  out.reserve(ids.size());
  for (const auto& row : s.query_values(
           "SELECT id, project_id, epic_id, estimated_pd FROM tasks WHERE id IN (" + placeholders(params.size()) + ")",
           params))
    out.push_back(MovedFacts{row.get<std::int64_t>(0), row.get<std::int64_t>(1),
                             row.get<std::optional<std::int64_t>>(2), row.get<std::optional<double>>(3)});
  return out;
}

// The ids come in no fixed order, unlike those of ids_in_scenario.
std::vector<std::int64_t> ids_in_projects(db::Session& s, const std::vector<std::int64_t>& project_ids) {
  if (project_ids.empty()) return {};
  auto params = values_of(project_ids);
  return ids(s.query_values("SELECT id FROM tasks WHERE project_id IN (" + placeholders(params.size()) + ")", params));
}

std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id) {
  return ids(
      s.query("SELECT t.id FROM tasks t JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = ?1 ORDER BY t.id",
              scenario_id));
}

// Two ranges meet when each starts no later than the other ends, and both bounds are inclusive.
// For 2024-03-01 to 2024-03-31, a task from 2024-02-20 to 2024-03-01 is in and one starting
// 2024-04-01 is out. The numbered parameters matter: ?3 (to) appears before ?2 (from). Dates are
// compared as text, which works because ISO dates sort by time. A task with a null start or end
// drops out, since a comparison with NULL is not true.
std::vector<std::int64_t> ids_in_scenario_between(db::Session& s, std::int64_t scenario_id, core::Date from,
                                                  core::Date to) {
  return ids(s.query("SELECT t.id FROM tasks t JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = ?1 AND "
                     "p.ignored = 0 AND t.start_date <= ?3 AND t.end_date >= ?2 ORDER BY t.id",
                     scenario_id, from.iso(), to.iso()));
}

// Goes one level down only; deeper levels need another call with the ids returned, for which
// child_ids_of takes a whole level at once.
std::vector<std::int64_t> child_ids(db::Session& s, std::int64_t parent_id) {
  return ids(s.query("SELECT id FROM tasks WHERE parent_id = ? ORDER BY id", parent_id));
}

std::vector<std::int64_t> child_ids_of(db::Session& s, const std::vector<std::int64_t>& parent_ids) {
  if (parent_ids.empty()) return {};
  auto params = values_of(parent_ids);
  return ids(s.query_values(
      "SELECT id FROM tasks WHERE parent_id IN (" + placeholders(params.size()) + ") ORDER BY id", params));
}

std::vector<std::pair<std::int64_t, std::string>> orphaned_subtasks(db::Session& s,
                                                                    const std::vector<std::int64_t>& ids) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  if (ids.empty()) return out;
  auto params = values_of(ids);
  for (const auto& r : s.query_values("SELECT id, name FROM tasks WHERE task_type = 'subtask' AND parent_id IS NULL "
                                      "AND id IN (" +
                                          placeholders(params.size()) + ") ORDER BY id",
                                      params))
    out.emplace_back(r.get<std::int64_t>(0), r.get<std::string>(1));
  return out;
}

// The IS comparisons let a null parent or epic match siblings that have none, which = would never
// do. Siblings at 1, 2 and 5 give 6; with no siblings MAX is null, COALESCE makes it 0 and the
// result is 1. The aggregate yields a row in either case, which is why the value is dereferenced
// without a test. Nothing is reserved: two calls before the insert return the same number.
std::int64_t next_sort_order(db::Session& s, std::int64_t project_id, std::optional<std::int64_t> parent_id,
                             std::optional<std::int64_t> epic_id) {
  return s
      .query_value(
          "SELECT COALESCE(MAX(sort_order), 0) + 1 FROM tasks WHERE project_id = ? AND parent_id IS ? AND epic_id IS ?",
          project_id, parent_id, epic_id)
      ->as_int();
}

DateSpan span_of_epic(db::Session& s, std::int64_t epic_id) { return span(s, "epic_id", epic_id); }
DateSpan span_of_project(db::Session& s, std::int64_t project_id) { return span(s, "project_id", project_id); }

std::vector<NamedRange> dated_of_project(db::Session& s, std::int64_t project_id) {
  std::vector<NamedRange> out;
  for (const auto& t : s.query("SELECT name, start_date, end_date FROM tasks WHERE project_id = ? "
                               "AND start_date IS NOT NULL AND end_date IS NOT NULL ORDER BY id",
                               project_id))
    out.push_back(NamedRange{t.get<std::string>(0), detail::date_of(t[1]), detail::date_of(t[2])});
  return out;
}

// IS instead of = makes nullopt select the tasks of projects without a scenario, not all tasks.
void each_schedule_row_of_scenario(db::Session& s, std::optional<std::int64_t> scenario_id, const ScheduleRowFn& fn) {
  each_schedule(s, "p.scenario_id IS ?", scenario_id, true, fn);
}

void each_schedule_row(db::Session& s, const ScheduleRowFn& fn) { each_schedule(s, "", std::nullopt, false, fn); }

// Builds the JSON text by hand: ids 4 and 9 become [4,9]. A size above 1 means that something
// follows the opening bracket, so a comma is due.
void each_schedule_row_of_ids(db::Session& s, const std::vector<std::int64_t>& ids, const ScheduleRowFn& fn) {
  if (ids.empty()) return;
  std::string list = "[";
  for (std::int64_t id : ids) {
    if (list.size() > 1) list += ',';
    list += std::to_string(id);
  }
  list += ']';
  auto st = s.prepare(std::string(kScheduleSelect) + " WHERE t.id IN (SELECT value FROM json_each(?))");
  st.bind(1, list);
  emit_schedule_rows(st, fn);
}

// The text handed to fn is a view into the current row; copy it to keep it beyond the call.
void each_dependency_list(db::Session& s, const std::function<void(std::int64_t, std::string_view)>& fn) {
  auto st = s.prepare("SELECT id, dependencies FROM tasks WHERE dependencies IS NOT NULL AND dependencies != '' ORDER BY id");
  while (st.step()) {
    auto deps = st.column_text(1);
    if (deps) fn(st.column_int(0).value_or(0), *deps);
  }
}

std::vector<std::int64_t> ids_of_epic(db::Session& s, std::int64_t epic_id) {
  return ids(s.query("SELECT id FROM tasks WHERE epic_id = ? ORDER BY id", epic_id));
}

std::vector<std::int64_t> ids_of_project(db::Session& s, std::int64_t project_id) {
  return ids(s.query("SELECT id FROM tasks WHERE project_id = ? ORDER BY id", project_id));
}

// An empty scenario_id means no filter here, whereas each_schedule_row_of_scenario reads it as
// projects without a scenario. The left join keeps tasks without an epic, with null epic columns,
// and SQLite sorts nulls first, so they lead their project.
void each_gantt_row(db::Session& s, std::optional<std::int64_t> scenario_id, std::optional<std::int64_t> project_id,
                    const std::function<void(const db::Row&)>& fn) {
  // Keeps the WHERE valid when neither filter is given; params then stays empty, matching the
  // absence of a placeholder.
  std::string where = "1 = 1";
  std::vector<db::Value> params;
  if (project_id) {
    where = "t.project_id = ?";
    params.emplace_back(*project_id);
  } else if (scenario_id) {
    where = "p.scenario_id = ?";
    params.emplace_back(*scenario_id);
  }
  auto st = s.prepare(
      "SELECT t.id, t.name, t.start_date, t.end_date, t.progress, p.name, t.project_id, p.color, ep.name, "
      "t.epic_id, ep.color, ep.sort_order, t.parent_id, t.task_type, t.dependencies, t.estimated_pd, "
      "t.sort_order, t.status, t.priority FROM tasks t JOIN projects p ON p.id = t.project_id "
      "LEFT JOIN epics ep ON ep.id = t.epic_id WHERE " +
      where + " ORDER BY t.project_id, t.epic_id, t.sort_order, t.id");
  st.bind_all(params);
  while (st.step()) fn(st.row());
}

std::vector<EffortRow> effort_rows(db::Session& s, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  auto params = values_of(ids);
  return effort(s, "t.id IN (" + placeholders(params.size()) + ")", params);
}

std::vector<EffortRow> effort_rows_of_project(db::Session& s, std::int64_t project_id) {
  const db::Value pid(project_id);
  // The span points at the local pid, which outlives the call.
  return effort(s, "t.project_id = ?", std::span<const db::Value>(&pid, 1));
}

void set_dates(db::Session& s, std::int64_t id, core::Date start, core::Date end) {
  s.exec("UPDATE tasks SET start_date = ?, end_date = ? WHERE id = ?", start.iso(), end.iso(), id);
}

// Sends the rows in chunks of 5000, one UPDATE each: 12000 rows take three statements of 5000,
// 5000 and 2000. All-or-nothing over several chunks therefore needs a transaction around the call.
// Give each id once: when one chunk names an id twice, SQLite does not define which pair of dates
// wins.
void set_dates_many(db::Session& s, const std::vector<DatesUpdate>& rows) {
  constexpr std::size_t kChunk = 5000;  // keeps each bound text small
  for (std::size_t from = 0; from < rows.size(); from += kChunk) {
    std::string list = "[";
    for (std::size_t i = from; i < std::min(rows.size(), from + kChunk); ++i) {
      if (list.size() > 1) list += ',';
      // Each element looks like [12,"2024-03-01","2024-03-05"], and the UPDATE picks its parts by
      // position: 0 is the id, 1 the start, 2 the end. ISO dates contain nothing that JSON needs
      // escaped.
      list += "[" + std::to_string(rows[i].id) + ",\"" + rows[i].start.iso() + "\",\"" + rows[i].end.iso() + "\"]";
    }
    list += ']';
    s.exec(
        "UPDATE tasks SET start_date = json_extract(j.value, '$[1]'), end_date = json_extract(j.value, '$[2]') "
        "FROM json_each(?) AS j WHERE tasks.id = json_extract(j.value, '$[0]')",
        list);
  }
}

// Stores the text as given; it is neither parsed nor checked for unknown ids or cycles here.
void set_dependencies(db::Session& s, std::int64_t id, const std::string& dependencies) {
  s.exec("UPDATE tasks SET dependencies = ? WHERE id = ?", dependencies, id);
}

void set_type(db::Session& s, std::int64_t id, std::string_view task_type) {
  s.exec("UPDATE tasks SET task_type = ? WHERE id = ?", std::string(task_type), id);
}

// Writes all three columns each time. A nullopt clears the epic or parent to null, so pass the
// current value to keep it. Siblings are not shifted, so a sort order already in use leaves a tie
// that the ordered reads settle by id.
void set_position(db::Session& s, std::int64_t id, std::int64_t sort_order, std::optional<std::int64_t> epic_id,
                  std::optional<std::int64_t> parent_id) {
  s.exec("UPDATE tasks SET sort_order = ?, epic_id = ?, parent_id = ? WHERE id = ?", sort_order, epic_id, parent_id,
         id);
}

}  // namespace model::tasks
