/*
 * Exposes whole-scenario operations over HTTP: copying, snapshots with restore, the pinned
 * baseline, and templates. The handlers stay thin: they take ids from the path and further input
 * from the typed body, call the documents module with the session, and convert its result into one
 * of the answer structs. Those structs keep the JSON separate from the module's own types, so a
 * change there reaches clients only through the conversions here. The body shapes are specialised
 * before the router because the route templates need them.
 */
#include "api/routers/documents_router.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/routers/planning_common.h"
#include "api/routers/scenario_shapes.h"
#include "shape/shape.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "documents/document.h"
#include "documents/snapshots.h"
#include "documents/templates.h"

namespace api {

namespace {

using planning_common::OkOut;
using planning_common::PlanOverrideClearedOut;
using shape::Shape;
using typed::NoBody;

// The kind is optional in the body; when it is left out, the initial value "manual" is what
// reaches create_snapshot.
struct SnapshotCreate {
  std::string name;
  std::string kind = "manual";
};

// The scenario is not part of this body; it comes from the path of the PUT route, so the body only
// says which snapshot to pin.
struct BaselineSet {
  std::int64_t snapshot_id = 0;
};

}  // namespace
}  // namespace api

namespace shape {

// The struct sits in an unnamed namespace inside api, yet can be named as api::SnapshotCreate
// within this source file. The specialisation itself has to live in the shape namespace, which is
// why the api namespace is closed and opened again around this block.
template <>
struct ShapeOf<api::SnapshotCreate> {
  using SnapshotCreate = api::SnapshotCreate;
  static const Shape<SnapshotCreate>& get() {
    // The name may be up to 200 long. The kind has no limit or list of allowed values at this
    // point, so it is passed on as the client wrote it.
    static const auto s = Shape<SnapshotCreate>("SnapshotCreate")
                              .field("name", &SnapshotCreate::name, {.max_length = 200})
                              .field("kind", &SnapshotCreate::kind, {.required = false});
    return s;
  }
};

template <>
struct ShapeOf<api::BaselineSet> {
  using BaselineSet = api::BaselineSet;
  static const Shape<BaselineSet>& get() {
    static const auto s = Shape<BaselineSet>("BaselineSet").field("snapshot_id", &BaselineSet::snapshot_id);
    return s;
  }
};

// Here the body is parsed straight into the module's own type, so the template route can hand it
// over without a conversion.
template <>
struct ShapeOf<documents::TemplateCreate> {
  using T = documents::TemplateCreate;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("TemplateCreate")
                              .field("name", &T::name, {.max_length = 200})
                              .field("description", &T::description);
    return s;
  }
};

}  // namespace shape

namespace api {
namespace {

struct SnapshotOut {
  std::int64_t id = 0;
  std::int64_t scenario_id = 0;
  std::string name;
  std::string created_at;
  std::string kind;
  bool is_baseline = false;
  // Filled by position, so the order must follow the members above. Swapping id with scenario_id,
  // or name with created_at, would still compile and silently send the wrong values.
  static SnapshotOut from(const documents::SnapshotInfo& i) {
    return {i.id, i.scenario_id, i.name, i.created_at, i.kind, i.is_baseline};
  }
  static const Shape<SnapshotOut>& shape() {
    static const auto s = Shape<SnapshotOut>("SnapshotOut")
                              .field("id", &SnapshotOut::id)
                              .field("scenario_id", &SnapshotOut::scenario_id)
                              .field("name", &SnapshotOut::name)
                              .field("created_at", &SnapshotOut::created_at)
                              .field("kind", &SnapshotOut::kind)
                              .field("is_baseline", &SnapshotOut::is_baseline);
    return s;
  }
};

// Tells the client what a restore could not bring back or had to drop. The handler leaves ok at
// true; the fields after it carry the details.
struct RestoreOut {
  bool ok = true;
  std::int64_t skipped_attachments = 0;
  bool baseline_cleared = false;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  static const Shape<RestoreOut>& shape() {
    static const auto s = Shape<RestoreOut>("SnapshotRestoreOut")
                              .field("ok", &RestoreOut::ok)
                              .field("skipped_attachments", &RestoreOut::skipped_attachments)
                              .field("baseline_cleared", &RestoreOut::baseline_cleared)
                              .field("plan_overrides_cleared", &RestoreOut::plan_overrides_cleared);
    return s;
  }
};

// A shorter form of SnapshotOut for use inside the baseline answer: the scenario id and the
// baseline flag are left out, as the request and the surrounding object already say both.
struct BaselineSnapshotOut {
  std::int64_t id = 0;
  std::string name;
  std::string created_at;
  std::string kind;
  static const Shape<BaselineSnapshotOut>& shape() {
    static const auto s = Shape<BaselineSnapshotOut>("BaselineSnapshot")
                              .field("id", &BaselineSnapshotOut::id)
                              .field("name", &BaselineSnapshotOut::name)
                              .field("created_at", &BaselineSnapshotOut::created_at)
                              .field("kind", &BaselineSnapshotOut::kind);
    return s;
  }
};

// Either date can be missing on its own, so both are optional and are copied without a substitute
// value.
struct BaselineDatesOut {
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  static const Shape<BaselineDatesOut>& shape() {
    static const auto s = Shape<BaselineDatesOut>("BaselineDates")
                              .field("start_date", &BaselineDatesOut::start_date)
                              .field("end_date", &BaselineDatesOut::end_date);
    return s;
  }
};

// The same answer serves reading and pinning the baseline. Epics and tasks are separate maps from
// a string key to a pair of dates, so a client can look up an item directly instead of searching a
// list.
struct BaselineOut {
  std::optional<BaselineSnapshotOut> snapshot;
  std::optional<std::string> pinned_at;
  std::map<std::string, BaselineDatesOut> epics;
  std::map<std::string, BaselineDatesOut> tasks;
  std::int64_t missing_count = 0;

