/*
 * Serves the HTTP routes that preview, move or copy a project between scenarios, and those that
 * turn an epic into a project or a task into an epic. Each handler takes the path id and a decoded
 * query or body, makes one call into documents, and returns a value whose shape turns it into
 * JSON. The ShapeOf specialisations at the top describe the documents types from outside, while
 * the request and answer types in the anonymous namespace carry their own shape(). Move and copy
 * share RelocateIn and RelocationOut, so a change to either type alters both routes.
 */
#include "api/routers/relocation_router.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/routers/issue_shapes.h"
#include "api/routers/planning_common.h"
#include "api/routers/scenario_shapes.h"
#include "api/typed_routes.h"
#include "core/text.h"
#include "db/session.h"
#include "documents/relocation.h"
#include "shape/shape.h"

namespace shape {

// An explicit specialisation has to be declared before anything instantiates ShapeOf for the same
// type, so the ones in this namespace stand above the routes that use them.
template <>
struct ShapeOf<documents::RelocationCounts> {
  using T = documents::RelocationCounts;
  static const Shape<T>& get() {
    // A function-local static is built once, on the first call, and C++ makes that first call
    // thread-safe; later calls share the same const object. Plain auto makes s an object of its
    // own, not a reference into the temporary that starts the chain.
    static const auto s = Shape<T>("ProjectRelocationCounts")
                              .field("epics", &T::epics)
                              .field("issues", &T::issues)
                              .field("subtasks", &T::subtasks)
                              .field("resources", &T::resources)
                              .field("labels", &T::labels)
                              .field("assignments", &T::assignments)
                              .field("allocations", &T::allocations);
    return s;
  }
};

template <>
struct ShapeOf<documents::DependencyLinkCounts> {
  using T = documents::DependencyLinkCounts;
  static const Shape<T>& get() {
    static const auto s =
        Shape<T>("CrossProjectDependencyLinks").field("outbound", &T::outbound).field("inbound", &T::inbound);
    return s;
  }
};

template <>
struct ShapeOf<documents::ProjectRef> {
  using T = documents::ProjectRef;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("RelocationProjectRef")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("scenario_id", &T::scenario_id);
    return s;
  }
};

template <>
struct ShapeOf<documents::ScenarioRef> {
  using T = documents::ScenarioRef;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("RelocationScenarioRef").field("id", &T::id).field("name", &T::name);
    return s;
  }
};

