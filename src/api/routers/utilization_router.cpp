/*
 * Serves the utilization view: typing Plan and Actual figures, dropping Plan pins, the assignees
 * of a task, help with an over-allocated month, the load answer and the file export. The first
 * half gives the planning structs their JSON keys and input limits through ShapeOf; queries and
 * answers that belong to the API alone carry their own shape() further down. A handler takes a
 * body or query described by these shapes, calls one planning function in the route's session and
 * turns the result into the answer. The export has a router of its own and returns raw bytes
 * instead of JSON.
 */
#include "api/routers/utilization_router.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/downloads.h"
#include "api/routers/planning_common.h"
#include "shape/shape.h"
#include "shape/shape_date.h"
#include "api/typed_routes.h"
#include "core/error.h"
#include "core/number.h"
#include "core/text.h"
#include "db/session.h"
#include "planning/load_groups.h"
#include "planning/overallocation.h"
#include "planning/utilization_edit.h"
#include "planning/utilization_export.h"

namespace shape {

// Both limits are inclusive: months 1 and 12 pass, 0 and 13 do not. The limits of FixQuery are the
// same, so the two should be changed together.
template <>
struct ShapeOf<planning::EditMonth> {
  using T = planning::EditMonth;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EditMonth")
                              .field("year", &T::year, {.ge = 1900, .le = 9999})
                              .field("month", &T::month, {.ge = 1, .le = 12});
    return s;
  }
};

// This shape describes the body of both /plan and /actual, despite its schema name. A limit
// changed here therefore applies to Plan and Actual figures alike.
template <>
struct ShapeOf<planning::UtilizationEdit> {
  using T = planning::UtilizationEdit;
  static const Shape<T>& get() {
    // Looks at the list as a whole, which the field limits cannot do. For 2024-03, 2024-04,
    // 2024-03 the first two pairs enter the set, the third insert reports false and a problem is
    // added.
    auto months_distinct = [](const T& v, const Loc& loc, Problems& p) {
      std::set<std::pair<int, unsigned>> seen;
      for (const auto& m : v.months)
        if (!seen.emplace(m.year, m.month).second) {
          // loc is const and names the edit itself, so a copy is extended by "months". The problem
          // then points at the list, not at a single entry.
          Loc l = loc;
          l.push_back(std::string("months"));
          add_problem(p, l, "months must be distinct", "value_error");
          // Stops at the first repeat, so an edit with several repeated months still gets one
          // problem.
          return;
        }
    };
    // An edit covers 1 to 24 months and a target of zero or more. An empty month list is refused
    // by min_length, so planning need not give it a meaning.
    static const auto plan = Shape<T>("UtilizationPlanEdit")
                                 .field("project_id", &T::project_id)
                                 .field("employee_id", &T::employee_id)
                                 .field("task_id", &T::task_id)
                                 .field("months", &T::months, {.min_length = 1, .max_length = 24})
                                 .field("target_pd", &T::target_pd, {.ge = 0.0})
                                 .check(months_distinct);
    return plan;
  }
};

// Used in answers only, so year and month carry no limits here, unlike in EditMonth.
template <>
struct ShapeOf<planning::MonthActual> {
  using T = planning::MonthActual;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("MonthActual")
                              .field("year", &T::year)
                              .field("month", &T::month)
                              .field("actual_pd", &T::actual_pd);
    return s;
  }
};

template <>
struct ShapeOf<planning::AssigneePdRow> {
  using T = planning::AssigneePdRow;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("AssigneePdRow")
                              .field("employee_id", &T::employee_id)
                              .field("employee_name", &T::employee_name)
                              .field("assigned", &T::assigned)
                              .field("allocation", &T::allocation)
                              .field("plan_pd", &T::plan_pd)
                              .field("actual_pd", &T::actual_pd)
                              .field("has_plan_pins", &T::has_plan_pins);
    return s;
  }
};

