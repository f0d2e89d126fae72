#include "api/routers/labels_router.h"

#include "api/db_session.h"

#include <cstdint>
#include <optional>
#include <string>

#include "api/routers/issue_shapes.h"
#include "api/routers/planning_common.h"
#include "api/routers/validators.h"
#include "api/shape.h"
#include "db/session.h"
#include "planning/labels.h"

namespace api {

namespace {

using planning_common::any_object;
using planning_common::array_of;
using planning_common::OkOut;
using planning_common::query_int;
using planning_common::schema_of;
using shape::Shape;
using planning_common::LabelOut;
using shape::Tri;
using planning_common::patch;



struct LabelCreateIn {
  std::string name;
  std::optional<std::string> color = std::string(planning::kDefaultLabelColor);
  std::optional<std::int64_t> scenario_id;
  static const Shape<LabelCreateIn>& shape() {
    static const auto s = Shape<LabelCreateIn>("LabelCreate")
                              .field("name", &LabelCreateIn::name, {.max_length = 50})
                              .field("color", &LabelCreateIn::color)
                              .field("scenario_id", &LabelCreateIn::scenario_id)
                              .check([](const LabelCreateIn& v, const shape::Loc& loc, shape::Problems& p) {
                                validators::hex_color(v.color, loc, p);
                              });
    return s;
  }
};

struct LabelUpdateIn {
  Tri<std::string> name;
  Tri<std::string> color;
  static const Shape<LabelUpdateIn>& shape() {
    static const auto s = Shape<LabelUpdateIn>("LabelUpdate")
                              .field("name", &LabelUpdateIn::name, {.max_length = 50})
                              .field("color", &LabelUpdateIn::color)
                              .check([](const LabelUpdateIn& v, const shape::Loc& loc, shape::Problems& p) {
                                validators::hex_color(v.color.as_optional(), loc, p);
                              });
    return s;
  }
};

Json out_of(const model::Label& l) { return shape::to_json(LabelOut::from(l)); }

}  // namespace

Router labels_router(std::shared_ptr<db::Pool> pool) {
  Router r("labels");
  const std::vector<QueryParamDoc> scenario_query = {{"scenario_id", "integer"}};

  r.get(
      "/api/labels",
      [pool](Request& req) {
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        Json out = Json::array();
        for (const auto& l : planning::list_labels(s, scenario_id)) out.push_back(out_of(l));
        return Response::json(out);
      },
      RouteDoc{.summary = "List labels", .response = array_of<LabelOut>(), .query = scenario_query});

  r.post(
      "/api/labels",
      [pool](Request& req) {
        auto b = shape::from_json<LabelCreateIn>(req.json());
        db::Session s = session_for(req, *pool);
        auto l = planning::create_label(s, planning::LabelCreate{b.name, b.color, b.scenario_id});
        s.commit();
        return Response::json(out_of(l), 201);
      },
      RouteDoc{.summary = "Create a label",
               .request_body = schema_of<LabelCreateIn>(),
               .response = schema_of<LabelOut>(),
               .success_status = 201});

  r.get(
      "/api/labels/unlabeled/detail",
      [pool](Request& req) {
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        return Response::json(planning::label_detail(s, std::nullopt, scenario_id));
      },
      RouteDoc{.summary = "Dashboard of the projects without labels", .response = any_object(), .query = scenario_query});

  r.put(
      "/api/labels/{lid}",
      [pool](Request& req) {
        auto id = req.path_int("lid");
        auto b = shape::from_json<LabelUpdateIn>(req.json());
        db::Session s = session_for(req, *pool);
        auto l = planning::update_label(s, id, planning::LabelChanges{patch(b.name), patch(b.color)});
        s.commit();
        return Response::json(out_of(l));
      },
      RouteDoc{.summary = "Update a label",
               .request_body = schema_of<LabelUpdateIn>(),
               .response = schema_of<LabelOut>()});

  r.del(
      "/api/labels/{lid}",
      planning_common::delete_handler(pool, "lid", &planning::delete_label),
      RouteDoc{.summary = "Delete a label", .response = schema_of<OkOut>()});

  r.get(
      "/api/labels/{lid}/detail",
      [pool](Request& req) {
        auto id = req.path_int("lid");
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        return Response::json(planning::label_detail(s, id, scenario_id));
      },
      RouteDoc{.summary = "Dashboard of a label's projects", .response = any_object(), .query = scenario_query});

  r.get(
      "/api/labels/{lid}/employee-detail",
      [pool](Request& req) {
        auto id = req.path_int("lid");
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        return Response::json(planning::label_employee_detail(s, id, scenario_id));
      },
      RouteDoc{.summary = "Dashboard of a label's resources", .response = any_object(), .query = scenario_query});

  return r;
}

}  // namespace api
