/*
 * Turns a workbook with two header rows into allocation rows of one scenario. read_table parses
 * the bytes into a Table: merged headings, the column found for each role, and the period columns.
 * From that Table, preview computes its figures without a session, while apply writes projects,
 * employees, labels and allocations through an Importer. The Importer keeps name-to-id maps and
 * sets of ids already handled, so the rows of one import build on each other. Once the rows are
 * in, the planned figures of the projects they named go through planning::convert_planned_pd.
 */
#include "imports/allocations_import.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/error.h"
#include "core/number.h"
#include "core/text.h"
#include "db/session.h"
#include "history/undo.h"
#include "model/allocations.h"
#include "model/label_links.h"
#include "model/rows.h"
#include "planning/booking.h"
#include "planning/employees.h"
#include "scheduling/effort.h"

namespace imports::allocations {

namespace {

[[noreturn]] void bad(std::string message) { throw core::Error(core::ErrorKind::BadRequest, std::move(message)); }

// The values index candidates() and Table::role_column, and read_table fills Detected in the same
// order. A new role must therefore be added at the same position in each of them.
enum Role : std::size_t {
  kProject, kEmployee, kManager, kResourceManager, kStart, kEnd, kRole, kType, kPreliminary, kPreliminaryDate
};

// Accepted headings per Role, in order of preference: read_table takes the first one that some
// column matches. They are compared through key_of, so case and "-" against "_" make no
// difference. The escaped bytes are the UTF-8 form of "ä", which keeps the match independent of
// the source file's encoding.
const std::array<std::vector<std::string>, 10>& candidates() {
  static const std::array<std::vector<std::string>, 10> c = {{
      {"Investition_Thema", "Investition-Thema", "Projektname", "Project", "Thema"},
      {"Personaleinsatz_Ressource", "Personaleinsatz-Ressource", "Ressource", "Resource", "Employee", "Person"},
      {"Personaleinsatz_Investitionsmanager", "Investitionsmanager", "Manager"},
      {"Personaleinsatz_Ressourcenmanager", "Ressourcenmanager"},
      {"Investition_Anfang", "Investition-Anfang", "Start", "StartDate"},
      {"Investition_Ende", "Investition-Ende", "End", "EndDate"},
      {"Personaleinsatz_Rolle", "Personaleinsatz-Rolle", "Rolle", "Role"},
      {"Investition_Typ", "Investition-Typ", "Typ", "Type"},
      {"Personaleinsatz_Vorl\xc3\xa4ufiger IST-Aufwand PT (CATS)"},
      {"Personaleinsatz_Vorl\xc3\xa4ufiger Ist-Aufwand - Aktualisierungsdatum (CATS)"},
  }};
  return c;
}

// Case folded, "-" read as "_".
std::string key_of(std::string_view name) {
  std::string k = planning::fold_case(core::trim(name));
  std::replace(k.begin(), k.end(), '-', '_');
  return k;
}

// The identity of a project, employee or label name throughout the import: " ALPHA " and "alpha"
// are one entry. Unlike key_of it keeps "-" and "_" apart.
std::string lower(std::string_view name) { return planning::fold_case(core::trim(name)); }

// False for empty text, signs and blanks, so callers can hand the text to atoi once they have also
// limited its length.
bool all_digits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 28 December always lies in the last ISO week of its year, so its week number is the number of
// weeks: 53 for 2026, 52 for 2025.
int weeks_in(int year) { return static_cast<int>(core::Date(year, 12, 28).iso_week().week); }

// "MM.YYYY_Zuordnung", "KW05.2026-Ist-Aufwand", ...: the period, nothing for another column.
std::optional<Period> period_of(const std::string& header, std::size_t column) {
  std::string t = planning::fold_case(core::trim(header));
  bool planned = false;
  std::string_view rest = t;
  auto ends_with = [&](std::string_view suffix) {
    // The header must be longer than the suffix, so a column called just "Zuordnung" is no period.
    return rest.size() > suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix;
  };
  if (ends_with("zuordnung")) {
    planned = true;
    rest.remove_suffix(9);
  } else if (ends_with("ist-aufwand")) {
    rest.remove_suffix(11);
  } else {
    return std::nullopt;
  }
  if (rest.empty() || (rest.back() != '_' && rest.back() != '-')) return std::nullopt;
  rest.remove_suffix(1);
  bool weekly = false;
  if (rest.substr(0, 2) == "kw" || rest.substr(0, 2) == "cw") {
    weekly = true;
    rest.remove_prefix(2);
  }
  auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view num = rest.substr(0, dot), year = rest.substr(dot + 1);
  if (!all_digits(num) || !all_digits(year) || year.size() != 4) return std::nullopt;
  // A week may have one or two digits, a month needs two: "KW5.2026_Zuordnung" is a period,
  // "5.2026_Zuordnung" is an ordinary column.
  if (weekly ? (num.size() < 1 || num.size() > 2) : num.size() != 2) return std::nullopt;
  const int n = std::atoi(std::string(num).c_str());
  const int y = std::atoi(std::string(year).c_str());
  // From here on the header has the full shape of a period, so an impossible year, week or month
  // stops the import with a message instead of the column being silently ignored.
  if (y < 1) bad("Column '" + header + "' names the year " + std::string(year) + ", which cannot be stored.");
  Period p;
  p.column = column;
  p.planned = planned;
  // The year as written is kept beside Period::year, because a week's Monday can fall in the year
  // before.
  p.header_year = y;
  if (weekly) {
    auto ym = week_month(y, n);
    if (!ym)
      bad("Column '" + header + "' names week " + std::to_string(n) + "; " + std::to_string(y) + " has weeks 1 to " +
          std::to_string(weeks_in(y)) + ".");
    // A weekly period is filed under the month and year of its Monday. A monthly one leaves week
    // at 0, which is how preview and the preliminary step tell the two apart.
    p.week = n;
    p.year = ym->first;
    p.month = ym->second;
  } else {
    if (n < 1 || n > 12) bad("Column '" + header + "' names month " + std::string(num) + "; a month is 01 to 12.");
    p.year = y;
    p.month = n;
  }
  return p;
}

// Carries a heading into the blank cells to its right, as when one heading spans several columns
// and only the first cell has the text: {"A", "", "B", ""} becomes {"A", "A", "B", "B"}. Blanks
// before the first heading stay blank.
std::vector<std::string> fill_right(std::vector<std::string> row, std::size_t width) {
  row.resize(width);
  std::string last;
  for (auto& c : row) {
    if (c.empty()) c = last;
    else last = c;
  }
  return row;
}

// An undetected role or a short row reads as empty text. The static string is what lets this
// return a reference in that case too.
const std::string& cell(const std::vector<std::string>& row, std::optional<std::size_t> col) {
  static const std::string empty;
  if (!col || *col >= row.size()) return empty;
  return row[*col];
}

std::string palette_color(const std::string& name) {
  static const char* palette[] = {"#06b6d4", "#0891b2", "#059669", "#7c3aed", "#db2777",
                                  "#f59e0b", "#ef4444", "#6366f1", "#10b981", "#8b5cf6"};
  // FNV-1a over the lower-cased name: stable across runs and builds.
  std::uint32_t h = 2166136261u;
  // The unsigned char matters: a signed byte above 127 would be sign-extended and change the hash.
  // The modulus below must stay equal to the number of palette entries.
  for (unsigned char c : lower(name)) h = (h ^ c) * 16777619u;
  return palette[h % 10];
}

}  // namespace

// Year and month of the Monday of an ISO week, or nothing for a week the year does not have. The
// narrower year range keeps the date steps into a neighbouring year within years 1 to 9999.
std::optional<std::pair<int, int>> week_month(int iso_year, int week) {
  if (iso_year < 2 || iso_year > 9998 || week < 1 || week > weeks_in(iso_year)) return std::nullopt;
  core::Date jan4(iso_year, 1, 4);
  // 4 January is always in week 1, so stepping back by its weekday (Monday is 0) gives that week's
  // Monday. For week 1 of 2026, 4 January is a Sunday, six days back is 29 December 2025, and the
  // result is {2025, 12}; week 5 adds 28 days and gives {2026, 1}.
  core::Date monday = jan4.add_days(-jan4.weekday() + 7LL * (week - 1));
  return std::make_pair(monday.year(), static_cast<int>(monday.month()));
}

// Tries day.month.year, then ISO, then a serial number. Text that fits none of them gives no date
// rather than an error, so one odd cell does not stop the import.
std::optional<core::Date> read_date(const std::string& raw) {
  std::string t(core::trim(raw));
  std::string l = core::lower_ascii(t);
  if (l.empty() || l == "none" || l == "nat" || l == "nan") return std::nullopt;
  auto make = [](int y, int m, int d) -> std::optional<core::Date> {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    // The range check above lets days up to 31 through for any month; a combination the Date
    // constructor throws on ends as no date.
    try {
      return core::Date(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // day.month.year
  if (auto d1 = t.find('.'); d1 != std::string::npos) {
    auto d2 = t.find('.', d1 + 1);
    // Two dots are needed for a date, so a serial number with a fraction, such as "46023.5", falls
    // through to the last branch.
    if (d2 != std::string::npos) {
      std::string a = t.substr(0, d1), b = t.substr(d1 + 1, d2 - d1 - 1), c = t.substr(d2 + 1);
      if (all_digits(a) && a.size() <= 2 && all_digits(b) && b.size() <= 2 && all_digits(c) && c.size() == 4)
        return make(std::atoi(c.c_str()), std::atoi(b.c_str()), std::atoi(a.c_str()));
    }
  }
  // ISO, possibly followed by a time
  if (t.size() >= 10 && t[4] == '-' && t[7] == '-' && (t.size() == 10 || t[10] == ' ' || t[10] == 'T')) {
    std::string y = t.substr(0, 4), m = t.substr(5, 2), d = t.substr(8, 2);
    if (all_digits(y) && all_digits(m) && all_digits(d)) return make(std::atoi(y.c_str()), std::atoi(m.c_str()), std::atoi(d.c_str()));
  }
  // a spreadsheet serial number
  char* end = nullptr;
  // Serials count days from 30 December 1899, and the fraction is the time of day, which floor
  // drops: 46023.5 gives 1 January 2026. The end check refuses text with anything after the
  // number.
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() && *end == '\0' && std::isfinite(v) && v > 1 && v < 200000)
    return core::Date(1899, 12, 30).add_days(static_cast<long long>(std::floor(v)));
  return std::nullopt;
}

// Drops all white space and reads a comma as the decimal point, so "1 234,5" is 1234.5. Blank,
// unreadable and non-finite cells count as 0, which the callers treat like no figure.
double read_number(const std::string& raw) {
  std::string t;
  for (char c : raw)
    if (!core::is_space(c)) t.push_back(c == ',' ? '.' : c);
  if (t.empty()) return 0.0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return 0.0;
  return v;
}

Table read_table(const std::string& filename, const std::string& bytes) {
  const std::string name = core::lower_ascii(filename);
  const bool csv = name.size() >= 4 && name.substr(name.size() - 4) == ".csv";
  sheets::Rows rows = csv ? sheets::read_csv(bytes) : sheets::read_xlsx(bytes);
  if (rows.size() < 2) bad(kTwoHeaderRows);
  // The width is the longest row, not just the headers. Since each data row is padded to it below,
  // the period columns can later be indexed without a bounds check.
  std::size_t width = std::max(rows[0].size(), rows[1].size());
  for (const auto& r : rows) width = std::max(width, r.size());
  const auto h1 = fill_right(rows[0], width);
  const auto h2 = fill_right(rows[1], width);
  Table t;
  for (std::size_t i = 0; i < width; ++i) {
    const std::string& a = h1[i];
    const std::string& b = h2[i];
    // Joins the two header rows: "Investition" over "Thema" becomes "Investition_Thema", and
    // "05.2026" over "Zuordnung" becomes the form period_of reads. Equal texts are not doubled,
    // and if one is blank the other stands alone.
    t.columns.push_back(!a.empty() && !b.empty() && a != b ? a + "_" + b : !a.empty() ? a : b);
  }
  for (std::size_t i = 2; i < rows.size(); ++i) {
    rows[i].resize(width);
    t.rows.push_back(std::move(rows[i]));
  }
  std::unordered_map<std::string, std::size_t> by_key;
  // emplace keeps the first entry, so of several columns with the same key the leftmost one gets
  // the role.
  for (std::size_t i = 0; i < width; ++i) by_key.emplace(key_of(t.columns[i]), i);
  const auto& cands = candidates();
  for (std::size_t role = 0; role < cands.size(); ++role)
    for (const auto& c : cands[role])
      if (auto it = by_key.find(key_of(c)); it != by_key.end()) {
        t.role_column[role] = it->second;
        break;
      }
  auto name_of = [&](Role r) -> std::optional<std::string> {
    if (!t.role_column[r]) return std::nullopt;
    return t.columns[*t.role_column[r]];
  };
  t.detected = Detected{name_of(kProject), name_of(kEmployee), name_of(kManager), name_of(kResourceManager),
                        name_of(kStart),   name_of(kEnd),      name_of(kRole),    name_of(kType),
                        name_of(kPreliminary), name_of(kPreliminaryDate)};
  for (std::size_t i = 0; i < width; ++i)
    if (auto p = period_of(t.columns[i], i)) t.periods.push_back(*p);
  return t;
}

// Works from the table alone and looks nothing up in the scenario, so it cannot tell new names
// from existing ones.
Preview preview(const Table& t) {
  Preview p;
  p.row_count = static_cast<std::int64_t>(t.rows.size());
  p.header_count = static_cast<std::int64_t>(t.columns.size());
  p.detected = t.detected;
  auto distinct = [&](Role r) {
    // Values are told apart by exact spelling here, while the import matches names by lower();
    // "Alpha" and "ALPHA" are two entries in this list but one project in the import.
    std::set<std::string> values;
    for (const auto& row : t.rows)
      if (const auto& v = cell(row, t.role_column[r]); !v.empty()) values.insert(v);
    return std::vector<std::string>(values.begin(), values.end());
  };
  p.projects = distinct(kProject);
  p.employees = distinct(kEmployee);
  p.roles = distinct(kRole);
  p.types = distinct(kType);
  std::optional<std::pair<int, int>> lo, hi;
  for (const auto& per : t.periods) {
    if (per.week == 0) {
      ++p.monthly_count;
      // The year comes first so that the pairs compare in time order. Only monthly columns set the
      // date range; weekly ones are just counted.
      std::pair<int, int> ym{per.year, per.month};
      if (!lo || ym < *lo) lo = ym;
      if (!hi || ym > *hi) hi = ym;
    } else {
      ++p.weekly_count;
    }
  }
  auto mm_yyyy = [](std::pair<int, int> ym) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d.%04d", ym.second, ym.first);
    return std::string(buf);
  };
  if (lo) p.date_range = std::make_pair(mm_yyyy(*lo), mm_yyyy(*hi));
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& row : t.rows) {
    const auto& proj = cell(row, t.role_column[kProject]);
    const auto& emp = cell(row, t.role_column[kEmployee]);
    if (proj.empty() || emp.empty()) continue;
    for (const auto& per : t.periods)
      if (per.planned && read_number(row[per.column]) > 0) {
        // One positive planned figure is enough for the pair, and the set counts a project and
        // employee once however many rows they share.
        pairs.emplace(lower(proj), lower(emp));
        break;
      }
  }
  p.allocation_tasks = static_cast<std::int64_t>(pairs.size());
  return p;
}

// ---- the import ----

namespace {

struct Importer {
  db::Session& s;
  std::int64_t sid;
  Stats stats;
  std::unordered_map<std::string, std::int64_t> projects, employees, labels;  // lower-cased name → id
  std::set<std::int64_t> project_touched, employee_touched;                  // manager/dates, resource manager/role
  // Ids whose manager, resource manager, role or dates this import has already set; the first
  // usable value wins and later rows leave it alone.
  std::set<std::int64_t> manager_set, resource_manager_set, role_set, dates_set;
  std::vector<std::string> taken_emails;
  std::set<std::pair<std::int64_t, std::int64_t>> emp_links, proj_links;
  // Project ids in row order, with repeats; run sorts and thins them out before the conversion.
  std::vector<std::int64_t> project_order;

