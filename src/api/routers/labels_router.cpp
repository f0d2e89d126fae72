#include "api/routers/labels_router.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/routers/issue_shapes.h"
#include "api/routers/json_schema.h"
#include "api/routers/planning_common.h"
#include "api/routers/validators.h"
#include "api/shape.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "planning/labels.h"

namespace api::shape {

template <>
struct ShapeOf<planning::LabelCreate> {
  using T = planning::LabelCreate;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LabelCreate")
                              .field("name", &T::name, {.max_length = 50})
                              .field("color", &T::color)
                              .field("scenario_id", &T::scenario_id)
                              .check([](const T& v, const Loc& loc, Problems& p) {
                                validators::hex_color(v.color, loc, p);
                              });
    return s;
  }
};

template <>
struct ShapeOf<planning::LabelChanges> {
  using T = planning::LabelChanges;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LabelUpdate")
                              .field("name", &T::name, {.max_length = 50})
                              .field("color", &T::color)
                              .check([](const T& v, const Loc& loc, Problems& p) {
                                validators::hex_color(validators::set_value(v.color), loc, p);
                              });
    return s;
  }
};

}  // namespace api::shape

namespace api {

namespace {

using planning_common::LabelOut;
using planning_common::query_int;
using typed::NoBody;

// The projects' dashboard of a label (or of the projects without one).
Json detail_schema() {
  using namespace json_schema;
  return object(
      {{"label", object({{"id", nullable(integer())}, {"name", str()}, {"color", nullable(str())}})},
       {"projects", array(object({{"id", integer()},
                                  {"name", str()},
                                  {"color", str()},
                                  {"status", nullable(str())},
                                  {"start_date", nullable(date())},
                                  {"end_date", nullable(date())}}))},
       {"employees", array(object({{"employee_id", integer()},
                                   {"employee_name", str()},
                                   {"employee_role", nullable(str())},
                                   {"daily_rate", number()},
                                   {"total_actual", number()},
                                   {"assignment_pd", number()}}))},
       {"monthly_totals", array(month_figures())},
       {"tasks", array(object({{"id", integer()},
                               {"name", str()},
                               {"task_type", nullable(str())},
                               {"start_date", date()},
                               {"end_date", date()},
                               {"progress", integer()},
                               {"epic_id", nullable(integer())},
                               {"project_id", integer()}}))},
       {"milestones", array(milestone())},
       {"epics", array(object({{"id", integer()},
                               {"name", str()},
                               {"color", str()},
                               {"estimated_pd", number()},
                               {"spent_pd", nullable(number())},
                               {"task_count", integer()},
                               {"project_name", str()}}))},
       {"task_count", integer()},
       {"milestone_count", integer()},
       {"progress_pct", number()},
       {"plan_cost", number()},
       {"ist_cost", number()}});
}

Json employee_detail_schema() {
  using namespace json_schema;
  return object(
      {{"label", object({{"id", integer()}, {"name", str()}, {"color", nullable(str())}})},
       {"employees", array(object({{"employee_id", integer()},
                                   {"employee_name", str()},
                                   {"employee_role", nullable(str())},
                                   {"daily_rate", number()},
                                   {"capacity", number()},
                                   {"total_actual", number()},
                                   {"assignment_pd", number()}}))},
       {"projects", array(object({{"id", integer()},
                                  {"name", str()},
                                  {"color", str()},
                                  {"status", nullable(str())},
                                  {"start_date", nullable(date())},
                                  {"end_date", nullable(date())},
                                  {"actual_pd", number()},
                                  {"assignment_pd", number()}}))},
       {"monthly_totals", array(month_figures())},
       {"plan_cost", number()},
       {"ist_cost", number()}});
}

}  // namespace

Router labels_router(std::shared_ptr<db::Pool> pool) {
  Router r("labels");
  const std::vector<QueryParamDoc> scenario_query = {{"scenario_id", "integer"}};

  typed::get<NoBody, std::vector<LabelOut>>(
      r, pool, "/api/labels",
      [](db::Session& s, const Request& req) {
        std::vector<LabelOut> out;
        for (const auto& l : planning::list_labels(s, query_int(req, "scenario_id"))) out.push_back(LabelOut::from(l));
        return out;
      },
      {.summary = "List labels", .query = scenario_query});

  typed::post<planning::LabelCreate, LabelOut>(
      r, pool, "/api/labels",
      [](db::Session& s, const planning::LabelCreate& in, const Request&) {
        return LabelOut::from(planning::create_label(s, in));
      },
      {.summary = "Create a label", .status = 201});

  typed::get<NoBody, Json>(
      r, pool, "/api/labels/unlabeled/detail",
      [](db::Session& s, const Request& req) {
        return planning::label_detail(s, std::nullopt, query_int(req, "scenario_id"));
      },
      {.summary = "Dashboard of the projects without labels",
       .query = scenario_query,
       .response = json_schema::fixed(detail_schema())});

  typed::put<planning::LabelChanges, LabelOut>(
      r, pool, "/api/labels/{lid}",
      [](db::Session& s, const planning::LabelChanges& in, const Request& req) {
        return LabelOut::from(planning::update_label(s, req.path_int("lid"), in));
      },
      {.summary = "Update a label"});

  planning_common::add_delete_route(r, pool, "/api/labels/{lid}", "Delete a label", &planning::delete_label);

  typed::get<NoBody, Json>(
      r, pool, "/api/labels/{lid}/detail",
      [](db::Session& s, const Request& req) {
        return planning::label_detail(s, req.path_int("lid"), query_int(req, "scenario_id"));
      },
      {.summary = "Dashboard of a label's projects",
       .query = scenario_query,
       .response = json_schema::fixed(detail_schema())});

  typed::get<NoBody, Json>(
      r, pool, "/api/labels/{lid}/employee-detail",
      [](db::Session& s, const Request& req) {
        return planning::label_employee_detail(s, req.path_int("lid"), query_int(req, "scenario_id"));
      },
      {.summary = "Dashboard of a label's resources",
       .query = scenario_query,
       .response = json_schema::fixed(employee_detail_schema())});

  return r;
}

}  // namespace api
