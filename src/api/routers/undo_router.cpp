#include "api/routers/undo_router.h"

#include "api/db_session.h"

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "history/undo_apply.h"

namespace api {

namespace {

void require_scenario(db::Session& s, std::int64_t sid) {
  if (!s.query_one("SELECT 1 FROM scenarios WHERE id = ?", sid)) throw HttpError(404, "Scenario not found");
}

// The undo routes answer {"error", "detail"} so the client can branch on the code.
HttpError refusal(const history::UndoRefusal& r, bool redo) {
  const std::string dir = redo ? "redo" : "undo";
  switch (r.kind()) {
    case history::UndoRefusal::Kind::NothingToDo:
      return HttpError(409, r.text()).with_body(Json{{"error", "nothing_to_" + dir}, {"detail", r.text()}});
    case history::UndoRefusal::Kind::NotUndoable: {
      std::string detail = std::string(redo ? "Can't redo: " : "Can't undo: ") + r.text() +
                           ". Use Snapshots to go back further.";
      return HttpError(400, detail).with_body(Json{{"error", "not_undoable"}, {"reason", r.text()}, {"detail", detail}});
    }
    case history::UndoRefusal::Kind::Conflict:
      break;
  }
  return HttpError(409, r.text()).with_body(Json{{"error", dir + "_conflict"}, {"detail", r.text()}});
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
