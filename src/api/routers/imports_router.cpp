/*
 * Brings outside rows into a scenario through two routers: one takes JSON rows with a column map,
 * the other an uploaded allocations workbook. In both, a reader first turns the request body into
 * a checked value, and the route's handler then passes that value to the import functions and
 * copies the result into an output struct. The JSON reader feeds a document builder from parser
 * events, while the workbook reader collects the form and parses it into a table. The CSV router
 * also keeps saved column maps and asks a local model for suggestions.
 */
#include "api/routers/imports_router.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/routers/planning_common.h"
#include "api/typed_routes.h"
#include "db/pool.h"
#include "db/session.h"
#include "imports/allocations_import.h"
#include "imports/csv_import.h"
#include "llm/settings.h"
#include "model/rows.h"
#include "core/text.h"
#include "shape/shape.h"

namespace shape {

// These specialisations describe structs declared in the import headers, which have no shape() of
// their own here; the structs defined further down carry theirs as a static member. A
// specialisation must be declared before the first use that would instantiate the template, so
// this block has to stay above the routes.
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

// The name must have a length from 1 to 200, so an empty name is refused before create_mapping
// runs.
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

// The name limits repeat those of MappingCreate. Keep the two in step, or a name accepted on
// saving could be refused when the same map is edited.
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

// The published keys differ from the member names: most just gain a _col suffix, but preliminary
// goes out as preliminary_ist_col. Renaming a member leaves the JSON alone; editing a string
// changes it for clients.
template <>
struct ShapeOf<imports::allocations::Detected> {
  using T = imports::allocations::Detected;
  static const Shape<T>& get() {
    static const auto s = Shape<T>("AllocationsImportColumns")
                              .field("project_col", &T::project)
                              .field("employee_col", &T::employee)
                              .field("manager_col", &T::manager)
                              .field("resource_manager_col", &T::resource_manager)
                              .field("start_date_col", &T::start_date)
                              .field("end_date_col", &T::end_date)
                              .field("role_col", &T::role)
                              .field("type_col", &T::type)
                              .field("preliminary_ist_col", &T::preliminary)
                              .field("preliminary_date_col", &T::preliminary_date);
    return s;
  }
};

}  // namespace shape

