// The utilization workbook writes its cells and shared strings itself: every part must read as
// the workbook library writes the same table cell by cell (the reference below), whatever the
// texts and figures hold.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/text.h"
#include "planning/utilization_export.h"

namespace {

using planning::ExportCell;
using planning::ExportTable;

// Maps each entry name to its uncompressed bytes. The map is sorted by name, so two archives
// compare alike whatever order their entries are stored in. Bytes that don't open as a zip record
// a test failure and give an empty map, so a caller has to check for emptiness itself.
std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to take over the buffer, so `bytes` must stay alive until the archive
  // is closed.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  // ZIP_CHECKCONS adds consistency checks on opening, so an archive whose headers disagree is
  // refused here and not read part by part.
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
  if (!z) {
    // Only a successful open hands the source to the archive; after a failed one it still belongs
    // to this function and has to be freed.
    if (src) zip_source_free(src);
    ADD_FAILURE() << "not a zip archive";
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // `st.size` is the uncompressed size, so the string is sized once and filled by a single read;
    // an empty entry skips the read and stays an empty string.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (st.size > 0) zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(z);
  return out;
}

// The table and the Info sheet written through the library, one call per cell.
std::string reference(const ExportTable& table, const std::vector<std::pair<std::string, std::string>>& lines) {
  // The process id keeps test processes running at the same time from overwriting each other's
  // file; within one process the cases run in turn and each removes its file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("qv-workbook-ref-" + std::to_string(::getpid()) + ".xlsx")).string();
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(wb, "Utilization");
  lxw_worksheet* about = workbook_add_worksheet(wb, "Info");
  lxw_format* pd = workbook_add_format(wb);
  format_set_num_format(pd, "0.00");
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  const auto ncols = static_cast<lxw_col_t>(table.columns.size());
  // Picks the two-decimal format by header text: of the columns in table_of only "Planned PD"
  // contains " PD", while "Workdays" and "Capacity %" keep the default format.
  auto is_pd = [&](lxw_col_t c) { return table.columns[c].find(" PD") != std::string::npos; };
  // The cells go in before the table headers and the Info sheet. The library numbers shared
  // strings in the order they are first written, so another order would change both the string
  // list and the indexes in the cells.
  for (std::size_t r = 0; r < table.rows.size(); ++r)
    for (lxw_col_t c = 0; c < ncols && c < table.rows[r].size(); ++c) {
      // A blank (monostate) matches none of the branches and leaves no cell. Negative zero equals
      // 0.0, so the double branch writes it as plain 0. Write results are ignored, so a text the
      // library refuses for its length just leaves its cell out.
      const auto& cell = table.rows[r][c];
      // Row 0 holds the headers, so data row r lands on sheet row r + 1.
      const auto row = static_cast<lxw_row_t>(r + 1);
      if (const auto* t = std::get_if<std::string>(&cell))
        worksheet_write_string(sheet, row, c, core::xml_chars(*t).c_str(), nullptr);
      else if (const auto* n = std::get_if<std::int64_t>(&cell))
        worksheet_write_number(sheet, row, c, static_cast<double>(*n), is_pd(c) ? pd : nullptr);
      else if (const auto* d = std::get_if<double>(&cell))
        worksheet_write_number(sheet, row, c, *d == 0.0 ? 0.0 : *d, is_pd(c) ? pd : nullptr);
    }
  // Copies whose data() gives writable pointers; they must outlive the worksheet_add_table call,
  // as must `columns` and `ptrs`.
  std::vector<std::string> headers(table.columns.begin(), table.columns.end());
  // Sized up front and never grown, so the addresses collected in `ptrs` stay valid.
  std::vector<lxw_table_column> columns(ncols);
  std::vector<lxw_table_column*> ptrs;
  for (lxw_col_t c = 0; c < ncols; ++c) {
    columns[c] = lxw_table_column{};
    columns[c].header = headers[c].data();
    ptrs.push_back(&columns[c]);
  }
  // The library reads the column list up to a null pointer.
  ptrs.push_back(nullptr);
  std::string name = "Utilization";
  lxw_table_options options{};
  options.name = name.data();
  options.style_type = LXW_TABLE_STYLE_TYPE_MEDIUM;
  options.style_type_number = 2;
  options.columns = ptrs.data();
  // A table needs at least one data row below its header, so an empty table still spans rows 0 to
  // 1; with 46 rows the last row is 46. This call also writes the header cells.
  worksheet_add_table(sheet, 0, 0, static_cast<lxw_row_t>(std::max<std::size_t>(table.rows.size(), 1)), ncols - 1,
                      &options);
  worksheet_freeze_panes(sheet, 1, 0);
  // Width is the header's length plus 4, held between 10 and 28: "Year" gives 8 and becomes 10,
  // "Planned PD" gives 14.
  for (lxw_col_t c = 0; c < ncols; ++c)
    worksheet_set_column(sheet, c, c, std::max(10.0, std::min(static_cast<double>(table.columns[c].size() + 4), 28.0)),
                         nullptr);
  worksheet_set_column(about, 0, 0, 16, nullptr);
  worksheet_set_column(about, 1, 1, 100, nullptr);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    worksheet_write_string(about, static_cast<lxw_row_t>(i), 0, lines[i].first.c_str(), bold);
    worksheet_write_string(about, static_cast<lxw_row_t>(i), 1, core::xml_chars(lines[i].second).c_str(), nullptr);
  }
  worksheet_activate(sheet);
  // Closing is what writes the file and frees the workbook with its sheets and formats, so the
  // file can be read only after this.
  workbook_close(wb);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return out;
}

