/*
 * Serves one route that turns a scenario into a downloadable file. The query shape limits the
 * format names, the handler maps the name to a Format, export_scenario produces the bytes with
 * their media type and extension, and the result leaves as a Raw response that bypasses shape
 * output.
 */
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
struct ExportQuery {
  std::optional<std::string> format;
  static const shape::Shape<ExportQuery>& shape() {
    static const auto s = shape::Shape<ExportQuery>("ScenarioExportQuery")
                              .field("format", &ExportQuery::format,
                                     {.one_of = {"json", "csv", "xlsx", "msproject"},
                                      .description = "json (default), csv, xlsx or msproject"});
    return s;
  }
};

// The default answer (format json), as the API description names it.
Json export_schema() {
  using namespace json_schema;
  // Just the outer structure is described; the entries of the lists are left open with any(), so a
  // change to an exported row needs no change here, while a new top-level key does.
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
  typed::get<NoBody, Raw, ExportQuery>(
      r, pool, "/api/scenarios/{sid}/export",
      [](db::Session& s, const ExportQuery& q, const Request& req) {
        // The dereference relies on the shape having rejected other names already. A name added to
        // one_of must therefore be known to format_named as well.
        const auto format = q.format ? *ex::format_named(*q.format) : ex::Format::Json;
        // Read once and used for both the export and the file name, so the two carry the same day
        // even if midnight passes in between.
        const core::Date today = core::Date::today();
        auto file = ex::export_scenario(s, req.path_int("sid"), format, core::clock().now(), today);
        // Built before the body and media type are moved out of file below.
        const std::string name = download_name(file.scenario_name, today, file.extension);
        return Raw{file_download(std::move(file.body), std::move(file.media_type), name)};
      },
      {.summary = "Export a scenario as a file (json, csv, xlsx or msproject)",
       .response = json_schema::fixed(export_schema())});
  return r;
}

}  // namespace api