namespace api {

namespace {

using planning_common::OkOut;
using planning_common::PlanOverrideClearedOut;
using typed::NoBody;

// The sample rows are kept as raw JSON because their keys are whatever headers the client has. An
// empty headers list fits this Shape and is turned away by the handler instead.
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

// Nothing here sets ok to false: a failed import leaves by exception, so this struct is sent only
// for a finished run, dry or real.
struct ApplyOut {
  bool ok = true;
  bool dry_run = false;
  bool undoable = false;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  imports::csv::Counts counts;
  // Copied from the builder's own count and not taken from the size of skipped, so nothing here
  // ties the two together.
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

// Both ends exist or neither does: a preview without dates leaves the whole object out instead of
// sending empty strings.
struct DateRangeOut {
  std::string min, max;
  static const shape::Shape<DateRangeOut>& shape() {
    static const auto s = shape::Shape<DateRangeOut>("AllocationsDateRange")
                              .field("min", &DateRangeOut::min)
                              .field("max", &DateRangeOut::max);
    return s;
  }
};

// The preview handler fills this struct by position, so member order matters. The four name lists
// share one type, as do the counts, and a swap among them would compile and mislabel the answer.
struct PreviewOut {
  std::int64_t row_count = 0, header_count = 0;
  imports::allocations::Detected detected;
  std::vector<std::string> projects, employees, roles, types;
  std::int64_t monthly_count = 0, weekly_count = 0, allocation_tasks = 0;
  std::optional<DateRangeOut> date_range;
  static const shape::Shape<PreviewOut>& shape() {
    static const auto s = shape::Shape<PreviewOut>("AllocationsPreviewOut")
                              .field("row_count", &PreviewOut::row_count)
                              .field("header_count", &PreviewOut::header_count)
                              .field("detected", &PreviewOut::detected)
                              .field("projects", &PreviewOut::projects)
                              .field("employees", &PreviewOut::employees)
                              .field("roles", &PreviewOut::roles)
                              .field("types", &PreviewOut::types)
                              .field("monthly_count", &PreviewOut::monthly_count)
                              .field("weekly_count", &PreviewOut::weekly_count)
                              .field("allocation_tasks", &PreviewOut::allocation_tasks)
                              .field("date_range", &PreviewOut::date_range);
    return s;
  }
};

// Filled by position from the import's stats, like PreviewOut. The ten counters come first and
// share a type, so a new one must be added at the same place in the apply handler.
struct StatsOut {
  std::int64_t projects_new = 0, projects_skip = 0, employees_new = 0, employees_skip = 0, allocations = 0,
               labels_new = 0, emp_labels = 0, proj_labels = 0, rows_skipped = 0, allocation_tasks = 0;
  std::vector<PlanOverrideClearedOut> plan_overrides_cleared;
  bool undoable = false;
  static const shape::Shape<StatsOut>& shape() {
    static const auto s = shape::Shape<StatsOut>("AllocationsImportOut")
                              .field("projects_new", &StatsOut::projects_new)
                              .field("projects_skip", &StatsOut::projects_skip)
                              .field("employees_new", &StatsOut::employees_new)
                              .field("employees_skip", &StatsOut::employees_skip)
                              .field("allocations", &StatsOut::allocations)
                              .field("labels_new", &StatsOut::labels_new)
                              .field("emp_labels", &StatsOut::emp_labels)
                              .field("proj_labels", &StatsOut::proj_labels)
                              .field("rows_skipped", &StatsOut::rows_skipped)
                              .field("allocation_tasks", &StatsOut::allocation_tasks)
                              .field("plan_overrides_cleared", &StatsOut::plan_overrides_cleared)
                              .field("undoable", &StatsOut::undoable);
    return s;
  }
};

// The workbook form: the "file" part (kept up to one byte past the cap, which is all the refusal
// needs) and the "scenario_id" field.
struct WorkbookForm {
  // Also serves as the mark that a file part was seen: it is set even when the part's file name is
  // empty, and nullopt means there was no such part.
  std::optional<std::string> filename;
  std::string bytes;
  // Held as raw text until form_scenario_id parses it, so a missing field can be told apart from
  // an unreadable one.
  std::optional<std::string> scenario_id;
};

// Reads the form through two callbacks: the first picks a destination when a part begins, the
// second appends that part's data to it. The first file part wins, a repeated scenario_id starts
// afresh, and parts with other names are read and dropped. The caller can rely on filename being
// set and on bytes being within the limit.
WorkbookForm read_workbook_form(const typed::Form& body) {
  WorkbookForm form;
  if (!body.present())
    throw core::ValidationError({core::Problem{{std::string("body"), std::string("file")}, "Field required", "missing"}});
  enum class Into { Nothing, File, Scenario } into = Into::Nothing;
  // The extra byte separates a file exactly at the limit from a longer one. With a limit of 10 the
  // cap is 11: if 8 bytes are held and 6 arrive, 3 are kept, and the size of 11 gives the file
  // away.
  const std::size_t cap = imports::allocations::kMaxFileBytes + 1;
  bool ok = body.read(
      [&](const FormPart& part) {
        // Reset for every part; otherwise the data of an unknown part would be added to whichever
        // field came before it.
        into = Into::Nothing;
        if (part.name == "file" && !form.filename) {
          form.filename = part.filename;
          into = Into::File;
        } else if (part.name == "scenario_id" && part.filename.empty()) {
          form.scenario_id.emplace();
          into = Into::Scenario;
        }
        return true;
      },
      [&](const char* data, std::size_t n) {
        if (into == Into::File) {
          if (form.bytes.size() < cap) form.bytes.append(data, std::min(n, cap - form.bytes.size()));
        } else if (into == Into::Scenario && form.scenario_id->size() < 32) {
          form.scenario_id->append(data, n);
        }
        // Both callbacks return true in every case, even for data they drop, so a false result
        // from read comes from the body itself and not from a choice made here.
        return true;
      });
  // Checked before the missing-file test, so a broken upload is reported as unreadable and not as
  // a form without a file.
  if (!ok) throw core::Error(core::ErrorKind::BadRequest, "There was an error parsing the body");
  if (!form.filename)
    throw core::ValidationError({core::Problem{{std::string("body"), std::string("file")}, "Field required", "missing"}});
  if (form.bytes.size() > imports::allocations::kMaxFileBytes)
    throw core::Error(core::ErrorKind::TooLarge, imports::allocations::kTooLarge);
  return form;
}

// Accepts the field only if the trimmed text is one whole integer. " 42 " gives 42; "42a" fails
// because parsing stops before the a; "+5" fails because from_chars takes no plus sign; a number
// beyond 64 bits fails through ec.
std::int64_t form_scenario_id(const WorkbookForm& form) {
  const std::vector<core::LocPart> loc{std::string("body"), std::string("scenario_id")};
  if (!form.scenario_id) throw core::ValidationError({core::Problem{loc, "Field required", "missing"}});
  const std::string t(core::trim(*form.scenario_id));
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size())
    throw core::ValidationError({core::Problem{loc, "Input should be a valid integer, unable to parse string as an integer",
                                               "int_parsing"}});
  return v;
}

// Describes by hand the fields that read_workbook_form picks out by name, so a change to one needs
// the other. The flag must match the one given to the route's reader, or the documentation would
// disagree with what is required.
Json workbook_form_schema(bool with_scenario) {
  Json props = {{"file", {{"type", "string"}, {"format", "binary"}}}};
  Json required = Json::array({"file"});
  if (with_scenario) {
    props["scenario_id"] = {{"type", "integer"}};
    required.push_back("scenario_id");
  }
  return {{"type", "object"}, {"properties", props}, {"required", required}};
}

// The import's body read as a stream of JSON events: each row is built alone and handed to the
// document builder as soon as it closes, so the rows never stand in memory as one tree. Rows
// that come before the column map wait for it.
class ApplyBodyReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The method names and signatures from here to parse_error are the SAX interface the JSON
  // library calls. Returning false would stop the parse quietly; these methods return true or
  // throw, so a stop always carries a reason.
  bool null() { return value(Json()); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return value(Json(v)); }
  // The parser hands its string over by mutable reference, which allows moving it out instead of
  // copying every cell.
  bool string(string_t& v) { return value(Json(std::move(v))); }
  // JSON text has no binary values, but the interface demands the method.
  bool binary(binary_t&) { return value(Json()); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) {
    // The top-level rows array is never built as a value: only the depth and a flag record it. Its
    // elements then arrive at depth 2 with an empty stack, which is how value and close recognise
    // a complete row.
    if (depth_ == 1 && key_ == "rows") {
      in_rows_ = true;
      ++depth_;
      return true;
    }
    return open(Json::array());
  }
  bool key(string_t& k) {
    // Top-level names and nested names are kept apart because the top-level one is needed again
    // when its value closes. With a single variable, the keys inside column_map would have
    // overwritten the name of the field itself.
    if (depth_ == 1) {
      key_ = k;
      return true;
    }
    pending_key_ = k;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() {
    // Only the rows array itself meets all three conditions; an array inside a row still has an
    // entry on the stack. An empty list also sets rows_seen_, so it counts as present.
    if (in_rows_ && depth_ == 2 && stack_.empty()) {
      in_rows_ = false;
      rows_seen_ = true;
      --depth_;
      return true;
    }
    return close();
  }
  // The library counts positions from 1 and the reported location counts from 0, so an error at
  // position 15 is given as 14, and position 0 stays 0.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    throw core::ValidationError(
        {{{std::string("body"), static_cast<long long>(position > 0 ? position - 1 : 0)}, "JSON decode error", "json_invalid"}});
  }