  Importer(db::Session& session, std::int64_t scenario_id) : s(session), sid(scenario_id) {
    for (const auto& p : model::Project::mapping().where(s, "scenario_id = ?", sid)) projects.emplace(lower(p.name), p.id);
    for (const auto& e : model::Employee::mapping().where(s, "scenario_id = ?", sid)) employees.emplace(lower(e.name), e.id);
    for (const auto& l : model::Label::mapping().where(s, "scenario_id = ?", sid)) labels.emplace(lower(l.name), l.id);
    // Addresses are read from all employees, not only this scenario's, so slug_email gets every
    // one in use. New ones are added as employees are created.
    for (const auto& r : s.query("SELECT email FROM employees")) taken_emails.push_back(r.get<std::string>(0));
  }

  // Matched by name or created; `created` tells which.
  std::int64_t employee(const std::string& name, bool& created) {
    created = false;
    auto key = lower(name);
    if (auto it = employees.find(key); it != employees.end()) return it->second;
    model::Employee row;
    row.name = std::string(core::trim(name));
    row.email = planning::slug_email(row.name, taken_emails);
    row.capacity = 100.0;
    row.scenario_id = sid;
    model::Employee::mapping().insert(s, row);
    taken_emails.push_back(row.email);
    // Registered at once, so a later row, or a manager cell with the same name, finds this
    // employee instead of creating a second one.
    employees.emplace(key, row.id);
    ++stats.employees_new;
    created = true;
    return row.id;
  }

