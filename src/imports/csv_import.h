#pragma once
// The CSV scenario import: rows the browser parsed (objects keyed by column header) and a column
// map (header → target field id) become one scenario document, applied over a scenario in the
// caller's transaction. Saved column maps, and the local model's suggestion of a map from the
// headers and a few sample rows. Services take the open session, never commit.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "documents/document.h"
#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace imports::csv {

inline constexpr const char* kNoRows = "No rows to import";
inline constexpr const char* kNoHeaders = "No headers provided";
inline constexpr const char* kNameExists = "Mapping name already exists";
inline constexpr const char* kNameInUse = "Mapping name already in use";
inline constexpr const char* kNoUsableMapping =
    "The model didn't return a usable mapping \xe2\x80\x94 you can still map columns manually.";
// How many skipped rows the answer names (the count covers them all).
inline constexpr std::size_t kSkippedListed = 200;

struct TargetField {
  std::string id;
  std::string label;
  std::string group;
  std::optional<std::string> required_for;
};
// In the order they are served.
const std::vector<TargetField>& target_fields();
bool is_target_field(std::string_view id);

// Every non-empty field id of the map must be a target field: BadRequest "Unknown target field
// '<field id>' for column '<header>'" for the first that is not (a value that is no text counts
// by its JSON text). BadRequest when the map is no object.
void check_column_map(const Json& column_map);

// ---- value readers (a cell is turned into text and trimmed first) ----

std::string cell_text(const Json& cell);
// "" or unreadable: nothing; "1,5" is 1.5.
std::optional<double> read_number(std::string_view text);
// A decimal number cut toward zero ("3.0" is 3).
std::optional<std::int64_t> read_whole(std::string_view text);
// ISO, then day.month.year, day/month/year, month/day/year; the first that fits.
std::optional<core::Date> read_date(std::string_view text);

// ---- the document ----

struct Counts {
  std::int64_t employees = 0;
  std::int64_t projects = 0;
  std::int64_t labels = 0;
  std::int64_t allocations = 0;
  std::int64_t tasks = 0;
  std::int64_t epics = 0;
  std::int64_t months = 0;  // distinct (year, month) of the allocation rows
};

struct SkippedRow {
  std::int64_t row = 0;  // 1 for the first data row
  std::string reason;
};

struct BuiltDocument {
  Json document;  // everything but the allocation rows
  std::vector<documents::AllocationRow> allocations;  // in the order of their rows
  Counts counts;
  std::int64_t rows = 0;
  std::int64_t skipped_count = 0;
  std::vector<SkippedRow> skipped;  // the first kSkippedListed
};

// The scenario document of the rows. BadRequest "No rows to import" for no rows, the column-map
// refusal, and "Row N: ..." for an allocation week outside 0 to 53 or a month outside 1 to 12, and
// for two rows booking the same project, employee, year, month and week. `today` dates the tasks
// without a start.
BuiltDocument build_document(const Json& rows, const Json& column_map, core::Date today);

// The same, row by row, for rows that arrive one at a time (the import's body is read as a stream
// of rows, never held as one tree). The constructor checks the map.
class DocumentBuilder {
 public:
  DocumentBuilder(const Json& column_map, core::Date today);
  ~DocumentBuilder();
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;
  void add(const Json& row);
  std::int64_t rows() const;
  BuiltDocument finish();

 private:
  struct State;
  std::unique_ptr<State> st_;
};

// Today as the import dates tasks without a start: in UTC.
core::Date import_today();

struct ImportResult {
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
  BuiltDocument built;
  bool undoable = false;
  bool dry_run = false;
};

// Builds the document and applies it over the scenario (NotFound "Scenario not found") as one
// whole-scenario undo step; with dry_run only builds it and writes nothing. The apply's own refusals pass through; after one the
// caller must discard the transaction.
ImportResult import_rows(db::Session& s, std::int64_t scenario_id, const Json& rows, const Json& column_map,
                         bool dry_run = false);
// The same for a document already built.
ImportResult import_document(db::Session& s, std::int64_t scenario_id, BuiltDocument built, bool dry_run = false);

// ---- saved maps ----

struct MappingOut {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  Json column_map = Json::object();
  std::string created_at;  // ISO date-time to whole seconds, "" when missing
  std::string updated_at;
};

struct MappingCreate {
  std::string name;
  std::optional<std::string> description;
  Json column_map = Json::object();
};

struct MappingUpdate {
  std::optional<std::string> name;
  std::optional<std::optional<std::string>> description;  // present: replaces (null clears)
  std::optional<Json> column_map;
};

std::vector<MappingOut> list_mappings(db::Session& s);
MappingOut create_mapping(db::Session& s, const MappingCreate& in);
// NotFound "Not found".
MappingOut update_mapping(db::Session& s, std::int64_t id, const MappingUpdate& in);
void delete_mapping(db::Session& s, std::int64_t id);

// ---- the local model ----

struct LlmStatus {
  bool ok = false;
  std::string base_url;
  std::string model;
  bool model_available = false;
  std::optional<std::string> error;
  std::optional<std::string> hint;
};

// Equal, or the same name before ":" and the same tag after it, a missing tag reading "latest".
bool model_matches(std::string_view configured, std::string_view installed);
// GET <base_url>/api/tags with a 3-second time-out; never throws.
LlmStatus llm_status(const std::string& base_url, const std::string& model);

// The user message of the suggestion.
std::string suggestion_prompt(const std::vector<std::string>& headers, const Json& sample_rows);
// The reply read as a map, keeping only sent headers whose value is "" or a target field.
Json parse_suggestion(std::string_view reply, const std::vector<std::string>& headers);

struct Suggestion {
  Json column_map = Json::object();
  std::string model;
  std::optional<std::string> notes;
};
// BadRequest "No headers provided"; BadGateway "Ollama unavailable: <message>". Records one usage
// record with source "csv_import".
Suggestion suggest_mapping(const std::string& base_url, const std::string& model,
                           const std::vector<std::string>& headers, const Json& sample_rows);

}  // namespace imports::csv