// assignee_write_schema starts from this schema and write_out from this JSON, so a field added
// here appears in the answers of both the GET and the PUT route for assignee-pd.
template <>
struct ShapeOf<planning::AssigneePdView> {
  using T = planning::AssigneePdView;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("AssigneePdOut")
                              .field("task_id", &T::task_id)
                              .field("estimated_pd", &T::estimated_pd)
                              .field("workdays", &T::workdays)
                              .field("assignees", &T::assignees);
    return s;
  }
};

// Zero is an accepted figure and a negative one is refused; AssigneeActual below follows the same
// rule for actual_pd.
template <>
struct ShapeOf<planning::AssigneePlan> {
  using T = planning::AssigneePlan;
  static const Shape<T>& get() {
    static const auto s =
        Shape<T>("AssigneePlanIn").field("employee_id", &T::employee_id).field("plan_pd", &T::plan_pd, {.ge = 0.0});
    return s;
  }
};

template <>
struct ShapeOf<planning::AssigneeActual> {
  using T = planning::AssigneeActual;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("AssigneeActualIn")
                              .field("employee_id", &T::employee_id)
                              .field("actual_pd", &T::actual_pd, {.ge = 0.0});
    return s;
  }
};

// Carries the two lists of the PUT body. The task is not among the fields, since the route takes
// it from the path.
template <>
struct ShapeOf<planning::AssigneePdUpdate> {
  using T = planning::AssigneePdUpdate;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("AssigneePdUpdate")
                              .field("plan", &T::plan)
                              .field("actual", &T::actual)
                              .check([](const T& v, const Loc& loc, Problems& p) {
                                // Generic over the list type, because plan and actual hold
                                // different structs that share only the employee_id member used
                                // here. name becomes the last step of the problem's location.
                                auto distinct = [&](const auto& list, const char* name) {
                                  // A list that was not sent has nothing to check. An empty one
                                  // passes too, as the loop does not run.
                                  if (!list) return;
                                  std::set<std::int64_t> seen;
                                  for (const auto& x : *list)
                                    if (!seen.insert(x.employee_id).second) {
                                      Loc l = loc;
                                      l.push_back(std::string(name));
                                      add_problem(p, l, "employee_id must be distinct", "value_error");
                                      return;
                                    }
                                };
                                // Each list gets its own set, so one employee may stand in both.
                                // With plan for 7, 7 and actual for 7, only plan is reported;
                                // repeats in both lists give two problems.
                                distinct(v.plan, "plan");
                                distinct(v.actual, "actual");
                              });
    return s;
  }
};

// The schema name comes from the string, not from the C++ type, here as in the shapes that follow.
// Renaming a planning struct leaves the API description as it is, while editing the string changes
// it for clients.
template <>
struct ShapeOf<planning::FixCandidate> {
  using T = planning::FixCandidate;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("OverallocationCandidate")
                              .field("employee_id", &T::employee_id)
                              .field("name", &T::name)
                              .field("shared_labels", &T::shared_labels)
                              .field("free_pd", &T::free_pd);
    return s;
  }
};

template <>
struct ShapeOf<planning::FixTask> {
  using T = planning::FixTask;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("OverallocationTask")
                              .field("task_id", &T::task_id)
                              .field("name", &T::name)
                              .field("project_id", &T::project_id)
                              .field("start", &T::start)
                              .field("end", &T::end)
                              .field("month_pd", &T::month_pd)
                              .field("assignment_id", &T::assignment_id)
                              .field("assignee_ids", &T::assignee_ids)
                              .field("candidates", &T::candidates)
                              .field("earliest_start", &T::earliest_start);
    return s;
  }
};

template <>
struct ShapeOf<planning::OverallocationFix> {
  using T = planning::OverallocationFix;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("OverallocationFixOut")
                              .field("employee_id", &T::employee_id)
                              .field("year", &T::year)
                              .field("month", &T::month)
                              .field("capacity_pd", &T::capacity_pd)
                              .field("plan_pd", &T::plan_pd)
                              .field("tasks", &T::tasks);
    return s;
  }
};

