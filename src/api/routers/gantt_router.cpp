/*
 * Serves the read-only views behind the Gantt chart, the utilisation table, the heatmap and the
 * critical path. Four of the five routes send JSON text that planning has already written, so no
 * shape describes it, and the schemas here are written by hand for the API description. Those
 * schemas have to be changed together with the builders in planning, since these handlers do not
 * compare the text with them. The critical path route instead returns a struct that is written and
 * described through the shapes at the top.
 */
#include "api/routers/gantt_router.h"

#include "api/routers/json_schema.h"
#include "api/routers/planning_common.h"
#include "api/typed_routes.h"
#include "core/error.h"
#include "db/session.h"
#include "planning/critical_path.h"
#include "planning/read_models.h"
#include "shape/shape.h"
#include "shape/shape_date.h"

namespace shape {

// Both slack figures are counted in workdays, as the route's summary says.
template <>
struct ShapeOf<scheduling::TaskSlack> {
  using T = scheduling::TaskSlack;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("TaskSlackOut")
                              .field("task_id", &T::task_id)
                              .field("project_id", &T::project_id)
                              .field("free_slack", &T::free_slack)
                              .field("total_slack", &T::total_slack)
                              .field("critical", &T::critical);
    return s;
  }
};

template <>
struct ShapeOf<scheduling::ProjectPath> {
  using T = scheduling::ProjectPath;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("ProjectPathOut")
                              .field("project_id", &T::project_id)
                              .field("end", &T::end)
                              .field("chain", &T::chain);
    return s;
  }
};

// Holds the results per task and per project next to those for the scenario as a whole. tasks and
// projects are written through the two shapes above, so those have to be declared first.
template <>
struct ShapeOf<scheduling::CriticalPath> {
  using T = scheduling::CriticalPath;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("CriticalPathOut")
                              .field("tasks", &T::tasks)
                              .field("projects", &T::projects)
                              .field("cyclic", &T::cyclic)
                              .field("scenario_end", &T::scenario_end)
                              .field("scenario_chain", &T::scenario_chain);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using typed::NoBody;
using typed::Raw;

// Describes the text of build_gantt: a flat list of tasks, and project_meta as a map, not a list.
// A client looks a project's figures up by key instead of searching for them.
Json gantt_schema() {
  using namespace json_schema;
  // A task's own id is a string while project_id, epic_id and parent_id are integers, so a client
  // must convert before comparing them. dependencies is one string, not an array. The epic's name,
  // id and colour may be null, but epic_sort_order is an integer in any case.
  Json task = object({{"id", str()},
                      {"name", str()},
                      {"start", date()},
                      {"end", date()},
                      {"progress", number()},
                      {"project", str()},
                      {"project_id", integer()},
                      {"project_color", nullable(str())},
                      {"epic", nullable(str())},
                      {"epic_id", nullable(integer())},
                      {"epic_color", nullable(str())},
                      {"epic_sort_order", integer()},
                      {"parent_id", nullable(integer())},
                      {"task_type", str()},
                      {"dependencies", str()},
                      {"assignees", array(str())},
                      {"assignee_ids", array(integer())},
                      {"pd", number()},
                      {"sort_order", integer()},
                      {"status", str()},
                      {"priority", str()},
                      {"actual_pd", nullable(number())},
                      {"jira_key", nullable(str())}});
  Json meta = object({{"actual_pd", number()},
                      {"start_date", nullable(date())},
                      {"end_date", nullable(date())},
                      {"budget", nullable(number())},
                      {"plan_cost", number()},
                      {"ist_cost", number()},
                      {"active_risks", array(object({{"id", integer()},
                                                      {"title", str()},
                                                      {"impact_date", date()},
                                                      {"estimated_cost", nullable(number())}}))}});
  return object({{"tasks", array(task)}, {"project_meta", map_of(meta)}});
}

// Declared ahead because utilization_schema uses it above its definition.
Json utilization_person_schema();

// The full view is a list of the very entry that the single-person route returns, so both
// descriptions come from one function and stay in step.
Json utilization_schema() { return json_schema::array(utilization_person_schema()); }

// plan and absences are arrays of arrays, numbers in the first and dates in the second. The inner
// values have no names, so a client reads them by position and a change of their order in
// build_heatmap would break it without any schema difference.
Json heatmap_schema() {
  using namespace json_schema;
  return object({{"people", array(object({{"employee_id", integer()},
                                          {"name", str()},
                                          {"role", nullable(str())},
                                          {"capacity", nullable(number())},
                                          {"plan", array(array(number()))},
                                          {"absences", array(array(date()))}}))}});
}

// Built from the inside out: assignment and month are placed in project, and project in the
// person. The same object serves as a list element in the full view and as the whole answer for
// one person.
Json utilization_person_schema() {
  using namespace json_schema;
  // The two lists inside an assignment differ in detail: the rows of monthly_assignment_pd carry
  // year, month and week, those of monthly_actual_pd just year and month. Actuals therefore cannot
  // be matched to an assignment's plan below the month.
  Json assignment = object(
      {{"assignment_id", integer()},
       {"task_id", integer()},
       {"task_name", str()},
       {"task_type", nullable(str())},
       {"epic_name", nullable(str())},
       {"epic_id", nullable(integer())},
       {"allocation", nullable(number())},
       {"start", date()},
       {"end", date()},
       {"estimated_pd", nullable(number())},
       {"monthly_assignment_pd", array(object({{"year", integer()},
                                               {"month", integer()},
                                               {"week", integer()},
                                               {"assignment_pd", number()},
                                               {"pinned", boolean()}}))},
       {"monthly_actual_pd", array(object({{"year", integer()}, {"month", integer()}, {"actual_pd", number()}}))}});
  // Despite the name of the list it fills, a row also has a week, so one month can appear in
  // several rows. preliminary_pd is the one figure here that may be null.
  Json month = object({{"year", integer()},
                       {"month", integer()},
                       {"week", integer()},
                       {"actual_pd", number()},
                       {"issue_actual_pd", number()},
                       {"preliminary_pd", nullable(number())},
                       {"assignment_pd", number()}});
  Json project = object({{"project_id", integer()},
                         {"project_name", str()},
                         {"project_color", str()},
                         {"assignments", array(assignment)},
                         {"monthly_allocations", array(month)}});
  return object({{"id", integer()},
                       {"name", str()},
                       {"role", nullable(str())},
                       {"capacity", nullable(number())},
                       {"daily_rate", number()},
                       {"resource_manager_id", nullable(integer())},
                       {"resource_manager_name", nullable(str())},
                       {"allocated", number()},
                       {"utilization_pct", number()},
                       {"projects", array(project)}});
}

// The views are written as JSON text while they are built; the text goes out as it is.
Raw json_text(std::string text) { return Raw{Response::text(std::move(text), "application/json")}; }

// Shared by the Gantt and critical path routes. Both filters are optional and independent; an
// absent one reaches the builder as an empty optional, and the builder decides what that means.
struct GanttQuery {
  std::optional<std::int64_t> scenario_id;
  std::optional<std::int64_t> project_id;
  static const shape::Shape<GanttQuery>& shape() {
    static const auto s = shape::Shape<GanttQuery>("GanttQuery")
                              .field("scenario_id", &GanttQuery::scenario_id)
                              .field("project_id", &GanttQuery::project_id);
    return s;
  }
};

}  // namespace

