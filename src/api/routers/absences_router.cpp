/*
 * Serves employee absences by tying JSON bodies and query strings to typed structs, and those to
 * the service calls. A shape lists the fields and rules of a struct; the typed route helpers take
 * the struct as a template argument, so a handler works with decoded values and returns a struct.
 * Listing goes through calendar, while create, update and delete go through planning. Create and
 * update have separate body types because an update must tell an omitted field from a null one.
 */
#include "api/routers/absences_router.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/routers/planning_common.h"
#include "shape/shape.h"
#include "shape/shape_date.h"
#include "api/typed_routes.h"
#include "calendar/absences.h"
#include "planning/absences.h"
#include "db/session.h"

namespace api {
namespace {

// Used by the create shape and by the update check, so a kind added here is accepted by both.
const std::vector<std::string> kKinds = {"vacation", "sick", "other"};

// The problem is reported at loc itself, not at one field, since it takes both dates to cause it.
// Equal dates pass as a one-day absence: 10 May to 10 May is fine, 10 May to 9 May adds a problem.
// If either date is missing, nothing is added.
void end_not_before_start(const std::optional<core::Date>& start, const std::optional<core::Date>& end,
                          const shape::Loc& loc, shape::Problems& p) {
  if (start && end && *end < *start)
    shape::add_problem(p, loc, "Value error, end_date must not be earlier than start_date", "value_error");
}

}  // namespace
}  // namespace api

