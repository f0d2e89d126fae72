#pragma once
// The allocations workbook: a two-header table of (project, employee) rows with monthly and
// ISO-weekly planned and actual person-days, merged into a scenario (projects and employees
// matched by name or created, roles and types as labels, each pair's period rows overwritten) and
// its planned figures booked as allocation tasks. Services take the open session, never commit.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"
#include "imports/sheets.h"
#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace imports::allocations {

inline constexpr std::size_t kMaxFileBytes = 10485760;
inline constexpr const char* kTooLarge = "File is larger than 10 MB";
inline constexpr const char* kTwoHeaderRows = "File must have at least 2 header rows";
inline constexpr const char* kNeedsColumns =
    "CSV must contain a project column (e.g. 'Investition_Thema') and an employee column (e.g. "
    "'Personaleinsatz_Ressource').";

// A period column: monthly (week 0) or one ISO week, planned ("Zuordnung") or actual.
struct Period {
  std::size_t column = 0;
  int year = 0;   // of the row it lands on: the Monday's calendar year for a week
  int month = 0;  // the Monday's month for a week
  int week = 0;   // 0: monthly
  int header_year = 0;
  bool planned = true;
};

struct Detected {
  std::optional<std::string> project, employee, manager, resource_manager, start_date, end_date, role, type,
      preliminary, preliminary_date;
};

// The file as columns and data rows.
struct Table {
  std::vector<std::string> columns;
  sheets::Rows rows;  // data rows, each as wide as the columns
  Detected detected;
  // Column index per role, in the order of Detected's members.
  std::array<std::optional<std::size_t>, 10> role_column;
  std::vector<Period> periods;
};

// Reads the file (".csv" by name, case-insensitive; anything else as XLSX) into a table.
// BadRequest with the reason for a file that does not parse, "File must have at least 2 header
// rows", and "Column '<header>' names ..." for a period header whose month or week does not exist.
Table read_table(const std::string& filename, const std::string& bytes);

// Day.month.year, ISO (a time may follow) or a spreadsheet serial number; nothing otherwise.
std::optional<core::Date> read_date(const std::string& text);
// "," as decimal point, blanks ignored; empty or unreadable is 0.
double read_number(const std::string& text);
// The calendar (year, month) of the ISO week's Monday; nothing for a week the year does not have.
std::optional<std::pair<int, int>> week_month(int iso_year, int week);

struct Preview {
  std::int64_t row_count = 0;
  std::int64_t header_count = 0;
  Detected detected;
  std::vector<std::string> projects, employees, roles, types;
  std::int64_t monthly_count = 0;
  std::int64_t weekly_count = 0;
  std::int64_t allocation_tasks = 0;
  std::optional<std::pair<std::string, std::string>> date_range;  // "MM.YYYY"
};
Preview preview(const Table& table);

struct Stats {
  std::int64_t projects_new = 0, projects_skip = 0, employees_new = 0, employees_skip = 0, allocations = 0,
               labels_new = 0, emp_labels = 0, proj_labels = 0, rows_skipped = 0, allocation_tasks = 0;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
  bool undoable = false;
};
// NotFound "Scenario not found"; BadRequest kNeedsColumns. One whole-scenario undo step.
Stats apply(db::Session& s, std::int64_t scenario_id, const Table& table);

}  // namespace imports::allocations