  // After the parse: the builder with every row, the other fields.
  std::unique_ptr<imports::csv::DocumentBuilder> builder;
  std::optional<Json> column_map;
  std::optional<Json> rows_value;  // "rows" that was no list
  // Needed because an empty pending_rows proves nothing: the list may have been empty, or its rows
  // may have gone straight to the builder.
  bool rows_seen_ = false;
  bool dry_run = false;
  Json pending_rows = Json::array();

 private:
  // A value at the top of the stack (or a top-level field when the stack is empty).
  bool value(Json v) {
    // An empty stack means no container is being built, so the depth decides: 0 is a bare scalar
    // as the whole body, 2 inside rows is a row that is not an object, and anything else is a
    // top-level field.
    if (stack_.empty()) {
      if (depth_ == 0) return top_level_problem();
      if (in_rows_ && depth_ == 2) return row(std::move(v));
      field(std::move(v));
      return true;
    }
    Json& parent = *stack_.back();
    // In an object, a repeated key replaces the earlier value.
    if (parent.is_array()) parent.push_back(std::move(v));
    else parent[pending_key_] = std::move(v);
    return true;
  }
  bool open(Json container) {
    // The outermost object is counted but not stored, since its fields are handled one at a time.
    // An array at this level is refused.
    if (depth_ == 0) {
      ++depth_;
      if (!container.is_object()) return top_level_problem();
      return true;
    }
    // The body's object is level 1 and the rows array level 2, so a row object is already level 3
    // when measured against the limit. The check comes before the container is stored, which
    // bounds the tree's depth as it grows.
    if (++depth_ > core::kMaxJsonDepth)
      throw core::ValidationError({{{std::string("body")}, "JSON nested more than " +
                                                              std::to_string(core::kMaxJsonDepth) + " levels deep",
                                    "json_invalid"}});
    // A new tree starts in root_: either one row or the value of one top-level field.
    if (stack_.empty()) {
      root_ = std::move(container);
      stack_.push_back(&root_);
      return true;
    }
    // Pointers to children stay valid because only the innermost open container is changed. A
    // push_back that moves a parent's elements can happen only after the child has closed and its
    // pointer has been popped.
    Json& parent = *stack_.back();
    Json* child = nullptr;
    if (parent.is_array()) {
      parent.push_back(std::move(container));
      child = &parent.back();
    } else {
      parent[pending_key_] = std::move(container);
      child = &parent[pending_key_];
    }
    stack_.push_back(child);
    return true;
  }
  bool close() {
    // Lowered first, so that the test below sees the level around the closed container: a row
    // object goes from 3 to 2, which marks it as an element of rows.
    --depth_;
    if (stack_.empty()) return true;  // the top-level object
    stack_.pop_back();
    if (!stack_.empty()) return true;
    // The finished tree leaves root_ before it is passed on. Once the builder has taken a row,
    // that row is released, so memory holds one row tree at a time when the map came first.
    Json done = std::move(root_);
    root_ = Json();
    if (in_rows_ && depth_ == 2) return row(std::move(done));
    field(std::move(done));
    return true;
  }
  bool row(Json r) {
    // The builder needs the map, so it is created at the first row that follows it. The date from
    // import_today() is read once for the whole document, and all rows share it even if the parse
    // runs past midnight.
    if (!builder && column_map) builder = std::make_unique<imports::csv::DocumentBuilder>(*column_map, imports::csv::import_today());
    if (builder) builder->add(r);
    else pending_rows.push_back(std::move(r));
    return true;
  }
  // Takes a completed top-level value. Types are checked as soon as the value closes, so a bad
  // column_map sent first is refused before the rows are read. Unknown names are ignored, and a
  // missing dry_run stays false.
  void field(Json v) {
    if (key_ == "column_map") {
      column_map = std::move(v);
      if (!column_map->is_object())
        throw core::ValidationError({{{std::string("body"), std::string("column_map")}, "Input should be a valid dictionary", "dict_type"}});
    } else if (key_ == "dry_run") {
      if (!v.is_boolean())
        throw core::ValidationError({{{std::string("body"), std::string("dry_run")}, "Input should be a valid boolean", "bool_type"}});
      dry_run = v.get<bool>();
    } else if (key_ == "rows") {
      // Arrays never come this way, since start_array intercepts them. The value is kept so that
      // "rows": null is reported as a wrong type and not as a missing field.
      rows_value = std::move(v);
    }
  }
  bool top_level_problem() {
    throw core::ValidationError({{{std::string("body")}, "Input should be a valid dictionary", "dict_type"}});
  }

