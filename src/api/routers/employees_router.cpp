#include "api/routers/employees_router.h"

#include "api/db_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/routers/issue_shapes.h"
#include "api/routers/planning_common.h"
#include "api/shape.h"
#include "db/error.h"
#include "db/session.h"
#include "planning/employees.h"

namespace api {

namespace {

using planning_common::any_object;
using planning_common::array_of;
using planning_common::OkOut;
using planning_common::PlanOverrideClearedOut;
using planning_common::query_int;
using planning_common::schema_of;
using shape::Shape;
using planning_common::LabelOut;
using shape::Tri;
using planning_common::patch;



struct EmployeeOut {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  std::optional<std::string> role;
  std::optional<double> capacity;
  double daily_rate = 0.0;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::int64_t> resource_manager_id;
  std::vector<LabelOut> labels;

  static EmployeeOut from(const planning::EmployeeView& v) {
    const auto& e = v.row;
    EmployeeOut o{e.id,          e.name, e.email, e.role, e.capacity, e.daily_rate.value_or(0.0), e.scenario_id,
                  e.resource_manager_id, {}};
    for (const auto& l : v.labels) o.labels.push_back(LabelOut{l.id, l.name, l.color, l.scenario_id});
    return o;
  }
  static const Shape<EmployeeOut>& shape() {
    static const auto s = Shape<EmployeeOut>("EmployeeOut")
                              .field("id", &EmployeeOut::id)
                              .field("name", &EmployeeOut::name)
                              .field("email", &EmployeeOut::email)
                              .field("role", &EmployeeOut::role)
                              .field("capacity", &EmployeeOut::capacity)
                              .field("daily_rate", &EmployeeOut::daily_rate)
                              .field("scenario_id", &EmployeeOut::scenario_id)
                              .field("resource_manager_id", &EmployeeOut::resource_manager_id)
                              .field("labels", &EmployeeOut::labels);
    return s;
  }
};

struct EmployeeCreateIn {
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> role;
  double capacity = 100.0;
  std::optional<double> daily_rate = 0.0;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::int64_t> resource_manager_id;
  static const Shape<EmployeeCreateIn>& shape() {
    static const auto s = Shape<EmployeeCreateIn>("EmployeeCreate")
                              .field("name", &EmployeeCreateIn::name, {.max_length = 100})
                              .field("email", &EmployeeCreateIn::email, {.max_length = 120})
                              .field("role", &EmployeeCreateIn::role, {.max_length = 100})
                              .field("capacity", &EmployeeCreateIn::capacity, {.required = false})
                              .field("daily_rate", &EmployeeCreateIn::daily_rate)
                              .field("scenario_id", &EmployeeCreateIn::scenario_id)
                              .field("resource_manager_id", &EmployeeCreateIn::resource_manager_id);
    return s;
  }
};

struct EmployeeUpdateIn {
  Tri<std::string> name;
  Tri<std::string> email;
  Tri<std::string> role;
  Tri<double> capacity;
  Tri<double> daily_rate;
  Tri<std::int64_t> resource_manager_id;
  static const Shape<EmployeeUpdateIn>& shape() {
    static const auto s = Shape<EmployeeUpdateIn>("EmployeeUpdate")
                              .field("name", &EmployeeUpdateIn::name, {.max_length = 100})
                              .field("email", &EmployeeUpdateIn::email, {.max_length = 120})
                              .field("role", &EmployeeUpdateIn::role, {.max_length = 100})
                              .field("capacity", &EmployeeUpdateIn::capacity)
                              .field("daily_rate", &EmployeeUpdateIn::daily_rate)
                              .field("resource_manager_id", &EmployeeUpdateIn::resource_manager_id);
    return s;
  }
};

struct DeleteOut {
  bool ok = true;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static const Shape<DeleteOut>& shape() {
    static const auto s = Shape<DeleteOut>("EmployeeDeleteOut")
                              .field("ok", &DeleteOut::ok)
                              .field("plan_overrides_cleared", &DeleteOut::plan_overrides_cleared);
    return s;
  }
};

struct BulkDeleteIn {
  std::vector<std::int64_t> employee_ids;
  static const Shape<BulkDeleteIn>& shape() {
    static const auto s = Shape<BulkDeleteIn>("EmployeeBulkDelete").field("employee_ids", &BulkDeleteIn::employee_ids);
    return s;
  }
};

struct BulkDeleteOut {
  bool ok = true;
  std::int64_t deleted = 0;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static const Shape<BulkDeleteOut>& shape() {
    static const auto s = Shape<BulkDeleteOut>("EmployeeBulkDeleteOut")
                              .field("ok", &BulkDeleteOut::ok)
                              .field("deleted", &BulkDeleteOut::deleted)
                              .field("plan_overrides_cleared", &BulkDeleteOut::plan_overrides_cleared);
    return s;
  }
};

struct BulkLabelsIn {
  std::vector<std::int64_t> employee_ids;
  std::vector<std::int64_t> label_ids;
  static const Shape<BulkLabelsIn>& shape() {
    static const auto s = Shape<BulkLabelsIn>("EmployeeBulkAddLabels")
                              .field("employee_ids", &BulkLabelsIn::employee_ids)
                              .field("label_ids", &BulkLabelsIn::label_ids);
    return s;
  }
};

struct UpdatedOut {
  bool ok = true;
  std::int64_t updated = 0;
  static const Shape<UpdatedOut>& shape() {
    static const auto s =
        Shape<UpdatedOut>("EmployeeBulkUpdatedOut").field("ok", &UpdatedOut::ok).field("updated", &UpdatedOut::updated);
    return s;
  }
};

struct ResolveIn {
  std::int64_t source_employee_id = 0;
  std::vector<std::int64_t> target_employee_ids;
  std::string year_month_from;
  std::string year_month_to;
  std::string split_mode = "equal";
  std::optional<std::vector<std::int64_t>> project_ids;
  std::optional<Json> custom_weights;
  static const Shape<ResolveIn>& shape() {
    static const auto s =
        Shape<ResolveIn>("ResolveRequest")
            .field("source_employee_id", &ResolveIn::source_employee_id)
            .field("target_employee_ids", &ResolveIn::target_employee_ids)
            .field("year_month_from", &ResolveIn::year_month_from)
            .field("year_month_to", &ResolveIn::year_month_to)
            .field("split_mode", &ResolveIn::split_mode, {.required = false})
            .field("project_ids", &ResolveIn::project_ids)
            .field("custom_weights", &ResolveIn::custom_weights)
            .check([](const ResolveIn& v, const shape::Loc& loc, shape::Problems& p) {
              if (!v.custom_weights || v.custom_weights->is_null()) return;
              auto at = loc;
              at.emplace_back(std::string("custom_weights"));
              if (!v.custom_weights->is_object()) {
                shape::add_problem(p, at, "Input should be a valid dictionary", "dict_type");
                return;
              }
              for (const auto& [k, w] : v.custom_weights->items())
                if (!w.is_number()) {
                  auto item = at;
                  item.emplace_back(k);
                  shape::add_problem(p, item, "Input should be a valid number", "float_type");
                }
            });
    return s;
  }
};

struct ResolveOut {
  std::int64_t tasks_reassigned = 0;
  std::int64_t allocation_tasks_split = 0;
  std::int64_t actual_months_moved = 0;
  double total_actual = 0.0;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static const Shape<ResolveOut>& shape() {
    static const auto s = Shape<ResolveOut>("ResolveOut")
                              .field("tasks_reassigned", &ResolveOut::tasks_reassigned)
                              .field("allocation_tasks_split", &ResolveOut::allocation_tasks_split)
                              .field("actual_months_moved", &ResolveOut::actual_months_moved)
                              .field("total_actual", &ResolveOut::total_actual)
                              .field("plan_overrides_cleared", &ResolveOut::plan_overrides_cleared);
    return s;
  }
};

Json out_of(const planning::EmployeeView& v) { return shape::to_json(EmployeeOut::from(v)); }

// A storage failure answers the route's own sentence, with the failure logged as its cause (the
// session rolls back on the way out).
template <class F>
auto storage_guard(const char* message, F&& f) {
  try {
    return f();
  } catch (const db::DbError& e) {
    if (e.kind() == core::ErrorKind::Busy) throw;
    std::throw_with_nested(core::Error(core::ErrorKind::Internal, message));
  }
}

}  // namespace

Router employees_router(std::shared_ptr<db::Pool> pool) {
  Router r("employees");
  const std::vector<QueryParamDoc> scenario_query = {{"scenario_id", "integer"}};

  r.get(
      "/api/employees",
      [pool](Request& req) {
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        Json out = Json::array();
        for (const auto& v : planning::list_employees(s, scenario_id)) out.push_back(out_of(v));
        return Response::json(out);
      },
      RouteDoc{.summary = "List resources", .response = array_of<EmployeeOut>(), .query = scenario_query});

  r.post(
      "/api/employees",
      [pool](Request& req) {
        auto b = shape::from_json<EmployeeCreateIn>(req.json());
        planning::EmployeeCreate in{b.name,       b.email,       b.role,
                                    b.capacity,   b.daily_rate,  b.scenario_id,
                                    b.resource_manager_id};
        db::Session s = session_for(req, *pool);
        auto v = storage_guard("Failed to create employee", [&] {
          auto out = planning::create_employee(s, in);
          s.commit();
          return out;
        });
        return Response::json(out_of(v), 201);
      },
      RouteDoc{.summary = "Create a resource",
               .request_body = schema_of<EmployeeCreateIn>(),
               .response = schema_of<EmployeeOut>(),
               .success_status = 201});

  r.del(
      "/api/employees/bulk-delete",
      [pool](Request& req) {
        auto b = shape::from_json<BulkDeleteIn>(req.json());
        db::Session s = session_for(req, *pool);
        auto res = planning::bulk_delete_employees(s, b.employee_ids);
        s.commit();
        return Response::json(
            shape::to_json(BulkDeleteOut{true, res.deleted, PlanOverrideClearedOut::list(res.plan_overrides_cleared)}));
      },
      RouteDoc{.summary = "Delete resources",
               .request_body = schema_of<BulkDeleteIn>(),
               .response = schema_of<BulkDeleteOut>()});

  r.post(
      "/api/employees/bulk-add-labels",
      [pool](Request& req) {
        auto b = shape::from_json<BulkLabelsIn>(req.json());
        db::Session s = session_for(req, *pool);
        auto n = planning::bulk_add_employee_labels(s, b.employee_ids, b.label_ids);
        s.commit();
        return Response::json(shape::to_json(UpdatedOut{true, n}));
      },
      RouteDoc{.summary = "Attach labels to resources",
               .request_body = schema_of<BulkLabelsIn>(),
               .response = schema_of<UpdatedOut>()});

  r.get(
      "/api/employees/allocation-totals",
      [pool](Request& req) {
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        return Response::json(planning::employee_allocation_totals(s, scenario_id));
      },
      RouteDoc{.summary = "Allocation totals per resource",
               .response = [](shape::SchemaSet&) { return Json{{"type", "array"}, {"items", {{"type", "object"}}}}; },
               .query = scenario_query});

  r.post(
      "/api/employees/resolve",
      [pool](Request& req) {
        auto scenario_id = query_int(req, "scenario_id");
        auto b = shape::from_json<ResolveIn>(req.json());
        planning::ResolveRequest in;
        in.source_employee_id = b.source_employee_id;
        in.target_employee_ids = b.target_employee_ids;
        in.year_month_from = b.year_month_from;
        in.year_month_to = b.year_month_to;
        in.split_mode = b.split_mode;
        in.project_ids = b.project_ids;
        if (b.custom_weights && b.custom_weights->is_object()) {
          std::map<std::string, double> w;
          for (const auto& [k, v] : b.custom_weights->items()) w[k] = v.get<double>();
          in.custom_weights = std::move(w);
        }
        in.scenario_id = scenario_id;
        db::Session s = session_for(req, *pool);
        auto res = planning::resolve_employee(s, in);
        s.commit();
        return Response::json(shape::to_json(ResolveOut{res.tasks_reassigned, res.allocation_tasks_split,
                                                        res.actual_months_moved, res.total_actual,
                                                        PlanOverrideClearedOut::list(res.plan_overrides_cleared)}));
      },
      RouteDoc{.summary = "Hand a resource's work to other resources",
               .request_body = schema_of<ResolveIn>(),
               .response = schema_of<ResolveOut>(),
               .query = scenario_query});

  r.put(
      "/api/employees/{emp_id}",
      [pool](Request& req) {
        auto id = req.path_int("emp_id");
        auto b = shape::from_json<EmployeeUpdateIn>(req.json());
        planning::EmployeeChanges c;
        c.name = patch(b.name);
        c.email = patch(b.email);
        c.role = patch(b.role);
        c.capacity = patch(b.capacity);
        c.daily_rate = patch(b.daily_rate);
        c.resource_manager_id = patch(b.resource_manager_id);
        db::Session s = session_for(req, *pool);
        auto v = storage_guard("Failed to update resource", [&] {
          auto out = planning::update_employee(s, id, c);
          s.commit();
          return out;
        });
        return Response::json(out_of(v));
      },
      RouteDoc{.summary = "Update a resource",
               .request_body = schema_of<EmployeeUpdateIn>(),
               .response = schema_of<EmployeeOut>()});

  r.del(
      "/api/employees/{emp_id}",
      [pool](Request& req) {
        auto id = req.path_int("emp_id");
        db::Session s = session_for(req, *pool);
        auto res = planning::delete_employee(s, id);
        s.commit();
        return Response::json(
            shape::to_json(DeleteOut{true, PlanOverrideClearedOut::list(res.plan_overrides_cleared)}));
      },
      RouteDoc{.summary = "Delete a resource", .response = schema_of<DeleteOut>()});

  planning_common::add_label_link_routes(r, pool, "/api/employees/{emp_id}", "emp_id", "resource",
                                         &planning::add_employee_label, &planning::remove_employee_label);

  r.get(
      "/api/employees/{emp_id}/detail",
      [pool](Request& req) {
        auto id = req.path_int("emp_id");
        auto scenario_id = query_int(req, "scenario_id");
        db::Session s = session_for(req, *pool);
        return Response::json(planning::employee_detail(s, id, scenario_id));
      },
      RouteDoc{.summary = "Resource dashboard", .response = any_object(), .query = scenario_query});

  r.get(
      "/api/employees/{emp_id}/resolve-preview",
      [pool](Request& req) {
        auto id = req.path_int("emp_id");
        auto scenario_id = query_int(req, "scenario_id");
        auto from = req.query_param("from").value_or("");
        auto to = req.query_param("to").value_or("");
        db::Session s = session_for(req, *pool);
        // The employee is looked up before the range and the project list are judged.
        auto ids_text = req.query_param("project_ids");
        std::vector<std::int64_t> project_ids;
        if (!model::Employee::mapping().find(s, id))
          throw core::Error(core::ErrorKind::NotFound, "Employee not found");
        planning::parse_month_range(from, to);
        if (ids_text) project_ids = planning::parse_project_ids(*ids_text);
        return Response::json(planning::resolve_preview(s, id, from, to, project_ids, scenario_id));
      },
      RouteDoc{.summary = "What a resolve would move",
               .response = any_object(),
               .query = {{"from", "string"}, {"to", "string"}, {"project_ids", "string"}, {"scenario_id", "integer"}}});

  return r;
}

}  // namespace api