  // Roles and project types share one set of labels: a name used for both gives a single label.
  std::int64_t label(const std::string& name) {
    auto key = lower(name);
    if (auto it = labels.find(key); it != labels.end()) return it->second;
    model::Label row;
    row.name = std::string(core::trim(name));
    row.color = palette_color(name);
    row.scenario_id = sid;
    model::Label::mapping().insert(s, row);
    labels.emplace(key, row.id);
    ++stats.labels_new;
    return row.id;
  }

  // True only when a new link was written, which is what the label counts rely on. The seen set is
  // asked first, so a pair repeated over many rows costs one database lookup.
  bool link(const model::LabelLinks& links, std::set<std::pair<std::int64_t, std::int64_t>>& seen, std::int64_t owner,
            std::int64_t label_id) {
    if (!seen.emplace(owner, label_id).second) return false;
    if (model::has_label_link(s, links, owner, label_id)) return false;
    model::insert_label_link(s, links, owner, label_id);
    return true;
  }

  // Overwrites the pair's row of the period: planned and the direct actual.
  void write_period(std::int64_t pid, std::int64_t eid, int year, int month, int week, double planned, double actual) {
    if (auto row = model::allocations::find_cell(s, pid, eid, year, month, week)) {
      // The stored actual, issue and preliminary figures are passed back as they are, so this call
      // changes only the plan; the imported actual is then set separately as the direct one.
      model::allocations::upsert_figures(s, pid, eid, year, month, week, planned, row->actual_pd.value_or(0.0),
                                         row->issue_actual_pd, row->preliminary_pd);
      scheduling::effort::set_direct_actual(s, row->id, actual);
    } else {
      model::allocations::upsert_figures(s, pid, eid, year, month, week, planned, actual, 0.0, std::nullopt);
    }
    // Counts writes, not distinct rows: a pair and period that comes up in two workbook rows
    // counts twice, and the later figures replace the earlier.
    ++stats.allocations;
  }

