#include "api/routers/exports_router.h"

#include <string>
#include <utility>

#include "api/downloads.h"
#include "api/routers/json_schema.h"
#include "shape/shape.h"
#include "api/typed_routes.h"
#include "core/clock.h"
#include "core/date.h"
#include "core/error.h"
#include "db/session.h"
#include "documents/exports.h"

namespace api {

namespace {

using typed::NoBody;
using typed::Raw;

namespace ex = documents::exports;

// Absent: JSON; anything but the four names is a 422 naming the parameter.
ex::Format format_of(const Request& req) {
  auto v = req.query_param("format");
  if (!v) return ex::Format::Json;
  if (auto f = ex::format_named(*v)) return *f;
  shape::Problems p;
  shape::add_problem(p, shape::Loc{std::string("query"), std::string("format")},
                     "Input should be 'json', 'csv', 'xlsx' or 'msproject'", "literal_error");
  throw core::ValidationError(std::move(p));
}

// The default answer (format json), as the API description names it.
Json export_schema() {
  using namespace json_schema;
  return object({{"schema_version", str()},
                 {"exported_at", str()},
                 {"scenario", object({{"name", str()}, {"description", str()}, {"color", nullable(str())}})},
                 {"labels", array(any())},
                 {"employees", array(any())},
                 {"projects", array(any())},
                 {"epics", array(any())},
                 {"tasks", array(any())},
                 {"assignments", array(any())},
                 {"allocations", array(any())}});
}

}  // namespace

Router exports_router(std::shared_ptr<db::Pool> pool) {
  Router r("scenarios");
  typed::get<NoBody, Raw>(
      r, pool, "/api/scenarios/{sid}/export",
      [](db::Session& s, const Request& req) {
        const auto format = format_of(req);
        const core::Date today = core::Date::today();
        auto file = ex::export_scenario(s, req.path_int("sid"), format, core::clock().now(), today);
        const std::string name = download_name(file.scenario_name, today, file.extension);
        return Raw{file_download(std::move(file.body), std::move(file.media_type), name)};
      },
      {.summary = "Export a scenario as a file (json, csv, xlsx or msproject)",
       .query = {{"format", "string", false, "json (default), csv, xlsx or msproject"}},
       .response = json_schema::fixed(export_schema())});
  return r;
}

}  // namespace api
