#include "api/routers/undo_router.h"

#include <string>

#include "api/routers/json_schema.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "history/undo_apply.h"

namespace api {

namespace {

using typed::NoBody;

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

Json head_schema() {
  using namespace json_schema;
  return nullable(object({{"id", integer()},
                          {"summary", nullable(str())},
                          {"actor_kind", nullable(str())},
                          {"tool_name", nullable(str())},
                          {"created_at", nullable(str())},
                          {"undoable", boolean()},
                          {"reason", nullable(str())}}));
}

Json state_schema() {
  using namespace json_schema;
  return object(
      {{"can_undo", boolean()}, {"can_redo", boolean()}, {"undo", head_schema()}, {"redo", head_schema()}});
}

Json applied_schema() {
  using namespace json_schema;
  return object({{"ok", boolean()}, {"applied", integer()}, {"summary", nullable(str())}, {"state", state_schema()}});
}

// An undo refused on a conflict commits its barrier itself, which must outlive the refusal; every other outcome is committed by the route.
void add_apply_route(Router& r, const std::shared_ptr<db::Pool>& pool, bool redo) {
  typed::post<NoBody, Json>(
      r, pool, redo ? "/api/scenarios/{sid}/redo" : "/api/scenarios/{sid}/undo",
      [redo](db::Session& s, const Request& req) {
        auto sid = req.path_int("sid");
        require_scenario(s, sid);
        try {
          return redo ? history::apply_redo(s, sid) : history::apply_undo(s, sid);
        } catch (const history::UndoRefusal& e) {
          throw refusal(e, redo);
        }
      },
      {.summary = redo ? "Redo the last undone change" : "Undo the newest change",
       .response = json_schema::fixed(applied_schema())});
}

}  // namespace

Router undo_router(std::shared_ptr<db::Pool> pool) {
  Router r("undo");
  typed::get<NoBody, Json>(
      r, pool, "/api/scenarios/{sid}/undo/state",
      [](db::Session& s, const Request& req) {
        auto sid = req.path_int("sid");
        require_scenario(s, sid);
        return history::undo_state(s, sid);
      },
      {.summary = "Undo stack state", .response = json_schema::fixed(state_schema())});
  add_apply_route(r, pool, false);
  add_apply_route(r, pool, true);
  return r;
}

}  // namespace api
