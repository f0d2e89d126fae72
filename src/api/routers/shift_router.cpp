/*
 * Moves a whole project or epic by a number of days through two POST routes. A handler takes the
 * id from the path and the day count from the checked body, lets the scheduling layer do the move,
 * commits, and then looks the container up to build the answer. Both answers inherit the same
 * lists of side effects and differ in the container they carry beside them.
 */
#include "api/routers/shift_router.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/routers/issue_shapes.h"
#include "api/routers/planning_common.h"
#include "shape/shape.h"
#include "shape/shape_date.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "planning/epics.h"
#include "planning/projects.h"
#include "scheduling/envelopes.h"

namespace api {

namespace {

using shape::Shape;
using planning_common::ProjectOut;
using planning_common::EpicOut;
using planning_common::DependencyShiftOut;
using planning_common::TaskOut;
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

// The lists both shift answers share.
struct MoveLists {
  std::vector<TaskOut> tasks_moved;
  std::vector<DependencyShiftOut> dependency_shifts;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;

  static MoveLists from(const scheduling::ContainerMoveResult& r) {
    MoveLists m;
    for (const auto& t : r.tasks_moved) m.tasks_moved.push_back(TaskOut::from(t));
    m.dependency_shifts = DependencyShiftOut::list(r.dependency_shifts);
    m.plan_overrides_cleared = PlanOverrideClearedOut::list(r.plan_overrides_cleared);
    return m;
  }
  // S is the shape of the deriving struct, not of MoveLists, hence the template: pointers to the
  // base's members convert to pointers to members of the derived struct. The fields are appended
  // to the shape passed in, so the caller keeps using its own object.
  template <class S>
  static S& fields(S& s) {
    return s.field("tasks_moved", &MoveLists::tasks_moved)
        .field("dependency_shifts", &MoveLists::dependency_shifts)
        .field("plan_overrides_cleared", &MoveLists::plan_overrides_cleared);
  }
};

struct EpicShiftOut : MoveLists {
  EpicOut epic;
  static const Shape<EpicShiftOut>& shape() {
    static const auto s = [] {
      Shape<EpicShiftOut> sh("EpicShiftOut");
      // field() hands back the shape itself, so the epic is declared first and the three lists
      // follow on the same sh; the returned reference can be dropped.
      MoveLists::fields(sh.field("epic", &EpicShiftOut::epic));
      return sh;
    }();
    return s;
  }
};

struct ProjectShiftOut : MoveLists {
  ProjectOut project;
  static const Shape<ProjectShiftOut>& shape() {
    static const auto s = [] {
      Shape<ProjectShiftOut> sh("ProjectShiftOut");
      MoveLists::fields(sh.field("project", &ProjectShiftOut::project));
      return sh;
    }();
    return s;
  }
};

}  // namespace

Router project_shift_router(std::shared_ptr<db::Pool> pool) {
  Router r("projects");
  typed::post<GroupShiftRequest, ProjectShiftOut>(
      r, pool, "/api/projects/{pid}/shift",
      [](db::Session& s, const GroupShiftRequest& in, const Request& req) {
        auto id = req.path_int("pid");
        auto moved = scheduling::shift_project(s, id, in.days);
        s.commit();  // one commit: the whole move is one undo entry
        // The project is looked up after the commit, so its view is built from the state the move
        // left and not from a row read earlier.
        return ProjectShiftOut{
            MoveLists::from(moved), ProjectOut::from(planning::project_view(s, *model::Project::mapping().find(s, id)))};
      },
      {.summary = "Move a project and everything in it by a number of days"});
  return r;
}

Router epic_shift_router(std::shared_ptr<db::Pool> pool) {
  Router r("epics");
  typed::post<GroupShiftRequest, EpicShiftOut>(
      r, pool, "/api/epics/{eid}/shift",
      [](db::Session& s, const GroupShiftRequest& in, const Request& req) {
        auto id = req.path_int("eid");
        auto moved = scheduling::shift_epic(s, id, in.days);
        s.commit();
        // epic_views works on a list, so the one epic goes in as a list of one and at(0) takes its
        // view out; at() throws if the list comes back empty.
        return EpicShiftOut{MoveLists::from(moved),
                            EpicOut::from(planning::epic_views(s, {*model::Epic::mapping().find(s, id)}).at(0))};
      },
      {.summary = "Move an epic and its tasks by a number of days"});
  return r;
}

}  // namespace api