  static BaselineOut from(const documents::Baseline& b) {
    BaselineOut out;
    // The source is dereferenced only when a snapshot is present. Without one, the optional in the
    // answer stays empty and the other members are still copied.
    if (b.snapshot) out.snapshot = BaselineSnapshotOut{b.snapshot->id, b.snapshot->name, b.snapshot->created_at, b.snapshot->kind};
    out.pinned_at = b.pinned_at;
    // Keys are taken over unchanged, and an entry is written even when both of its dates are
    // empty, so the client can tell a known item without dates from an item that is not in the
    // baseline.
    for (const auto& [k, v] : b.epics) out.epics[k] = BaselineDatesOut{v.start_date, v.end_date};
    for (const auto& [k, v] : b.tasks) out.tasks[k] = BaselineDatesOut{v.start_date, v.end_date};
    out.missing_count = b.missing_count;
    return out;
  }
  static const Shape<BaselineOut>& shape() {
    static const auto s = Shape<BaselineOut>("BaselineOut")
                              .field("snapshot", &BaselineOut::snapshot)
                              .field("pinned_at", &BaselineOut::pinned_at)
                              .field("epics", &BaselineOut::epics)
                              .field("tasks", &BaselineOut::tasks)
                              .field("missing_count", &BaselineOut::missing_count);
    return s;
  }
};

struct TemplateOut {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
  // Filled by position as well; name and created_at are both strings, so a swap would go unnoticed
  // by the compiler.
  static TemplateOut from(const documents::TemplateInfo& t) { return {t.id, t.name, t.description, t.created_at}; }
  static const Shape<TemplateOut>& shape() {
    static const auto s = Shape<TemplateOut>("TemplateOut")
                              .field("id", &TemplateOut::id)
                              .field("name", &TemplateOut::name)
                              .field("description", &TemplateOut::description)
                              .field("created_at", &TemplateOut::created_at);
    return s;
  }
};

}  // namespace

// Registers the routes in one router and returns it by value. The two template POST patterns have
// the same number of segments but differ in which one is literal: /api/templates/from/5 does not
// fit {tid}/apply, because its last segment is 5.
Router documents_router(std::shared_ptr<db::Pool> pool) {
  Router r("scenario documents");

  typed::post<NoBody, ScenarioOut>(
      r, pool, "/api/scenarios/{sid}/clone",
      [](db::Session& s, const Request& req) {
        return ScenarioOut::from(documents::clone_scenario(s, req.path_int("sid")));
      },
      {.summary = "Copy a scenario with everything it holds", .status = 201});

  typed::get<NoBody, std::vector<SnapshotOut>>(
      r, pool, "/api/scenarios/{sid}/snapshots",
      [](db::Session& s, const Request& req) {
        std::vector<SnapshotOut> out;
        // The loop keeps the order in which list_snapshots delivers, so the newest-first order
        // promised in the summary must come from there.
        for (const auto& i : documents::list_snapshots(s, req.path_int("sid"))) out.push_back(SnapshotOut::from(i));
        return out;
      },
      {.summary = "List a scenario's snapshots, newest first"});

  typed::post<SnapshotCreate, SnapshotOut>(
      r, pool, "/api/scenarios/{sid}/snapshots",
      [](db::Session& s, const SnapshotCreate& in, const Request& req) {
        return SnapshotOut::from(documents::create_snapshot(s, req.path_int("sid"), in.name, in.kind));
      },
      {.summary = "Take a snapshot of a scenario", .status = 201});

  typed::post<NoBody, RestoreOut>(
      r, pool, "/api/scenarios/{sid}/snapshots/{snap_id}/restore",
      [](db::Session& s, const Request& req) {
        // The result has two levels: applied describes what happened while the content was
        // written, whereas baseline_cleared sits beside it.
        auto done = documents::restore_snapshot(s, req.path_int("sid"), req.path_int("snap_id"));
        // Assigned member by member rather than by position, so ok keeps its initial true and a
        // new member would not shift the others.
        RestoreOut out;
        out.skipped_attachments = done.applied.skipped_attachments;
        out.baseline_cleared = done.baseline_cleared;
        out.plan_overrides_cleared = PlanOverrideClearedOut::list(done.applied.plan_overrides_cleared);
        return out;
      },
      {.summary = "Replace a scenario's content by a snapshot"});

  // Nothing here tests whether the snapshot is the pinned baseline; the handler passes both ids on
  // and answers ok if the call returns.
  typed::del<NoBody, OkOut>(
      r, pool, "/api/scenarios/{sid}/snapshots/{snap_id}",
      [](db::Session& s, const Request& req) {
        documents::delete_snapshot(s, req.path_int("sid"), req.path_int("snap_id"));
        return OkOut{};
      },
      {.summary = "Delete a snapshot (not the pinned baseline)"});

  typed::get<NoBody, BaselineOut>(
      r, pool, "/api/scenarios/{sid}/baseline",
      [](db::Session& s, const Request& req) { return BaselineOut::from(documents::get_baseline(s, req.path_int("sid"))); },
      {.summary = "The pinned baseline's epic and task dates"});

  typed::put<BaselineSet, BaselineOut>(
      r, pool, "/api/scenarios/{sid}/baseline",
      [](db::Session& s, const BaselineSet& in, const Request& req) {
        // The scenario id comes from the path and the snapshot id from the body. The answer is the
        // complete baseline, so a client does not need a second request after pinning.
        return BaselineOut::from(documents::set_baseline(s, req.path_int("sid"), in.snapshot_id));
      },
      {.summary = "Pin one of the scenario's snapshots as its baseline"});

  // Answers with a plain ok instead of an empty baseline; a client that needs the resulting state
  // reads it with the GET on the same path.
  typed::del<NoBody, OkOut>(
      r, pool, "/api/scenarios/{sid}/baseline",
      [](db::Session& s, const Request& req) {
        documents::clear_baseline(s, req.path_int("sid"));
        return OkOut{};
      },
      {.summary = "Unpin the baseline"});

  // This path ends in a slash, unlike the snapshot list above.
  typed::get<NoBody, std::vector<TemplateOut>>(
      r, pool, "/api/templates/",
      [](db::Session& s, const Request&) {
        std::vector<TemplateOut> out;
        for (const auto& t : documents::list_templates(s)) out.push_back(TemplateOut::from(t));
        return out;
      },
      {.summary = "List templates, newest first"});

  // The id in this path is a scenario, the source of the content; in the two routes below it is a
  // template.
  typed::post<documents::TemplateCreate, TemplateOut>(
      r, pool, "/api/templates/from/{sid}",
      [](db::Session& s, const documents::TemplateCreate& in, const Request& req) {
        return TemplateOut::from(documents::create_template(s, req.path_int("sid"), in));
      },
      {.summary = "Keep a scenario's content as a template", .status = 201});

  typed::del<NoBody, OkOut>(
      r, pool, "/api/templates/{tid}",
      [](db::Session& s, const Request& req) {
        documents::delete_template(s, req.path_int("tid"));
        return OkOut{};
      },
      {.summary = "Delete a template"});

  typed::post<planning::ScenarioCreate, ScenarioOut>(
      r, pool, "/api/templates/{tid}/apply",
      [](db::Session& s, const planning::ScenarioCreate& in, const Request& req) {
        // The template supplies the content and the body describes the scenario to create, so both
        // go into the call. The answer has the same form as that of a clone.
        return ScenarioOut::from(documents::apply_template(s, req.path_int("tid"), in));
      },
      {.summary = "Create a scenario from a template", .status = 201});

  return r;
}

}  // namespace api
