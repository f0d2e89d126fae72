/*
 * Puts two POST routes in front of the planning functions, which do the actual work. A request
 * body is read into an input struct by its shape(), its id lists go to planning together with the
 * database session, and the counts that come back are written out through the ShapeOf
 * specialisations. Those specialisations keep the JSON form out of the planning types. They stand
 * before the router because a template has to be specialised before its first use.
 */
#include "api/routers/bulk_router.h"

#include <cstdint>
#include <string>
#include <vector>

#include "shape/shape.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "model/vocab.h"
#include "planning/bulk.h"

namespace shape {

template <>
struct ShapeOf<planning::KindCounts> {
  using T = planning::KindCounts;
  static const Shape<T>& get() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. C++ makes this first initialisation safe between threads.
    static const auto s = Shape<T>("BulkKindCounts")
                              .field("projects", &T::projects)
                              .field("epics", &T::epics)
                              .field("tasks", &T::tasks);
    return s;
  }
};

template <>
struct ShapeOf<planning::IssueCounts> {
  using T = planning::IssueCounts;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("BulkIssueCounts").field("epics", &T::epics).field("tasks", &T::tasks);
    return s;
  }
};

template <>
struct ShapeOf<planning::BulkDeleteResult> {
  using T = planning::BulkDeleteResult;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("BulkDeleteOut")
                              .field("ok", &T::ok)
                              .field("deleted", &T::deleted)
                              .field("requested", &T::requested)
                              .field("not_found", &T::not_found);
    return s;
  }
};

template <>
struct ShapeOf<planning::BulkStatusResult> {
  using T = planning::BulkStatusResult;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("BulkStatusOut")
                              .field("ok", &T::ok)
                              .field("updated", &T::updated)
                              .field("not_found", &T::not_found);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using shape::Shape;

// A list left out of the body stays empty, so {"task_ids": [4, 7]} reaches planning::bulk_delete
// as two empty lists and one of two ids.
struct BulkDeleteIn {
  std::vector<std::int64_t> project_ids;
  std::vector<std::int64_t> epic_ids;
  std::vector<std::int64_t> task_ids;
  static const Shape<BulkDeleteIn>& shape() {
    static const auto s = Shape<BulkDeleteIn>("BulkDeleteIn")
                              .field("project_ids", &BulkDeleteIn::project_ids, {.required = false})
                              .field("epic_ids", &BulkDeleteIn::epic_ids, {.required = false})
                              .field("task_ids", &BulkDeleteIn::task_ids, {.required = false});
    return s;
  }
};

// There is no list for projects: the status is checked against the issue statuses, which apply to
// epics and tasks here. Unlike the lists, status has to be sent.
struct BulkStatusIn {
  std::vector<std::int64_t> epic_ids;
  std::vector<std::int64_t> task_ids;
  std::string status;
  static const Shape<BulkStatusIn>& shape() {
    static const auto s = Shape<BulkStatusIn>("BulkStatusIn")
                              .field("epic_ids", &BulkStatusIn::epic_ids, {.required = false})
                              .field("task_ids", &BulkStatusIn::task_ids, {.required = false})
                              .field("status", &BulkStatusIn::status, {.one_of = model::vocab::kIssueStatuses});
    return s;
  }
};

}  // namespace

Router bulk_router(std::shared_ptr<db::Pool> pool) {
  Router r("bulk");

  typed::post<BulkDeleteIn, planning::BulkDeleteResult>(
      r, pool, "/api/bulk/delete",
      [](db::Session& s, const BulkDeleteIn& in, const Request&) {
        return planning::bulk_delete(s, in.project_ids, in.epic_ids, in.task_ids);
      },
      {.summary = "Delete selected projects, epics and tasks with everything under them"});

  typed::post<BulkStatusIn, planning::BulkStatusResult>(
      r, pool, "/api/bulk/status",
      [](db::Session& s, const BulkStatusIn& in, const Request&) {
        // The status has already passed the one_of check of BulkStatusIn::shape() when it gets
        // here.
        return planning::bulk_set_status(s, in.epic_ids, in.task_ids, in.status);
      },
      {.summary = "Set the status of selected epics and tasks"});

  return r;
}

}  // namespace api
