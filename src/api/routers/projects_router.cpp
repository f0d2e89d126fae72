#include "api/routers/projects_router.h"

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
#include "planning/projects.h"

namespace api {

namespace {

using planning_common::any_object;
using planning_common::array_of;
using planning_common::OkOut;
using planning_common::query_int;
using planning_common::schema_of;
using shape::Shape;
using planning_common::LabelOut;
using planning_common::ProjectOut;
using shape::Tri;
using planning_common::patch;




struct ProjectCreateIn {
  std::string name;
  std::optional<std::string> description;
  std::string color = "#0891b2";
  std::optional<std::int64_t> scenario_id;
  std::string status = "on_track";
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  std::optional<std::int64_t> manager_id;
  bool ignored = false;
  std::optional<double> budget;

  static const Shape<ProjectCreateIn>& shape() {
    static const auto s =
        Shape<ProjectCreateIn>("ProjectCreate")
            .field("name", &ProjectCreateIn::name, {.max_length = 100})
            .field("description", &ProjectCreateIn::description)
            .field("color", &ProjectCreateIn::color, {.required = false})
            .field("scenario_id", &ProjectCreateIn::scenario_id)
            .field("status", &ProjectCreateIn::status, {.required = false, .max_length = 20})
            .field("start_date", &ProjectCreateIn::start_date)
            .field("end_date", &ProjectCreateIn::end_date)
            .field("manager_id", &ProjectCreateIn::manager_id)
            .field("ignored", &ProjectCreateIn::ignored, {.required = false})
            .field("budget", &ProjectCreateIn::budget, {.ge = 0.0})
            .check([](const ProjectCreateIn& v, const shape::Loc& loc, shape::Problems& p) {
              validators::hex_color(v.color, loc, p);
              validators::date_rule(v.start_date, v.end_date, loc, p);
            });
    return s;
  }
};

struct ProjectUpdateIn {
  Tri<std::string> name;
  Tri<std::string> description;
  Tri<std::string> color;
  Tri<std::string> status;
  Tri<core::Date> start_date;
  Tri<core::Date> end_date;
  Tri<std::int64_t> manager_id;
  Tri<bool> ignored;
  Tri<double> budget;

