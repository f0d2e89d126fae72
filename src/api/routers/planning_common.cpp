#include "api/routers/planning_common.h"

#include "db/pool.h"
#include "db/session.h"

namespace api::planning_common {

void add_label_link_routes(Router& r, std::shared_ptr<db::Pool> pool, const std::string& owner_path,
                           const std::string& owner_param, const std::string& noun, LabelLinkFn attach,
                           LabelLinkFn detach) {
  auto route = [&](LabelLinkFn fn) {
    return [pool, owner_param, fn](Request& req) {
      auto owner = req.path_int(owner_param);
      auto lid = req.path_int("lid");
      db::Session s(*pool);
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
