#include "api/routers/epics_router.h"

#include "api/db_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/routers/issue_shapes.h"
#include "api/routers/planning_common.h"
#include "api/routers/validators.h"
#include "api/shape.h"
#include "api/shape_date.h"
#include "db/session.h"
#include "model/vocab.h"
#include "planning/epics.h"

namespace api {

namespace {

using planning_common::any_object;
using planning_common::array_of;
using planning_common::OkOut;
using planning_common::PlanOverrideClearedOut;
using planning_common::query_int;
using planning_common::schema_of;
using shape::Shape;
using planning_common::EpicOut;
using shape::Tri;
using planning_common::patch;



Json write_out(const planning::EpicWrite& w) {
  Json out = shape::to_json(EpicOut::from(w.epic));
  out["plan_overrides_cleared"] = shape::to_json(PlanOverrideClearedOut::list(w.plan_overrides_cleared));
  return out;
}

SchemaFn write_schema() {
  return [](shape::SchemaSet& set) {
    Json s = EpicOut::shape().schema(set);
    s["title"] = "EpicWriteOut";
    s["properties"]["plan_overrides_cleared"] = {{"type", "array"},
                                                 {"items", PlanOverrideClearedOut::shape().ref(set)}};
    return s;
  };
}

struct EpicCreateIn {
  std::string name;
  std::int64_t project_id = 0;
  std::optional<std::string> description;
  std::string color = "#7c3aed";
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  std::optional<std::string> dependencies;
  std::optional<double> estimated_pd;  // accepted and dropped: an epic's Plan is derived
  std::string status = "new";
  std::string priority = "medium";

  static const Shape<EpicCreateIn>& shape() {
    static const auto s =
        Shape<EpicCreateIn>("EpicCreate")
            .field("name", &EpicCreateIn::name, {.max_length = 100})
            .field("project_id", &EpicCreateIn::project_id)
            .field("description", &EpicCreateIn::description)
            .field("color", &EpicCreateIn::color, {.required = false})
            .field("start_date", &EpicCreateIn::start_date)
            .field("end_date", &EpicCreateIn::end_date)
            .field("dependencies", &EpicCreateIn::dependencies)
            .field("estimated_pd", &EpicCreateIn::estimated_pd)
            .field("status", &EpicCreateIn::status, {.required = false, .one_of = model::vocab::kIssueStatuses})
            .field("priority", &EpicCreateIn::priority, {.required = false, .one_of = model::vocab::kIssuePriorities})
            .check([](const EpicCreateIn& v, const shape::Loc& loc, shape::Problems& p) {
              validators::hex_color(v.color, loc, p);
              validators::date_rule(v.start_date, v.end_date, loc, p);
            });
    return s;
  }
};

struct EpicUpdateIn {
  Tri<std::string> name;
  Tri<std::string> description;
  Tri<std::string> color;
  Tri<std::int64_t> sort_order;
  Tri<core::Date> start_date;
  Tri<core::Date> end_date;
  Tri<std::string> dependencies;
  Tri<double> estimated_pd;  // accepted and dropped
  Tri<std::string> status;
  Tri<std::string> priority;