  // Number of open containers, including the outer object and the rows array, neither of which is
  // on the stack.
  int depth_ = 0;
  bool in_rows_ = false;
  std::string key_, pending_key_;
  Json root_;
  // The containers under construction, innermost last, as pointers into root_. It is empty between
  // rows and between top-level fields, and the reader must stay in place during a parse because
  // the pointers refer to its own member.
  std::vector<Json*> stack_;
};

// Runs the parse and then settles what can only be known at its end: whether the required fields
// came, and whether rows are still waiting for the map. dry_run is written only once those checks
// have passed.
imports::csv::BuiltDocument read_apply_body(const std::string& body, bool& dry_run) {
  ApplyBodyReader reader;
  // The result needs no test, because the reader throws on bad input and never asks the parser to
  // stop.
  Json::sax_parse(body.begin(), body.end(), &reader);
  const std::vector<core::LocPart> rows_loc{std::string("body"), std::string("rows")};
  if (reader.rows_value)
    throw core::ValidationError({core::Problem{rows_loc, "Input should be a valid list", "list_type"}});
  if (!reader.rows_seen_) throw core::ValidationError({core::Problem{rows_loc, "Field required", "missing"}});
  if (!reader.column_map)
    throw core::ValidationError({core::Problem{{std::string("body"), std::string("column_map")}, "Field required", "missing"}});
  // Still null when the map followed the rows or the list was empty. Creating it here lets an
  // empty import finish as a document with no rows.
  if (!reader.builder)
    reader.builder = std::make_unique<imports::csv::DocumentBuilder>(*reader.column_map, imports::csv::import_today());
  for (const Json& r : reader.pending_rows) reader.builder->add(r);
  dry_run = reader.dry_run;
  return reader.builder->finish();
}

