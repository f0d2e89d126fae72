#pragma once
// The human-readable file exports of a scenario: the export document (names instead of ids) as
// JSON, as a workbook and as an archive of CSV files, and an MS Project XML document built from
// the rows. Everything here reads only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/json.h"

namespace db {
class Session;
}

namespace documents::exports {

enum class Format { Json, Csv, Xlsx, MsProject };

// The format a query names ("json", "csv", "xlsx", "msproject"); nullopt for anything else.
std::optional<Format> format_named(std::string_view name);

struct ExportFile {
  std::string body;
  std::string media_type;
  std::string extension;  // with its dot
  std::string scenario_name;
};

// The file of one format. NotFound "Not found" when the scenario does not exist. `now` stamps the
// document; `today` stands in for dates when the scenario has none (MS Project).
ExportFile export_scenario(db::Session& s, std::int64_t scenario_id, Format format,
                           std::chrono::system_clock::time_point now, core::Date today);

// Names that a spreadsheet program would run as a formula: "=", "+", "-", "@", tab or CR first.
bool looks_like_formula(std::string_view text);

// Formulas: every name and email that looks like a formula is written with an apostrophe before
// it, in its own cell and inside every reference and list that names it (the CSV files).
enum class NameGuard { None, Formulas };

// The name-referenced export document, keys in their written order. Tasks carry their row `id`
// (which `parent_id` names) and `dependency_ids`, assignments their `task_id`.
Json export_document(db::Session& s, std::int64_t scenario_id, std::chrono::system_clock::time_point now,
                     NameGuard guard = NameGuard::None);

// The three renderings of the export document.
std::string json_text(const Json& document);
std::string workbook(const Json& document);     // XLSX bytes
std::string csv_archive(const Json& document);  // ZIP bytes

// MSPDI text of the scenario, straight from its rows.
std::string ms_project_xml(db::Session& s, std::int64_t scenario_id, core::Date today);

}  // namespace documents::exports
