#include "api/routers/undo_router.h"

#include "api/db_session.h"

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "history/undo_apply.h"

namespace api {

namespace {

void require_scenario(db::Session& s, std::int64_t sid) {
  if (!s.query_one("SELECT 1 FROM scenarios WHERE id = ?", sid))
    throw core::Error(core::ErrorKind::NotFound, "Scenario not found");
}

// The code names the refusal so the client can branch on it.
core::Error refusal(const history::UndoRefusal& r, bool redo) {
  const std::string dir = redo ? "redo" : "undo";
  switch (r.kind()) {
    case history::UndoRefusal::Kind::NothingToDo:
      return core::Error(core::ErrorKind::Conflict, r.text(), "nothing_to_" + dir);
    case history::UndoRefusal::Kind::NotUndoable:
      return core::Error(core::ErrorKind::BadRequest,
                         std::string(redo ? "Can't redo: " : "Can't undo: ") + r.text() +
                             ". Use Snapshots to go back further.",
                         "not_undoable", Json{{"reason", r.text()}});
    case history::UndoRefusal::Kind::Conflict:
      break;
  }
  return core::Error(core::ErrorKind::Conflict, r.text(), dir + "_conflict");
}

Handler apply_route(std::shared_ptr<db::Pool> pool, bool redo) {
  return [pool, redo](Request& req) {
    auto sid = req.path_int("sid");
    db::Session s = session_for(req, *pool);
    require_scenario(s, sid);
    try {
      return Response::json(redo ? history::apply_redo(s, sid) : history::apply_undo(s, sid));
    } catch (const history::UndoRefusal& r) {
      throw refusal(r, redo);
    }
  };
}

}  // namespace

Router undo_router(std::shared_ptr<db::Pool> pool) {
  Router r("undo");
  r.get(
      "/api/scenarios/{sid}/undo/state",
      [pool](Request& req) {
        auto sid = req.path_int("sid");
        db::Session s = session_for(req, *pool);
        require_scenario(s, sid);
        return Response::json(history::undo_state(s, sid));
      },
      RouteDoc{.summary = "Undo stack state"});
  r.post("/api/scenarios/{sid}/undo", apply_route(pool, false), RouteDoc{.summary = "Undo the newest change"});
  r.post("/api/scenarios/{sid}/redo", apply_route(pool, true), RouteDoc{.summary = "Redo the last undone change"});
  return r;
}

}  // namespace api