// The Info sheet's lines as the export writes them (its texts are fixed apart from these).
std::vector<std::pair<std::string, std::string>> info_lines(const planning::ExportInfo& info) {
  // "Exported at" is a fixed text that matches the `exported_at` set in the test; change one and
  // the other must follow.
  return {{"Scenario", info.scenario_name},
          {"Range", info.start.iso() + " to " + info.end.iso()},
          {"Issues mode", info.issues ? "on" : "off"},
          {"Exported at", "2026-03-04 05:06 UTC"},
          {"Buckets", "Monthly; filters and search of the view are not applied."},
          {"Note",
           "Planned / Actual / Preliminary PD are whole-month figures; Workdays and Available PD are clipped to the "
           "range."},
          {"Row type Capacity",
           "One per resource and month: Available PD = (Workdays - Absence days) x Capacity % / 100."},
          {"Row type Project",
           "One per resource, project and month: Planned PD (in Issues mode: the part not attributed to an issue), "
           "Actual PD, Preliminary PD."},
          {"Row type Issue", "Issues mode only: one per task assignment and month, Planned PD only."}};
}

// Rows may be shorter than the six columns; the missing cells at the end are simply not written.
ExportTable table_of(std::vector<std::vector<ExportCell>> rows) {
  ExportTable t;
  t.columns = {"Year", "Resource", "Row type", "Planned PD", "Workdays", "Capacity %"};
  t.rows = std::move(rows);
  return t;
}

TEST(UtilizationWorkbook, PartsReadAsTheLibraryWritesThem) {
  planning::ExportInfo info;
  info.scenario_name = "Plan <A> & \"B\"";
  info.start = *core::Date::parse("2026-01-01");
  info.end = *core::Date::parse("2026-12-31");
  // 2026-03-04 05:06 UTC
  info.exported_at = std::chrono::system_clock::time_point(std::chrono::seconds(1772600760));

  std::vector<std::vector<ExportCell>> tricky = {
      // Figures %.16G prints with noise, whole numbers, negative zero, huge and tiny values.
      {std::int64_t{2026}, std::string("Ada"), std::string("Capacity"), 9.95, std::int64_t{21}, 100.0},
      {std::int64_t{2026}, std::string("Ada"), std::string("Project"), 1.0 / 3.0, -0.0, 1e20},
      {std::int64_t{-7}, std::string("Bo"), std::string("Project"), 2.5e-7, 1e15, 123456789012.34},
      // Texts the shared strings escape or keep spaces of; an empty text and blanks write nothing;
      // a text over the cell limit is left out; one repeated from the Info sheet shares its entry.
      {std::monostate{}, std::string(" lead & <trail> "), std::string("tab\there\nline\rcr"), std::monostate{}},
      {std::int64_t{1}, std::string(""), std::string("_x0041_ \x01 ctl"), std::string("Scenario")},
      {std::int64_t{2}, std::string(40000, 'x'), std::string("Ünïcødé €"), 0.1 + 0.2},
  };
  // Rows past the first block of 16 where the widest row is narrower, so the row spans differ.
  for (int i = 0; i < 40; ++i)
    tricky.push_back(i % 20 == 19 ? std::vector<ExportCell>{std::int64_t{i}, std::string("Ada")}
                                  : std::vector<ExportCell>{std::int64_t{i}, std::string("Cy"), std::string("Project"),
                                                            static_cast<double>(i) / 4.0});
  // Besides the tricky rows: a table with no rows, and a single row that ends after its second
  // column.
  const std::vector<ExportTable> cases = {table_of(tricky), table_of({}),
                                          table_of({{std::int64_t{1}, std::string("Only texts")}})};
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    auto ours = unzip(planning::export_xlsx(cases[k], info));
    auto theirs = unzip(reference(cases[k], info_lines(info)));
    // `theirs` drives the comparison below, so an empty map would let the body loop pass without
    // checking a single part.
    ASSERT_FALSE(theirs.empty());
    std::vector<std::string> names_ours, names_theirs;
    for (const auto& [name, _] : ours) names_ours.push_back(name);
    for (const auto& [name, _] : theirs) names_theirs.push_back(name);
    EXPECT_EQ(names_ours, names_theirs);
    for (const auto& [name, body] : theirs) {
      if (name == "docProps/core.xml") continue;  // the moment of writing
      // A part absent from `ours` reads as an empty string through operator[], so it shows up as a
      // mismatch under its name and the loop goes on to the other parts.
      EXPECT_EQ(ours[name], body) << name;
    }
  }
}

}  // namespace
