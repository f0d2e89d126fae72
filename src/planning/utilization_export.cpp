/*
 * Flattens the utilisation read model into one table of typed cells, then writes that table as CSV
 * text or as a workbook. build_export_rows checks the range, has read_resource reduce each person
 * to sums per month, and lays the rows out by month, then person, then project. Both writers see
 * only that table, so a change to its columns or rounding reaches both formats. In the workbook
 * path the cells are collected before the library closes its frame, because the frame's styles
 * depend on whether a figure was written.
 */
#include "planning/utilization_export.h"

#include <xlsxwriter.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <unistd.h>

#include "calendar/absences.h"
#include "calendar/workweek.h"
#include "core/clock.h"
#include "core/error.h"
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/number.h"
#include "core/text.h"
#include "db/session.h"
#include "model/rows.h"
#include "planning/read_models.h"
#include "planning/workbook_parts.h"
#include "settings/store.h"

namespace planning {

namespace {

namespace ww = calendar::workweek;

// Headings whose workbook cells get the "0.00" style. They are matched by exact text, so a heading
// renamed in build_export_rows has to be renamed here too.
constexpr const char* kPdColumns[] = {"Planned PD", "Actual PD", "Preliminary PD", "Available PD"};

double r2(double x) { return core::round_half_even(x, 2); }

// Numbers months consecutively across years, so a range check is two integer comparisons: March
// 2024 gives 2024 * 12 + 3 - 1 = 24290, and December 2024 and January 2025 are neighbours at 24299
// and 24300.
int month_key(int year, unsigned month) { return year * 12 + static_cast<int>(month) - 1; }


// One month of one resource on one project.
struct Month {
  double planned = 0.0;  // monthly rows only
  double actual = 0.0;   // weekly rows too
  // Set by a row of the month even when its sums are 0, which lets the export show an actual of
  // 0.00 rather than a blank.
  bool any_row = false;
  double preliminary = 0.0;
  // Tells a preliminary figure of 0 apart from none given; only the former is written.
  bool any_preliminary = false;
};

struct IssueCell {
  std::string epic;
  std::string task;
  double pd = 0.0;
};

struct Project {
  std::int64_t id = 0;
  std::string name;
  // True when the project has an allocation row in whatever month, including months outside the
  // exported range.
  bool has_rows = false;
  std::map<int, Month> months;
  std::map<int, std::vector<IssueCell>> issues;  // in assignment order
};

struct Resource {
  std::int64_t id = 0;
  std::string name;
  std::string role;
  double capacity = 100.0;
  std::vector<Project> projects;  // by name, then id
};

// Sort record for one assignment. The plan pointer refers into the UtilizationPerson being read,
// so it may not outlive read_resource; the cells it leads to are copied out before the return.
struct Assignment {
  bool has_epic = false;
  std::string epic;
  std::string task;
  std::int64_t id = 0;
  const std::vector<UtilizationPlanCell>* plan = nullptr;
};

// Sums a person's allocation rows into one Month per month_key and, in issues mode, collects the
// assignments' plan cells beside them. first and last are inclusive month keys. A month at the
// edge of the range is kept whole here; only the workday figures are clipped to days later.
Resource read_resource(const UtilizationPerson& e, int first, int last, bool issues) {
  Resource r;
  r.id = e.id;
  r.name = e.name;
  r.role = e.role.value_or("");
  r.capacity = e.capacity.value_or(100.0);
  for (const auto& p : e.projects) {
    Project out;
    out.id = p.project_id;
    out.name = p.project_name;
    const auto& rows = p.monthly_allocations;
    out.has_rows = !rows.empty();
    for (const auto& row : rows) {
      int key = month_key(row.year, static_cast<unsigned>(row.month));
      if (key < first || key > last) continue;
      auto& m = out.months[key];
      m.any_row = true;
      // Week 0 marks a monthly row. Weekly rows add their actuals below but not their plan, so the
      // planned sum rests on monthly rows alone.
      if (row.week == 0) m.planned += row.assignment_pd;
      m.actual += row.actual_pd;
      if (row.preliminary_pd) {
        m.preliminary += *row.preliminary_pd;
        m.any_preliminary = true;
      }
    }
    if (issues) {
      std::vector<Assignment> order;
      for (const auto& a : p.assignments) {
        Assignment x;
        x.has_epic = a.epic_name.has_value();
        if (x.has_epic) x.epic = *a.epic_name;
        x.task = a.task_name;
        x.id = a.assignment_id;
        x.plan = &a.plan;
        order.push_back(std::move(x));
      }
      // Assignments with an epic come first, then epic, task and id decide. The id makes the order
      // repeatable when two assignments share both names.
      std::stable_sort(order.begin(), order.end(), [](const Assignment& a, const Assignment& b) {
        if (a.has_epic != b.has_epic) return a.has_epic;
        if (a.epic != b.epic) return a.epic < b.epic;
        if (a.task != b.task) return a.task < b.task;
        return a.id < b.id;
      });
      for (const auto& a : order)
        for (const auto& cell : *a.plan) {
          int key = month_key(cell.year, static_cast<unsigned>(cell.month));
          if (key < first || key > last) continue;
          // Drops cells that would show as about zero, but keeps a pinned one, so a month pinned
          // to 0 still gets its Issue row. A dropped amount is not lost: it stays in the Project
          // row, which subtracts only the cells listed here.
          if (cell.assignment_pd <= 0.005 && !cell.pinned) continue;
          out.issues[key].push_back({a.epic, a.task, cell.assignment_pd});
        }
    }
    r.projects.push_back(std::move(out));
  }
  std::stable_sort(r.projects.begin(), r.projects.end(), [](const Project& a, const Project& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  return r;
}

// Rounding takes place while the table is built, so CSV and workbook start from the same
// two-decimal value.
ExportCell figure(double v) { return ExportCell(r2(v)); }

// Keeps a whole capacity as an integer: 80.0 is exported as 80, while 62.5 becomes a figure and
// reads 62.50 in the CSV. The bound keeps the cast within the range where a double holds whole
// numbers exactly.
ExportCell whole_or_figure(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return ExportCell(static_cast<std::int64_t>(v));
  return figure(v);
}

// Writes no thousands separators: 1234.5 becomes "1234.50", or "1234,50" with a decimal comma. A
// small negative such as -0.004 prints as "-0.00", which is turned into "0.00".
std::string format_figure(double v, bool decimal_comma) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v == 0.0 ? 0.0 : v);
  std::string out = buf;
  if (out == "-0.00") out = "0.00";
  if (decimal_comma) std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

// The apostrophe goes in before the quoting test, so it ends up inside the quotes: with ';' as
// separator, =A1;B becomes "'=A1;B". Numbers do not pass through here, so a negative figure keeps
// its plain minus sign.
std::string csv_text(const std::string& v, char sep) {
  std::string t = v;
  if (!t.empty() && (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@' || t[0] == '\t' || t[0] == '\r'))
    t.insert(t.begin(), '\'');
  // Only the separator in use forces quotes; a comma in a name stays unquoted in a semicolon file.
  if (t.find_first_of(std::string{sep, '"', '\r', '\n'}) == std::string::npos) return t;
  std::string q = "\"";
  for (char c : t) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

// A scratch file for the workbook writer, removed when done.
class ScratchFile {
 public:
  ScratchFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvin-export-XXXXXX").string();
    // mkstemp replaces the XXXXXX in place and creates the file, which reserves the name. The
    // descriptor is closed at once because the workbook library opens the file by path.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw core::Error(core::ErrorKind::Internal, "Could not create a temporary file for the export");
    ::close(fd);
    path_ = tmpl;
  }
  ~ScratchFile() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // may run while another exception unwinds.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string exported_at_text(std::chrono::system_clock::time_point t) {
  // Cuts to the minute rather than rounding, so 14:05:59 reads 14:05; the day is then split off to
  // leave the minutes since midnight.
  const auto secs = std::chrono::floor<std::chrono::minutes>(t);
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const core::Date d = core::Date::from_days(day.time_since_epoch().count());
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(secs - day).count();
  char buf[16];
  std::snprintf(buf, sizeof buf, " %02d:%02d UTC", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return d.iso() + buf;
}


}  // namespace

// Validates before reading the people, then emits for each month and person a Capacity row
// followed by that person's projects. With issues on, the plan is split between Issue rows and the
// remainder on the Project row, so summing the column does not count it twice.
ExportTable build_export_rows(db::Session& s, std::int64_t scenario_id, core::Date start, core::Date end, bool issues) {
  if (!model::Scenario::mapping().find(s, scenario_id))
    throw core::Error(core::ErrorKind::NotFound, "Scenario not found");
  // Equal dates are refused as well, so the shortest range is two days.
  if (!(end > start)) throw core::Error(core::ErrorKind::Unprocessable, "end must be after start");
  const core::Month first_month = start.month_of(), last_month = end.month_of();
  const int first = month_key(first_month.year, first_month.month), last = month_key(last_month.year, last_month.month);
  // Both end months count: November 2024 to February 2025 gives 24301 - 24298 + 1 = 4.
  const int count = last - first + 1;
  if (count > kMaxExportMonths)
    throw core::Error(core::ErrorKind::Unprocessable,
                      "range covers " + std::to_string(count) + " months; the maximum is 120");

  ExportTable out;
  out.columns = {"Year", "Month", "Resource", "Role", "Project"};
  if (issues) out.columns.insert(out.columns.end(), {"Epic", "Task"});
  out.columns.insert(out.columns.end(), {"Row type", "Planned PD", "Actual PD", "Preliminary PD", "Available PD",
                                         "Workdays", "Absence days", "Capacity %"});

  std::vector<Resource> people;
  for (const auto& e : utilization_people(s, scenario_id, issues)) people.push_back(read_resource(e, first, last, issues));
  std::stable_sort(people.begin(), people.end(), [](const Resource& a, const Resource& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  std::vector<std::int64_t> ids;
  for (const auto& p : people) ids.push_back(p.id);
  // Loaded once for the whole list, so the loop over months and people below needs no further
  // query for absences.
  const auto absences = calendar::absence_intervals(s, ids);

  const std::size_t width = out.columns.size();
  // Builds the leading cells in column order and pads the rest with blanks, so callers set only
  // the figures they have. In issues mode the two blanks hold the Epic and Task positions, 5 and
  // 6.
  auto row_of = [&](const core::Month& m, const Resource& r, const ExportCell& project, const std::string& type) {
    std::vector<ExportCell> row;
    row.reserve(width);
    row.emplace_back(static_cast<std::int64_t>(m.year));
    row.emplace_back(static_cast<std::int64_t>(m.month));
    row.emplace_back(r.name);
    row.emplace_back(r.role.empty() ? ExportCell() : ExportCell(r.role));
    row.push_back(project);
    if (issues) {
      row.emplace_back();
      row.emplace_back();
    }
    row.emplace_back(type);
    row.resize(width);
    return row;
  };
  // Index of "Planned PD": five leading columns and the row type put it at 6, and Epic and Task
  // move it to 8. The other figures are addressed as offsets from it, up to +6 for "Capacity %",
  // so this has to change along with the column list.
  const std::size_t planned_at = issues ? 8 : 6;

  for (core::Month m = first_month; m <= last_month; m = m.next()) {
    const int key = month_key(m.year, m.month);
    // Clips the first and last month to the range, for workdays and absences only.
    const core::Date from = std::max(start, m.first_day()), to = std::min(end, m.last_day());
    const long long workdays = ww::workday_count(from, to);
    for (const auto& r : people) {
      const long long absent = calendar::absent_weekdays(absences, r.id, from, to);
      auto cap = row_of(m, r, ExportCell(), "Capacity");
      // With 20 workdays, 3 of them absent, and a capacity of 50 this gives 17 * 50 / 100 = 8.5.
      // The lower bound of 0 keeps availability from going negative.
      cap[planned_at + 3] = figure(static_cast<double>(std::max(workdays - absent, 0LL)) * r.capacity / 100.0);
      cap[planned_at + 4] = static_cast<std::int64_t>(workdays);
      cap[planned_at + 5] = static_cast<std::int64_t>(absent);
      cap[planned_at + 6] = whole_or_figure(r.capacity);
      out.rows.push_back(std::move(cap));

      for (const auto& p : r.projects) {
        auto mit = p.months.find(key);
        auto iit = p.issues.find(key);
        // A project without allocation rows gets no Project row, though its issue cells still
        // produce Issue rows below.
        if (p.has_rows && (mit != p.months.end() || iit != p.issues.end())) {
          Month month = mit == p.months.end() ? Month{} : mit->second;
          // Leaves the part of the plan no listed issue accounts for: 10 planned with issues of 4
          // and 3.5 leaves 2.5. A remainder below 0.005 either way, such as floating-point
          // residue, stays blank.
          double planned = month.planned;
          if (iit != p.issues.end())
            for (const auto& c : iit->second) planned -= c.pd;
          auto row = row_of(m, r, ExportCell(p.name), "Project");
          bool any = false;
          if (std::fabs(planned) >= 0.005) {
            row[planned_at] = figure(planned);
            any = true;
          }
          if (month.any_row) {
            row[planned_at + 1] = figure(month.actual);
            any = true;
          }
          if (month.any_preliminary) {
            row[planned_at + 2] = figure(month.preliminary);
            any = true;
          }
          // Nothing is set when the month has only issue cells that sum to about zero, such as a
          // pinned 0; the empty Project row is then left out.
          if (any) out.rows.push_back(std::move(row));
        }
        if (iit != p.issues.end())
          for (const auto& c : iit->second) {
            auto row = row_of(m, r, ExportCell(p.name), "Issue");
            row[5] = c.epic.empty() ? ExportCell() : ExportCell(c.epic);
            row[6] = ExportCell(c.task);
            row[planned_at] = figure(c.pd);
            out.rows.push_back(std::move(row));
          }
      }
    }
  }
  return out;
}

// A semicolon separates the fields when the comma is the decimal sign, as "1,50" would otherwise
// split in two. The byte-order mark lets spreadsheet programs recognise UTF-8.
std::string export_csv(const ExportTable& table, bool decimal_comma) {
  const char sep = decimal_comma ? ';' : ',';
  std::string out = "\xEF\xBB\xBF";
  auto line = [&](const std::vector<ExportCell>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) out += sep;
      const auto& c = cells[i];
      // A blank cell matches none of the branches and leaves nothing between its separators, so
      // the columns stay aligned.
      if (const auto* t = std::get_if<std::string>(&c))
        out += csv_text(*t, sep);
      else if (const auto* n = std::get_if<std::int64_t>(&c))
        out += std::to_string(*n);
      else if (const auto* d = std::get_if<double>(&c))
        out += format_figure(*d, decimal_comma);
    }
    out += "\r\n";
  };
  // Headings become text cells and take the same quoting path as the data.
  std::vector<ExportCell> head(table.columns.begin(), table.columns.end());
  line(head);
  for (const auto& row : table.rows) line(row);
  return out;
}

// Works in three steps: collect the cells of both sheets, let the library write and close a nearly
// empty workbook to the scratch file, then swap the collected parts in. The scratch file has to
// live until replace_parts has read it.
std::string export_xlsx(const ExportTable& table, const ExportInfo& info) {
  // The library writes the frame (styles, table, panes, column widths, the document parts); the
  // data is most of the file and costs the library a tree node per cell and formatted writes, so
  // the two sheets' cells and the shared strings are written here, as the library lays them out,
  // and put in place of the frame's.
  ScratchFile file;
  lxw_workbook* wb = workbook_new(file.path().c_str());
  if (!wb) throw core::Error(core::ErrorKind::Internal, "Could not start the workbook");
  lxw_worksheet* sheet = workbook_add_worksheet(wb, "Utilization");
  lxw_worksheet* about = workbook_add_worksheet(wb, "Info");
  lxw_format* pd_format = workbook_add_format(wb);
  format_set_num_format(pd_format, "0.00");
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);

  const auto ncols = static_cast<lxw_col_t>(table.columns.size());
  std::vector<bool> is_pd(ncols, false);
  for (lxw_col_t c = 0; c < ncols; ++c)
    for (const char* name : kPdColumns) is_pd[c] = is_pd[c] || table.columns[c] == name;

  workbook::SheetCells data;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    // Row 0 belongs to the headings, so data starts one row down.
    const auto row = static_cast<std::uint32_t>(r + 1);
    for (lxw_col_t c = 0; c < ncols && c < table.rows[r].size(); ++c) {
      const auto& cell = table.rows[r][c];
      if (const auto* t = std::get_if<std::string>(&cell))
        data.text(row, c, core::xml_chars(*t));
      else if (const auto* n = std::get_if<std::int64_t>(&cell))
        data.number(row, c, static_cast<double>(*n), is_pd[c] ? workbook::kPdStyle : 0);
      else if (const auto* d = std::get_if<double>(&cell))
        data.number(row, c, *d == 0.0 ? 0.0 : *d, is_pd[c] ? workbook::kPdStyle : 0);
    }
  }

  // The library's structs take mutable char pointers, so the headings are copied; the copies must
  // stay alive and unmoved while the table is added.
  std::vector<std::string> headers(table.columns.begin(), table.columns.end());
  std::vector<lxw_table_column> columns(ncols);
  std::vector<lxw_table_column*> column_ptrs;
  for (lxw_col_t c = 0; c < ncols; ++c) {
    columns[c] = lxw_table_column{};
    columns[c].header = headers[c].data();
    column_ptrs.push_back(&columns[c]);
    data.text(0, c, headers[c]);  // the table writes its header row after the data
  }
  // The library reads the column list up to this null pointer.
  column_ptrs.push_back(nullptr);
  std::string table_name = "Utilization";
  lxw_table_options options{};
  options.name = table_name.data();
  options.style_type = LXW_TABLE_STYLE_TYPE_MEDIUM;
  options.style_type_number = 2;
  options.columns = column_ptrs.data();
  // A table needs a data row under its header, so an export without rows still spans rows 0 and 1.
  const auto last_row = static_cast<lxw_row_t>(std::max<std::size_t>(table.rows.size(), 1));
  worksheet_add_table(sheet, 0, 0, last_row, ncols - 1, &options);
  worksheet_freeze_panes(sheet, 1, 0);
  for (lxw_col_t c = 0; c < ncols; ++c) {
    // Heading length plus 4, held between 10 and 28: "Year" gets 10, "Available PD" gets 16.
    const double w = std::max(10.0, std::min(static_cast<double>(table.columns[c].size() + 4), 28.0));
    worksheet_set_column(sheet, c, c, w, nullptr);
  }

  worksheet_set_column(about, 0, 0, 16, nullptr);
  worksheet_set_column(about, 1, 1, 100, nullptr);
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"Scenario", info.scenario_name},
      {"Range", info.start.iso() + " to " + info.end.iso()},
      {"Issues mode", info.issues ? "on" : "off"},
      {"Exported at", exported_at_text(info.exported_at)},
      {"Buckets", "Monthly; filters and search of the view are not applied."},
      {"Note",
       "Planned / Actual / Preliminary PD are whole-month figures; Workdays and Available PD are clipped to the range."},
      {"Row type Capacity", "One per resource and month: Available PD = (Workdays - Absence days) x Capacity % / 100."},
      {"Row type Project",
       "One per resource, project and month: Planned PD (in Issues mode: the part not attributed to an issue), "
       "Actual PD, Preliminary PD."},
      {"Row type Issue", "Issues mode only: one per task assignment and month, Planned PD only."},
  };
  // Bold is style 2 once a figure has used the "0.00" format and style 1 otherwise, so the data
  // cells must all be in place before this line.
  const int bold_style = data.styled() ? workbook::kPdStyle + 1 : workbook::kPdStyle;
  // Shares the data sheet's string table, since one shared strings part serves the whole workbook.
  workbook::SheetCells info_cells(data.strings());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    info_cells.text(static_cast<std::uint32_t>(i), 0, lines[i].first, bold_style);
    info_cells.text(static_cast<std::uint32_t>(i), 1, core::xml_chars(lines[i].second));
  }
  // The frame uses the formats as the cells do, so its styles part lists them in the same order;
  // the cells themselves are replaced.
  if (data.styled()) worksheet_write_number(sheet, 1, 0, 0.0, pd_format);
  worksheet_write_number(about, 0, 0, 0.0, bold);
  worksheet_activate(sheet);
  // Closing is what writes the file, so it has to come before replace_parts opens it.
  if (workbook_close(wb) != LXW_NO_ERROR) throw core::Error(core::ErrorKind::Internal, "Could not write the workbook");

  // Part numbers follow the order in which the sheets were added: sheet1 is Utilization, sheet2 is
  // Info.
  return workbook::replace_parts(file.path(), &data.strings(),
                             {{"xl/worksheets/sheet1.xml", &data}, {"xl/worksheets/sheet2.xml", &info_cells}});
}

// Building the rows first means an unknown scenario or a bad range is refused before a body is
// made. A format other than "xlsx" yields CSV, and only CSV consults the number format setting;
// the workbook stores plain numbers.
ExportFile utilization_export(db::Session& s, std::int64_t scenario_id, core::Date start, core::Date end, bool issues,
                              const std::string& format) {
  auto table = build_export_rows(s, scenario_id, start, end, issues);
  ExportFile out;
  out.scenario_name = model::Scenario::mapping().get(s, scenario_id, "Scenario not found").name;
  if (format == "xlsx") {
    out.body = export_xlsx(table, {out.scenario_name, start, end, issues, std::chrono::system_clock::time_point(
                                                                              core::clock().now())});
    out.media_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  } else {
    out.body = export_csv(table, settings::get(s, "number_format") == "1.234,56");
    out.media_type = "text/csv; charset=utf-8";
  }
  return out;
}

}  // namespace planning
