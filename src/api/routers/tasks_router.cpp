#include "api/routers/tasks_router.h"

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
#include "planning/tasks.h"

namespace api {

namespace {

using planning_common::array_of;
using planning_common::PlanOverrideClearedOut;
using planning_common::query_int;
using planning_common::schema_of;
using shape::Shape;
using planning_common::TaskOut;
using shape::Tri;
using planning_common::patch;



SchemaFn update_schema() {
  return [](shape::SchemaSet& set) {
    Json s = TaskOut::shape().schema(set);
    s["title"] = "TaskUpdateOut";
    s["properties"]["plan_overrides_cleared"] = {{"type", "array"},
                                                 {"items", PlanOverrideClearedOut::shape().ref(set)}};
    return s;
  };
}

void add_problem_at(shape::Problems& p, const shape::Loc& loc, const char* field, std::string msg) {
  shape::Loc l = loc;
  l.push_back(std::string(field));
  shape::add_problem(p, l, "Value error, " + std::move(msg), "value_error");
}

struct TaskCreateIn {
  std::string name;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> parent_id;
  std::string task_type = "task";
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  double progress = 0.0;
  std::optional<std::string> dependencies;
  std::optional<double> estimated_pd;
  std::string status = "new";
  std::string priority = "medium";

  static const Shape<TaskCreateIn>& shape() {
    static const auto s =
        Shape<TaskCreateIn>("TaskCreate")
            .field("name", &TaskCreateIn::name, {.max_length = 100})
            .field("project_id", &TaskCreateIn::project_id)
            .field("epic_id", &TaskCreateIn::epic_id)
            .field("parent_id", &TaskCreateIn::parent_id)
            .field("task_type", &TaskCreateIn::task_type, {.required = false, .one_of = model::vocab::kTaskTypes})
            .field("start_date", &TaskCreateIn::start_date)
            .field("end_date", &TaskCreateIn::end_date)
            .field("progress", &TaskCreateIn::progress, {.required = false, .ge = 0.0, .le = 100.0})
            .field("dependencies", &TaskCreateIn::dependencies)
            .field("estimated_pd", &TaskCreateIn::estimated_pd)
            .field("status", &TaskCreateIn::status, {.required = false, .one_of = model::vocab::kIssueStatuses})
            .field("priority", &TaskCreateIn::priority, {.required = false, .one_of = model::vocab::kIssuePriorities})
            .check([](const TaskCreateIn& v, const shape::Loc& loc, shape::Problems& p) {
              if (v.task_type == model::vocab::kMilestone) return;
              if (!v.start_date) add_problem_at(p, loc, "start_date", "start_date is required for non-milestone tasks.");
              if (!v.end_date) add_problem_at(p, loc, "end_date", "end_date is required for non-milestone tasks.");
              validators::date_rule(v.start_date, v.end_date, loc, p);
            });
    return s;
  }
};

struct TaskUpdateIn {
  Tri<std::string> name;
  Tri<std::int64_t> epic_id;
  Tri<std::int64_t> parent_id;
  Tri<std::string> task_type;
  Tri<core::Date> start_date;
  Tri<core::Date> end_date;
  Tri<double> progress;
  Tri<std::string> dependencies;
  Tri<std::int64_t> project_id;
  Tri<std::int64_t> sort_order;
  Tri<double> estimated_pd;
  Tri<std::string> status;
  Tri<std::string> priority;

