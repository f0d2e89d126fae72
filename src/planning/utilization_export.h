#pragma once
// The utilisation view as a file: one row per resource and month (capacity), per resource,
// project and month (Plan, Actual and preliminary figures) and, in issues mode, per task
// assignment and month. Built from the utilisation read model, so the file equals the screen.
// Written as CSV or as an XLSX workbook. Reads only.
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/date.h"

namespace db {
class Session;
}

namespace planning {

inline constexpr int kMaxExportMonths = 120;

// A cell: blank, text, a whole number (written plainly) or a figure (written with 2 decimals).
using ExportCell = std::variant<std::monostate, std::string, std::int64_t, double>;

struct ExportTable {
  std::vector<std::string> columns;
  std::vector<std::vector<ExportCell>> rows;
};

// NotFound "Scenario not found"; Unprocessable "end must be after start" / "range covers {n}
// months; the maximum is 120".
ExportTable build_export_rows(db::Session& s, std::int64_t scenario_id, core::Date start, core::Date end, bool issues);

// UTF-8 with a byte-order mark, CRLF, RFC 4180 quoting; ";" and a decimal comma when asked.
// Text that a spreadsheet would read as a formula gets an apostrophe in front.
std::string export_csv(const ExportTable& table, bool decimal_comma);

struct ExportInfo {
  std::string scenario_name;
  core::Date start;
  core::Date end;
  bool issues = false;
  std::chrono::system_clock::time_point exported_at;
};
// The workbook's bytes: sheet "Utilization" (a styled table) and sheet "Info".
std::string export_xlsx(const ExportTable& table, const ExportInfo& info);

struct ExportFile {
  std::string body;
  std::string media_type;
  std::string scenario_name;
};
// The whole export in the format asked ("csv" or "xlsx"); the number format follows the
// `number_format` setting.
ExportFile utilization_export(db::Session& s, std::int64_t scenario_id, core::Date start, core::Date end, bool issues,
                              const std::string& format);

}  // namespace planning