  static const Shape<EpicUpdateIn>& shape() {
    static const auto s =
        Shape<EpicUpdateIn>("EpicUpdate")
            .field("name", &EpicUpdateIn::name, {.max_length = 100})
            .field("description", &EpicUpdateIn::description)
            .field("color", &EpicUpdateIn::color)
            .field("sort_order", &EpicUpdateIn::sort_order)
            .field("start_date", &EpicUpdateIn::start_date)
            .field("end_date", &EpicUpdateIn::end_date)
            .field("dependencies", &EpicUpdateIn::dependencies)
            .field("estimated_pd", &EpicUpdateIn::estimated_pd)
            .field("status", &EpicUpdateIn::status, {.one_of = model::vocab::kIssueStatuses})
            .field("priority", &EpicUpdateIn::priority, {.one_of = model::vocab::kIssuePriorities})
            .check([](const EpicUpdateIn& v, const shape::Loc& loc, shape::Problems& p) {
              validators::hex_color(v.color.as_optional(), loc, p);
            });
    return s;
  }
};

struct SortItemIn {
  std::int64_t id = 0;
  std::int64_t sort_order = 0;
  static const Shape<SortItemIn>& shape() {
    static const auto s =
        Shape<SortItemIn>("EpicSortItem").field("id", &SortItemIn::id).field("sort_order", &SortItemIn::sort_order);
    return s;
  }
};

struct ReorderIn {
  std::vector<SortItemIn> items;
  static const Shape<ReorderIn>& shape() {
    static const auto s = Shape<ReorderIn>("EpicBulkReorder").field("items", &ReorderIn::items);
    return s;
  }
};

}  // namespace

Router epics_router(std::shared_ptr<db::Pool> pool) {
  Router r("epics");

  r.get(
      "/api/epics",
      [pool](Request& req) {
        auto project_id = query_int(req, "project_id");
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        Json out = Json::array();
        for (const auto& v : planning::list_epics(s, project_id, scenario_id))
          out.push_back(shape::to_json(EpicOut::from(v)));
        return Response::json(out);
      },
      RouteDoc{.summary = "List epics",
               .response = array_of<EpicOut>(),
               .query = {{"project_id", "integer"}, {"scenario_id", "integer"}}});

  r.post(
      "/api/epics",
      [pool](Request& req) {
        auto b = shape::from_json<EpicCreateIn>(req.json());
        planning::EpicCreate in{b.name,     b.project_id,   b.description, b.color,   b.start_date,
                                b.end_date, b.dependencies, b.status,      b.priority};
        db::Session s = session_for(req, *pool);
        auto w = planning::create_epic(s, in);
        s.commit();
        return Response::json(shape::to_json(EpicOut::from(w.epic)), 201);
      },
      RouteDoc{.summary = "Create an epic",
               .request_body = schema_of<EpicCreateIn>(),
               .response = schema_of<EpicOut>(),
               .success_status = 201});

  r.post(
      "/api/epics/bulk-reorder",
      [pool](Request& req) {
        auto b = shape::from_json<ReorderIn>(req.json());
        std::vector<planning::SortItem> items;
        for (const auto& it : b.items) items.push_back({it.id, it.sort_order});
        db::Session s = session_for(req, *pool);
        planning::bulk_reorder_epics(s, items);
        s.commit();
        return Response::json(shape::to_json(OkOut{}));
      },
      RouteDoc{.summary = "Reorder epics", .request_body = schema_of<ReorderIn>(), .response = schema_of<OkOut>()});

  r.put(
      "/api/epics/{eid}",
      [pool](Request& req) {
        auto id = req.path_int("eid");
        auto b = shape::from_json<EpicUpdateIn>(req.json());
        planning::EpicChanges c;
        c.name = patch(b.name);
        c.description = patch(b.description);
        c.color = patch(b.color);
        c.sort_order = b.sort_order.as_optional();
        c.start_date = patch(b.start_date);
        c.end_date = patch(b.end_date);
        c.dependencies = patch(b.dependencies);
        c.status = patch(b.status);
        c.priority = patch(b.priority);
        db::Session s = session_for(req, *pool);
        auto w = planning::update_epic(s, id, c);
        s.commit();
        return Response::json(write_out(w));
      },
      RouteDoc{.summary = "Update an epic", .request_body = schema_of<EpicUpdateIn>(), .response = write_schema()});

  r.del(
      "/api/epics/{eid}",
      planning_common::delete_handler(pool, "eid", &planning::delete_epic),
      RouteDoc{.summary = "Delete an epic (its tasks stay)", .response = schema_of<OkOut>()});

  r.get(
      "/api/epics/{epic_id}/detail",
      [pool](Request& req) {
        auto id = req.path_int("epic_id");
        db::Session s = session_for(req, *pool);
        return Response::json(planning::epic_detail(s, id));
      },
      RouteDoc{.summary = "Epic dashboard", .response = any_object()});

  return r;
}

}  // namespace api