template <>
struct ShapeOf<documents::RelocationPreview> {
  using T = documents::RelocationPreview;
  static const Shape<T>& get() {
    // The preview is answered as documents::preview_relocation returns it, with no Out struct in
    // between. The strings are the API's names and the pointers the C++ ones, so a member can be
    // renamed without changing the JSON.
    static const auto s = Shape<T>("ProjectRelocationPreviewOut")
                              .field("project", &T::project)
                              .field("counts", &T::counts)
                              .field("cross_project_dependency_links", &T::cross_project_dependency_links)
                              .field("has_jira_config", &T::has_jira_config)
                              .field("suggested_scenario_name", &T::suggested_scenario_name)
                              .field("target_scenario", &T::target_scenario)
                              .field("resource_matches", &T::resource_matches)
                              .field("resource_creates", &T::resource_creates);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using planning_common::EpicOut;
using planning_common::ProjectOut;
using shape::Shape;
using typed::NoBody;

// The scenario a relocation preview is asked about; absent: the preview names no target.
struct RelocationPreviewQuery {
  std::optional<std::int64_t> target_scenario_id;
  static const Shape<RelocationPreviewQuery>& shape() {
    static const auto s = Shape<RelocationPreviewQuery>("RelocationPreviewQuery")
                              .field("target_scenario_id", &RelocationPreviewQuery::target_scenario_id);
    return s;
  }
};

// The destination is given either as a name or as an id. Both members are optional so that the
// check below, and not the field rules, decides which combinations are accepted.
struct RelocateIn {
  std::optional<std::string> scenario_name;
  std::optional<std::int64_t> target_scenario_id;
  static const Shape<RelocateIn>& shape() {
    static const auto s =
        Shape<RelocateIn>("ProjectRelocateRequest")
            .field("scenario_name", &RelocateIn::scenario_name)
            .field("target_scenario_id", &RelocateIn::target_scenario_id)
            .check([](const RelocateIn& v, const shape::Loc& loc, shape::Problems& p) {
              // The blank and length tests run only for a name that was sent, the pairing test
              // further down in every case. One body can therefore collect two problems: a blank
              // name sent together with an id gets both.
              if (v.scenario_name) {
                // The path is copied before scenario_name is appended, because loc is const and
                // the pairing problem must still point at the body as a whole.
                shape::Loc l = loc;
                l.push_back(std::string("scenario_name"));
                // The tests look at the trimmed text, which is also what trimmed_name() hands on,
                // so blanks around a name do not count towards the limit.
                const std::string_view name = core::trim(*v.scenario_name);
                // The limit counts code points, not bytes: 100 letters of two UTF-8 bytes each
                // take 200 bytes but count as 100. The message spells the number out, so it has to
                // change together with documents::kMaxScenarioName.
                if (name.empty())
                  shape::add_problem(p, l, "Value error, scenario_name must not be empty", "value_error");
                else if (core::code_points(name) > documents::kMaxScenarioName)
                  shape::add_problem(p, l, "String should have at most 100 characters", "string_too_long");
              }
              // Equal presence means none or both are set: an empty object gives false == false, a
              // body with both gives true == true, and either is a problem. With only a name the
              // test is true == false and nothing is added.
              if (v.scenario_name.has_value() == v.target_scenario_id.has_value())
                shape::add_problem(p, loc,
                                   "Value error, exactly one of scenario_name / target_scenario_id must be set",
                                   "value_error");
            });
    return s;
  }
  // An absent name stays nullopt instead of becoming an empty string, so the documents call can
  // tell that the target id applies.
  std::optional<std::string> trimmed_name() const {
    if (!scenario_name) return std::nullopt;
    return std::string(core::trim(*scenario_name));
  }
};

struct RelocationOut {
  std::string mode;
  ScenarioOut scenario;
  std::int64_t project_id = 0;
  documents::RelocationCounts counts;
  std::int64_t dropped_dependency_links = 0;
  std::optional<std::int64_t> snapshot_id;
  // Fills the members by position, so the order here has to follow the declarations above.
  // project_id and dropped_dependency_links are both 64-bit integers, and swapping them would
  // still compile.
  static RelocationOut from(const documents::RelocationResult& r) {
    return RelocationOut{r.mode,   ScenarioOut::from(r.scenario), r.project_id, r.counts, r.dropped_dependency_links,
                         r.snapshot_id};
  }
  static const Shape<RelocationOut>& shape() {
    static const auto s = Shape<RelocationOut>("ProjectRelocationOut")
                              .field("mode", &RelocationOut::mode)
                              .field("scenario", &RelocationOut::scenario)
                              .field("project_id", &RelocationOut::project_id)
                              .field("counts", &RelocationOut::counts)
                              .field("dropped_dependency_links", &RelocationOut::dropped_dependency_links)
                              .field("snapshot_id", &RelocationOut::snapshot_id);
    return s;
  }
};

struct ConvertEpicIn {
  // Stands when no body is sent at all, because optional_body then returns In{}; required = false
  // also lets a body leave the member out.
  bool move_linked_notes = true;
  static const Shape<ConvertEpicIn>& shape() {
    static const auto s = Shape<ConvertEpicIn>("EpicToProjectRequest")
                              .field("move_linked_notes", &ConvertEpicIn::move_linked_notes, {.required = false});
    return s;
  }
};

struct ConvertTaskIn {
  bool move_assignees_to_children = true;
  static const Shape<ConvertTaskIn>& shape() {
    static const auto s =
        Shape<ConvertTaskIn>("TaskToEpicRequest")
            .field("move_assignees_to_children", &ConvertTaskIn::move_assignees_to_children, {.required = false});
    return s;
  }
};

// A body the route may go without: none (or blank) takes the defaults.
template <class In>
In optional_body(const Request& req) {
  // The conversion routes are registered with NoBody, so no decoded body is handed to their
  // handlers and it is read from the request here.
  Json body = req.json();
  // A body that is the JSON literal null counts as none, too.
  if (body.is_null()) return In{};
  // Anything else is decoded through In's shape, so {"move_linked_notes": false} overrides the
  // default.
  return shape::from_json<In>(body);
}

}  // namespace

Router relocation_router(std::shared_ptr<db::Pool> pool) {
  Router r("relocation");

  // The third template argument is the query type, which arrives decoded as q. Without the
  // parameter, preview_relocation receives nullopt.
  typed::get<NoBody, documents::RelocationPreview, RelocationPreviewQuery>(
      r, pool, "/api/projects/{pid}/relocation-preview",
      [](db::Session& s, const RelocationPreviewQuery& q, const Request& req) {
        return documents::preview_relocation(s, req.path_int("pid"), q.target_scenario_id);
      },
      {.summary = "What moving or copying a project to another scenario takes along"});

  // Relies on the check in RelocateIn: of the last two arguments to the documents call exactly one
  // is set.
  typed::post<RelocateIn, RelocationOut>(
      r, pool, "/api/projects/{pid}/move-to-scenario",
      [](db::Session& s, const RelocateIn& in, const Request& req) {
        return RelocationOut::from(
            documents::move_project_to_new_scenario(s, req.path_int("pid"), in.trimmed_name(), in.target_scenario_id));
      },
      {.summary = "Move a project into another scenario, keeping its ids", .status = 201});

  typed::post<RelocateIn, RelocationOut>(
      r, pool, "/api/projects/{pid}/copy-to-scenario",
      [](db::Session& s, const RelocateIn& in, const Request& req) {
        return RelocationOut::from(
            documents::copy_project_to_new_scenario(s, req.path_int("pid"), in.trimmed_name(), in.target_scenario_id));
      },
      {.summary = "Copy a project into another scenario", .status = 201});

  // NoBody keeps a request without a body acceptable. The request schema then has to be set by
  // hand on the route's doc, or the API description would not mention the body that optional_body
  // reads.
  typed::post<NoBody, ProjectOut>(
      r, pool, "/api/epics/{eid}/convert-to-project",
      [](db::Session& s, const Request& req) {
        const auto in = optional_body<ConvertEpicIn>(req);
        return ProjectOut::from(documents::convert_epic_to_project(s, req.path_int("eid"), in.move_linked_notes));
      },
      {.summary = "Turn an epic into a project of its own", .status = 201})
      .doc.request_body = typed::schema_fn<ConvertEpicIn>();

  // ConvertTaskIn is named in the handler and again in the doc; the two must stay the same type,
  // or the described body and the decoded one drift apart.
  typed::post<NoBody, EpicOut>(
      r, pool, "/api/tasks/{tid}/convert-to-epic",
      [](db::Session& s, const Request& req) {
        const auto in = optional_body<ConvertTaskIn>(req);
        return EpicOut::from(documents::convert_task_to_epic(s, req.path_int("tid"), in.move_assignees_to_children));
      },
      {.summary = "Turn a task into an epic", .status = 201})
      .doc.request_body = typed::schema_fn<ConvertTaskIn>();

  return r;
}

}  // namespace api
