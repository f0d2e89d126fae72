// The workbook: the library writes only to a file, so its frame goes to a private temporary file
// that is read back and removed.
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/date.h"
#include "core/error.h"
#include "core/text.h"
#include "documents/exports.h"
#include "documents/exports_flat.h"
#include "planning/workbook_parts.h"

namespace documents::exports {

namespace {

using flat::Cell;

// The most a cell holds (code points); longer texts are cut rather than lost.
constexpr std::size_t kCellTextMax = 32767;

[[noreturn]] void workbook_failed(const std::string& what) {
  throw core::Error(core::ErrorKind::Internal, "Could not build the workbook: " + what);
}

class TempFile {
 public:
  TempFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvin-export-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) workbook_failed("no temporary file");
    ::close(fd);
    path_ = pattern;
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void check(lxw_error err) {
  if (err != LXW_NO_ERROR) workbook_failed(lxw_strerror(err));
}

// The frame numbers formats in the order cells first use them: the header's bold, then dates.
constexpr int kHeaderStyle = 1;
constexpr int kDateStyle = 2;

void write_text(planning::workbook::SheetCells& ws, std::uint32_t row, std::uint32_t col, const std::string& raw,
                int style = 0) {
  const std::string text = flat::xml_text(raw);
  if (text.size() > kCellTextMax && core::code_points(text) > kCellTextMax)
    ws.text(row, col, std::string(core::cut(text, kCellTextMax)), style);
  else
    ws.text(row, col, text, style);
}

void write_cell(planning::workbook::SheetCells& ws, std::uint32_t row, std::uint32_t col, const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Empty:
      return;
    // Texts go in as texts always: a name that looks like a number or a formula stays a name.
    case Cell::Kind::Text:
      write_text(ws, row, col, c.text);
      return;
    case Cell::Kind::Integer:
      ws.number(row, col, static_cast<double>(c.integer));
      return;
    case Cell::Kind::Number:
      ws.number(row, col, c.number);
      return;
    case Cell::Kind::Boolean:
      ws.boolean(row, col, c.boolean);
      return;
  }
}

// A text cell of a date column that holds an ISO date (YYYY-MM-DD).
std::optional<lxw_datetime> iso_date(const Cell& c) {
  if (c.kind != Cell::Kind::Text) return std::nullopt;
  auto d = core::Date::parse(c.text);
  if (!d || c.text.size() != 10) return std::nullopt;
  lxw_datetime out{};
  out.year = d->year();
  out.month = static_cast<int>(d->month());
  out.day = static_cast<int>(d->day());
  return out;
}

bool date_column(const std::string& header) {
  return header.size() > 5 && header.compare(header.size() - 5, 5, "_date") == 0;
}


// Wide enough for the header and the longer values, in characters, within 8 to 60.
double column_width(const flat::Sheet& sheet, std::size_t col) {
  std::size_t widest = core::code_points(sheet.header[col]) + 2;
  if (date_column(sheet.header[col])) widest = std::max<std::size_t>(widest, 12);
  for (const auto& row : sheet.rows) {
    if (col >= row.size()) continue;
    const Cell& c = row[col];
    std::size_t w = 0;
    switch (c.kind) {
      case Cell::Kind::Text:
        w = std::min<std::size_t>(core::code_points(c.text), 60);
        break;
      case Cell::Kind::Integer:
        w = std::to_string(c.integer).size();
        break;
      case Cell::Kind::Number:
        w = flat::shortest_decimal(c.number).size();
        break;
      case Cell::Kind::Boolean:
        w = 5;
        break;
      case Cell::Kind::Empty:
        break;
    }
    widest = std::max(widest, w + 1);
    if (widest >= 60) break;
  }
  return static_cast<double>(std::clamp<std::size_t>(widest, 8, 60));
}

// The sheet in the frame (its column widths) and its cells; false when it has no header (the
// frame's sheet is then the whole of it).
bool write_sheet(lxw_workbook* wb, const flat::Sheet& sheet, planning::workbook::SheetCells& cells, bool& dated) {
  const std::string name = sheet.name == "metadata" ? "_metadata" : sheet.name;
  lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
  if (!ws) workbook_failed("no worksheet " + name);
  if (sheet.header.empty()) return false;
  if (sheet.rows.size() + 1 > LXW_ROW_MAX) workbook_failed("too many rows in " + name);
  for (std::size_t col = 0; col < sheet.header.size(); ++col) {
    const auto c = static_cast<lxw_col_t>(col);
    check(worksheet_set_column(ws, c, c, column_width(sheet, col), nullptr));
  }
  for (std::size_t col = 0; col < sheet.header.size(); ++col)
    cells.text(0, static_cast<std::uint32_t>(col), flat::xml_text(sheet.header[col]), kHeaderStyle);
  std::vector<bool> dates(sheet.header.size());
  for (std::size_t col = 0; col < sheet.header.size(); ++col) dates[col] = date_column(sheet.header[col]);
  for (std::size_t r = 0; r < sheet.rows.size(); ++r)
    for (std::size_t col = 0; col < sheet.rows[r].size(); ++col) {
      const auto row = static_cast<std::uint32_t>(r + 1);
      const auto c = static_cast<std::uint32_t>(col);
      // Dates as dates (a serial number shown as YYYY-MM-DD), so they sort and compute.
      if (col < dates.size() && dates[col])
        if (auto d = iso_date(sheet.rows[r][col])) {
          cells.number(row, c, lxw_datetime_to_excel_datetime(&*d), kDateStyle);
          dated = true;
          continue;
        }
      write_cell(cells, row, c, sheet.rows[r][col]);
    }
  return true;
}

}  // namespace

std::string workbook(const Json& document) {
  auto sheets = flat::sheets(document);
  TempFile file;
  // The library writes the frame (sheets, column widths, styles, document parts); the cells are
  // written here in its constant-memory layout and put in place of the frame's sheets.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(file.path().c_str(), &options);
  if (!wb) workbook_failed("cannot start the workbook");
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  lxw_format* header = workbook_add_format(wb);
  format_set_bold(header);
  std::vector<planning::workbook::SheetCells> cells;
  cells.reserve(sheets.size());
  std::vector<std::pair<std::string, const planning::workbook::SheetCells*>> parts;
  lxw_worksheet* first = nullptr;
  bool dated = false;
  try {
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      cells.emplace_back(planning::workbook::SheetCells::Texts::Inline);
      if (write_sheet(wb, sheets[i], cells.back(), dated)) {
        parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", &cells.back());
        if (!first) first = workbook_get_worksheet_by_name(wb, sheets[i].name == "metadata" ? "_metadata"
                                                                                             : sheets[i].name.c_str());
      }
    }
    // The formats in the order the cells first use them, so the frame's styles list them so.
    if (first) {
      check(worksheet_write_number(first, 0, 0, 0.0, header));
      if (dated) check(worksheet_write_number(first, 1, 0, 0.0, date));
    }
  } catch (...) {
    workbook_close(wb);
    throw;
  }
  check(workbook_close(wb));
  return planning::workbook::replace_parts(file.path(), nullptr, parts);
}

}  // namespace documents::exports