template <>
struct ShapeOf<planning::LoadPeriod> {
  using T = planning::LoadPeriod;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LoadPeriod")
                              .field("key", &T::key)
                              .field("start", &T::start)
                              .field("end", &T::end)
                              .field("year", &T::year)
                              .field("month", &T::month)
                              .field("week", &T::week);
    return s;
  }
};

// The three _pd figures are rounded by round_cell before they are sent; absent_days and over go
// out as planning set them.
template <>
struct ShapeOf<planning::LoadCell> {
  using T = planning::LoadCell;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LoadCell")
                              .field("capacity_pd", &T::capacity_pd)
                              .field("plan_pd", &T::plan_pd)
                              .field("free_pd", &T::free_pd)
                              .field("absent_days", &T::absent_days)
                              .field("over", &T::over);
    return s;
  }
};

template <>
struct ShapeOf<planning::LoadPerson> {
  using T = planning::LoadPerson;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LoadPerson")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("role", &T::role)
                              .field("capacity", &T::capacity)
                              .field("groups", &T::groups)
                              .field("cells", &T::cells);
    return s;
  }
};

template <>
struct ShapeOf<planning::LoadGroup> {
  using T = planning::LoadGroup;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LoadGroup")
                              .field("key", &T::key)
                              .field("name", &T::name)
                              .field("color", &T::color)
                              .field("people", &T::people)
                              .field("shared_people", &T::shared_people)
                              .field("totals", &T::totals);
    return s;
  }
};

