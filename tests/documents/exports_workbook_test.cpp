// The scenario workbook writes its cells itself into the frame the library writes: every part
// must read as the library writes the same sheets cell by cell in its constant-memory mode (the
// reference below), column widths aside (the frame sets them either way).
#include <gtest/gtest.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "core/date.h"
#include "core/text.h"
#include "documents/exports.h"
#include "documents/exports_flat.h"

namespace {

namespace flat = documents::exports::flat;

// Unpacks an archive held in memory into a map from part name to content, so two workbooks compare
// part by part whatever the order of their entries. An archive that does not open records a test
// failure and gives an empty map.
std::map<std::string, std::string> parts(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller: libzip neither copies nor frees it, so bytes must
  // outlive the archive handle.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  // ZIP_CHECKCONS makes the open fail when the archive's own records disagree, which a plain open
  // could let through.
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
  if (!z) {
    // The archive takes over the source only when the open succeeds; after a failure it is still
    // ours to free.
    if (src) zip_source_free(src);
    ADD_FAILURE() << "not a zip archive";
    return out;
  }
  // The match is lazy, so it ends at the first closing tag and takes nothing of the sheet after
  // it.
  static const std::regex cols("<cols>.*?</cols>");
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (st.size > 0) zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    // The core properties hold the creation time, which can differ between two workbooks written
    // one after the other.
    if (std::string(st.name) != "docProps/core.xml") out[st.name] = std::regex_replace(data, cols, "");
  }
  zip_close(z);
  return out;
}

// The sheets written through the library, one call per cell.
std::string reference(const nlohmann::ordered_json& document) {
  // The process id keeps test processes that run side by side off each other's file. Calls within
  // one process reuse the name, which works because the file is removed before returning.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("qv-scenario-ref-" + std::to_string(::getpid()) + ".xlsx")).string();
  lxw_workbook_options options{};
  // In this mode the library flushes a row once a later one begins, so cells must be written row
  // by row, header first, as the loops below do.
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  for (const auto& sheet : flat::sheets(document)) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name == "metadata" ? "_metadata" : sheet.name.c_str());
    for (std::size_t c = 0; c < sheet.header.size(); ++c)
      worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), flat::xml_text(sheet.header[c]).c_str(), bold);
    for (std::size_t r = 0; r < sheet.rows.size(); ++r)
      for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
        const auto& cell = sheet.rows[r][c];
        const auto row = static_cast<lxw_row_t>(r + 1);
        const auto col = static_cast<lxw_col_t>(c);
        const std::string& h = sheet.header[c];
        auto d = cell.kind == flat::Cell::Kind::Text ? core::Date::parse(cell.text) : std::nullopt;
        // A date cell needs a column name ending in _date with something before it, text that
        // parses, and exactly ten characters. Length alone is not enough: "not a date" also has
        // ten and is turned away by the parse.
        if (h.size() > 5 && h.ends_with("_date") && d && cell.text.size() == 10) {
          lxw_datetime dt{d->year(), static_cast<int>(d->month()), static_cast<int>(d->day()), 0, 0, 0};
          worksheet_write_datetime(ws, row, col, &dt, date);
          // Without this the switch below would write the same cell again as plain text.
          continue;
        }
        switch (cell.kind) {
          case flat::Cell::Kind::Text: {
            const std::string t = flat::xml_text(cell.text);
            // Excel holds at most 32767 characters in a cell and the library refuses a longer
            // string, so the 40000-character name below must be cut first. The cut comes after
            // xml_text because that is the text being written.
            worksheet_write_string(ws, row, col, std::string(core::cut(t, 32767)).c_str(), nullptr);
            break;
          }
          case flat::Cell::Kind::Integer:
            worksheet_write_number(ws, row, col, static_cast<double>(cell.integer), nullptr);
            break;
          case flat::Cell::Kind::Number:
            worksheet_write_number(ws, row, col, cell.number, nullptr);
            break;
          case flat::Cell::Kind::Boolean:
            worksheet_write_boolean(ws, row, col, cell.boolean, nullptr);
            break;
          case flat::Cell::Kind::Empty:
            break;
        }
      }
  }
  // Closing writes the file and frees the workbook with its sheets and formats, so it must come
  // before the read, and none of those pointers may be used afterwards.
  workbook_close(wb);
  std::ifstream in(path, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return out;
}

TEST(ScenarioWorkbook, PartsReadAsTheLibraryWritesThem) {
  using J = nlohmann::ordered_json;
  // Values chosen for their edges: markup characters and outer spaces, control characters, a text
  // that looks like a formula, an overlong name, dates that do and do not parse, negative zero,
  // and very large and very small numbers.
  J tricky = {{"schema_version", "1.0"},
              {"exported_at", "2026-03-04T05:06:07Z"},
              {"scenario", {{"name", " Plan <A> & \"B\" "}, {"description", "tab\there\nline\rcr \x01"}, {"color", nullptr}}},
              {"labels", J::array({{{"name", "=SUM(1)"}, {"color", "#fff"}}})},
              {"employees", J::array({{{"name", "Ünïcødé €"}, {"capacity", 9.95}, {"labels", J::array({"a", "b"})},
                                       {"absences", J::array({{{"kind", "sick"}, {"start_date", "2026-01-02"}}})}},
                                      {{"name", std::string(40000, 'x')}, {"capacity", 1.0 / 3.0},
                                       {"labels", J::array()}, {"absences", J::array()}}})},
              {"projects", J::array({{{"name", "P"}, {"start_date", "2026-01-05"}, {"end_date", "not a date"},
                                      {"budget", 1e20}, {"done", true}, {"archived", false}}})},
              {"epics", J::array()},
              {"tasks", J::array({{{"id", 7}, {"start_date", "1899-12-31"}, {"end_date", "2026-13-01"},
                                   {"progress", -0.0}, {"dependencies", ""}}})},
              {"assignments", J::array({{{"task_id", 7}, {"allocation", 2.5e-7}}})},
              {"allocations", J::array({{{"year", 2026}, {"actual_pd", 0.1 + 0.2}}})}};
  // No key here ends in _date, so the reference creates its date format without applying it, and
  // most of the lists are absent rather than empty.
  J undated = {{"schema_version", "1.0"}, {"scenario", {{"name", "S"}}}, {"labels", J::array({{{"name", "L"}}})}};
  for (const J& doc : {tricky, undated}) {
    SCOPED_TRACE(doc.dump().substr(0, 80));
    auto ours = parts(documents::exports::workbook(doc));
    auto theirs = parts(reference(doc));
    ASSERT_FALSE(theirs.empty());
    std::vector<std::string> names_ours, names_theirs;
    for (const auto& [name, _] : ours) names_ours.push_back(name);
    for (const auto& [name, _] : theirs) names_theirs.push_back(name);
    // The loop below walks the reference's parts, so a surplus part in our workbook would show up
    // only in this comparison of names.
    EXPECT_EQ(names_ours, names_theirs);
    for (const auto& [name, body] : theirs) EXPECT_EQ(ours[name], body) << name;
  }
}

}  // namespace