// The import's body once read: the document built from its rows. Documented as the body it is
// read from.
struct ParsedApply {
  // Present for the documented Shape: read_apply_request leaves rows and column_map at their
  // defaults, and the handler works from built and dry_run. Code that needs the raw rows will not
  // find them here.
  Json rows = Json::array();
  Json column_map = Json::object();
  bool dry_run = false;
  imports::csv::BuiltDocument built;
  static const shape::Shape<ParsedApply>& shape() {
    static const auto s = shape::Shape<ParsedApply>("CsvImportApplyIn")
                              .field("column_map", &ParsedApply::column_map,
                                     {.description = "Column header to target field id; sent before the rows."})
                              .field("rows", &ParsedApply::rows, {.description = "Rows keyed by column header."})
                              .field("dry_run", &ParsedApply::dry_run, {.required = false});
    return s;
  }
};

ParsedApply read_apply_request(Request& req) {
  // The declared length sizes the buffer once, instead of a chain of doubling copies.
  std::string body;
  {
    const std::string cl = req.header("Content-Length");
    std::uint64_t declared = 0;
    auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), declared);
    // The header is only a hint. A missing or malformed length skips the reservation, and a very
    // large one reserves at most 1 GiB (1 << 30 bytes), while the body can still grow by
    // appending.
    if (ec == std::errc() && p == cl.data() + cl.size())
      body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, std::uint64_t{1} << 30)));
  }
  // Uses the chunk reader when the request has one and otherwise takes the text already held. The
  // latter is moved, so req.body must not be used afterwards.
  if (req.read_body) {
    if (!req.read_body([&body](const char* d, std::size_t n) {
          body.append(d, n);
          return true;
        }))
      throw core::Error(core::ErrorKind::BadRequest, "There was an error reading the body");
  } else {
    body = std::move(req.body);
  }
  // Caught before parsing so that an empty body is reported as a missing field and not as a JSON
  // syntax error.
  if (core::is_blank(body))
    throw core::ValidationError({core::Problem{{std::string("body")}, "Field required", "missing"}});
  ParsedApply out;
  out.built = read_apply_body(body, out.dry_run);
  return out;
}

