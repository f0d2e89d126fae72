/*
 * Serves the planning agent's HTTP routes: storing and editing drafts, reading team capacity,
 * streaming an analysis, applying a draft and turning an uploaded brief into markdown. The draft
 * routes call agent::planner inside the session they are given and answer the Json it builds,
 * which is why their answer schemas are written by hand here. Two routes work differently: analyze
 * receives no session and opens its own units of work, because its stream runs on after the
 * handler has returned, and parse-file does its work while reading the form and needs no session.
 * The body shapes at the top refuse a bad date frame before a handler runs.
 */
#include "api/routers/planner_router.h"

#include <optional>
#include <string>
#include <utility>

#include "agent/planner_drafts.h"
#include "agent/planner_files.h"
#include "agent/planner_plan.h"
#include "api/routers/json_schema.h"
#include "api/sse.h"
#include "api/typed_routes.h"
#include "core/context.h"
#include "core/date.h"
#include "core/error.h"
#include "core/json.h"
#include "db/session.h"
#include "settings/store.h"
#include "shape/shape.h"
#include "shape/shape_date.h"

namespace shape {

namespace {
// Shared by both draft shapes so that create and update judge a date frame by the same rule.
// frame_problem returns a message only when something is wrong; it is then recorded at loc as a
// value_error, next to whatever other problems p already holds, instead of being thrown.
void frame_check(const std::optional<core::Date>& start, const std::optional<core::Date>& end, const Loc& loc,
                 Problems& p) {
  if (auto problem = agent::planner::frame_problem(start, end)) add_problem(p, loc, "Value error, " + *problem, "value_error");
}
}  // namespace

template <>
struct ShapeOf<agent::planner::DraftCreate> {
  using T = agent::planner::DraftCreate;
  static const Shape<T>& get() {
    // Field rules look at one value at a time: a budget of 0 passes and -1 does not, and a name
    // may have up to 200 characters. The check at the end is needed because a frame can only be
    // judged with both dates in hand.
    static const auto s =
        Shape<T>("PlanningDraftCreate")
            .field("scenario_id", &T::scenario_id)
            .field("project_id", &T::project_id)
            .field("proposed_project_name", &T::proposed_project_name, {.max_length = 200})
            .field("proposed_project_budget", &T::proposed_project_budget, {.ge = 0.0})
            .field("markdown_input", &T::markdown_input, {.required = false})
            .field("team_employee_ids", &T::team_employee_ids, {.max_length = agent::planner::kMaxTeamIds})
            .field("proposed_start_date", &T::proposed_start_date)
            .field("proposed_end_date", &T::proposed_end_date)
            .check([](const T& v, const Loc& loc, Problems& p) {
              frame_check(v.proposed_start_date, v.proposed_end_date, loc, p);
            });
    return s;
  }
};

template <>
struct ShapeOf<agent::planner::DraftUpdate> {
  using T = agent::planner::DraftUpdate;
  static const Shape<T>& get() {
    // The limits on name, budget and team repeat those of PlanningDraftCreate. Change them in both
    // places, or an edit could store what a create would refuse.
    static const auto s =
        Shape<T>("PlanningDraftUpdate")
            .field("plan_json", &T::plan_json)
            .field("notes", &T::notes)
            .field("markdown_input", &T::markdown_input)
            .field("proposed_project_name", &T::proposed_project_name, {.max_length = 200})
            .field("proposed_project_budget", &T::proposed_project_budget, {.ge = 0.0})
            .field("team_employee_ids", &T::team_employee_ids, {.max_length = agent::planner::kMaxTeamIds})
            .field("proposed_start_date", &T::proposed_start_date)
            .field("proposed_end_date", &T::proposed_end_date)
            .check([](const T& v, const Loc& loc, Problems& p) {
              // Both sent (the route refuses one alone): a frame or none.
              if (v.proposed_start_date && v.proposed_end_date)
                frame_check(*v.proposed_start_date, *v.proposed_end_date, loc, p);
            });
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

namespace pl = agent::planner;
using shape::Shape;
using typed::NoBody;
using typed::Raw;

struct ScenarioQuery {
  // The 0 is only the value before decoding, not a scenario to fall back on.
  std::int64_t scenario_id = 0;
  static const Shape<ScenarioQuery>& shape() {
    static const auto s = Shape<ScenarioQuery>("PlanningScenarioQuery").field("scenario_id", &ScenarioQuery::scenario_id);
    return s;
  }
};

struct CapacityQuery {
  std::int64_t scenario_id = 0;
  // Both ends are optional and are passed on as they came. The handler adds today's date, so that
  // team_capacity has a reference day when an end is left out.
  std::optional<core::Date> start;
  std::optional<core::Date> end;
  static const Shape<CapacityQuery>& shape() {
    static const auto s = Shape<CapacityQuery>("PlanningTeamCapacityQuery")
                              .field("scenario_id", &CapacityQuery::scenario_id)
                              .field("start", &CapacityQuery::start)
                              .field("end", &CapacityQuery::end);
    return s;
  }
};

// Says only that the plan is an object; its inner structure is left undescribed in the API schema.
Json plan_schema() { return Json{{"type", "object"}, {"description", "The plan document"}}; }

// Describes what draft_summary returns and, with full set, what draft_out returns. The handlers
// answer plain Json, so the compiler does not tie these keys to the real answer: a field added to
// either function has to be added here by hand. The list route uses the short form, which leaves
// out the brief, the plan, the notes and the error message.
Json draft_schema(bool full) {
  using namespace json_schema;
  Json s = object({{"id", integer()},
                   {"scenario_id", integer()},
                   {"project_id", nullable(integer())},
                   {"proposed_project_name", nullable(str())},
                   {"proposed_project_budget", nullable(number())},
                   {"status", str()},
                   {"applied_project_id", nullable(integer())},
                   {"created_at", str()},
                   {"updated_at", str()},
                   {"applied_at", nullable(str())}});
  if (full) {
    s["properties"]["team_employee_ids"] = nullable(array(integer()));
    s["properties"]["proposed_start_date"] = nullable(date());
    s["properties"]["proposed_end_date"] = nullable(date());
    s["properties"]["markdown_input"] = str();
    s["properties"]["plan_json"] = nullable(plan_schema());
    s["properties"]["notes"] = nullable(str());
    s["properties"]["error_message"] = nullable(str());
  }
  return s;
}

// Wraps the full schema in the callable that route options expect. The SchemaSet goes unused
// because the schema is written inline and registers no named shape.
SchemaFn draft_out_schema() {
  return [](shape::SchemaSet&) { return draft_schema(true); };
}

struct ParsedFile {
  std::string markdown;
};

// The file part read as it arrives, never past the limit and one byte.
ParsedFile read_brief_file(const typed::Form& body) {
  // A body that is not a form gets the same answer as a form without a file part, so a client has
  // a single "missing" case to handle.
  if (!body.present())
    throw core::ValidationError({core::Problem{{std::string("body"), std::string("file")}, "Field required", "missing"}});
  // Also serves as the mark that a file part was seen. It is set even when the part has an empty
  // filename, so only a form without any part called "file" counts as missing.
  std::optional<std::string> filename;
  std::string bytes;
  bool into = false;
  // The one extra byte tells a file of exactly the limit, which is accepted, from a longer one,
  // without storing the rest of it.
  const std::size_t cap = pl::kUploadLimit + 1;
  bool ok = body.read(
      [&](const FormPart& part) {
        // The first part called "file" wins. For a second one filename is already set, so into
        // turns false and its data is dropped instead of being appended to the first file.
        into = part.name == "file" && !filename;
        if (into) filename = part.filename;
        return true;
      },
      [&](const char* data, std::size_t n) {
        // With a cap of 101 and 95 bytes held, a chunk of 20 adds 6; after that the size test
        // stops further copying. The callback still returns true, so the form is read to its end.
        if (into && bytes.size() < cap) bytes.append(data, std::min(n, cap - bytes.size()));
        return true;
      });
  // Checked before the missing and too-large cases, since after a broken read neither filename nor
  // the size can be relied on.
  if (!ok) throw core::Error(core::ErrorKind::BadRequest, "There was an error parsing the body");
  if (!filename)
    throw core::ValidationError({core::Problem{{std::string("body"), std::string("file")}, "Field required", "missing"}});
  if (bytes.size() > pl::kUploadLimit) throw core::Error(core::ErrorKind::BadRequest, "File exceeds 5 MB limit");
  // Conversion happens here, in the reading phase, so a slow document does not hold a database
  // session.
  return ParsedFile{pl::file_to_markdown(*filename, bytes)};
}

}  // namespace

// The handlers outlive this call, so they must not refer to its parameters. The analyze route
// therefore copies the pool pointer and data_dir, the only part of deployment that is used.
Router planner_router(std::shared_ptr<db::Pool> pool, const settings::Deployment& deployment) {
  Router r("planning-agent");
  const std::string base = "/api/planning-agent";

  typed::post<pl::DraftCreate, Json>(
      r, pool, base + "/drafts",
      [](db::Session& s, const pl::DraftCreate& in, const Request&) { return pl::draft_out(pl::create_draft(s, in)); },
      {.summary = "Create a planning draft", .status = 201, .response = draft_out_schema()});

  typed::get<NoBody, Json, ScenarioQuery>(
      r, pool, base + "/drafts",
      [](db::Session& s, const ScenarioQuery& q, const Request&) {
        Json out = Json::array();
        // Summaries keep the list small; a client reads one draft by its id to get the plan and
        // the brief.
        for (const auto& d : pl::list_drafts(s, q.scenario_id)) out.push_back(pl::draft_summary(d));
        return out;
      },
      {.summary = "List a scenario's planning drafts, most recently updated first",
       .response = [](shape::SchemaSet&) { return json_schema::array(draft_schema(false)); }});

  typed::get<NoBody, Json, CapacityQuery>(
      r, pool, base + "/team-capacity",
      [](db::Session& s, const CapacityQuery& q, const Request&) {
        // Today is passed in rather than read inside the calculation, as in the analyze and apply
        // routes.
        return pl::team_capacity(s, q.scenario_id, q.start, q.end, core::Date::today());
      },
      {.summary = "Capacity, planned and free person-days of every employee over a window",
       .response = [](shape::SchemaSet&) {
         using namespace json_schema;
         return object({{"window_start", date()},
                        {"window_end", date()},
                        {"employees", array(object({{"employee_id", integer()},
                                                    {"capacity_pd", number()},
                                                    {"plan_pd", number()},
                                                    {"free_pd", number()}}))}});
       }});

  typed::get<NoBody, Json>(
      r, pool, base + "/drafts/{draft_id}",
      [](db::Session& s, const Request& req) { return pl::draft_out(pl::get_draft(s, req.path_int("draft_id"))); },
      {.summary = "Read a planning draft", .response = draft_out_schema()});

  typed::put<pl::DraftUpdate, Json>(
      r, pool, base + "/drafts/{draft_id}",
      [](db::Session& s, const pl::DraftUpdate& in, const Request& req) {
        return pl::draft_out(pl::update_draft(s, req.path_int("draft_id"), in));
      },
      {.summary = "Edit a planning draft", .response = draft_out_schema()});

  typed::del<NoBody, Raw>(
      r, pool, base + "/drafts/{draft_id}",
      [](db::Session& s, const Request& req) {
        pl::delete_draft(s, req.path_int("draft_id"));
        return Raw{Response::no_content()};
      },
      {.summary = "Delete a planning draft", .status = 204});

  // The stream runs after the answer's head has gone, with units of work of its own.
  typed::post<NoBody, Raw>(
      r, pool, base + "/drafts/{draft_id}/analyze",
      [pool, data_dir = deployment.data_dir](const Request& req) {
        const std::int64_t id = req.path_int("draft_id");
        // Checks the draft in a short read session before the stream begins. An unknown or applied
        // draft can still be answered with a proper error status here; once the head of the stream
        // has gone, the status can no longer change. Only the id is carried on, because the draft
        // and its session end with this block.
        db::run(*pool, {.session = db::SessionKind::Read}, [&](db::Session& s) {
          auto d = pl::get_draft(s, id);
          if (d.status == "applied") throw core::Error(core::ErrorKind::Conflict, "Applied drafts cannot be re-analyzed");
        });
        // Everything is captured by value because the callback runs after the handler has
        // returned, when req and the local variables no longer exist. The copied shared_ptr keeps
        // the pool alive for as long as the stream needs it.
        return Raw{event_stream_response([pool, data_dir, id, ctx = core::current_context()](EventStream& events) {
          // Puts the request's context back in force for the length of the stream, as the callback
          // does not run inside the original handler call. It has to come before run_analysis so
          // that the work there sees it.
          core::ContextScope scope(ctx);
          pl::AnalysisOptions o{data_dir, core::Date::today()};
          // Each event goes straight to the client as it is produced, and the result of send is
          // handed back to run_analysis.
          pl::run_analysis(*pool, id, o, [&](std::string_view event, const Json& data) { return events.send(event, data); });
        })};
      },
      {.summary = "Ask the model for a plan (an event stream of status, meta, token, usage, error and done)",
       .response = [](shape::SchemaSet&) { return Json{{"type", "string"}}; },
       .media_type = std::string(kEventStreamType)});

  typed::post<NoBody, Json>(
      r, pool, base + "/drafts/{draft_id}/recheck-capacity",
      [](db::Session& s, const Request& req) { return pl::draft_out(pl::recheck_draft(s, req.path_int("draft_id"))); },
      {.summary = "Check the stored plan's capacity and budget again", .response = draft_out_schema()});

  typed::post<NoBody, Json>(
      r, pool, base + "/drafts/{draft_id}/apply",
      [](db::Session& s, const Request& req) {
        // Declared outside the try so that the answer can be built after it; errors from building
        // the answer are then not relabelled as a failed apply.
        pl::ApplyResult out;
        try {
          out = pl::apply_draft(s, req.path_int("draft_id"), core::Date::today());
        } catch (const core::Error& e) {
          // Busy goes out with its kind unchanged, so that whoever handles it can still tell a
          // busy database from a failed apply.
          if (e.kind() == core::ErrorKind::Busy) throw;
          // Internal and database errors get the "Apply failed: " prefix and become Internal.
          // throw_with_nested keeps the original inside the new error, and it has to be called
          // within the catch block to find it. Other kinds, such as a conflict, already speak to
          // the user and pass through the plain throw below.
          if (e.kind() == core::ErrorKind::Internal || e.kind() == core::ErrorKind::Database)
            std::throw_with_nested(core::Error(core::ErrorKind::Internal, std::string("Apply failed: ") + e.what()));
          throw;
        } catch (const std::exception& e) {
          // Catches what is not a core::Error, for example std::bad_alloc, and gives it the same
          // prefix and kind. The handler for core::Error must stay first, or this more general one
          // could take its cases.
          std::throw_with_nested(core::Error(core::ErrorKind::Internal, std::string("Apply failed: ") + e.what()));
        }
        // The service's notices are answered under the key "warnings". The response schema below
        // lists the same six keys and has to follow a change here.
        return Json{{"draft_id", out.draft_id},
                    {"project_id", out.project_id},
                    {"created_epic_ids", out.created_epic_ids},
                    {"created_task_ids", out.created_task_ids},
                    {"created_assignment_ids", out.created_assignment_ids},
                    {"warnings", out.notices}};
      },
      {.summary = "Create the draft's project, epics, tasks and assignments in one step",
       .response = [](shape::SchemaSet&) {
         using namespace json_schema;
         return object({{"draft_id", integer()},
                        {"project_id", integer()},
                        {"created_epic_ids", array(integer())},
                        {"created_task_ids", array(integer())},
                        {"created_assignment_ids", array(integer())},
                        {"warnings", array(str())}});
       }});

  UploadLimit limit;
  // The 64 << 10 adds 65536 bytes for boundaries and part heads, so that a file of exactly the
  // allowed size is not refused for its wrapping. A file slightly over the limit can fit within
  // this margin; read_brief_file then refuses it with the same message.
  limit.max_bytes = pl::kUploadLimit + (64u << 10);
  limit.message = "File exceeds 5 MB limit";
  // The first callback does the reading and conversion, and the second only wraps the markdown,
  // moving the text out instead of copying it.
  typed::form<ParsedFile, Json>(
      r, pool, "POST", base + "/parse-file",
      [](const typed::Form& body, const Request&) { return read_brief_file(body); },
      [](ParsedFile& in, const Request&) { return Json{{"markdown", std::move(in.markdown)}}; },
      {.summary = "Read a brief from a .txt, .docx or .pdf file",
       .response = [](shape::SchemaSet&) { return json_schema::object({{"markdown", json_schema::str()}}); },
       .local_only = true,
       .upload_limit = limit},
      [](shape::SchemaSet&) {
        return Json{{"type", "object"},
                    {"properties", {{"file", {{"type", "string"}, {"format", "binary"}}}}},
                    {"required", Json::array({"file"})}};
      });
  return r;
}

}  // namespace api