  void run(const Table& t) {
    auto col = [&](Role r) { return t.role_column[r]; };
    // With a preliminary column present, the first data row may hold totals. It is passed over if
    // its project cell is blank or one of the words below; otherwise it is imported like any
    // other.
    std::size_t first = 0;
    if (col(kPreliminary) && !t.rows.empty()) {
      const std::string p = lower(cell(t.rows[0], col(kProject)));
      if (p.empty() || p == "sum" || p == "summe" || p == "total" || p == "gesamt") first = 1;
    }
    for (std::size_t i = first; i < t.rows.size(); ++i) row(t, t.rows[i]);
    s.flush();
    std::vector<std::int64_t> ids(project_order.begin(), project_order.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Runs once after all rows, because a project's planned figures can be spread over many of
    // them. Each project is passed only once.
    auto conversion = planning::convert_planned_pd(s, ids);
    for (const auto& pair : conversion.pairs)
      if (pair.task_id && !pair.skipped) ++stats.allocation_tasks;
    stats.plan_overrides_cleared = std::move(conversion.plan_overrides_cleared);
  }

  void row(const Table& t, const std::vector<std::string>& r) {
    auto col = [&](Role role) { return t.role_column[role]; };
    const std::string& proj_name = cell(r, col(kProject));
    const std::string& emp_name = cell(r, col(kEmployee));
    if (proj_name.empty() || emp_name.empty()) {
      ++stats.rows_skipped;
      return;
    }
    // 3. Project.
    std::int64_t pid = 0;
    if (auto it = projects.find(lower(proj_name)); it != projects.end()) {
      pid = it->second;
      if (!project_touched.count(pid)) ++stats.projects_skip;
    } else {
      model::Project p;
      p.name = proj_name;
      p.color = "#0891b2";
      p.status = "on_track";
      p.scenario_id = sid;
      model::Project::mapping().insert(s, p);
      pid = p.id;
      projects.emplace(lower(proj_name), pid);
      ++stats.projects_new;
    }
    project_order.push_back(pid);
    // 4. Employee.
    bool created = false;
    const std::int64_t eid = employee(emp_name, created);
    if (!created && !employee_touched.count(eid)) ++stats.employees_skip;

    // 5. Project manager, the first value per project.
    if (const auto& m = cell(r, col(kManager)); !m.empty() && manager_set.insert(pid).second) {
      // An empty cell is tested before the insert into the set, so it does not use up the
      // project's one chance and a later row can still name the manager.
      bool c = false;
      const std::int64_t manager = employee(m, c);
      auto p = model::Project::mapping().get(s, pid);
      p.manager_id = manager;
      model::Project::mapping().update(s, p);
      project_touched.insert(pid);
    }
    // 6. Resource manager, the first value per employee.
    if (const auto& m = cell(r, col(kResourceManager)); !m.empty() && resource_manager_set.insert(eid).second) {
      bool c = false;
      const std::int64_t manager = employee(m, c);
      auto e = model::Employee::mapping().get(s, eid);
      // Nobody becomes their own resource manager; such a row leaves the stored one in place but
      // still counts as the employee's first value.
      if (manager != eid) e.resource_manager_id = manager;
      model::Employee::mapping().update(s, e);
      employee_touched.insert(eid);
    }
    // 7. Role: the first one is the employee's; every one is a label on them.
    if (const auto& role = cell(r, col(kRole)); !role.empty()) {
      if (role_set.insert(eid).second) {
        auto e = model::Employee::mapping().get(s, eid);
        e.role = role;
        model::Employee::mapping().update(s, e);
        employee_touched.insert(eid);
      }
      if (link(model::kEmployeeLabelLinks, emp_links, eid, label(role))) ++stats.emp_labels;
    }
    // 8. Project type as a label.
    if (const auto& type = cell(r, col(kType)); !type.empty())
      if (link(model::kProjectLabelLinks, proj_links, pid, label(type))) ++stats.proj_labels;
    // 9. Project dates, until this import has given the project one.
    if (!dates_set.count(pid)) {
      auto start = read_date(cell(r, col(kStart)));
      auto end = read_date(cell(r, col(kEnd)));
      if (start || end) {
        auto p = model::Project::mapping().get(s, pid);
        // A missing date is filled from the project, then the pair is checked. With 1 to 31 March
        // stored and only a start of 15 April in the row, the end would precede the start, so
        // nothing is written and a later row may still supply the dates.
        auto new_start = start ? start : p.start_date;
        auto new_end = end ? end : p.end_date;
        if (!(new_start && new_end && *new_end < *new_start)) {
          p.start_date = new_start;
          p.end_date = new_end;
          model::Project::mapping().update(s, p);
          dates_set.insert(pid);
          project_touched.insert(pid);
        }
      }
    }
    // 10, 11. Period columns, summed per row and period.
    std::map<std::tuple<int, int, int>, std::pair<double, double>> sums;
    for (const auto& per : t.periods) {
      // Columns of the same period share a slot, planned first and actual second.
      // "KW5.2026_Zuordnung" and "KW05.2026_Zuordnung" are added together, and
      // "KW05.2026-Ist-Aufwand" fills the other half.
      auto& slot = sums[{per.year, per.month, per.week}];
      (per.planned ? slot.first : slot.second) += read_number(r[per.column]);
    }
    for (const auto& [key, v] : sums) {
      // A period with no figures is not written, so blank cells leave what is already stored
      // untouched.
      if (v.first == 0.0 && v.second == 0.0) continue;
      // Rounding to four places removes the noise of adding doubles: 0.1 + 0.2 is stored as 0.3.
      write_period(pid, eid, std::get<0>(key), std::get<1>(key), std::get<2>(key), core::round_half_even(v.first, 4),
                   core::round_half_even(v.second, 4));
    }
    // 12. The preliminary actual on the monthly row of its date's month.
    if (const auto& pre = cell(r, col(kPreliminary)); !pre.empty())
      if (auto day = read_date(cell(r, col(kPreliminaryDate)))) {
        const int y = day->year(), m = static_cast<int>(day->month());
        // Looked up after the period columns were written, so the plan and actual this row has
        // just set are carried over. Week 0 selects the monthly row; without one, a new row starts
        // with zeros.
        auto row = model::allocations::find_cell(s, pid, eid, y, m, 0);
        model::allocations::upsert_figures(s, pid, eid, y, m, 0, row ? row->planned_pd.value_or(0.0) : 0.0,
                                           row ? row->actual_pd.value_or(0.0) : 0.0,
                                           row ? row->issue_actual_pd : 0.0, read_number(pre));
      }
  }
};

}  // namespace

// Both checks come before the first write, so an unknown scenario or a table without project or
// employee column changes nothing. It does not commit the session itself.
Stats apply(db::Session& s, std::int64_t scenario_id, const Table& table) {
  model::Scenario::mapping().get(s, scenario_id, "Scenario not found");
  if (!table.role_column[kProject] || !table.role_column[kEmployee]) bad(kNeedsColumns);
  // The scenario as it was, for the undo of the whole import.
  auto before = history::scenario_document(s, scenario_id);
  Importer importer(s, scenario_id);
  importer.run(table);
  if (before) {
    history::record_document_step(s, scenario_id, *before, "Imported allocations workbook");
    // The step is recorded whatever its size, but the result is reported as undoable only up to
    // kDocumentStepMaxBytes.
    importer.stats.undoable = before->size() <= history::kDocumentStepMaxBytes;
  }
  // A member of a local object is not moved implicitly on return; without std::move the statistics
  // would be copied.
  return std::move(importer.stats);
}

}  // namespace imports::allocations
