#include "api/routers/planning_common.h"

#include "api/db_session.h"

#include "db/pool.h"
#include "db/session.h"

namespace api::planning_common {

Handler delete_handler(std::shared_ptr<db::Pool> pool, std::string id_param,
                       void (*remove)(db::Session&, std::int64_t id)) {
  return [pool = std::move(pool), id_param = std::move(id_param), remove](Request& req) {
    auto id = req.path_int(id_param);
    db::Session s = session_for(req, *pool);
    remove(s, id);
    s.commit();
    return Response::json(shape::to_json(OkOut{}));
  };
}

void add_label_link_routes(Router& r, std::shared_ptr<db::Pool> pool, const std::string& owner_path,
                           const std::string& owner_param, const std::string& noun, LabelLinkFn attach,
                           LabelLinkFn detach) {
  auto route = [&](LabelLinkFn fn) {
    return [pool, owner_param, fn](Request& req) {
      auto owner = req.path_int(owner_param);
      auto lid = req.path_int("lid");
      db::Session s = session_for(req, *pool);
      fn(s, owner, lid);
      s.commit();
      return Response::json(shape::to_json(OkOut{}));
    };
  };
  const std::string path = owner_path + "/labels/{lid}";
  r.post(path, route(attach), RouteDoc{.summary = "Attach a label to a " + noun, .response = schema_of<OkOut>()});
  r.del(path, route(detach), RouteDoc{.summary = "Detach a label from a " + noun, .response = schema_of<OkOut>()});
}

}  // namespace api::planning_common