// The Ollama base URL and model of the LLM settings, read in a transaction of their own that
// ends before any call goes out.

}  // namespace

// Handlers run long after this function returns, so they capture a copy of the deployment and not
// the deps reference. The name given to path_int must match the placeholder in the route's path.
Router csv_import_router(const ImportsRouterDeps& deps) {
  Router r("csv-import");
  auto pool = deps.pool;
  const auto deployment = deps.deployment;
  const std::string base = "/api/csv-import";

  typed::get<NoBody, std::vector<imports::csv::TargetField>>(
      r, pool, base + "/target-fields", [](const Request&) { return imports::csv::target_fields(); },
      {.summary = "Target fields a column can feed"});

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

  // The provider is asked outside any transaction: the settings are read first and the
  // snapshot let go, so a slow local model never holds one open.
  typed::get<NoBody, imports::csv::LlmStatus>(
      r, pool, base + "/llm-status",
      [deployment](db::Session& s, const Request&) {
        auto llm = llm::load_llm_settings(s, deployment.data_dir);
        // The settings are already in the local llm, and nothing after this line uses the session.
        s.rollback();
        return imports::csv::llm_status(llm.base_url, llm.model);
      },
      {.summary = "Whether the local model can suggest column maps"});

  typed::post<SuggestIn, imports::csv::Suggestion>(
      r, pool, base + "/suggest-mapping",
      [deployment](db::Session& s, const SuggestIn& in, const Request&) {
        // Refused before the settings are loaded, so a request without headers costs neither a
        // query nor a model call.
        if (in.headers.empty()) throw core::Error(core::ErrorKind::BadRequest, imports::csv::kNoHeaders);
        auto llm = llm::load_llm_settings(s, deployment.data_dir);
        s.rollback();
        return imports::csv::suggest_mapping(llm.base_url, llm.model, in.headers,
                                             in.sample_rows.value_or(Json::array()));
      },
      {.summary = "A column map suggested by the local model", .session = db::SessionKind::Read});

  // The body is read row by row into the document before the write lock is taken; the rows
  // never stand in memory as one tree.
  typed::custom_body<ParsedApply, ApplyOut>(
      r, pool, "POST", base + "/{scenario_id}/apply", [](Request& req) { return read_apply_request(req); },
      [](db::Session& s, ParsedApply& in, const Request& req) {
        // The built document is moved into the import, so in.built cannot be used again in this
        // handler. What follows is read from the result, including the dry_run flag.
        auto result = imports::csv::import_document(s, req.path_int("scenario_id"), std::move(in.built), in.dry_run);
        ApplyOut out;
        out.dry_run = result.dry_run;
        out.undoable = result.undoable;
        out.plan_overrides_cleared = PlanOverrideClearedOut::list(result.plan_overrides_cleared);
        out.counts = result.built.counts;
        out.skipped_count = result.built.skipped_count;
        out.skipped = std::move(result.built.skipped);
        return out;
      },
      {.summary = "Import parsed rows into a scenario, replacing its content"})
      .streaming_body = true;

  return r;
}

