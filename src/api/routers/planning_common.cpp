/*
 * Registers delete and label-link routes for routers that supply the path and the functions to
 * call; the handlers read the ids from the path, call the function and answer with the ok body.
 */
#include "api/routers/planning_common.h"

#include "api/typed_routes.h"
#include "db/session.h"

namespace api::planning_common {

using typed::NoBody;

void add_delete_route(Router& r, std::shared_ptr<db::Pool> pool, const std::string& path, std::string summary,
                      void (*remove)(db::Session&, std::int64_t id)) {
  // Takes the last id in the path, "pid" for /api/projects/{pid}, so the path must name at least
  // one.
  std::string id_param = typed::id_params(path).back();
  typed::del<NoBody, OkOut>(
      r, std::move(pool), path,
      [id_param, remove](db::Session& s, const Request& req) {
        remove(s, req.path_int(id_param));
        return OkOut{};
      },
      {.summary = std::move(summary)});
}

void add_label_link_routes(Router& r, std::shared_ptr<db::Pool> pool, const std::string& owner_path,
                           const std::string& owner_param, const std::string& noun, LabelLinkFn attach,
                           LabelLinkFn detach) {
  // Builds a handler around either function. It captures by value because the handler outlives
  // this call.
  auto link = [owner_param](LabelLinkFn fn) {
    return [owner_param, fn](db::Session& s, const Request& req) {
      fn(s, req.path_int(owner_param), req.path_int("lid"));
      return OkOut{};
    };
  };
  const std::string path = owner_path + "/labels/{lid}";
  typed::post<NoBody, OkOut>(r, pool, path, link(attach), {.summary = "Attach a label to a " + noun});
  typed::del<NoBody, OkOut>(r, pool, path, link(detach), {.summary = "Detach a label from a " + noun});
}

}  // namespace api::planning_common
