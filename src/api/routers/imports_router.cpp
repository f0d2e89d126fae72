#include "api/routers/imports_router.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/routers/planning_common.h"
#include "api/typed_routes.h"
#include "db/pool.h"
#include "db/session.h"
#include "imports/csv_import.h"
#include "llm/settings.h"
#include "shape/shape.h"

namespace shape {

template <>
struct ShapeOf<imports::csv::TargetField> {
  using T = imports::csv::TargetField;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("CsvTargetField")
                              .field("id", &T::id)
                              .field("label", &T::label)
                              .field("group", &T::group)
                              .field("required_for", &T::required_for);
    return s;
  }
};

template <>
struct ShapeOf<imports::csv::MappingOut> {
  using T = imports::csv::MappingOut;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("MappingOut")
                              .field("id", &T::id)
                              .field("name", &T::name)
                              .field("description", &T::description)
                              .field("column_map", &T::column_map)
                              .field("created_at", &T::created_at)
                              .field("updated_at", &T::updated_at);
    return s;
  }
};

template <>
struct ShapeOf<imports::csv::MappingCreate> {
  using T = imports::csv::MappingCreate;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("MappingCreate")
                              .field("name", &T::name, {.min_length = 1, .max_length = 200})
                              .field("description", &T::description)
                              .field("column_map", &T::column_map);
    return s;
  }
};

template <>
struct ShapeOf<imports::csv::MappingUpdate> {
  using T = imports::csv::MappingUpdate;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("MappingUpdate")
                              .field("name", &T::name, {.min_length = 1, .max_length = 200})
                              .field("description", &T::description)
                              .field("column_map", &T::column_map);
    return s;
  }
};

template <>
struct ShapeOf<imports::csv::LlmStatus> {
  using T = imports::csv::LlmStatus;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("LlmStatus")
                              .field("ok", &T::ok)
                              .field("base_url", &T::base_url)
                              .field("model", &T::model)
                              .field("model_available", &T::model_available)
                              .field("error", &T::error)
                              .field("hint", &T::hint);
    return s;
  }
};

template <>
struct ShapeOf<imports::csv::Suggestion> {
  using T = imports::csv::Suggestion;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("MappingSuggestion")
                              .field("column_map", &T::column_map)
                              .field("model", &T::model)
                              .field("notes", &T::notes);
    return s;
  }
};

template <>
struct ShapeOf<imports::csv::Counts> {
  using T = imports::csv::Counts;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("CsvImportCounts")
                              .field("employees", &T::employees)
                              .field("projects", &T::projects)
                              .field("labels", &T::labels)
                              .field("allocations", &T::allocations)
                              .field("tasks", &T::tasks)
                              .field("epics", &T::epics)
                              .field("months", &T::months);
    return s;
  }
};

template <>
struct ShapeOf<imports::csv::SkippedRow> {
  using T = imports::csv::SkippedRow;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("CsvSkippedRow").field("row", &T::row).field("reason", &T::reason);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using planning_common::OkOut;
using planning_common::PlanOverrideClearedOut;
using typed::NoBody;

struct SuggestIn {
  std::vector<std::string> headers;
  std::optional<Json> sample_rows;
  static const shape::Shape<SuggestIn>& shape() {
    static const auto s = shape::Shape<SuggestIn>("SuggestMappingIn")
                              .field("headers", &SuggestIn::headers)
                              .field("sample_rows", &SuggestIn::sample_rows);
    return s;
  }
};

struct ApplyIn {
  Json rows = Json::array();
  Json column_map = Json::object();
  bool dry_run = false;
  static const shape::Shape<ApplyIn>& shape() {
    static const auto s = shape::Shape<ApplyIn>("CsvImportApplyIn")
                              .field("rows", &ApplyIn::rows, {.description = "Rows keyed by column header."})
                              .field("column_map", &ApplyIn::column_map)
                              .field("dry_run", &ApplyIn::dry_run, {.required = false});
    return s;
  }
};

struct ApplyOut {
  bool ok = true;
  bool dry_run = false;
  bool undoable = false;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  imports::csv::Counts counts;
  std::int64_t skipped_count = 0;
  std::vector<imports::csv::SkippedRow> skipped;
  static const shape::Shape<ApplyOut>& shape() {
    static const auto s = shape::Shape<ApplyOut>("CsvImportApplyOut")
                              .field("ok", &ApplyOut::ok)
                              .field("dry_run", &ApplyOut::dry_run)
                              .field("undoable", &ApplyOut::undoable)
                              .field("plan_overrides_cleared", &ApplyOut::plan_overrides_cleared)
                              .field("counts", &ApplyOut::counts)
                              .field("skipped_count", &ApplyOut::skipped_count)
                              .field("skipped", &ApplyOut::skipped);
    return s;
  }
};

// The Ollama base URL and model of the LLM settings, read in a transaction of their own that
// ends before any call goes out.
std::pair<std::string, std::string> ollama_settings(db::Pool& pool, const settings::Deployment& deployment) {
  db::Session s(pool);
  auto llm = llm::load_llm_settings(s, deployment.data_dir);
  s.rollback();
  return {llm.base_url, llm.model};
}

}  // namespace

