#include "api/routers/absences_router.h"

#include "api/db_session.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "api/routers/planning_common.h"
#include "api/shape.h"
#include "api/shape_date.h"
#include "calendar/absences.h"
#include "planning/absences.h"
#include "db/session.h"

namespace api {

namespace {

using shape::Shape;
using planning_common::schema_of;
using planning_common::OkOut;
using shape::Tri;

const std::vector<std::string> kKinds = {"vacation", "sick", "other"};

struct AbsenceOut {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::string employee_name;
  std::string kind;
  core::Date start_date;
  core::Date end_date;
  std::optional<std::string> note;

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

struct AbsenceList {
  std::vector<AbsenceOut> absences;
  static const Shape<AbsenceList>& shape() {
    static const auto s = Shape<AbsenceList>("AbsenceList").field("absences", &AbsenceList::absences);
    return s;
  }
};

void end_not_before_start(const std::optional<core::Date>& start, const std::optional<core::Date>& end,
                          const shape::Loc& loc, shape::Problems& p) {
  if (start && end && *end < *start)
    shape::add_problem(p, loc, "Value error, end_date must not be earlier than start_date", "value_error");
}

struct AbsenceCreate {
  std::int64_t employee_id = 0;
  std::string kind = "vacation";
  core::Date start_date;
  core::Date end_date;
  std::optional<std::string> note;

  static const Shape<AbsenceCreate>& shape() {
    static const auto s = Shape<AbsenceCreate>("AbsenceCreate")
                              .field("employee_id", &AbsenceCreate::employee_id)
                              .field("kind", &AbsenceCreate::kind, {.required = false, .one_of = kKinds})
                              .field("start_date", &AbsenceCreate::start_date)
                              .field("end_date", &AbsenceCreate::end_date)
                              .field("note", &AbsenceCreate::note, {.max_length = 500})
                              .check([](const AbsenceCreate& v, const shape::Loc& loc, shape::Problems& p) {
                                end_not_before_start(v.start_date, v.end_date, loc, p);
                              });
    return s;
  }
};

// Every field optional; an omitted field stays unchanged.
struct AbsenceUpdate {
  Tri<std::int64_t> employee_id;
  Tri<std::string> kind;
  Tri<core::Date> start_date;
  Tri<core::Date> end_date;
  Tri<std::string> note;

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
                shape::Loc l = loc;
                l.push_back(std::string("kind"));
                shape::add_problem(p, l, "Input should be " + shape::quote_list(kKinds), "literal_error");
              }
            });
    return s;
  }
};

std::optional<std::int64_t> query_int(const Request& req, const std::string& name, shape::Problems& p) {
  auto v = req.query_param(name);
  if (!v) return std::nullopt;
  std::int64_t out = 0;
  std::string t = *v;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) {
    shape::add_problem(p, {std::string("query"), name}, "Input should be a valid integer, unable to parse string as an integer",
                       "int_parsing");
    return std::nullopt;
  }
  return out;
}

std::optional<core::Date> query_date(const Request& req, const std::string& name, shape::Problems& p) {
  auto v = req.query_param(name);
  if (!v) return std::nullopt;
  auto d = core::Date::parse(*v);
  if (!d) shape::add_problem(p, {std::string("query"), name}, "Input should be a valid date", "date_parsing");
  return d;
}

Json out_of(const calendar::Absence& a) { return shape::to_json(AbsenceOut::from(a)); }

}  // namespace

Router absences_router(std::shared_ptr<db::Pool> pool) {
  Router r("absences");

  r.get(
      "/api/absences",
      [pool](Request& req) {
        shape::Problems problems;
        calendar::AbsenceFilter f;
        f.scenario_id = query_int(req, "scenario_id", problems);
        f.employee_id = query_int(req, "employee_id", problems);
        f.start = query_date(req, "start", problems);
        f.end = query_date(req, "end", problems);
        if (!problems.empty()) throw core::ValidationError(std::move(problems));
        db::Session s = session_for(req, *pool);
        AbsenceList out;
        for (const auto& a : calendar::list_absences(s, f)) out.absences.push_back(AbsenceOut::from(a));
        return Response::json(shape::to_json(out));
      },
      RouteDoc{.summary = "List absences",
               .response = schema_of<AbsenceList>(),
               .query = {{"scenario_id", "integer"}, {"employee_id", "integer"}, {"start", "string"}, {"end", "string"}}});

  r.post(
      "/api/absences",
      [pool](Request& req) {
        auto body = shape::from_json<AbsenceCreate>(req.json());
        db::Session s = session_for(req, *pool);
        calendar::NewAbsence in{body.employee_id, body.kind, body.start_date, body.end_date, body.note};
        auto row = planning::create_absence(s, in);
        s.commit();
        return Response::json(out_of(row), 201);
      },
      RouteDoc{.summary = "Create an absence",
               .request_body = schema_of<AbsenceCreate>(),
               .response = schema_of<AbsenceOut>(),
               .success_status = 201});

  r.put(
      "/api/absences/{aid}",
      [pool](Request& req) {
        auto id = req.path_int("aid");
        auto body = shape::from_json<AbsenceUpdate>(req.json());
        calendar::AbsenceChanges c;
        c.employee_id = body.employee_id.as_optional();
        c.employee_id_null = body.employee_id.is_null();
        c.kind = body.kind.as_optional();
        c.start_date = body.start_date.as_optional();
        c.end_date = body.end_date.as_optional();
        c.note_given = body.note.present();
        c.note = body.note.as_optional();
        db::Session s = session_for(req, *pool);
        auto row = planning::update_absence(s, id, c);
        s.commit();
        return Response::json(out_of(row));
      },
      RouteDoc{.summary = "Update an absence",
               .request_body = schema_of<AbsenceUpdate>(),
               .response = schema_of<AbsenceOut>()});

  r.del(
      "/api/absences/{aid}",
      planning_common::delete_handler(pool, "aid", &planning::delete_absence),
      RouteDoc{.summary = "Delete an absence", .response = schema_of<OkOut>()});

  return r;
}

}  // namespace api