  static const Shape<TaskUpdateIn>& shape() {
    static const auto s =
        Shape<TaskUpdateIn>("TaskUpdate")
            .field("name", &TaskUpdateIn::name, {.max_length = 100})
            .field("epic_id", &TaskUpdateIn::epic_id)
            .field("parent_id", &TaskUpdateIn::parent_id)
            .field("task_type", &TaskUpdateIn::task_type, {.one_of = model::vocab::kTaskTypes})
            .field("start_date", &TaskUpdateIn::start_date)
            .field("end_date", &TaskUpdateIn::end_date)
            .field("progress", &TaskUpdateIn::progress, {.ge = 0.0, .le = 100.0})
            .field("dependencies", &TaskUpdateIn::dependencies)
            .field("project_id", &TaskUpdateIn::project_id)
            .field("sort_order", &TaskUpdateIn::sort_order)
            .field("estimated_pd", &TaskUpdateIn::estimated_pd)
            .field("status", &TaskUpdateIn::status, {.one_of = model::vocab::kIssueStatuses})
            .field("priority", &TaskUpdateIn::priority, {.one_of = model::vocab::kIssuePriorities});
    return s;
  }
};

struct SortItemIn {
  std::int64_t id = 0;
  std::int64_t sort_order = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> parent_id;
  static const Shape<SortItemIn>& shape() {
    static const auto s = Shape<SortItemIn>("TaskSortItem")
                              .field("id", &SortItemIn::id)
                              .field("sort_order", &SortItemIn::sort_order)
                              .field("epic_id", &SortItemIn::epic_id)
                              .field("parent_id", &SortItemIn::parent_id);
    return s;
  }
};

struct ReorderIn {
  std::vector<SortItemIn> items;
  static const Shape<ReorderIn>& shape() {
    static const auto s = Shape<ReorderIn>("TaskBulkReorder").field("items", &ReorderIn::items);
    return s;
  }
};

struct OrphanOut {
  std::int64_t id = 0;
  std::string name;
  static const Shape<OrphanOut>& shape() {
    static const auto s = Shape<OrphanOut>("RetypedOrphan").field("id", &OrphanOut::id).field("name", &OrphanOut::name);
    return s;
  }
};

struct TaskDeleteOut {
  bool ok = true;
  std::vector<OrphanOut> orphans_retyped;
  static const Shape<TaskDeleteOut>& shape() {
    static const auto s = Shape<TaskDeleteOut>("TaskDeleteOut")
                              .field("ok", &TaskDeleteOut::ok)
                              .field("orphans_retyped", &TaskDeleteOut::orphans_retyped);
    return s;
  }
};

}  // namespace

Router tasks_router(std::shared_ptr<db::Pool> pool) {
  Router r("tasks");

  r.get(
      "/api/tasks",
      [pool](Request& req) {
        auto project_id = query_int(req, "project_id");
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        Json out = Json::array();
        for (const auto& t : planning::list_tasks(s, project_id, scenario_id))
          out.push_back(shape::to_json(TaskOut::from(t)));
        return Response::json(out);
      },
      RouteDoc{.summary = "List tasks",
               .response = array_of<TaskOut>(),
               .query = {{"project_id", "integer"}, {"scenario_id", "integer"}}});

  r.post(
      "/api/tasks",
      [pool](Request& req) {
        auto b = shape::from_json<TaskCreateIn>(req.json());
        planning::TaskCreate in{b.name,       b.project_id, b.epic_id,      b.parent_id,    b.task_type,
                                b.start_date, b.end_date,   b.progress,     b.dependencies, b.estimated_pd,
                                b.status,     b.priority};
        db::Session s = session_for(req, *pool);
        auto t = planning::create_task(s, in);
        s.commit();
        return Response::json(shape::to_json(TaskOut::from(t)), 201);
      },
      RouteDoc{.summary = "Create a task",
               .request_body = schema_of<TaskCreateIn>(),
               .response = schema_of<TaskOut>(),
               .success_status = 201});

  r.post(
      "/api/tasks/bulk-reorder",
      [pool](Request& req) {
        auto b = shape::from_json<ReorderIn>(req.json());
        std::vector<planning::TaskSortItem> items;
        for (const auto& it : b.items) items.push_back({it.id, it.sort_order, it.epic_id, it.parent_id});
        db::Session s = session_for(req, *pool);
        planning::bulk_reorder_tasks(s, items);
        s.commit();
        return Response::json(shape::to_json(planning_common::OkOut{}));
      },
      RouteDoc{.summary = "Reorder and re-parent tasks",
               .request_body = schema_of<ReorderIn>(),
               .response = schema_of<planning_common::OkOut>()});

  r.put(
      "/api/tasks/{tid}",
      [pool](Request& req) {
        auto id = req.path_int("tid");
        auto b = shape::from_json<TaskUpdateIn>(req.json());
        planning::TaskChanges c;
        c.name = patch(b.name);
        c.epic_id = patch(b.epic_id);
        c.parent_id = patch(b.parent_id);
        c.task_type = patch(b.task_type);
        c.start_date = patch(b.start_date);
        c.end_date = patch(b.end_date);
        c.progress = patch(b.progress);
        c.dependencies = patch(b.dependencies);
        c.project_id = patch(b.project_id);
        c.sort_order = patch(b.sort_order);
        c.estimated_pd = patch(b.estimated_pd);
        c.status = patch(b.status);
        c.priority = patch(b.priority);
        db::Session s = session_for(req, *pool);
        auto w = planning::update_task(s, id, c);
        s.commit();
        Json out = shape::to_json(TaskOut::from(w.task));
        out["plan_overrides_cleared"] = shape::to_json(PlanOverrideClearedOut::list(w.plan_overrides_cleared));
        return Response::json(out);
      },
      RouteDoc{.summary = "Update a task", .request_body = schema_of<TaskUpdateIn>(), .response = update_schema()});

  r.del(
      "/api/tasks/{tid}",
      [pool](Request& req) {
        auto id = req.path_int("tid");
        db::Session s = session_for(req, *pool);
        auto orphans = planning::delete_task(s, id);
        s.commit();
        TaskDeleteOut out;
        for (auto& [oid, name] : orphans) out.orphans_retyped.push_back(OrphanOut{oid, name});
        return Response::json(shape::to_json(out));
      },
      RouteDoc{.summary = "Delete a task", .response = schema_of<TaskDeleteOut>()});

  return r;
}

}  // namespace api
