#pragma once
// Pieces the resource routers share: query integers, the ok body, the pin-clearing entries, the
// delete and label-link routes.
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "shape/shape.h"
#include "scheduling/plan_pins.h"

namespace db {
class Pool;
class Session;
}  // namespace db

namespace api::planning_common {

// A query integer; a value that is no integer is a 422 naming the parameter.
inline std::optional<std::int64_t> query_int(const Request& req, const std::string& name) {
  auto v = req.query_param(name);
  if (!v) return std::nullopt;
  std::int64_t out = 0;
  const std::string& t = *v;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size())
    throw core::ValidationError({core::Problem{{std::string("query"), name},
                                               "Input should be a valid integer, unable to parse string as an integer",
                                               "int_parsing"}});
  return out;
}

struct OkOut {
  bool ok = true;
  static const shape::Shape<OkOut>& shape() {
    static const auto s = shape::Shape<OkOut>("OkOut").field("ok", &OkOut::ok);
    return s;
  }
};

struct PlanOverrideClearedOut {
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  std::int64_t count = 0;
  std::string reason;
  static PlanOverrideClearedOut from(const scheduling::PlanPinCleared& p) {
    return {p.task_id, p.employee_id, p.count, p.reason};
  }
  static std::vector<PlanOverrideClearedOut> list(const std::vector<scheduling::PlanPinCleared>& in) {
    std::vector<PlanOverrideClearedOut> out;
    for (const auto& p : in) out.push_back(from(p));
    return out;
  }
  static const shape::Shape<PlanOverrideClearedOut>& shape() {
    static const auto s = shape::Shape<PlanOverrideClearedOut>("PlanOverrideCleared")
                              .field("task_id", &PlanOverrideClearedOut::task_id)
                              .field("employee_id", &PlanOverrideClearedOut::employee_id)
                              .field("count", &PlanOverrideClearedOut::count)
                              .field("reason", &PlanOverrideClearedOut::reason);
    return s;
  }
};

// DELETE {path}: removes the row whose id the path names, answering {"ok": true}.
void add_delete_route(Router& r, std::shared_ptr<db::Pool> pool, const std::string& path, std::string summary,
                      void (*remove)(db::Session&, std::int64_t id));

// POST and DELETE {owner_path}/labels/{lid}: attach or detach one label, answering {"ok": true}.
// `owner_param` names the owner's id in owner_path; `noun` ends the documented summaries.
using LabelLinkFn = void (*)(db::Session&, std::int64_t owner_id, std::int64_t label_id);
void add_label_link_routes(Router& r, std::shared_ptr<db::Pool> pool, const std::string& owner_path,
                           const std::string& owner_param, const std::string& noun, LabelLinkFn attach,
                           LabelLinkFn detach);

}  // namespace api::planning_common
