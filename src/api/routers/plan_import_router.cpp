#include "api/routers/plan_import_router.h"

#include <optional>
#include <string>
#include <utility>

#include "api/routers/json_schema.h"
#include "api/routers/scenario_shapes.h"
#include "api/typed_routes.h"
#include "core/json.h"
#include "db/session.h"
#include "imports/plan_import.h"
#include "shape/shape.h"

namespace api {

namespace {

namespace pi = imports::plan;
using shape::Shape;

struct PlanFileIn {
  std::string file_name;
  std::string content;  // the file's text
  std::optional<std::string> name;
  static const Shape<PlanFileIn>& shape() {
    static const auto s = Shape<PlanFileIn>("PlanImportRequest")
                              .field("file_name", &PlanFileIn::file_name, {.max_length = 255})
                              .field("content", &PlanFileIn::content)
                              .field("name", &PlanFileIn::name, {.required = false, .max_length = 100});
    return s;
  }
};

Json counts_json(const pi::Counts& c) {
  return Json{{"projects", c.projects},   {"epics", c.epics},         {"tasks", c.tasks},
              {"milestones", c.milestones}, {"links", c.links},       {"employees", c.employees},
              {"assignments", c.assignments}, {"absences", c.absences}};
}

Json reading_json(const pi::Reading& r) {
  return Json{{"format", r.format},
              {"name", r.name},
              {"counts", counts_json(r.counts)},
              {"warnings", r.warnings},
              {"violations", r.violations}};
}

Json preview_schema() {
  using namespace json_schema;
  return object({{"format", str()},
                 {"name", str()},
                 {"counts", object({{"projects", integer()},
                                    {"epics", integer()},
                                    {"tasks", integer()},
                                    {"milestones", integer()},
                                    {"links", integer()},
                                    {"employees", integer()},
                                    {"assignments", integer()},
                                    {"absences", integer()}})},
                 {"warnings", array(str())},
                 {"violations", array(str())}});
}

// The body decoded without a second copy of the file's text: the text is taken out of the parsed
// body before the fields are read (it has no rule beyond being text), and the raw body is let go.
PlanFileIn decode_plan_file(Request& req) {
  Json body = req.json();
  std::string content;
  if (body.is_object())
    if (auto it = body.find("content"); it != body.end() && it->is_string()) {
      content = std::move(it->get_ref<std::string&>());
      it->get_ref<std::string&>().clear();
    }
  std::string().swap(req.body);
  PlanFileIn in = shape::from_json<PlanFileIn>(body);
  in.content = std::move(content);
  return in;
}

UploadLimit plan_upload_limit() {
  UploadLimit l;
  l.max_bytes = pi::kMaxFileBytes * 2 + 4096;  // the file as JSON text, escapes included
  l.code = "upload_too_large";
  l.message = "The plan file is larger than " + std::to_string(pi::kMaxFileBytes >> 20) + " MB.";
  return l;
}

}  // namespace

Router plan_import_router(std::shared_ptr<db::Pool> pool) {
  Router r("scenarios");
  typed::custom_body<PlanFileIn, Json>(
      r, pool, "POST", "/api/plan-import/preview", decode_plan_file,
      [](db::Session& s, PlanFileIn& in, const Request&) {
        pi::Reading reading = pi::read(std::move(in.content), in.file_name);
        // The name the import would give the scenario, so the dialog offers one that is free.
        reading.name = pi::scenario_name_for(s, reading, std::nullopt);
        return reading_json(reading);
      },
      {.summary = "Read a plan file and show what an import would create",
       .response = [](shape::SchemaSet&) { return preview_schema(); },
       .session = db::SessionKind::Read,
       .upload_limit = plan_upload_limit()});
  typed::custom_body<PlanFileIn, Json>(
      r, pool, "POST", "/api/plan-import", decode_plan_file,
      [](db::Session& s, PlanFileIn& in, const Request&) {
        auto out = pi::import_plan(s, std::move(in.content), in.file_name, in.name);
        Json body = reading_json(out.reading);
        body["scenario"] = shape::to_json(ScenarioOut::from(out.scenario));
        return body;
      },
      {.summary = "Import a plan file into a new scenario",
       .status = 201,
       .response =
           [](shape::SchemaSet& set) {
             Json s = preview_schema();
             s["properties"]["scenario"] = shape::Codec<ScenarioOut>::schema(shape::Rules{}, set);
             s["required"].push_back("scenario");
             return s;
           },
       .storage_failure = "Failed to import the plan",
       .upload_limit = plan_upload_limit()});
  return r;
}

}  // namespace api
