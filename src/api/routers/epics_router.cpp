#include "api/routers/epics_router.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/routers/issue_shapes.h"
#include "api/routers/json_schema.h"
#include "api/routers/planning_common.h"
#include "api/routers/validators.h"
#include "api/shape.h"
#include "api/shape_date.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "model/vocab.h"
#include "planning/epics.h"

namespace api::shape {

template <>
struct ShapeOf<planning::EpicCreate> {
  using T = planning::EpicCreate;
  static const Shape<T>& get() {
    static const auto s =
        Shape<T>("EpicCreate")
            .field("name", &T::name, {.max_length = 100})
            .field("project_id", &T::project_id)
            .field("description", &T::description)
            .field("color", &T::color, {.required = false})
            .field("start_date", &T::start_date)
            .field("end_date", &T::end_date)
            .field("dependencies", &T::dependencies)
            .dropped<double>("estimated_pd", {.description = "Ignored: an epic's Plan is derived from its tasks"})
            .field("status", &T::status, {.required = false, .one_of = model::vocab::kIssueStatuses})
            .field("priority", &T::priority, {.required = false, .one_of = model::vocab::kIssuePriorities})
            .check([](const T& v, const Loc& loc, Problems& p) {
              validators::hex_color(v.color, loc, p);
              validators::date_rule(v.start_date, v.end_date, loc, p);
            });
    return s;
  }
};

template <>
struct ShapeOf<planning::EpicChanges> {
  using T = planning::EpicChanges;
  static const Shape<T>& get() {
    static const auto s =
        Shape<T>("EpicUpdate")
            .field("name", &T::name, {.max_length = 100})
            .field("description", &T::description)
            .field("color", &T::color)
            .field("sort_order", &T::sort_order)
            .field("start_date", &T::start_date)
            .field("end_date", &T::end_date)
            .field("dependencies", &T::dependencies)
            .dropped<double>("estimated_pd", {.description = "Ignored: an epic's Plan is derived from its tasks"})
            .field("status", &T::status, {.one_of = model::vocab::kIssueStatuses})
            .field("priority", &T::priority, {.one_of = model::vocab::kIssuePriorities})
            .check([](const T& v, const Loc& loc, Problems& p) {
              validators::hex_color(validators::set_value(v.color), loc, p);
            });
    return s;
  }
};

template <>
struct ShapeOf<planning::SortItem> {
  using T = planning::SortItem;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("EpicSortItem").field("id", &T::id).field("sort_order", &T::sort_order);
    return s;
  }
};

}  // namespace api::shape

namespace api {

namespace {

using planning_common::EpicOut;
using planning_common::OkOut;
using planning_common::PlanOverrideClearedOut;
using planning_common::query_int;
using shape::Shape;
using typed::NoBody;

struct EpicWriteOut : EpicOut {
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static EpicWriteOut from(const planning::EpicWrite& w) {
    EpicWriteOut out;
    static_cast<EpicOut&>(out) = EpicOut::from(w.epic);
    out.plan_overrides_cleared = PlanOverrideClearedOut::list(w.plan_overrides_cleared);
    return out;
  }
  static const Shape<EpicWriteOut>& shape() {
    static const auto s = [] {
      Shape<EpicWriteOut> sh("EpicWriteOut");
      EpicOut::fields(sh).field("plan_overrides_cleared", &EpicWriteOut::plan_overrides_cleared);
      return sh;
    }();
    return s;
  }
};

struct ReorderIn {
  std::vector<planning::SortItem> items;
  static const Shape<ReorderIn>& shape() {
    static const auto s = Shape<ReorderIn>("EpicBulkReorder").field("items", &ReorderIn::items);
    return s;
  }
};

Json detail_schema() {
  using namespace json_schema;
  Json task = object({{"id", integer()},
                      {"name", str()},
                      {"task_type", nullable(str())},
                      {"start_date", date()},
                      {"end_date", date()},
                      {"progress", integer()},
                      {"epic_id", nullable(integer())},
                      {"parent_id", nullable(integer())},
                      {"spent_pd", number()},
                      {"assignee_name", nullable(str())},
                      {"assignees", array(str())}});
  return object(
      {{"epic", object({{"id", integer()},
                        {"name", str()},
                        {"color", nullable(str())},
                        {"description", nullable(str())},
                        {"start_date", nullable(date())},
                        {"end_date", nullable(date())},
                        {"estimated_pd", number()}})},
       {"project", nullable(object({{"id", integer()}, {"name", str()}, {"color", nullable(str())}}))},
       {"tasks", array(task)},
       {"milestones", array(milestone())},
       {"monthly_totals",
        array(object({{"year", integer()}, {"month", integer()}, {"planned_pd", number()}, {"actual_pd", number()}}))},
       {"progress_pct", number()},
       {"task_count", integer()},
       {"milestone_count", integer()},
       {"total_planned_pd", number()},
       {"total_actual_pd", number()},
       {"total_assignment_pd", nullable(number())},
       {"employees", array(object({{"employee_name", str()},
                                   {"employee_role", nullable(str())},
                                   {"total_planned", number()},
                                   {"total_actual", number()},
                                   {"assignment_pd", nullable(number())}}))}});
}

}  // namespace

Router epics_router(std::shared_ptr<db::Pool> pool) {
  Router r("epics");

  typed::get<NoBody, std::vector<EpicOut>>(
      r, pool, "/api/epics",
      [](db::Session& s, const Request& req) {
        auto project_id = query_int(req, "project_id");
        auto scenario_id = query_int(req, "scenario_id");
        std::vector<EpicOut> out;
        for (const auto& v : planning::list_epics(s, project_id, scenario_id)) out.push_back(EpicOut::from(v));
        return out;
      },
      {.summary = "List epics", .query = {{"project_id", "integer"}, {"scenario_id", "integer"}}});

  typed::post<planning::EpicCreate, EpicOut>(
      r, pool, "/api/epics",
      [](db::Session& s, const planning::EpicCreate& in, const Request&) {
        return EpicOut::from(planning::create_epic(s, in).epic);
      },
      {.summary = "Create an epic", .status = 201});

  typed::post<ReorderIn, OkOut>(
      r, pool, "/api/epics/bulk-reorder",
      [](db::Session& s, const ReorderIn& in, const Request&) {
        planning::bulk_reorder_epics(s, in.items);
        return OkOut{};
      },
      {.summary = "Reorder epics"});

  typed::put<planning::EpicChanges, EpicWriteOut>(
      r, pool, "/api/epics/{eid}",
      [](db::Session& s, const planning::EpicChanges& in, const Request& req) {
        return EpicWriteOut::from(planning::update_epic(s, req.path_int("eid"), in));
      },
      {.summary = "Update an epic"});

  planning_common::add_delete_route(r, pool, "/api/epics/{eid}", "Delete an epic (its tasks stay)",
                                    &planning::delete_epic);

  typed::get<NoBody, Json>(
      r, pool, "/api/epics/{epic_id}/detail",
      [](db::Session& s, const Request& req) { return planning::epic_detail(s, req.path_int("epic_id")); },
      {.summary = "Epic dashboard", .response = json_schema::fixed(detail_schema())});

  return r;
}

}  // namespace api
