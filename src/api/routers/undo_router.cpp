/*
 * Answers three requests on a scenario's undo stack: read its state, undo and redo. The ShapeOf
 * specializations describe the history structs to the JSON layer from outside, so history needs no
 * knowledge of the API. Each handler reads sid from the path, calls require_scenario and then
 * hands the work to history. A history::UndoRefusal thrown by undo or redo is turned by refusal()
 * into a core::Error with a code; the state route has no such translation.
 */
#include "api/routers/undo_router.h"

#include <string>

#include "model/scenarios.h"
#include "shape/shape.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "history/undo_apply.h"

namespace shape {

template <>
struct ShapeOf<history::UndoHead> {
  using T = history::UndoHead;
  static const Shape<T>& get() {
    // A local static is built on the first call and shared by later ones; C++ guarantees that
    // concurrent first calls build it once. The strings are the JSON keys, so renaming one changes
    // the API even if the member keeps its name.
    static const auto s = Shape<T>("UndoHead")
                              .field("id", &T::id)
                              .field("summary", &T::summary)
                              .field("actor_kind", &T::actor_kind)
                              .field("tool_name", &T::tool_name)
                              .field("created_at", &T::created_at)
                              .field("undoable", &T::undoable)
                              .field("reason", &T::reason);
    return s;
  }
};

template <>
struct ShapeOf<history::UndoState> {
  using T = history::UndoState;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("UndoState")
                              .field("can_undo", &T::can_undo)
                              .field("can_redo", &T::can_redo)
                              .field("undo", &T::undo)
                              .field("redo", &T::redo);
    return s;
  }
};

template <>
struct ShapeOf<history::UndoApplied> {
  using T = history::UndoApplied;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("UndoApplied")
                              .field("ok", &T::ok)
                              .field("applied", &T::applied)
                              .field("summary", &T::summary)
                              .field("state", &T::state);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using typed::NoBody;

// Throws instead of returning a flag, so a handler that calls it first goes on only with a
// scenario that exists.
void require_scenario(db::Session& s, std::int64_t sid) {
  if (!model::scenarios::exists(s, sid))
    throw core::Error(core::ErrorKind::NotFound, "Scenario not found");
}

// The code names the refusal so the client can branch on it.
core::Error refusal(const history::UndoRefusal& r, bool redo) {
  // Becomes part of the code: redo gives "nothing_to_redo" or "redo_conflict", undo gives
  // "nothing_to_undo" or "undo_conflict".
  const std::string dir = redo ? "redo" : "undo";
  switch (r.kind()) {
    case history::UndoRefusal::Kind::NothingToDo:
      return core::Error(core::ErrorKind::Conflict, r.text(), "nothing_to_" + dir);
    case history::UndoRefusal::Kind::NotUndoable:
      // With the text X on redo, the message reads "Can't redo: X. Use Snapshots to go back
      // further." X also travels alone as reason, so a client need not cut it out of the sentence.
      // The code is the same in both directions.
      return core::Error(core::ErrorKind::BadRequest,
                         std::string(redo ? "Can't redo: " : "Can't undo: ") + r.text() +
                             ". Use Snapshots to go back further.",
                         "not_undoable", Json{{"reason", r.text()}});
    // Leaves the switch for the return below it, which also gives the function a result should the
    // kind match none of the cases.
    case history::UndoRefusal::Kind::Conflict:
      break;
  }
  return core::Error(core::ErrorKind::Conflict, r.text(), dir + "_conflict");
}

// An undo refused on a conflict commits its barrier itself, which must outlive the refusal; every other outcome is committed by the route.
void add_apply_route(Router& r, const std::shared_ptr<db::Pool>& pool, bool redo) {
  // One registration serves both directions. redo is captured by value because the handler runs
  // after this function has returned.
  typed::post<NoBody, history::UndoApplied>(
      r, pool, redo ? "/api/scenarios/{sid}/redo" : "/api/scenarios/{sid}/undo",
      [redo](db::Session& s, const Request& req) {
        auto sid = req.path_int("sid");
        require_scenario(s, sid);
        // Only UndoRefusal is translated; any other exception leaves the handler unchanged.
        try {
          return redo ? history::apply_redo(s, sid) : history::apply_undo(s, sid);
        } catch (const history::UndoRefusal& e) {
          throw refusal(e, redo);
        }
      },
      {.summary = redo ? "Redo the last undone change" : "Undo the newest change"});
}

}  // namespace

Router undo_router(std::shared_ptr<db::Pool> pool) {
  Router r("undo");
  typed::get<NoBody, history::UndoState>(
      r, pool, "/api/scenarios/{sid}/undo/state",
      [](db::Session& s, const Request& req) {
        auto sid = req.path_int("sid");
        require_scenario(s, sid);
        return history::undo_state(s, sid);
      },
      {.summary = "Undo stack state"});
  add_apply_route(r, pool, false);
  add_apply_route(r, pool, true);
  return r;
}

}  // namespace api