// Cells reach the client by three ways: each person's cells, each group's totals and the totals
// here. rounded() walks exactly these, so a further list of cells needs a loop there.
template <>
struct ShapeOf<planning::LoadAnswer> {
  using T = planning::LoadAnswer;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("UtilizationLoadOut")
                              .field("zoom", &T::zoom)
                              .field("group_by", &T::group_by)
                              .field("periods", &T::periods)
                              .field("people", &T::people)
                              .field("groups", &T::groups)
                              .field("groups_overlap", &T::groups_overlap)
                              .field("totals", &T::totals);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using planning_common::PlanOverrideClearedOut;
using shape::Shape;
using typed::NoBody;
using typed::Raw;

// JSON object keys are strings, hence the string key of estimates. std::map also keeps the keys
// sorted, so equal results are written in the same order.
struct PlanEditOut {
  std::map<std::string, double> estimates;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static const Shape<PlanEditOut>& shape() {
    static const auto s = Shape<PlanEditOut>("UtilizationPlanEditOut")
                              .field("estimates", &PlanEditOut::estimates)
                              .field("plan_overrides_cleared", &PlanEditOut::plan_overrides_cleared);
    return s;
  }
};

struct PinResetIn {
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  static const Shape<PinResetIn>& shape() {
    static const auto s = Shape<PinResetIn>("PlanOverrideResetIn")
                              .field("task_id", &PinResetIn::task_id)
                              .field("employee_id", &PinResetIn::employee_id);
    return s;
  }
};

// estimated_pd is optional because the reset can leave the task without an estimate to report.
struct PinResetOut {
  std::optional<double> estimated_pd;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static const Shape<PinResetOut>& shape() {
    static const auto s = Shape<PinResetOut>("PlanOverrideResetOut")
                              .field("estimated_pd", &PinResetOut::estimated_pd)
                              .field("plan_overrides_cleared", &PinResetOut::plan_overrides_cleared);
    return s;
  }
};

// The Actual edit's answer as the API description names it; a project row leaves task_actual_pd out.
struct ActualEditDoc {
  std::vector<planning::MonthActual> months;
  std::optional<double> task_actual_pd;
  // Exists for the API description only. The /actual route hands it to typed::schema_fn while its
  // handler builds the Json by hand, so a key added or renamed must be changed in both places.
  static const Shape<ActualEditDoc>& shape() {
    static const auto s = Shape<ActualEditDoc>("UtilizationActualEditOut")
                              .field("months", &ActualEditDoc::months)
                              .field("task_actual_pd", &ActualEditDoc::task_actual_pd);
    return s;
  }
};

// Adds the cleared pins as one more key beside the view's own fields instead of nesting the view,
// so a client can read the PUT answer just like the GET answer.
Json write_out(const planning::AssigneePdWrite& w) {
  Json j = shape::to_json(w.view);
  j["plan_overrides_cleared"] = shape::to_json(PlanOverrideClearedOut::list(w.plan_overrides_cleared));
  return j;
}

// Describes what write_out builds: the view's schema plus plan_overrides_cleared. The two
// functions have to change together, since the route returns plain Json and the compiler cannot
// compare them.
SchemaFn assignee_write_schema() {
  return [](shape::SchemaSet& set) {
    // base is a Json value of its own, so the new title and property do not alter the schema of
    // AssigneePdView, which the GET route uses.
    Json base = shape::shape_of<planning::AssigneePdView>().schema(set);
    base["title"] = "AssigneePdWriteOut";
    base["properties"]["plan_overrides_cleared"] = {
        {"type", "array"}, {"items", shape::shape_of<PlanOverrideClearedOut>().ref(set)}};
    return base;
  };
}

// Keeps the year and month of the ISO text: 2024-03-15 becomes 2024-03.
std::string month_text(core::Date d) { return d.iso().substr(0, 7); }

// What the export covers and how it is written.
struct ExportQuery {
  std::int64_t scenario_id = 0;
  core::Date start;
  core::Date end;
  std::optional<bool> issues;
  std::string format;
  // The allowed formats matter beyond the writer, because the export handler also uses the format
  // text as the file extension.
  static const shape::Shape<ExportQuery>& shape() {
    static const auto s = shape::Shape<ExportQuery>("UtilizationExportQuery")
                              .field("scenario_id", &ExportQuery::scenario_id)
                              .field("start", &ExportQuery::start)
                              .field("end", &ExportQuery::end)
                              .field("issues", &ExportQuery::issues)
                              .field("format", &ExportQuery::format, {.one_of = {"csv", "xlsx"}});
    return s;
  }
};

// The person and month whose over-allocation is to be fixed.
struct FixQuery {
  std::int64_t employee_id = 0;
  int year = 0;
  int month = 0;
  // The limits on month are what let the route cast it to unsigned: without the lower one, a
  // negative month would wrap to a huge number.
  static const shape::Shape<FixQuery>& shape() {
    static const auto s = shape::Shape<FixQuery>("OverallocationQuery")
                              .field("employee_id", &FixQuery::employee_id)
                              .field("year", &FixQuery::year, {.ge = 1900, .le = 9999})
                              .field("month", &FixQuery::month, {.ge = 1, .le = 12});
    return s;
  }
};

// The figures as the screens show them, to four decimals: the answer stays a third smaller.
void round_cell(planning::LoadCell& c) {
  // Half-even rounding sends a tie to the even neighbour. Each figure is rounded by itself and
  // over is not worked out again, so a plan of 20.00004 against a capacity of 20 is sent as 20
  // with the flag unchanged. For the same reason free_pd may differ in the last decimal from what
  // the rounded figures would give.
  c.capacity_pd = core::round_half_even(c.capacity_pd, 4);
  c.plan_pd = core::round_half_even(c.plan_pd, 4);
  c.free_pd = core::round_half_even(c.free_pd, 4);
}
// Takes the answer by value and changes its own copy in place; the route passes a temporary, so
// the caller keeps no unrounded version. It must run last, as sums made from rounded cells would
// gather the rounding errors.
planning::LoadAnswer rounded(planning::LoadAnswer a) {
  for (auto& p : a.people)
    for (auto& c : p.cells) round_cell(c);
  for (auto& g : a.groups)
    for (auto& c : g.totals) round_cell(c);
  for (auto& c : a.totals) round_cell(c);
  return a;
}

// The range, zoom and grouping of a load answer.
struct LoadQuery {
  std::int64_t scenario_id = 0;
  core::Date start;
  core::Date end;
  std::optional<std::string> zoom;
  std::optional<std::string> group_by;
  std::optional<std::vector<std::int64_t>> label_id;
  static const shape::Shape<LoadQuery>& shape() {
    static const auto s = shape::Shape<LoadQuery>("UtilizationLoadQuery")
                              .field("scenario_id", &LoadQuery::scenario_id)
                              .field("start", &LoadQuery::start)
                              .field("end", &LoadQuery::end)
                              .field("zoom", &LoadQuery::zoom, {.one_of = {"month", "week"}})
                              .field("group_by", &LoadQuery::group_by, {.one_of = {"none", "label", "role", "manager"}})
                              .field("label_id", &LoadQuery::label_id);
    return s;
  }
  // Turns the query's text into planning's enums and fills in the defaults. Without zoom, group_by
  // and label_id the request is by month, ungrouped and with an empty label list; zoom=week with
  // group_by=role gives Week and Role.
  planning::LoadRequest request() const {
    planning::LoadRequest r;
    r.scenario_id = scenario_id;
    r.start = start;
    r.end = end;
    // Anything but "week" means Month, so a further zoom needs a branch here as well as an entry
    // in the shape's list.
    r.zoom = zoom.value_or("month") == "week" ? planning::LoadZoom::Week : planning::LoadZoom::Month;
    const std::string g = group_by.value_or("none");
    // The texts must match the one_of list of group_by. A grouping added only to that list would
    // pass the shape and end up as None without an error.
    r.group_by = g == "label"  ? planning::LoadGrouping::Label
                 : g == "role" ? planning::LoadGrouping::Role
                 : g == "manager" ? planning::LoadGrouping::Manager
                                  : planning::LoadGrouping::None;
    // A missing label_id and an empty one look the same to planning.
    r.label_ids = label_id.value_or(std::vector<std::int64_t>{});
    return r;
  }
};

}  // namespace