Router csv_import_router(const ImportsRouterDeps& deps) {
  Router r("csv-import");
  auto pool = deps.pool;
  const auto deployment = deps.deployment;
  const std::string base = "/api/csv-import";

  r.get(
      base + "/target-fields",
      [](Request&) { return Response::json(shape::to_json(imports::csv::target_fields())); },
      {.summary = "Target fields a column can feed",
       .response = typed::schema_fn<std::vector<imports::csv::TargetField>>()});

  typed::get<NoBody, std::vector<imports::csv::MappingOut>>(
      r, pool, base + "/mappings", [](db::Session& s, const Request&) { return imports::csv::list_mappings(s); },
      {.summary = "Saved column maps by name"});

  typed::post<imports::csv::MappingCreate, imports::csv::MappingOut>(
      r, pool, base + "/mappings",
      [](db::Session& s, const imports::csv::MappingCreate& in, const Request&) {
        return imports::csv::create_mapping(s, in);
      },
      {.summary = "Save a column map", .status = 201});

  typed::put<imports::csv::MappingUpdate, imports::csv::MappingOut>(
      r, pool, base + "/mappings/{mid}",
      [](db::Session& s, const imports::csv::MappingUpdate& in, const Request& req) {
        return imports::csv::update_mapping(s, req.path_int("mid"), in);
      },
      {.summary = "Rename a saved column map or replace its description or map"});

  typed::del<NoBody, OkOut>(
      r, pool, base + "/mappings/{mid}",
      [](db::Session& s, const Request& req) {
        imports::csv::delete_mapping(s, req.path_int("mid"));
        return OkOut{};
      },
      {.summary = "Delete a saved column map"});

  r.get(
      base + "/llm-status",
      [pool, deployment](Request&) {
        auto [url, model] = ollama_settings(*pool, deployment);
        return Response::json(shape::to_json(imports::csv::llm_status(url, model)));
      },
      {.summary = "Whether the local model can suggest column maps",
       .response = typed::schema_fn<imports::csv::LlmStatus>()});

  r.post(
      base + "/suggest-mapping",
      [pool, deployment](Request& req) {
        auto in = shape::from_json<SuggestIn>(req.json());
        if (in.headers.empty()) throw core::Error(core::ErrorKind::BadRequest, imports::csv::kNoHeaders);
        auto [url, model] = ollama_settings(*pool, deployment);
        auto out = imports::csv::suggest_mapping(url, model, in.headers, in.sample_rows.value_or(Json::array()));
        return Response::json(shape::to_json(out));
      },
      {.summary = "A column map suggested by the local model",
       .request_body = typed::schema_fn<SuggestIn>(),
       .response = typed::schema_fn<imports::csv::Suggestion>()});

  typed::post<ApplyIn, ApplyOut>(
      r, pool, base + "/{scenario_id}/apply",
      [](db::Session& s, const ApplyIn& in, const Request& req) {
        auto result = imports::csv::import_rows(s, req.path_int("scenario_id"), in.rows, in.column_map, in.dry_run);
        ApplyOut out;
        out.dry_run = result.dry_run;
        out.undoable = result.undoable;
        out.plan_overrides_cleared = PlanOverrideClearedOut::list(result.plan_overrides_cleared);
        out.counts = result.built.counts;
        out.skipped_count = result.built.skipped_count;
        out.skipped = std::move(result.built.skipped);
        return out;
      },
      {.summary = "Import parsed rows into a scenario, replacing its content"});

  return r;
}

}  // namespace api
