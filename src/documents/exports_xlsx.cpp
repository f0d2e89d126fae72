// The workbook: the library writes only to a file, so it goes to a private temporary file that is
// read back and removed.
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

void write_sheet(lxw_workbook* wb, const flat::Sheet& sheet) {
  const std::string name = sheet.name == "metadata" ? "_metadata" : sheet.name;
  lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
  if (!ws) workbook_failed("no worksheet " + name);
  if (sheet.header.empty()) return;
  if (sheet.rows.size() + 1 > LXW_ROW_MAX) workbook_failed("too many rows in " + name);
  for (std::size_t col = 0; col < sheet.header.size(); ++col)
    write_text(ws, 0, static_cast<lxw_col_t>(col), sheet.header[col]);
  for (std::size_t r = 0; r < sheet.rows.size(); ++r)
    for (std::size_t col = 0; col < sheet.rows[r].size(); ++col)
      write_cell(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(col), sheet.rows[r][col]);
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
  try {
    for (const auto& sheet : sheets) write_sheet(wb, sheet);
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