// Registers the JSON routes of the view. The handlers capture nothing: the session, body and query
// arrive as arguments, so they share no state between requests.
Router utilization_router(std::shared_ptr<db::Pool> pool) {
  Router r("utilization");

  typed::post<planning::UtilizationEdit, PlanEditOut>(
      r, pool, "/api/utilization/plan",
      [](db::Session& s, const planning::UtilizationEdit& in, const Request&) {
        auto res = planning::edit_plan(s, in);
        // res is local to the handler, so the estimates can be moved out of it. The cleared pins
        // go through PlanOverrideClearedOut::list, as in the reset and assignee-pd answers, which
        // keeps their form the same in all three.
        return PlanEditOut{std::move(res.estimates), PlanOverrideClearedOut::list(res.plan_overrides_cleared)};
      },
      {.summary = "Type a Plan figure into the utilization view"});

  typed::post<PinResetIn, PinResetOut>(
      r, pool, "/api/utilization/plan-overrides/reset",
      [](db::Session& s, const PinResetIn& in, const Request&) {
        auto res = planning::reset_plan_overrides(s, in.task_id, in.employee_id);
        return PinResetOut{res.estimated_pd, PlanOverrideClearedOut::list(res.plan_overrides_cleared)};
      },
      {.summary = "Drop an assignee's Plan pins on a task"});

  typed::post<planning::UtilizationEdit, Json>(
      r, pool, "/api/utilization/actual",
      [](db::Session& s, const planning::UtilizationEdit& in, const Request&) {
        auto res = planning::edit_actual(s, in);
        // Built by hand so that a key can be left out entirely, rather than sent with an empty
        // value.
        Json out = Json::object();
        out["months"] = shape::to_json(res.months);
        // Tests whether a figure is there, not its value: an actual of 0.0 is still sent.
        if (res.task_actual_pd) out["task_actual_pd"] = *res.task_actual_pd;
        return out;
      },
      {.summary = "Type an Actual figure into the utilization view", .response = typed::schema_fn<ActualEditDoc>()});

  typed::get<NoBody, planning::AssigneePdView>(
      r, pool, "/api/tasks/{tid}/assignee-pd",
      [](db::Session& s, const Request& req) { return planning::assignee_pd_view(s, req.path_int("tid")); },
      {.summary = "Plan and Actual of each assignee of a task"});

  // The answer is plain Json put together by write_out, so its description has to be supplied
  // through assignee_write_schema.
  typed::put<planning::AssigneePdUpdate, Json>(
      r, pool, "/api/tasks/{tid}/assignee-pd",
      [](db::Session& s, const planning::AssigneePdUpdate& in, const Request& req) {
        return write_out(planning::update_assignee_pd(s, req.path_int("tid"), in));
      },
      {.summary = "Set Plan and Actual of the assignees of a task", .response = assignee_write_schema()});

  typed::get<NoBody, planning::OverallocationFix, FixQuery>(
      r, pool, "/api/utilization/overallocation",
      [](db::Session& s, const FixQuery& q, const Request&) {
        // FixQuery limits month to 1 to 12, so the cast keeps its value.
        return planning::overallocation_fix(s, q.employee_id, q.year, static_cast<unsigned>(q.month));
      },
      {.summary = "The tasks behind a person's month, who could take them and when they fit"});

  // The query is first turned into a LoadRequest, load_by_group computes with full precision, and
  // only the finished answer is rounded.
  typed::get<NoBody, planning::LoadAnswer, LoadQuery>(
      r, pool, "/api/utilization/load",
      [](db::Session& s, const LoadQuery& q, const Request&) { return rounded(planning::load_by_group(s, q.request())); },
      {.summary = "Capacity, Plan and free days per person and month or week, grouped by label, role or manager"});

  return r;
}

