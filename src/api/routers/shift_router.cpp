#include "api/routers/shift_router.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/routers/planning_common.h"
#include "api/shape.h"
#include "api/shape_date.h"
#include "db/session.h"
#include "planning/epics.h"
#include "planning/projects.h"
#include "scheduling/envelopes.h"

namespace api {

namespace {

using shape::Shape;
using planning_common::PlanOverrideClearedOut;

struct GroupShiftRequest {
  std::int64_t days = 0;
  static const Shape<GroupShiftRequest>& shape() {
    static const auto s = Shape<GroupShiftRequest>("GroupShiftRequest")
                              .field("days", &GroupShiftRequest::days,
                                     {.ge = -36500, .le = 36500,
                                      .description = "Calendar days to move by; negative moves earlier, 0 is a no-op"});
    return s;
  }
};

struct LabelOut {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::int64_t> scenario_id;
  static const Shape<LabelOut>& shape() {
    static const auto s = Shape<LabelOut>("LabelOut")
                              .field("id", &LabelOut::id)
                              .field("name", &LabelOut::name)
                              .field("color", &LabelOut::color)
                              .field("scenario_id", &LabelOut::scenario_id);
    return s;
  }
};

struct ProjectOut {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::string> status;
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  std::optional<std::int64_t> manager_id;
  bool ignored = false;
  std::optional<double> budget;
  std::vector<LabelOut> labels;

  static ProjectOut from(const planning::ProjectView& v) {
    const auto& p = v.row;
    ProjectOut o{p.id, p.name, p.description, p.color, p.scenario_id, p.status, p.start_date, p.end_date,
                 p.manager_id, p.ignored, p.budget, {}};
    for (const auto& l : v.labels) o.labels.push_back(LabelOut{l.id, l.name, l.color, l.scenario_id});
    return o;
  }
  static const Shape<ProjectOut>& shape() {
    static const auto s = Shape<ProjectOut>("ProjectOut")
                              .field("id", &ProjectOut::id)
                              .field("name", &ProjectOut::name)
                              .field("description", &ProjectOut::description)
                              .field("color", &ProjectOut::color)
                              .field("scenario_id", &ProjectOut::scenario_id)
                              .field("status", &ProjectOut::status)
                              .field("start_date", &ProjectOut::start_date)
                              .field("end_date", &ProjectOut::end_date)
                              .field("manager_id", &ProjectOut::manager_id)
                              .field("ignored", &ProjectOut::ignored)
                              .field("budget", &ProjectOut::budget)
                              .field("labels", &ProjectOut::labels);
    return s;
  }
};

struct EpicOut {
  std::int64_t id = 0;
  std::string name;
  std::int64_t project_id = 0;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<core::Date> start_date;
  std::optional<core::Date> end_date;
  std::optional<std::string> dependencies;
  double estimated_pd = 0.0;  // the derived Plan PD
  std::optional<double> spent_pd;
  std::string status;
  std::string priority;
  std::int64_t sort_order = 0;

  static EpicOut from(const planning::EpicView& v) {
    const auto& e = v.row;
    return EpicOut{e.id,           e.name,      e.project_id, e.description, e.color,
                   e.start_date,   e.end_date,  e.dependencies, v.plan_pd,   e.spent_pd,
                   e.status,       e.priority,  e.sort_order};
  }
  static const Shape<EpicOut>& shape() {
    static const auto s = Shape<EpicOut>("EpicOut")
                              .field("id", &EpicOut::id)
                              .field("name", &EpicOut::name)
                              .field("project_id", &EpicOut::project_id)
                              .field("description", &EpicOut::description)
                              .field("color", &EpicOut::color)
                              .field("start_date", &EpicOut::start_date)
                              .field("end_date", &EpicOut::end_date)
                              .field("dependencies", &EpicOut::dependencies)
                              .field("estimated_pd", &EpicOut::estimated_pd)
                              .field("spent_pd", &EpicOut::spent_pd)
                              .field("status", &EpicOut::status)
                              .field("priority", &EpicOut::priority)
                              .field("sort_order", &EpicOut::sort_order);
    return s;
  }
};

struct TaskOut {
  std::int64_t id = 0;
  std::string name;
  std::int64_t project_id = 0;
  std::optional<std::int64_t> epic_id;
  std::optional<std::int64_t> parent_id;
  std::optional<std::string> task_type;
  core::Date start_date;
  core::Date end_date;
  std::optional<double> progress;
  std::optional<std::string> dependencies;
  std::optional<double> estimated_pd;
  std::string status;
  std::string priority;
  std::int64_t sort_order = 0;
  std::optional<std::int64_t> allocation_for_employee_id;

