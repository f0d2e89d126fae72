// The workbook: the library writes only to a file, so it goes to a private temporary file that is
// read back and removed.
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

void write_text(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const std::string& raw) {
  const std::string text = flat::xml_text(raw);
  if (text.size() > kCellTextMax && core::code_points(text) > kCellTextMax)
    check(worksheet_write_string(ws, row, col, std::string(core::cut(text, kCellTextMax)).c_str(), nullptr));
  else
    check(worksheet_write_string(ws, row, col, text.c_str(), nullptr));
}

void write_cell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Empty:
      return;
    // Texts go in as texts always: a name that looks like a number or a formula stays a name.
    case Cell::Kind::Text:
      write_text(ws, row, col, c.text);
      return;
    case Cell::Kind::Integer:
      check(worksheet_write_number(ws, row, col, static_cast<double>(c.integer), nullptr));
      return;
    case Cell::Kind::Number:
      check(worksheet_write_number(ws, row, col, c.number, nullptr));
      return;
    case Cell::Kind::Boolean:
      check(worksheet_write_boolean(ws, row, col, c.boolean ? 1 : 0, nullptr));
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

struct Formats {
  lxw_format* date = nullptr;
  lxw_format* header = nullptr;
};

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

void write_sheet(lxw_workbook* wb, const flat::Sheet& sheet, const Formats& formats) {
  const std::string name = sheet.name == "metadata" ? "_metadata" : sheet.name;
  lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
  if (!ws) workbook_failed("no worksheet " + name);
  if (sheet.header.empty()) return;
  if (sheet.rows.size() + 1 > LXW_ROW_MAX) workbook_failed("too many rows in " + name);
  for (std::size_t col = 0; col < sheet.header.size(); ++col) {
    const auto c = static_cast<lxw_col_t>(col);
    check(worksheet_set_column(ws, c, c, column_width(sheet, col), nullptr));
  }
  for (std::size_t col = 0; col < sheet.header.size(); ++col) {
    const std::string text = flat::xml_text(sheet.header[col]);
    check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(col), text.c_str(), formats.header));
  }
  std::vector<bool> dates(sheet.header.size());
  for (std::size_t col = 0; col < sheet.header.size(); ++col) dates[col] = date_column(sheet.header[col]);
  for (std::size_t r = 0; r < sheet.rows.size(); ++r)
    for (std::size_t col = 0; col < sheet.rows[r].size(); ++col) {
      const auto row = static_cast<lxw_row_t>(r + 1);
      const auto c = static_cast<lxw_col_t>(col);
      // Dates as dates (a serial number shown as YYYY-MM-DD), so they sort and compute.
      if (col < dates.size() && dates[col])
        if (auto d = iso_date(sheet.rows[r][col])) {
          check(worksheet_write_datetime(ws, row, c, &*d, formats.date));
          continue;
        }
      write_cell(ws, row, c, sheet.rows[r][col]);
    }
}

}  // namespace

std::string workbook(const Json& document) {
  auto sheets = flat::sheets(document);
  TempFile file;
  lxw_workbook_options options{};
  // Rows are written in order, so each one can go to disk at once instead of being held.
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(file.path().c_str(), &options);
  if (!wb) workbook_failed("cannot start the workbook");
  Formats formats;
  formats.date = workbook_add_format(wb);
  format_set_num_format(formats.date, "yyyy-mm-dd");
  formats.header = workbook_add_format(wb);
  format_set_bold(formats.header);
  try {
    for (const auto& sheet : sheets) write_sheet(wb, sheet, formats);
  } catch (...) {
    workbook_close(wb);
    throw;
  }
  check(workbook_close(wb));
  std::ifstream in(file.path(), std::ios::binary);
  if (!in) workbook_failed("cannot read the finished workbook");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace documents::exports
