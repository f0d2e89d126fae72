/*
 * Maps the saved filter presets of a scenario to REST routes: list, create, patch and delete. The
 * scenario id comes from the path and is passed to planning along with the parsed body, so a
 * client does not name the scenario in the body. The shapes at the top describe the bodies and the
 * answers; a filter is sent back through the same SavedFilter shape whether it was listed, created
 * or changed.
 */
#include "api/routers/gantt_filters_router.h"

#include <optional>
#include <string>
#include <vector>

#include "api/routers/planning_common.h"
#include "shape/shape.h"
#include "api/typed_routes.h"
#include "db/session.h"
#include "planning/gantt_filters.h"

namespace shape {

// A tag's id is kept as a JSON value because it may be text or a number, so the type check a typed
// member would get has to be done by hand in the check below.
template <>
struct ShapeOf<planning::FilterTag> {
  using T = planning::FilterTag;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("GanttFilterTag")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("type", &T::type)
                              .field("color", &T::color)
                              .check([](const T& v, const Loc& loc, Problems& p) {
                                // Both "abc" and 12 pass; 1.5, true or an object is reported as a
                                // problem.
                                if (v.id.is_string() || v.id.is_number_integer()) return;
                                // The location passed in is that of the tag and is const, so a
                                // copy is extended with the field name to make the problem point
                                // at id.
                                Loc l = loc;
                                l.push_back(std::string("id"));
                                add_problem(p, l, "Input should be a valid string or integer", "id_type");
                              });
    return s;
  }
};

template <>
struct ShapeOf<planning::SavedFilter> {
  using T = planning::SavedFilter;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("GanttSavedFilterOut")
                              .field("id", &T::id)
                              .field("scenario_id", &T::scenario_id)
                              .field("name", &T::name)
                              .field("tags", &T::tags)
                              .field("text", &T::text)
                              .field("created_at", &T::created_at)
                              .field("view", &T::view);
    return s;
  }
};

// tags, text and view may be left out, name is not marked so. A view that is sent must be one of
// kFilterViews.
template <>
struct ShapeOf<planning::FilterCreate> {
  using T = planning::FilterCreate;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("GanttSavedFilterCreate")
                              .field("name", &T::name, {.max_length = 100})
                              .field("tags", &T::tags, {.required = false})
                              .field("text", &T::text, {.required = false})
                              .field("view", &T::view, {.required = false, .one_of = planning::kFilterViews});
    return s;
  }
};

// There is no view field: a filter stays in the view it was created for, and a rename cannot move
// it.
template <>
struct ShapeOf<planning::FilterChanges> {
  using T = planning::FilterChanges;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("GanttSavedFilterUpdate")
                              .field("name", &T::name, {.max_length = 100})
                              .field("tags", &T::tags)
                              .field("text", &T::text);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {
using planning_common::OkOut;
using typed::NoBody;
}  // namespace

namespace {

// The view whose filters are listed; absent: every view's.
struct ViewQuery {
  // Taken as free text, unlike the view of the create body, and passed on to list_filters
  // unchanged.
  std::optional<std::string> view;
  static const shape::Shape<ViewQuery>& shape() {
    static const auto s = shape::Shape<ViewQuery>("SavedFilterQuery").field("view", &ViewQuery::view);
    return s;
  }
};

}  // namespace

Router gantt_filters_router(std::shared_ptr<db::Pool> pool) {
  Router r("gantt-filters");
  // Shared prefix of the routes below. The handlers do not capture it; they read sid and fid back
  // from the request by the names used in the braces.
  const std::string base = "/api/scenarios/{sid}/gantt-filters";

  typed::get<NoBody, std::vector<planning::SavedFilter>, ViewQuery>(
      r, pool, base,
      [](db::Session& s, const ViewQuery& q, const Request& req) {
        return planning::list_filters(s, req.path_int("sid"), q.view);
      },
      {.summary = "List saved filters"});

  typed::post<planning::FilterCreate, planning::SavedFilter>(
      r, pool, base,
      [](db::Session& s, const planning::FilterCreate& in, const Request& req) {
        return planning::create_filter(s, req.path_int("sid"), in);
      },
      {.summary = "Save a filter", .status = 201});

  // PATCH goes through the general add, which takes the method as text and expects the pool after
  // the path, where the get, post and del helpers take it before.
  typed::add<planning::FilterChanges, planning::SavedFilter>(
      r, "PATCH", base + "/{fid}", pool,
      [](db::Session& s, const planning::FilterChanges& in, const Request& req) {
        return planning::update_filter(s, req.path_int("sid"), req.path_int("fid"), in);
      },
      {.summary = "Rename a saved filter or change its tags and text"});

  typed::del<NoBody, OkOut>(
      r, pool, base + "/{fid}",
      [](db::Session& s, const Request& req) {
        // Both ids are passed, so the filter is addressed within its scenario and not by fid
        // alone.
        planning::delete_filter(s, req.path_int("sid"), req.path_int("fid"));
        return OkOut{};
      },
      {.summary = "Delete a saved filter"});

  return r;
}

}  // namespace api