// A separate router under the same name as the one above, so whoever builds the routers has to add
// both to serve the whole view.
Router utilization_export_router(std::shared_ptr<db::Pool> pool) {
  Router r("utilization");
  // The description can only promise a binary string, since the real media type depends on the
  // format. What is sent with the file is the media_type returned by utilization_export.
  typed::get<NoBody, Raw, ExportQuery>(
      r, pool, "/api/utilization/export",
      [](db::Session& s, const ExportQuery& q, const Request&) {
        const std::int64_t scenario = q.scenario_id;
        const core::Date start = q.start;
        const core::Date end = q.end;
        // Without the parameter the export is made with issues off.
        const bool issues = q.issues.value_or(false);
        const std::string& format = q.format;
        auto file = planning::utilization_export(s, scenario, start, end, issues, format);
        // For a scenario name that sanitizes to Plan_A, from 2024-01-10 to 2024-06-30 as xlsx,
        // this gives utilization_Plan_A_2024-01_2024-06.xlsx. The days are dropped, so two ranges
        // within the same months get the same name. The scenario name is free text and goes
        // through sanitize_filename; the other parts come from dates and the format list.
        const std::string name = "utilization_" + sanitize_filename(file.scenario_name) + "_" + month_text(start) +
                                 "_" + month_text(end) + "." + format;
        return Raw{file_download(std::move(file.body), std::move(file.media_type), name)};
      },
      {.summary = "Download the utilization view as CSV or XLSX",
       .response = [](shape::SchemaSet&) { return Json{{"type", "string"}, {"format", "binary"}}; },
       .media_type = "application/octet-stream"});
  return r;
}

}  // namespace api
