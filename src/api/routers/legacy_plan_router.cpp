/*
 * Reports the state of the legacy plan data and offers four actions on it. A GET reads the status;
 * a POST runs one action in a single transaction and then reads the status again, so the client
 * sees the result without a second request. The actions share one handler and differ in the path
 * and the function called. StatusOut and ActionOut are the wire forms of the import layer's
 * results, copied field by field.
 */
#include "api/routers/legacy_plan_router.h"

#include <nlohmann/json.hpp>

#include "api/routers/planning_common.h"
#include "shape/shape.h"
#include "api/typed_routes.h"
#include "db/unit_of_work.h"
#include "db/pool.h"
#include "db/session.h"
#include "imports/legacy_plan.h"

namespace api {

namespace {

using planning_common::PlanOverrideClearedOut;
using imports::legacy::ActionResult;
using imports::legacy::Status;

// A new figure has to be added in three places: as a member, in shape() and in from(). If from()
// is forgotten, the client gets the default 0.
struct StatusOut {
  static const shape::Shape<StatusOut>& shape() {
    // The members named here are declared further down, which works because member function bodies
    // are compiled once the class is complete.
    static const auto sh = shape::Shape<StatusOut>("LegacyPlanStatusOut")
                               .field("state", &StatusOut::state, {.one_of = {"none", "pending", "converted_review"}})
                               .field("pairs", &StatusOut::pairs)
                               .field("resources", &StatusOut::resources)
                               .field("projects", &StatusOut::projects)
                               .field("scenarios", &StatusOut::scenarios)
                               .field("total_pd", &StatusOut::total_pd)
                               .field("allocation_tasks", &StatusOut::allocation_tasks)
                               .field("edited_tasks", &StatusOut::edited_tasks);
    return sh;
  }
  std::string state;
  std::int64_t pairs = 0, resources = 0, projects = 0, scenarios = 0;
  double total_pd = 0.0;
  std::int64_t allocation_tasks = 0, edited_tasks = 0;
  static StatusOut from(const Status& st) {
    StatusOut o;
    o.state = st.state;
    o.pairs = st.pairs;
    o.resources = st.resources;
    o.projects = st.projects;
    o.scenarios = st.scenarios;
    o.total_pd = st.total_pd;
    o.allocation_tasks = st.allocation_tasks;
    o.edited_tasks = st.edited_tasks;
    return o;
  }
};

// The counts describe what this one action did, while the nested status describes the data
// afterwards.
struct ActionOut {
  std::string action;
  bool applied = false;
  std::int64_t allocation_tasks = 0, skipped = 0, rows_zeroed = 0;
  double booked_pd = 0.0, covered_pd = 0.0;
  std::int64_t undo_barriered = 0;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  StatusOut status;
  static const shape::Shape<ActionOut>& shape() {
    static const auto sh = shape::Shape<ActionOut>("LegacyPlanActionOut")
                               .field("action", &ActionOut::action)
                               .field("applied", &ActionOut::applied,
                                      {.description = "False when the state did not allow the action; nothing was written."})
                               .field("allocation_tasks", &ActionOut::allocation_tasks)
                               .field("skipped", &ActionOut::skipped)
                               .field("rows_zeroed", &ActionOut::rows_zeroed)
                               .field("booked_pd", &ActionOut::booked_pd)
                               .field("covered_pd", &ActionOut::covered_pd)
                               .field("undo_barriered", &ActionOut::undo_barriered)
                               .field("plan_overrides_cleared", &ActionOut::plan_overrides_cleared)
                               .field("status", &ActionOut::status, {.description = "The dialog status after the action."});
    return sh;
  }
};

// Takes the pool rather than a session, so each call is a read of its own, apart from the session
// an action writes in.
Status read_status(db::Pool& pool) {
  return db::run(pool, {.session = db::SessionKind::Read}, [](db::Session& s) { return imports::legacy::status(s); });
}

}  // namespace

Router legacy_plan_router(std::shared_ptr<db::Pool> pool) {
  Router r("legacy-plan");
  typed::get<typed::NoBody, StatusOut>(
      r, pool, "/api/legacy-plan", [pool](const Request&) { return StatusOut::from(read_status(*pool)); },
      {.summary = "The legacy Plan dialog's status"});
  using ActionFn = ActionResult (*)(db::Session&);
  // One row per action: the text becomes the last path segment and part of the summary, the
  // function does the work. All must share the ActionFn signature, because the loop registers them
  // with the same handler.
  const std::pair<const char*, ActionFn> actions[] = {
      {"convert", &imports::legacy::convert},
      {"discard", &imports::legacy::discard},
      {"remove-converted", &imports::legacy::remove_converted},
      {"keep", &imports::legacy::keep},
  };
  for (const auto& [name, fn] : actions) {
    // The handler copies the function pointer with fn = fn, since the loop variable and the array
    // are gone by the time a request arrives. The name is used during registration and is not
    // captured.
    typed::post<typed::NoBody, ActionOut>(
        r, pool, std::string("/api/legacy-plan/") + name,
        [pool, fn = fn](const Request&) {
          // Any body is ignored. One transaction: the data change, the barrier and the marker
          // stand or fall together, and nothing is kept when the action did not apply.
          ActionResult res = db::run(*pool, {}, [&](db::Session& s) {
            ActionResult done = fn(s);
            // The flag beside the result decides whether the transaction is kept. With applied
            // false the changes are dropped, yet the result itself still comes back, so the client
            // gets an ordinary answer saying that nothing was applied.
            return db::Outcome<ActionResult>{done, done.applied};
          });
          // Filled after db::run has returned, so building the answer does not prolong the write
          // transaction.
          ActionOut out;
          out.action = res.action;
          out.applied = res.applied;
          out.allocation_tasks = res.allocation_tasks;
          out.skipped = res.skipped;
          out.rows_zeroed = res.rows_zeroed;
          out.booked_pd = res.booked_pd;
          out.covered_pd = res.covered_pd;
          out.undo_barriered = res.undo_barriered;
          out.plan_overrides_cleared = PlanOverrideClearedOut::list(res.plan_overrides_cleared);
          // Read after the action's commit, in a snapshot of its own.
          out.status = StatusOut::from(read_status(*pool));
          return out;
        },
        {.summary = std::string("Legacy Plan: ") + name});
  }
  return r;
}

}  // namespace api