// Both routes share one upload limit and one body reader. In a packaged deployment they stay
// registered but answer every request with NotFound.
Router allocations_import_router(const ImportsRouterDeps& deps) {
  Router r("allocations-import");
  auto pool = deps.pool;
  const bool packaged = deps.deployment.packaged;
  // The file and the form around it; the file itself is held to its own limit while it arrives.
  UploadLimit limit;
  // Adds 65,536 bytes for the boundaries, part headers and scenario field. Without this margin a
  // file exactly at its own limit would be refused because of the form around it.
  limit.max_bytes = imports::allocations::kMaxFileBytes + (64u << 10);
  limit.message = imports::allocations::kTooLarge;

  struct Parsed {
    imports::allocations::Table table;
    // Set only by the reader made with with_scenario true, which is the one the apply route uses.
    std::optional<std::int64_t> scenario_id;
  };
  // Makes a body reader for one route. Both lambdas capture by value because the returned one
  // outlives this call and the flag passed to it.
  auto read = [packaged](bool with_scenario) {
    return [packaged, with_scenario](const typed::Form& body, const Request&) {
      if (packaged) throw core::Error(core::ErrorKind::NotFound, "Not found");
      WorkbookForm form = read_workbook_form(body);
      Parsed out;
      // Parsed before the workbook, so a bad id is refused without the cost of reading the table.
      if (with_scenario) out.scenario_id = form_scenario_id(form);
      out.table = imports::allocations::read_table(*form.filename, form.bytes);
      return out;
    };
  };

  typed::form<Parsed, PreviewOut>(
      r, pool, "POST", "/api/allocations-import/preview", read(false),
      [](Parsed& in, const Request&) {
        // This handler takes no session, so the preview is worked out from the table alone and
        // does not compare it with stored data.
        auto p = imports::allocations::preview(in.table);
        PreviewOut out{p.row_count, p.header_count, p.detected, p.projects, p.employees, p.roles, p.types,
                       p.monthly_count, p.weekly_count, p.allocation_tasks, std::nullopt};
        if (p.date_range) out.date_range = DateRangeOut{p.date_range->first, p.date_range->second};
        return out;
      },
      {.summary = "Read an allocations workbook and describe what an import would find",
       .local_only = true,
       .upload_limit = limit},
      [](shape::SchemaSet&) { return workbook_form_schema(false); });

  typed::form<Parsed, StatsOut>(
      r, pool, "POST", "/api/allocations-import/apply", read(true),
      [](db::Session& s, Parsed& in, const Request&) {
        imports::allocations::Stats stats;
        try {
          // The dereference relies on read(true), which either sets the id or throws before this
          // handler runs.
          stats = imports::allocations::apply(s, *in.scenario_id, in.table);
        } catch (const core::Error&) {
          // Known errors keep their own kind and message. This clause has to come before the
          // general one, which would relabel as internal any of them that are also std::exception.
          throw;
        } catch (const std::exception& e) {
          // The original exception stays nested inside the new one, so its details can still be
          // reached by whoever handles the error, while the message carries its text.
          std::throw_with_nested(core::Error(core::ErrorKind::Internal, std::string("Import failed: ") + e.what()));
        }
        // The order must match the members of StatsOut exactly; the counters have one type, so the
        // compiler would not notice two of them exchanged.
        return StatsOut{stats.projects_new, stats.projects_skip, stats.employees_new, stats.employees_skip,
                        stats.allocations,  stats.labels_new,    stats.emp_labels,    stats.proj_labels,
                        stats.rows_skipped, stats.allocation_tasks,
                        PlanOverrideClearedOut::list(stats.plan_overrides_cleared), stats.undoable};
      },
      {.summary = "Merge an allocations workbook into a scenario", .local_only = true, .upload_limit = limit},
      [](shape::SchemaSet&) { return workbook_form_schema(true); });
  return r;
}

}  // namespace api