// Registers the five routes. The views live under two prefixes, /api/gantt and /api/utilization,
// although one router holds them, and the main Gantt path ends in a slash.
Router gantt_router(std::shared_ptr<db::Pool> pool) {
  Router r("gantt");
  typed::get<NoBody, Raw, GanttQuery>(
      r, pool, "/api/gantt/",
      [](db::Session& s, const GanttQuery& q, const Request&) {
        return json_text(planning::build_gantt(s, q.scenario_id, q.project_id));
      },
      {.summary = "Gantt data",
       .response = json_schema::fixed(gantt_schema())});
  typed::get<NoBody, Raw, planning_common::ScenarioQuery>(
      r, pool, "/api/gantt/utilization",
      [](db::Session& s, const planning_common::ScenarioQuery& q, const Request&) {
        return json_text(planning::build_utilization(s, q.scenario_id));
      },
      {.summary = "Utilization per employee",
       .response = json_schema::fixed(utilization_schema())});
  typed::get<NoBody, Raw, planning_common::ScenarioQuery>(
      r, pool, "/api/utilization/heatmap",
      [](db::Session& s, const planning_common::ScenarioQuery& q, const Request&) {
        return json_text(planning::build_heatmap(s, q.scenario_id));
      },
      {.summary = "Heatmap: Plan per person and month, capacity and absences",
       .response = json_schema::fixed(heatmap_schema())});
  typed::get<NoBody, Raw, planning_common::ScenarioQuery>(
      r, pool, "/api/utilization/heatmap/{employee_id}",
      [](db::Session& s, const planning_common::ScenarioQuery& q, const Request& req) {
        std::string text = planning::build_utilization_of(s, q.scenario_id, req.path_int("employee_id"));
        // An empty text is how build_utilization_of reports that it has no entry for this
        // employee. It must be caught before json_text, which would otherwise send an empty body
        // labelled as JSON with no error.
        if (text.empty()) throw core::Error(core::ErrorKind::NotFound, "Employee not found");
        return json_text(std::move(text));
      },
      {.summary = "One person's entry of the utilization view, for a heatmap cell",
       .response = json_schema::fixed(utilization_person_schema())});
  // Returns the struct itself and not Raw, so no fixed response schema is given: the CriticalPath
  // shape provides both the output and its description.
  typed::get<NoBody, scheduling::CriticalPath, GanttQuery>(
      r, pool, "/api/gantt/critical-path",
      [](db::Session& s, const GanttQuery& q, const Request&) {
        return planning::build_critical_path(s, q.scenario_id, q.project_id);
      },
      {.summary = "Critical path and slack in workdays"});
  return r;
}

}  // namespace api