namespace shape {

template <>
struct ShapeOf<calendar::NewAbsence> {
  using T = calendar::NewAbsence;
  // The local static is built on the first call and shared afterwards, so the returned reference
  // stays valid for later callers.
  static const Shape<T>& get() {
    static const auto s = Shape<T>("AbsenceCreate")
                              .field("employee_id", &T::employee_id)
                              .field("kind", &T::kind, {.required = false, .one_of = api::kKinds})
                              .field("start_date", &T::start_date)
                              .field("end_date", &T::end_date)
                              .field("note", &T::note, {.max_length = 500})
                              .check([](const T& v, const Loc& loc, Problems& p) {
                                api::end_not_before_start(v.start_date, v.end_date, loc, p);
                              });
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using shape::Shape;
using shape::Tri;
using typed::NoBody;

struct AbsenceOut {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::string employee_name;
  std::string kind;
  core::Date start_date;
  core::Date end_date;
  std::optional<std::string> note;

  // Values are matched by position, so their order must follow the field declarations. Swapping
  // employee_name with kind, or the two dates, would still compile.
  static AbsenceOut from(const calendar::Absence& a) {
    return AbsenceOut{a.id, a.employee_id, a.employee_name, a.kind, a.start_date, a.end_date, a.note};
  }
  static const Shape<AbsenceOut>& shape() {
    static const auto s = Shape<AbsenceOut>("AbsenceOut")
                              .field("id", &AbsenceOut::id)
                              .field("employee_id", &AbsenceOut::employee_id)
                              .field("employee_name", &AbsenceOut::employee_name)
                              .field("kind", &AbsenceOut::kind)
                              .field("start_date", &AbsenceOut::start_date)
                              .field("end_date", &AbsenceOut::end_date)
                              .field("note", &AbsenceOut::note);
    return s;
  }
};

// Wraps the rows in an object with the key absences instead of answering with a bare array.
struct AbsenceList {
  std::vector<AbsenceOut> absences;
  static const Shape<AbsenceList>& shape() {
    static const auto s = Shape<AbsenceList>("AbsenceList").field("absences", &AbsenceList::absences);
    return s;
  }
};

// Every field optional; an omitted field stays unchanged. The service marks an explicit null
// employee and a given note with flags of their own, so the body is decoded here and turned into
// its changes.
struct AbsenceUpdate {
  Tri<std::int64_t> employee_id;
  Tri<std::string> kind;
  Tri<core::Date> start_date;
  Tri<core::Date> end_date;
  Tri<std::string> note;

  // The two dates are not compared here: a body may carry just one of them, and the stored other
  // date is not at hand in this check.
  static const Shape<AbsenceUpdate>& shape() {
    static const auto s =
        Shape<AbsenceUpdate>("AbsenceUpdate")
            .field("employee_id", &AbsenceUpdate::employee_id)
            .field("kind", &AbsenceUpdate::kind)
            .field("start_date", &AbsenceUpdate::start_date)
            .field("end_date", &AbsenceUpdate::end_date)
            .field("note", &AbsenceUpdate::note, {.max_length = 500})
            .check([](const AbsenceUpdate& v, const shape::Loc& loc, shape::Problems& p) {
              // An empty kind leaves the stored one alone; anything else must be a known kind.
              if (v.kind.has_value() && !v.kind.value().empty() &&
                  std::find(kKinds.begin(), kKinds.end(), v.kind.value()) == kKinds.end()) {
                // loc is const and names the whole body; the copy gets the field name appended so
                // that the problem points at kind.
                shape::Loc l = loc;
                l.push_back(std::string("kind"));
                shape::add_problem(p, l, "Input should be " + shape::quote_list(kKinds), "literal_error");
              }
            });
    return s;
  }
  // An optional cannot tell null from omitted, hence the extra flags. A body with a null note sets
  // note_given and leaves c.note empty, while a body without note leaves note_given false. Kind
  // and the dates have no such flag, so null and omitted reach the service alike.
  calendar::AbsenceChanges changes() const {
    calendar::AbsenceChanges c;
    c.employee_id = employee_id.as_optional();
    c.employee_id_null = employee_id.is_null();
    c.kind = kind.as_optional();
    c.start_date = start_date.as_optional();
    c.end_date = end_date.as_optional();
    c.note_given = note.present();
    c.note = note.as_optional();
    return c;
  }
};

// Every filter may be missing, and an empty optional is passed on as it is.
struct AbsenceQuery {
  std::optional<std::int64_t> scenario_id;
  std::optional<std::int64_t> employee_id;
  std::optional<core::Date> start;
  std::optional<core::Date> end;
  static const shape::Shape<AbsenceQuery>& shape() {
    static const auto s = shape::Shape<AbsenceQuery>("AbsenceQuery")
                              .field("scenario_id", &AbsenceQuery::scenario_id)
                              .field("employee_id", &AbsenceQuery::employee_id)
                              .field("start", &AbsenceQuery::start)
                              .field("end", &AbsenceQuery::end);
    return s;
  }
};

}  // namespace

Router absences_router(std::shared_ptr<db::Pool> pool) {
  Router r("absences");

  typed::get<NoBody, AbsenceList, AbsenceQuery>(
      r, pool, "/api/absences",
      [](db::Session& s, const AbsenceQuery& q, const Request&) {
        calendar::AbsenceFilter f;
        f.scenario_id = q.scenario_id;
        f.employee_id = q.employee_id;
        f.start = q.start;
        f.end = q.end;
        AbsenceList out;
        for (const auto& a : calendar::list_absences(s, f)) out.absences.push_back(AbsenceOut::from(a));
        return out;
      },
      {.summary = "List absences"});

  typed::post<calendar::NewAbsence, AbsenceOut>(
      r, pool, "/api/absences",
      [](db::Session& s, const calendar::NewAbsence& in, const Request&) {
        return AbsenceOut::from(planning::create_absence(s, in));
      },
      {.summary = "Create an absence", .status = 201});

  // The name given to path_int must be the one in the pattern's braces, here aid; the two are
  // plain strings that the compiler cannot compare.
  typed::put<AbsenceUpdate, AbsenceOut>(
      r, pool, "/api/absences/{aid}",
      [](db::Session& s, const AbsenceUpdate& in, const Request& req) {
        return AbsenceOut::from(planning::update_absence(s, req.path_int("aid"), in.changes()));
      },
      {.summary = "Update an absence"});

  planning_common::add_delete_route(r, pool, "/api/absences/{aid}", "Delete an absence", &planning::delete_absence);

  return r;
}

}  // namespace api
