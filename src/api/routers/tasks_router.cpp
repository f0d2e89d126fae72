/*
 * Lists, creates, reorders, updates and deletes tasks by handing decoded bodies to the planning
 * functions and turning their results into answer structs. The shapes for the planning types come
 * first, since the routes decode straight into those types; they hold the ranges, the allowed
 * words and, for creation, a rule across fields. Update and delete also report what the change did
 * beyond the task itself, such as shifted dependencies or retyped orphans. No handler here calls
 * commit itself.
 */
#include "api/routers/tasks_router.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/routers/issue_shapes.h"
#include "api/routers/planning_common.h"
#include "api/routers/validators.h"
#include "shape/shape.h"
#include "shape/shape_date.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "model/vocab.h"
#include "planning/tasks.h"

namespace shape {

namespace {
// Reports a problem on one field of the object at loc. It extends a copy, so the caller's loc
// stays as it was and can serve for the next field. For start_date the location ends in
// "start_date" and the message begins with "Value error, ".
void add_problem_at(Problems& p, const Loc& loc, const char* field, std::string msg) {
  Loc l = loc;
  l.push_back(std::string(field));
  add_problem(p, l, "Value error, " + std::move(msg), "value_error");
}
}  // namespace

// Ranges and vocabularies are repeated in the TaskUpdate shape below, so a change to a limit
// usually belongs in both.
template <>
struct ShapeOf<planning::TaskCreate> {
  using T = planning::TaskCreate;
  static const Shape<T>& get() {
    static const auto s =
        Shape<T>("TaskCreate")
            .field("name", &T::name, {.max_length = 100})
            .field("project_id", &T::project_id)
            .field("epic_id", &T::epic_id)
            .field("parent_id", &T::parent_id)
            .field("task_type", &T::task_type, {.required = false, .one_of = model::vocab::kTaskTypes})
            .field("start_date", &T::start_date)
            .field("end_date", &T::end_date)
            .field("progress", &T::progress, {.required = false, .ge = 0.0, .le = 100.0})
            .field("dependencies", &T::dependencies)
            .field("estimated_pd", &T::estimated_pd, {.ge = 0.0, .le = model::kMaxEstimatePd})
            .field("status", &T::status, {.required = false, .one_of = model::vocab::kIssueStatuses})
            .field("priority", &T::priority, {.required = false, .one_of = model::vocab::kIssuePriorities})
            .check([](const T& v, const Loc& loc, Problems& p) {
              // A milestone leaves before all the date checks, so it may come without dates, and
              // the start and end it does bring are not compared here.
              if (v.task_type == model::vocab::kMilestone) return;
              // The two checks do not stop at the first hit: a plain task without dates gets two
              // problems in one answer, one at each field.
              if (!v.start_date) add_problem_at(p, loc, "start_date", "start_date is required for non-milestone tasks.");
              if (!v.end_date) add_problem_at(p, loc, "end_date", "end_date is required for non-milestone tasks.");
              api::validators::date_rule(v.start_date, v.end_date, loc, p);
            });
    return s;
  }
};

// Has no check across fields, unlike TaskCreate: this shape neither demands the two dates nor
// compares them, and a body that changes only one of them could not settle that question alone. It
// also takes sort_order, which creation does not.
template <>
struct ShapeOf<planning::TaskChanges> {
  using T = planning::TaskChanges;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("TaskUpdate")
                              .field("name", &T::name, {.max_length = 100})
                              .field("epic_id", &T::epic_id)
                              .field("parent_id", &T::parent_id)
                              .field("task_type", &T::task_type, {.one_of = model::vocab::kTaskTypes})
                              .field("start_date", &T::start_date)
                              .field("end_date", &T::end_date)
                              .field("progress", &T::progress, {.ge = 0.0, .le = 100.0})
                              .field("dependencies", &T::dependencies)
                              .field("project_id", &T::project_id)
                              .field("sort_order", &T::sort_order)
                              .field("estimated_pd", &T::estimated_pd, {.ge = 0.0, .le = model::kMaxEstimatePd})
                              .field("status", &T::status, {.one_of = model::vocab::kIssueStatuses})
                              .field("priority", &T::priority, {.one_of = model::vocab::kIssuePriorities});
    return s;
  }
};