  static const Shape<ProjectUpdateIn>& shape() {
    static const auto s = Shape<ProjectUpdateIn>("ProjectUpdate")
                              .field("name", &ProjectUpdateIn::name, {.max_length = 100})
                              .field("description", &ProjectUpdateIn::description)
                              .field("color", &ProjectUpdateIn::color)
                              .field("status", &ProjectUpdateIn::status, {.max_length = 20})
                              .field("start_date", &ProjectUpdateIn::start_date)
                              .field("end_date", &ProjectUpdateIn::end_date)
                              .field("manager_id", &ProjectUpdateIn::manager_id)
                              .field("ignored", &ProjectUpdateIn::ignored)
                              .field("budget", &ProjectUpdateIn::budget, {.ge = 0.0})
                              .check([](const ProjectUpdateIn& v, const shape::Loc& loc, shape::Problems& p) {
                                validators::hex_color(v.color.as_optional(), loc, p);
                              });
    return s;
  }
};

struct BulkIgnoreIn {
  std::vector<std::int64_t> project_ids;
  bool ignored = false;
  static const Shape<BulkIgnoreIn>& shape() {
    static const auto s = Shape<BulkIgnoreIn>("BulkIgnoreRequest")
                              .field("project_ids", &BulkIgnoreIn::project_ids)
                              .field("ignored", &BulkIgnoreIn::ignored);
    return s;
  }
};

struct BulkDeleteIn {
  std::vector<std::int64_t> project_ids;
  static const Shape<BulkDeleteIn>& shape() {
    static const auto s = Shape<BulkDeleteIn>("BulkDeleteRequest").field("project_ids", &BulkDeleteIn::project_ids);
    return s;
  }
};

struct BulkLabelsIn {
  std::vector<std::int64_t> project_ids;
  std::vector<std::int64_t> label_ids;
  static const Shape<BulkLabelsIn>& shape() {
    static const auto s = Shape<BulkLabelsIn>("BulkAddLabelsRequest")
                              .field("project_ids", &BulkLabelsIn::project_ids)
                              .field("label_ids", &BulkLabelsIn::label_ids);
    return s;
  }
};

struct UpdatedOut {
  bool ok = true;
  std::int64_t updated = 0;
  static const Shape<UpdatedOut>& shape() {
    static const auto s =
        Shape<UpdatedOut>("BulkUpdatedOut").field("ok", &UpdatedOut::ok).field("updated", &UpdatedOut::updated);
    return s;
  }
};

struct DeletedOut {
  bool ok = true;
  std::int64_t deleted = 0;
  static const Shape<DeletedOut>& shape() {
    static const auto s =
        Shape<DeletedOut>("BulkDeletedOut").field("ok", &DeletedOut::ok).field("deleted", &DeletedOut::deleted);
    return s;
  }
};

Json out_of(const planning::ProjectView& v) { return shape::to_json(ProjectOut::from(v)); }

}  // namespace

Router projects_router(std::shared_ptr<db::Pool> pool) {
  Router r("projects");
  const std::vector<QueryParamDoc> scenario_query = {{"scenario_id", "integer"}};

  r.get(
      "/api/projects",
      [pool](Request& req) {
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        Json out = Json::array();
        for (const auto& v : planning::list_projects(s, scenario_id)) out.push_back(out_of(v));
        return Response::json(out);
      },
      RouteDoc{.summary = "List projects", .response = array_of<ProjectOut>(), .query = scenario_query});

  r.post(
      "/api/projects",
      [pool](Request& req) {
        auto b = shape::from_json<ProjectCreateIn>(req.json());
        planning::ProjectCreate in{b.name,       b.description, b.color,      b.scenario_id, b.status,
                                   b.start_date, b.end_date,    b.manager_id, b.ignored,     b.budget};
        db::Session s = session_for(req, *pool);
        auto v = planning::create_project(s, in);
        s.commit();
        return Response::json(out_of(v), 201);
      },
      RouteDoc{.summary = "Create a project",
               .request_body = schema_of<ProjectCreateIn>(),
               .response = schema_of<ProjectOut>(),
               .success_status = 201});

  r.put(
      "/api/projects/bulk-ignore",
      [pool](Request& req) {
        auto b = shape::from_json<BulkIgnoreIn>(req.json());
        db::Session s = session_for(req, *pool);
        auto n = planning::bulk_ignore_projects(s, b.project_ids, b.ignored);
        s.commit();
        return Response::json(shape::to_json(UpdatedOut{true, n}));
      },
      RouteDoc{.summary = "Ignore or include projects",
               .request_body = schema_of<BulkIgnoreIn>(),
               .response = schema_of<UpdatedOut>()});

  r.del(
      "/api/projects/bulk-delete",
      [pool](Request& req) {
        auto b = shape::from_json<BulkDeleteIn>(req.json());
        db::Session s = session_for(req, *pool);
        auto n = planning::bulk_delete_projects(s, b.project_ids);
        s.commit();
        return Response::json(shape::to_json(DeletedOut{true, n}));
      },
      RouteDoc{.summary = "Delete projects",
               .request_body = schema_of<BulkDeleteIn>(),
               .response = schema_of<DeletedOut>()});

  r.post(
      "/api/projects/bulk-add-labels",
      [pool](Request& req) {
        auto b = shape::from_json<BulkLabelsIn>(req.json());
        db::Session s = session_for(req, *pool);
        auto n = planning::bulk_add_labels(s, b.project_ids, b.label_ids);
        s.commit();
        return Response::json(shape::to_json(UpdatedOut{true, n}));
      },
      RouteDoc{.summary = "Attach labels to projects",
               .request_body = schema_of<BulkLabelsIn>(),
               .response = schema_of<UpdatedOut>()});

  r.get(
      "/api/projects/allocation-totals",
      [pool](Request& req) {
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        return Response::json(planning::project_allocation_totals(s, scenario_id));
      },
      RouteDoc{.summary = "Allocation totals per project",
               .response = [](shape::SchemaSet&) { return Json{{"type", "array"}, {"items", {{"type", "object"}}}}; },
               .query = scenario_query});

  r.put(
      "/api/projects/{pid}",
      [pool](Request& req) {
        auto id = req.path_int("pid");
        auto b = shape::from_json<ProjectUpdateIn>(req.json());
        planning::ProjectChanges c;
        c.name = patch(b.name);
        c.description = patch(b.description);
        c.color = patch(b.color);
        c.status = patch(b.status);
        c.start_date = patch(b.start_date);
        c.end_date = patch(b.end_date);
        c.manager_id = patch(b.manager_id);
        c.ignored = b.ignored.as_optional();
        c.budget = patch(b.budget);
        db::Session s = session_for(req, *pool);
        auto v = planning::update_project(s, id, c);
        s.commit();
        return Response::json(out_of(v));
      },
      RouteDoc{.summary = "Update a project",
               .request_body = schema_of<ProjectUpdateIn>(),
               .response = schema_of<ProjectOut>()});

  r.del(
      "/api/projects/{pid}",
      planning_common::delete_handler(pool, "pid", &planning::delete_project),
      RouteDoc{.summary = "Delete a project and everything it holds", .response = schema_of<OkOut>()});

  planning_common::add_label_link_routes(r, pool, "/api/projects/{pid}", "pid", "project",
                                         &planning::add_project_label, &planning::remove_project_label);

  r.get(
      "/api/projects/{proj_id}/detail",
      [pool](Request& req) {
        auto id = req.path_int("proj_id");
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        return Response::json(planning::project_detail(s, id, scenario_id));
      },
      RouteDoc{.summary = "Project dashboard", .response = any_object(), .query = scenario_query});

  return r;
}

}  // namespace api
