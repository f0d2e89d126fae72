#pragma once
// Pieces the resource routers share: the scenario queries, the ok body, the pin-clearing entries, the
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

// The query of the routes that read within one scenario (all scenarios when absent).
struct ScenarioQuery {
  std::optional<std::int64_t> scenario_id;
  static const shape::Shape<ScenarioQuery>& shape() {
    static const auto s = shape::Shape<ScenarioQuery>("ScenarioQuery").field("scenario_id", &ScenarioQuery::scenario_id);
    return s;
  }
};

// The query of the lists of a project's rows, or of a scenario's.
struct ProjectScenarioQuery {
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> scenario_id;
  static const shape::Shape<ProjectScenarioQuery>& shape() {
    static const auto s = shape::Shape<ProjectScenarioQuery>("ProjectScenarioQuery")
                              .field("project_id", &ProjectScenarioQuery::project_id)
                              .field("scenario_id", &ProjectScenarioQuery::scenario_id);
    return s;
  }
};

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