// An item carries the epic and the parent beside the position, which is what lets one bulk call
// move tasks between parents while sorting them.
template <>
struct ShapeOf<planning::TaskSortItem> {
  using T = planning::TaskSortItem;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("TaskSortItem")
                              .field("id", &T::id)
                              .field("sort_order", &T::sort_order)
                              .field("epic_id", &T::epic_id)
                              .field("parent_id", &T::parent_id);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using planning_common::OkOut;
using planning_common::PlanOverrideClearedOut;
using planning_common::DependencyShiftOut;
using planning_common::EnvelopeChangeOut;
using planning_common::TaskOut;
using shape::Shape;
using typed::NoBody;

// Inherits the task's fields, so they stand at the top level of the answer with the three lists
// beside them, and a client that reads a plain task can read this too.
struct TaskUpdateOut : TaskOut {
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  std::vector<DependencyShiftOut> dependency_shifts;
  std::vector<EnvelopeChangeOut> envelope_changes;
  static TaskUpdateOut from(const planning::TaskWrite& w) {
    TaskUpdateOut out;
    // Fills just the inherited part. The cast is needed because a TaskOut cannot be assigned to
    // the derived struct as a whole.
    static_cast<TaskOut&>(out) = TaskOut::from(w.task);
    out.plan_overrides_cleared = PlanOverrideClearedOut::list(w.plan_overrides_cleared);
    out.dependency_shifts = DependencyShiftOut::list(w.dependency_shifts);
    out.envelope_changes = EnvelopeChangeOut::list(w.envelope_changes);
    return out;
  }
  static const Shape<TaskUpdateOut>& shape() {
    static const auto s = [] {
      Shape<TaskUpdateOut> sh("TaskUpdateOut");
      // TaskOut::fields adds the task's own fields and returns the shape, so a field added to
      // TaskOut there shows up here as well.
      TaskOut::fields(sh)
          .field("plan_overrides_cleared", &TaskUpdateOut::plan_overrides_cleared)
          .field("dependency_shifts", &TaskUpdateOut::dependency_shifts)
          .field("envelope_changes", &TaskUpdateOut::envelope_changes);
      return sh;
    }();
    return s;
  }
};

// The list is wrapped in an object, so the body is an object with the key items and not a bare
// array.
struct ReorderIn {
  std::vector<planning::TaskSortItem> items;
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

// ok is not set anywhere else, so it is true in every answer built here. The list is empty when
// the delete retyped no other task.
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

  typed::get<NoBody, std::vector<TaskOut>, planning_common::ProjectScenarioQuery>(
      r, pool, "/api/tasks",
      [](db::Session& s, const planning_common::ProjectScenarioQuery& q, const Request&) {
        const auto& project_id = q.project_id;
        const auto& scenario_id = q.scenario_id;
        std::vector<TaskOut> out;
        for (const auto& t : planning::list_tasks(s, project_id, scenario_id)) out.push_back(TaskOut::from(t));
        return out;
      },
      {.summary = "List tasks"});

  typed::post<planning::TaskCreate, TaskOut>(
      r, pool, "/api/tasks",
      [](db::Session& s, const planning::TaskCreate& in, const Request&) {
        return TaskOut::from(planning::create_task(s, in));
      },
      {.summary = "Create a task", .status = 201});

  // The fixed path does not collide with /api/tasks/{tid}, because that pattern is registered here
  // for PUT and DELETE only. A GET or POST on {tid} would need a look at how the two match.
  typed::post<ReorderIn, OkOut>(
      r, pool, "/api/tasks/bulk-reorder",
      [](db::Session& s, const ReorderIn& in, const Request&) {
        planning::bulk_reorder_tasks(s, in.items);
        return OkOut{};
      },
      {.summary = "Reorder and re-parent tasks"});

  // The answer is built from the whole TaskWrite, not just the task, so cleared overrides, shifted
  // dependencies and envelope changes reach the client in the same response.
  typed::put<planning::TaskChanges, TaskUpdateOut>(
      r, pool, "/api/tasks/{tid}",
      [](db::Session& s, const planning::TaskChanges& in, const Request& req) {
        return TaskUpdateOut::from(planning::update_task(s, req.path_int("tid"), in));
      },
      {.summary = "Update a task"});

  typed::del<NoBody, TaskDeleteOut>(
      r, pool, "/api/tasks/{tid}",
      [](db::Session& s, const Request& req) {
        TaskDeleteOut out;
        // The loop walks the result of the delete directly: the pairs name other tasks, which the
        // client must refresh because their type has changed.
        for (auto& [id, name] : planning::delete_task(s, req.path_int("tid")))
          out.orphans_retyped.push_back(OrphanOut{id, name});
        return out;
      },
      {.summary = "Delete a task"});

  return r;
}

}  // namespace api