  static TaskOut from(const model::Task& t) {
    return TaskOut{t.id,          t.name,       t.project_id, t.epic_id,       t.parent_id,
                   t.task_type,   t.start_date, t.end_date,   t.progress,      t.dependencies,
                   t.estimated_pd, t.status,    t.priority,   t.sort_order,    t.allocation_for_employee_id};
  }
  static const Shape<TaskOut>& shape() {
    static const auto s = Shape<TaskOut>("TaskOut")
                              .field("id", &TaskOut::id)
                              .field("name", &TaskOut::name)
                              .field("project_id", &TaskOut::project_id)
                              .field("epic_id", &TaskOut::epic_id)
                              .field("parent_id", &TaskOut::parent_id)
                              .field("task_type", &TaskOut::task_type)
                              .field("start_date", &TaskOut::start_date)
                              .field("end_date", &TaskOut::end_date)
                              .field("progress", &TaskOut::progress)
                              .field("dependencies", &TaskOut::dependencies)
                              .field("estimated_pd", &TaskOut::estimated_pd)
                              .field("status", &TaskOut::status)
                              .field("priority", &TaskOut::priority)
                              .field("sort_order", &TaskOut::sort_order)
                              .field("allocation_for_employee_id", &TaskOut::allocation_for_employee_id);
    return s;
  }
};

struct DependencyShiftOut {
  std::int64_t task_id = 0;
  std::string task_name;
  std::string message;
  core::Date old_start;
  core::Date new_start;
  core::Date old_end;
  core::Date new_end;
  static const Shape<DependencyShiftOut>& shape() {
    static const auto s = Shape<DependencyShiftOut>("DependencyShiftOut")
                              .field("task_id", &DependencyShiftOut::task_id)
                              .field("task_name", &DependencyShiftOut::task_name)
                              .field("message", &DependencyShiftOut::message)
                              .field("old_start", &DependencyShiftOut::old_start)
                              .field("new_start", &DependencyShiftOut::new_start)
                              .field("old_end", &DependencyShiftOut::old_end)
                              .field("new_end", &DependencyShiftOut::new_end);
    return s;
  }
};

// The lists both shift answers share.
struct MoveLists {
  std::vector<TaskOut> tasks_moved;
  std::vector<DependencyShiftOut> dependency_shifts;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;

  static MoveLists from(const scheduling::ContainerMoveResult& r) {
    MoveLists m;
    for (const auto& t : r.tasks_moved) m.tasks_moved.push_back(TaskOut::from(t));
    for (const auto& d : r.dependency_shifts)
      m.dependency_shifts.push_back(
          DependencyShiftOut{d.task_id, d.task_name, d.message, d.old_start, d.new_start, d.old_end, d.new_end});
    m.plan_overrides_cleared = PlanOverrideClearedOut::list(r.plan_overrides_cleared);
    return m;
  }
};

struct EpicShiftOut {
  EpicOut epic;
  static const Shape<EpicShiftOut>& shape() {
    static const auto s = Shape<EpicShiftOut>("EpicShiftOut")
                              .field("epic", &EpicShiftOut::epic)
                              .field("tasks_moved", &EpicShiftOut::tasks_moved)
                              .field("dependency_shifts", &EpicShiftOut::dependency_shifts)
                              .field("plan_overrides_cleared", &EpicShiftOut::plan_overrides_cleared);
    return s;
  }
  std::vector<TaskOut> tasks_moved;
  std::vector<DependencyShiftOut> dependency_shifts;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
};

struct ProjectShiftOut {
  ProjectOut project;
  std::vector<TaskOut> tasks_moved;
  std::vector<DependencyShiftOut> dependency_shifts;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static const Shape<ProjectShiftOut>& shape() {
    static const auto s = Shape<ProjectShiftOut>("ProjectShiftOut")
                              .field("project", &ProjectShiftOut::project)
                              .field("tasks_moved", &ProjectShiftOut::tasks_moved)
                              .field("dependency_shifts", &ProjectShiftOut::dependency_shifts)
                              .field("plan_overrides_cleared", &ProjectShiftOut::plan_overrides_cleared);
    return s;
  }
};

template <class T>
SchemaFn schema_of() {
  return [](shape::SchemaSet& set) { return T::shape().ref(set); };
}

}  // namespace

Router project_shift_router(std::shared_ptr<db::Pool> pool) {
  Router r("projects");
  r.post(
      "/api/projects/{pid}/shift",
      [pool](Request& req) {
        auto id = req.path_int("pid");
        auto body = shape::from_json<GroupShiftRequest>(req.json());
        db::Session s(*pool);
        auto moved = scheduling::shift_project(s, id, body.days);
        s.commit();  // one commit: the whole move is one undo entry
        auto row = model::Project::mapping().find(s, id);
        ProjectShiftOut out;
        out.project = ProjectOut::from(planning::project_view(s, *row));
        auto lists = MoveLists::from(moved);
        out.tasks_moved = std::move(lists.tasks_moved);
        out.dependency_shifts = std::move(lists.dependency_shifts);
        out.plan_overrides_cleared = std::move(lists.plan_overrides_cleared);
        return Response::json(shape::to_json(out));
      },
      RouteDoc{.summary = "Move a project and everything in it by a number of days",
               .request_body = schema_of<GroupShiftRequest>(),
               .response = schema_of<ProjectShiftOut>()});
  return r;
}

Router epic_shift_router(std::shared_ptr<db::Pool> pool) {
  Router r("epics");
  r.post(
      "/api/epics/{eid}/shift",
      [pool](Request& req) {
        auto id = req.path_int("eid");
        auto body = shape::from_json<GroupShiftRequest>(req.json());
        db::Session s(*pool);
        auto moved = scheduling::shift_epic(s, id, body.days);
        s.commit();
        auto row = model::Epic::mapping().find(s, id);
        EpicShiftOut out;
        out.epic = EpicOut::from(planning::epic_views(s, {*row}).at(0));
        auto lists = MoveLists::from(moved);
        out.tasks_moved = std::move(lists.tasks_moved);
        out.dependency_shifts = std::move(lists.dependency_shifts);
        out.plan_overrides_cleared = std::move(lists.plan_overrides_cleared);
        return Response::json(shape::to_json(out));
      },
      RouteDoc{.summary = "Move an epic and its tasks by a number of days",
               .request_body = schema_of<GroupShiftRequest>(),
               .response = schema_of<EpicShiftOut>()});
  return r;
}

}  // namespace api
