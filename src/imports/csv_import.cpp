/*
 * Turns rows of CSV cells, keyed by column header, into a scenario document plus allocation rows
 * and applies them, with helpers to store column maps and ask a local model for one. A column map
 * links headers to target field ids; DocumentBuilder checks it once, then add() takes one row at a
 * time and matches employees, projects, epics and tasks against what earlier rows created.
 * finish() moves the result out, so it comes last and once. import_document() then applies it to
 * the scenario and records an undo step, or stops before any write on a dry run. Malformed input
 * raises BadRequest, while rows that merely lack data are counted as skipped.
 */
#include "imports/csv_import.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/error.h"
#include "core/text.h"
#include "db/session.h"
#include "documents/document.h"
#include "history/undo.h"
#include "llm/config.h"
#include "llm/ollama.h"
#include "llm/types.h"
#include "llm/usage.h"
#include "model/csv_mappings.h"
#include "model/rows.h"
#include "net/http_client.h"
#include "planning/employees.h"

namespace imports::csv {

namespace {

[[noreturn]] void bad(std::string message) { throw core::Error(core::ErrorKind::BadRequest, std::move(message)); }

// Every label and every epic gets its fixed colour, because no target field exists for either; the
// project colour is only the fallback for an empty project.color cell.
constexpr const char* kLabelColor = "#06b6d4";
constexpr const char* kProjectColor = "#0891b2";
constexpr const char* kEpicColor = "#7c3aed";

// to_chars gives the shortest text that reads back as the same double. Whole values get ".0"
// appended, so 100 becomes "100.0", while 1e+22 is left alone because it already has an exponent.
// Infinity and NaN get no suffix.
std::string shortest(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, ec == std::errc() ? p : buf);
  if (std::isfinite(v) && out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

// The whole text must be a number: "12 d" fails because from_chars stops before the end.
// from_chars does not accept a leading "+", so it is removed first, and it does accept "inf" and
// "nan", which the isfinite test rejects. On false, `out` may already have been written and must
// not be used.
bool parse_double(std::string_view t, double& out) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && p == t.data() + t.size() && std::isfinite(out);
}

// Digits only, 1 to `max` of them.
std::optional<int> digits(std::string_view t, std::size_t max) {
  // The length limit also keeps the sum below from overflowing an int; the callers here pass 2 or
  // 4.
  if (t.empty() || t.size() > max) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Takes the optionals straight from digits(), so one unreadable part makes the whole date
// unreadable. The range test runs before the casts to unsigned, and a date the constructor refuses
// by throwing becomes nothing as well.
std::optional<core::Date> make_date(std::optional<int> y, std::optional<int> m, std::optional<int> d) {
  if (!y || !m || !d || *y < 1 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  try {
    return core::Date(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Splits at every separator, not just the first two, so callers must test for exactly three parts.
// Empty pieces are kept: "1.2." gives "1", "2" and "". The pieces are views into `t` and live only
// as long as its text.
std::vector<std::string_view> split3(std::string_view t, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = t.find(sep, start);
    out.push_back(t.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

std::string lower(std::string_view text) { return planning::fold_case(text); }

core::Date today_utc() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(core::clock().now().time_since_epoch()).count();
  // Rounds down rather than towards zero, so times before 1970 land on the right day: -1 second
  // gives -(86400 / 86400) = day -1, where plain division would give day 0.
  long long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  return core::Date::from_days(days);
}

// The served form of a stored time stamp: ISO to whole seconds.
std::string served_time(const std::string& stored) {
  // 19 characters is the length of "YYYY-MM-DD HH:MM:SS". Anything shorter is passed through
  // unchanged; anything longer loses its fraction and zone.
  if (stored.size() < 19) return stored.empty() ? "" : stored;
  std::string out = stored.substr(0, 19);
  if (out[10] == ' ') out[10] = 'T';
  return out;
}

}  // namespace

// ---- target fields ----

const std::vector<TargetField>& target_fields() {
  // The order here must match the Field enum below: DocumentBuilder stores the header for entry i
  // under index i. Inserting or moving an entry in only one of the two lists would silently read
  // cells into the wrong field.
  static const std::vector<TargetField> fields = {
      {"employee.name", "Employee \xc2\xb7 Name", "Employee", "employee"},
      {"employee.email", "Employee \xc2\xb7 Email", "Employee", std::nullopt},
      {"employee.role", "Employee \xc2\xb7 Role", "Employee", std::nullopt},
      {"employee.capacity", "Employee \xc2\xb7 Capacity (%)", "Employee", std::nullopt},
      {"employee.daily_rate", "Employee \xc2\xb7 Daily rate", "Employee", std::nullopt},
      {"employee.label", "Employee \xc2\xb7 Label name", "Employee", std::nullopt},
      {"project.name", "Project \xc2\xb7 Name", "Project", "project"},
      {"project.description", "Project \xc2\xb7 Description", "Project", std::nullopt},
      {"project.color", "Project \xc2\xb7 Color (#hex)", "Project", std::nullopt},
      {"project.status", "Project \xc2\xb7 Status (on_track|at_risk|off_track)", "Project", std::nullopt},
      {"project.start_date", "Project \xc2\xb7 Start date (YYYY-MM-DD)", "Project", std::nullopt},
      {"project.end_date", "Project \xc2\xb7 End date (YYYY-MM-DD)", "Project", std::nullopt},
      {"project.label", "Project \xc2\xb7 Label name", "Project", std::nullopt},
      {"epic.name", "Epic \xc2\xb7 Name", "Epic", std::nullopt},
      {"epic.estimated_pd", "Epic \xc2\xb7 Estimated PD", "Epic", std::nullopt},
      {"task.name", "Task \xc2\xb7 Name", "Task", std::nullopt},
      {"task.start_date", "Task \xc2\xb7 Start date (YYYY-MM-DD)", "Task", std::nullopt},
      {"task.end_date", "Task \xc2\xb7 End date (YYYY-MM-DD)", "Task", std::nullopt},
      {"task.progress", "Task \xc2\xb7 Progress (0-100)", "Task", std::nullopt},
      {"task.estimated_pd", "Task \xc2\xb7 Estimated PD", "Task", std::nullopt},
      {"allocation.year", "Allocation \xc2\xb7 Year", "Allocation", std::nullopt},
      {"allocation.month", "Allocation \xc2\xb7 Month (1-12)", "Allocation", std::nullopt},
      {"allocation.week", "Allocation \xc2\xb7 ISO week (0=monthly)", "Allocation", std::nullopt},
      {"allocation.planned_pd", "Plan PD (booked as allocation task)", "Allocation", std::nullopt},
      {"allocation.actual_pd", "Allocation \xc2\xb7 Actual PD", "Allocation", std::nullopt},
  };
  return fields;
}

bool is_target_field(std::string_view id) {
  for (const auto& f : target_fields())
    if (f.id == id) return true;
  return false;
}

// Null and the empty string both mean that the column is not imported. Any other value must be a
// known id, and the first one that is not rejects the map. Two headers may name the same field;
// that is settled in the DocumentBuilder constructor.
void check_column_map(const Json& column_map) {
  if (!column_map.is_object()) bad("column_map must be an object of column header to target field id");
  for (const auto& [header, value] : column_map.items()) {
    if (value.is_null()) continue;
    if (!value.is_string()) bad("Unknown target field '" + value.dump() + "' for column '" + header + "'");
    const auto& id = value.get_ref<const std::string&>();
    if (!id.empty() && !is_target_field(id)) bad("Unknown target field '" + id + "' for column '" + header + "'");
  }
}

// ---- value readers ----

std::string cell_text(const Json& cell) {
  if (cell.is_string()) return std::string(core::trim(cell.get_ref<const std::string&>()));
  if (cell.is_null()) return "";
  if (cell.is_boolean()) return cell.get<bool>() ? "True" : "False";
  if (cell.is_number_integer()) return cell.dump();
  if (cell.is_number_float()) return shortest(cell.get<double>());
  return std::string(core::trim(cell.dump()));
}

std::optional<double> read_number(std::string_view text) {
  std::string t(core::trim(text));
  if (t.empty()) return std::nullopt;
  // A comma counts as a decimal point, never as a thousands separator: "1,5" is 1.5, but "1.234,5"
  // becomes "1.234.5" and is unreadable.
  std::replace(t.begin(), t.end(), ',', '.');
  double v = 0;
  if (!parse_double(t, v)) return std::nullopt;
  return v;
}

// Reads through double so that "3.0" is accepted as 3, and cuts the fraction towards zero, so
// "3.9" is 3 as well. Unlike read_number(), it does not accept a decimal comma.
std::optional<std::int64_t> read_whole(std::string_view text) {
  std::string_view t = core::trim(text);
  if (t.empty()) return std::nullopt;
  double v = 0;
  // The limit stays just under 2^53 (about 9.007e15), up to which a double holds every whole
  // number exactly, and it keeps the cast to int64 in range.
  if (!parse_double(t, v) || std::fabs(v) > 9.0e15) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(v));
}

std::optional<core::Date> read_date(std::string_view text) {
  std::string_view t = core::trim(text);
  if (t.empty()) return std::nullopt;
  if (auto d = core::Date::parse(t)) return d;
  // Formats in order: ISO with "-" (one- or two-digit parts too), d.m.Y, d/m/Y, m/d/Y.
  auto parts = split3(t, '-');
  // The four-digit test on the year part keeps two-digit years from being guessed at: "24-03-01"
  // matches none of the split formats.
  if (parts.size() == 3 && parts[0].size() == 4)
    if (auto d = make_date(digits(parts[0], 4), digits(parts[1], 2), digits(parts[2], 2))) return d;
  parts = split3(t, '.');
  if (parts.size() == 3 && parts[2].size() == 4)
    if (auto d = make_date(digits(parts[2], 4), digits(parts[1], 2), digits(parts[0], 2))) return d;
  parts = split3(t, '/');
  if (parts.size() == 3 && parts[2].size() == 4) {
    // Day first wins when both readings are possible: "03/04/2024" is 3 April. Month first is
    // tried only after that fails, as for "04/25/2024", where 25 cannot be a month, giving 25
    // April.
    if (auto d = make_date(digits(parts[2], 4), digits(parts[1], 2), digits(parts[0], 2))) return d;
    if (auto d = make_date(digits(parts[2], 4), digits(parts[0], 2), digits(parts[1], 2))) return d;
  }
  return std::nullopt;
}

// ---- the document ----

namespace {

// Indexes into `cells` and `header_of`, in the same order as target_fields(). kFieldCount must
// stay last because it sizes both vectors.
enum Field : int {
  kEmpName, kEmpEmail, kEmpRole, kEmpCapacity, kEmpRate, kEmpLabel,
  kProjName, kProjDescription, kProjColor, kProjStatus, kProjStart, kProjEnd, kProjLabel,
  kEpicName, kEpicEstimate,
  kTaskName, kTaskStart, kTaskEnd, kTaskProgress, kTaskEstimate,
  kAllocYear, kAllocMonth, kAllocWeek, kAllocPlanned, kAllocActual,
  kFieldCount
};

// What add() has to remember about a project already in the document. It holds positions rather
// than pointers into the JSON, because the arrays grow and may move their elements. Epics and
// tasks are looked up by name within one project, so equal names in two projects stay separate.
struct ProjectState {
  std::size_t index = 0;  // in the document's projects array
  std::int64_t id = 0;
  std::set<std::int64_t> labels;
  std::unordered_map<std::string, std::int64_t> epics;
  std::unordered_map<std::string, std::size_t> tasks;  // name → index in the tasks array
  // Runs parallel to the project's tasks array: entry i holds the employees already assigned to
  // task i, so each new task must add an entry here too.
  std::vector<std::set<std::int64_t>> task_assignees;
};

// The position in the employees array, the id given out, and the labels already attached, which
// keeps label_ids free of duplicates.
struct EmployeeState {
  std::size_t index;
  std::int64_t id;
  std::set<std::int64_t> labels;
};

std::string row_ref(std::int64_t row) { return "Row " + std::to_string(row); }

}  // namespace

// Everything gathered across rows. The three JSON arrays grow as rows arrive, while the maps and
// state structs next to them answer whether something already exists without searching the JSON.
struct DocumentBuilder::State {
  core::Date today;
  // The column header mapped to each Field, or nothing when the field is not mapped.
  std::vector<std::optional<std::string>> header_of = std::vector<std::optional<std::string>>(kFieldCount);
  bool maps_allocation = false;
  BuiltDocument out;
  Json labels = Json::array();
  Json employees = Json::array();
  Json projects = Json::array();
  // Employees and projects share this table, so one label name gives one id wherever it is used.
  // Names are compared exactly, including case.
  std::unordered_map<std::string, std::int64_t> label_ids;
  std::unordered_map<std::string, EmployeeState> employee_by_key;
  // Leads from the exact project name to its position in project_states.
  std::unordered_map<std::string, std::size_t> project_by_name;
  std::vector<ProjectState> project_states;
  // Ids count from 1 and are local to this document. Epic and task ids run on across projects
  // instead of restarting in each.
  std::int64_t next_label = 1, next_employee = 1, next_project = 1, next_epic = 1, next_task = 1;
  // Key is project, employee, year, month and week; the value is the row that booked it first,
  // kept so that a duplicate can be reported with both row numbers.
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>, std::int64_t> booked;
  std::set<std::pair<std::int64_t, std::int64_t>> months;
  // One buffer reused for every row, so add() must reset each entry before filling it.
  std::vector<std::string> cells = std::vector<std::string>(kFieldCount);
  std::int64_t row_number = 0;

  // Every skipped row is counted, but only the first kSkippedListed are kept with their reason,
  // which bounds the answer for a large file.
  void skip(std::int64_t row, std::string reason) {
    ++out.skipped_count;
    if (out.skipped.size() < kSkippedListed) out.skipped.push_back(SkippedRow{row, std::move(reason)});
  }

  std::int64_t label_id(const std::string& name) {
    auto it = label_ids.find(name);
    if (it != label_ids.end()) return it->second;
    std::int64_t id = next_label++;
    labels.push_back(Json{{"id", id}, {"name", name}, {"color", kLabelColor}});
    label_ids.emplace(name, id);
    return id;
  }

  void add(const Json& row);
};

DocumentBuilder::DocumentBuilder(const Json& column_map, core::Date today) : st_(std::make_unique<State>()) {
  // Must come first: the loop below relies on every string value being either empty or a known id.
  check_column_map(column_map);
  st_->today = today;
  // Field → header; the later header of the map wins.
  const auto& fields = target_fields();
  for (const auto& [header, value] : column_map.items()) {
    if (!value.is_string()) continue;
    const auto& id = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].id == id) st_->header_of[i] = header;
  }
  const auto& h = st_->header_of;
  // The week column alone does not turn allocations on. Without this flag, a file holding only
  // projects or tasks would have its rows reported as skipped allocations.
  st_->maps_allocation = h[kAllocYear] || h[kAllocMonth] || h[kAllocPlanned] || h[kAllocActual];
}

DocumentBuilder::~DocumentBuilder() = default;

void DocumentBuilder::add(const Json& row) { st_->add(row); }

std::int64_t DocumentBuilder::rows() const { return st_->row_number; }

void DocumentBuilder::State::add(const Json& row) {
  // Counted before any check, so messages name the right row and rows() includes skipped ones. The
  // first data row is 1.
  ++row_number;
  if (!row.is_object()) bad(row_ref(row_number) + " is not an object keyed by column header");
  for (int f = 0; f < kFieldCount; ++f) {
    // Clearing first keeps the previous row's value from leaking into this one when the column is
    // unmapped or the key is absent. Both cases then look like an empty cell.
    cells[f].clear();
    if (!header_of[f]) continue;
    auto it = row.find(*header_of[f]);
    if (it != row.end()) cells[f] = cell_text(*it);
  }

  // 1. Employee.
  std::optional<std::int64_t> employee;
  const std::string& name = cells[kEmpName];
  const std::string& email = cells[kEmpEmail];
  if (!name.empty() || !email.empty()) {
    // The email identifies the employee when there is one, otherwise the name, both case-folded.
    // The prefixes keep the two kinds apart, so a row with only the name "Ann" and a row with
    // "Ann" plus an email give two employees.
    std::string key = !email.empty() ? "e:" + lower(email) : "n:" + lower(name);
    auto it = employee_by_key.find(key);
    // Only the first row for a key sets name, role, capacity and rate; later rows can add labels
    // but change nothing else.
    if (it == employee_by_key.end()) {
      std::string stored_email = email;
      // Without an email, one is made from the name: "Ann Lee" gives "ann.lee@" followed by the
      // placeholder domain. Only the stored value is affected, since the key was already formed
      // from the name.
      if (stored_email.empty() && !name.empty()) {
        std::string local = lower(name);
        std::replace(local.begin(), local.end(), ' ', '.');
        stored_email = local + "@" + std::string(planning::kPlaceholderMailDomain);
      }
      std::int64_t id = next_employee++;
      employees.push_back(Json{{"id", id},
                               {"name", name.empty() ? email : name},
                               {"email", stored_email},
                               {"role", cells[kEmpRole]},
                               {"capacity", read_number(cells[kEmpCapacity]).value_or(100.0)},
                               {"daily_rate", read_number(cells[kEmpRate]).value_or(0.0)},
                               {"resource_manager_id", nullptr},
                               {"label_ids", Json::array()},
                               {"absences", Json::array()}});
      it = employee_by_key.emplace(std::move(key), EmployeeState{employees.size() - 1, id, {}}).first;
    }
    employee = it->second.id;
    if (!cells[kEmpLabel].empty()) {
      std::int64_t lid = label_id(cells[kEmpLabel]);
      // insert() reports whether the label is new for this employee, so repeating it on many rows
      // lists it once.
      if (it->second.labels.insert(lid).second) employees[it->second.index]["label_ids"].push_back(lid);
    }
  }

  // 2. Project.
  ProjectState* project = nullptr;
  if (!cells[kProjName].empty()) {
    // Project names match exactly apart from the trimming in cell_text(), so unlike employees,
    // "Alpha" and "alpha" are two projects.
    auto it = project_by_name.find(cells[kProjName]);
    if (it == project_by_name.end()) {
      // As with employees, the first row decides all project fields. A date that is empty or
      // unreadable is stored as null and does not reject the row.
      auto start = read_date(cells[kProjStart]);
      auto end = read_date(cells[kProjEnd]);
      projects.push_back(Json{{"id", next_project},
                              {"name", cells[kProjName]},
                              {"description", cells[kProjDescription]},
                              {"color", cells[kProjColor].empty() ? std::string(kProjectColor) : cells[kProjColor]},
                              {"status", cells[kProjStatus].empty() ? std::string("on_track") : cells[kProjStatus]},
                              {"ignored", false},
                              {"manager_id", nullptr},
                              {"budget", nullptr},
                              {"label_ids", Json::array()},
                              {"start_date", start ? Json(start->iso()) : Json()},
                              {"end_date", end ? Json(end->iso()) : Json()},
                              {"epics", Json::array()},
                              {"tasks", Json::array()},
                              {"notes", Json::array()}});
      ProjectState st;
      st.index = projects.size() - 1;
      // The increment waits until here because the JSON above used the same value; both must carry
      // the same id.
      st.id = next_project++;
      project_states.push_back(std::move(st));
      it = project_by_name.emplace(cells[kProjName], project_states.size() - 1).first;
    }
    // Taken only after the possible push_back above, which may move the vector's elements. Nothing
    // is added to project_states for the rest of this row, so the pointer stays valid until add()
    // returns.
    project = &project_states[it->second];
    if (!cells[kProjLabel].empty()) {
      std::int64_t lid = label_id(cells[kProjLabel]);
      if (project->labels.insert(lid).second) projects[project->index]["label_ids"].push_back(lid);
    }
  }

  // Epic and task cells cannot stand alone. A row with an employee but no project passes this
  // test, yet its epic and task cells have no effect.
  if (!employee && !project) {
    skip(row_number, "no employee and no project");
    return;
  }

  if (project) {
    Json& pj = projects[project->index];
    // 4. Epic.
    std::optional<std::int64_t> epic;
    // An epic is created by the first row that names it in this project, and that row's estimate
    // stays. sort_order is the list size before the insertion, so it numbers the epics 0, 1, 2 in
    // order of appearance.
    if (!cells[kEpicName].empty()) {
      auto it = project->epics.find(cells[kEpicName]);
      if (it == project->epics.end()) {
        Json& list = pj["epics"];
        auto estimate = read_number(cells[kEpicEstimate]);
        list.push_back(Json{{"id", next_epic},
                            {"name", cells[kEpicName]},
                            {"description", ""},
                            {"color", kEpicColor},
                            {"sort_order", static_cast<std::int64_t>(list.size())},
                            {"estimated_pd", estimate ? Json(*estimate) : Json()},
                            {"spent_pd", nullptr},
                            {"start_date", nullptr},
                            {"end_date", nullptr},
                            {"dependencies", ""}});
        it = project->epics.emplace(cells[kEpicName], next_epic++).first;
      }
      epic = it->second;
    }
    // 5. Task.
    if (!cells[kTaskName].empty()) {
      // A task name is unique within its project, whatever the epic: a second row with the same
      // name under another epic joins the existing task and leaves its epic, dates and progress as
      // they were.
      auto it = project->tasks.find(cells[kTaskName]);
      Json& list = pj["tasks"];
      if (it == project->tasks.end()) {
        auto start = read_date(cells[kTaskStart]);
        auto end = read_date(cells[kTaskEnd]);
        // Tasks need dates, unlike projects: a missing or unreadable start becomes the import day,
        // and a missing end becomes the start, giving a one-day task.
        core::Date s = start.value_or(today);
        core::Date e = end ? *end : s;
        auto estimate = read_number(cells[kTaskEstimate]);
        list.push_back(Json{{"id", next_task++},
                            {"name", cells[kTaskName]},
                            {"epic_id", epic ? Json(*epic) : Json()},
                            {"parent_id", nullptr},
                            {"task_type", "task"},
                            {"start_date", s.iso()},
                            {"end_date", e.iso()},
                            {"progress", read_number(cells[kTaskProgress]).value_or(0.0)},
                            {"dependencies", ""},
                            {"sort_order", static_cast<std::int64_t>(list.size())},
                            {"estimated_pd", estimate ? Json(*estimate) : Json()},
                            {"allocation_for_employee_id", nullptr},
                            {"assignments", Json::array()},
                            {"plan_overrides", Json::array()},
                            {"actuals", Json::array()}});
        project->task_assignees.emplace_back();
        it = project->tasks.emplace(cells[kTaskName], list.size() - 1).first;
      }
      // Several rows for one task are how it gets several assignees. Each employee is added once,
      // at 100 percent, even if the row is repeated.
      if (employee && project->task_assignees[it->second].insert(*employee).second)
        list[it->second]["assignments"].push_back(
            Json{{"employee_id", *employee}, {"allocation", 100.0}, {"plan_weight", nullptr}});
    }
  }

  // 6. Allocation.
  if (!maps_allocation) return;
  // From here on the row's employee, project, epic and task are already in the document, so a skip
  // below drops only the booking, and the row counts as skipped although parts of it are imported.
  auto year = read_whole(cells[kAllocYear]);
  auto month = read_whole(cells[kAllocMonth]);
  auto planned = read_number(cells[kAllocPlanned]);
  auto actual = read_number(cells[kAllocActual]);
  if (!project || !employee) {
    skip(row_number, project ? "allocation without an employee" : "allocation without a project");
    return;
  }
  // Zero is treated like an empty cell. A month of 0 or unreadable text therefore skips the row,
  // whereas 13 or -1 gets past this test and rejects the whole import further down.
  if (!year || !month || *year == 0 || *month == 0) {
    skip(row_number, "allocation without a year and month");
    return;
  }
  // One readable figure is enough; the other is then stored as 0. A written 0 counts as readable,
  // so such a row is booked.
  if (!planned && !actual) {
    skip(row_number, "allocation without a readable Plan or Actual PD");
    return;
  }
  if (*month < 1 || *month > 12)
    bad(row_ref(row_number) + ": allocation month " + std::to_string(*month) + " is outside 1 to 12.");
  // An empty or unreadable week means a monthly booking, stored as week 0.
  const std::int64_t week = read_whole(cells[kAllocWeek]).value_or(0);
  if (week < 0 || week > 53)
    bad(row_ref(row_number) + ": allocation week " + std::to_string(week) + " is outside 0 to 53.");
  // emplace() leaves an existing entry alone, so on a clash slot->second still names the earlier
  // row. If rows 3 and 9 book the same key, the error is raised at row 9 and points to row 3. A
  // monthly row (week 0) and a row for week 14 of the same month have different keys and both
  // pass.
  auto [slot, fresh] = booked.emplace(std::make_tuple(project->id, *employee, *year, *month, week), row_number);
  if (!fresh)
    bad(row_ref(row_number) + " books the same project, employee, year, month and week as row " +
        std::to_string(slot->second) + "; rows are not merged.");
  // A set of year and month pairs, so counts.months tells how many distinct months are booked,
  // however many rows or weeks fall in them.
  months.emplace(*year, *month);
  documents::AllocationRow cell;
  cell.project_id = project->id;
  cell.employee_id = *employee;
  cell.year = *year;
  cell.month = *month;
  cell.week = week;
  cell.planned_pd = planned.value_or(0.0);
  cell.actual_pd = actual.value_or(0.0);
  out.allocations.push_back(cell);
}

BuiltDocument DocumentBuilder::finish() {
  State& st = *st_;
  // Only a builder that was given no row at all fails here; if every row was skipped, the result
  // is an empty document with its skip count.
  if (st.row_number == 0) bad(kNoRows);
  // Moves the gathered data out of the builder, which must not be used for further rows
  // afterwards. The counts below have to be read before the arrays themselves are moved into the
  // document.
  BuiltDocument out = std::move(st.out);
  out.counts.employees = static_cast<std::int64_t>(st.employees.size());
  out.counts.projects = static_cast<std::int64_t>(st.projects.size());
  out.counts.labels = static_cast<std::int64_t>(st.labels.size());
  out.counts.allocations = static_cast<std::int64_t>(out.allocations.size());
  out.counts.months = static_cast<std::int64_t>(st.months.size());
  for (const auto& p : st.projects) {
    out.counts.tasks += static_cast<std::int64_t>(p["tasks"].size());
    out.counts.epics += static_cast<std::int64_t>(p["epics"].size());
  }
  out.rows = st.row_number;
  out.document = Json::object();
  out.document["labels"] = std::move(st.labels);
  out.document["employees"] = std::move(st.employees);
  out.document["projects"] = std::move(st.projects);
  return out;
}

// The column map is checked before the rows, since the builder's constructor runs first; a single
// bad row abandons the whole build by exception.
BuiltDocument build_document(const Json& rows, const Json& column_map, core::Date today) {
  DocumentBuilder builder(column_map, today);
  if (!rows.is_array()) bad("rows must be a list of objects");
  for (const Json& row : rows) builder.add(row);
  return builder.finish();
}

ImportResult import_document(db::Session& s, std::int64_t scenario_id, BuiltDocument built, bool dry_run) {
  // Looked up before the dry-run exit, so a dry run against an unknown scenario fails just as a
  // real import would.
  const auto scenario = model::Scenario::mapping().get(s, scenario_id, "Scenario not found");
  ImportResult result;
  result.built = std::move(built);
  result.dry_run = dry_run;
  // A dry run hands back the full document and its allocations, which a real import drops at the
  // end.
  if (dry_run) return result;
  // The scenario as it was, for the undo of the whole import.
  auto before = history::scenario_document(s, scenario_id);
  auto applied = documents::apply_data(s, scenario, result.built.document, result.built.allocations);
  result.plan_overrides_cleared = std::move(applied.plan_overrides_cleared);
  if (before) {
    history::record_document_step(s, scenario_id, *before,
                                  "Imported " + std::to_string(result.built.rows) + " CSV row(s)");
    // The import stands even when the earlier state exceeds the size limit; it is then only
    // reported as not undoable.
    result.undoable = before->size() <= history::kDocumentStepMaxBytes;
  }
  // The document has done its work; the answer needs only the counts.
  Json().swap(result.built.document);
  std::vector<documents::AllocationRow>().swap(result.built.allocations);
  return result;
}

ImportResult import_rows(db::Session& s, std::int64_t scenario_id, const Json& rows, const Json& column_map,
                         bool dry_run) {
  // Repeats the lookup of import_document() on purpose of order: an unknown scenario is reported
  // before any fault in the rows or the column map.
  model::Scenario::mapping().get(s, scenario_id, "Scenario not found");
  return import_document(s, scenario_id, build_document(rows, column_map, today_utc()), dry_run);
}

core::Date import_today() { return today_utc(); }

// ---- saved maps ----

namespace {

namespace store = model::csv_mappings;

MappingOut served(const store::Mapping& m) {
  MappingOut out;
  out.id = m.id;
  out.name = m.name;
  out.description = m.description;
  // The map is stored as JSON text. If what is stored does not parse to an object, callers still
  // get an object, an empty one.
  Json map = core::parse_json(m.column_map);
  out.column_map = map.is_object() ? std::move(map) : Json::object();
  out.created_at = served_time(m.created_at);
  out.updated_at = served_time(m.updated_at);
  return out;
}

std::string now_stored() { return core::utc_timestamp(core::clock().now()); }

}  // namespace

std::vector<MappingOut> list_mappings(db::Session& s) {
  std::vector<MappingOut> out;
  for (const auto& m : store::all(s)) out.push_back(served(m));
  return out;
}

MappingOut create_mapping(db::Session& s, const MappingCreate& in) {
  // Both checks come before the insert, so a map with an unknown field id or a name already in use
  // leaves nothing stored.
  check_column_map(in.column_map);
  if (store::id_named(s, in.name)) bad(kNameExists);
  store::Mapping row;
  row.name = in.name;
  row.description = in.description;
  row.column_map = in.column_map.dump();
  row.created_at = row.updated_at = now_stored();
  store::insert(s, row);
  return served(row);
}

// A partial update: fields not set in the request keep their stored value. Every check runs before
// the write, and updated_at moves forward even if the request sets nothing.
MappingOut update_mapping(db::Session& s, std::int64_t id, const MappingUpdate& in) {
  auto row = store::find(s, id);
  if (!row) throw core::Error(core::ErrorKind::NotFound, "Not found");
  if (in.column_map) check_column_map(*in.column_map);
  if (in.name) {
    auto other = store::id_named(s, *in.name);
    // Finding the mapping's own id is fine, so sending the unchanged name back is not a conflict.
    if (other && *other != id) bad(kNameInUse);
    row->name = *in.name;
  }
  if (in.description) row->description = *in.description;
  if (in.column_map) row->column_map = in.column_map->dump();
  row->updated_at = now_stored();
  store::update(s, *row);
  return served(*row);
}

void delete_mapping(db::Session& s, std::int64_t id) {
  if (!store::find(s, id)) throw core::Error(core::ErrorKind::NotFound, "Not found");
  store::remove(s, id);
}

// ---- the local model ----

namespace {

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Splits at the first colon; a name without one gets the tag "latest", so "abc" becomes ("abc",
// "latest") and "abc:8b" becomes ("abc", "8b").
std::pair<std::string, std::string> name_and_tag(std::string_view model) {
  auto colon = model.find(':');
  if (colon == std::string_view::npos) return {std::string(model), "latest"};
  return {std::string(model.substr(0, colon)), std::string(model.substr(colon + 1))};
}

// A quoted literal: single quotes, or double quotes when the text holds a single quote and no
// double quote; backslashes, the quote and control characters escaped.
std::string literal(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Text holding both kinds of quote falls back to single quotes, and only those are escaped: it's
  // "x" is written as 'it\'s "x"'.
  const char q = has_single && !has_double ? '"' : '\'';
  std::string out(1, q);
  // Reading bytes as unsigned matters: in a signed char, UTF-8 bytes from 0x80 up would be
  // negative, pass the < 0x20 test and be escaped instead of copied.
  for (unsigned char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == static_cast<unsigned char>(q)) { out += '\\'; out += static_cast<char>(c); }
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += q;
  return out;
}

}  // namespace

// A missing tag equals "latest" on either side, so "abc" matches an installed "abc:latest" but not
// "abc:8b".
bool model_matches(std::string_view configured, std::string_view installed) {
  if (configured == installed) return true;
  return name_and_tag(configured) == name_and_tag(installed);
}

// Reports trouble in the result instead of throwing: HTTP failures and standard exceptions from
// the request fill error and hint. `ok` is set only on the last path, once the server has answered
// and the model was found in its list.
LlmStatus llm_status(const std::string& base_url, const std::string& model) {
  LlmStatus st;
  st.base_url = base_url;
  st.model = model;
  const std::string base = without_trailing_slashes(base_url);
  net::HttpRequest call;
  call.url = base + "/api/tags";
  call.connect_timeout = std::chrono::milliseconds(3000);
  call.read_timeout = std::chrono::milliseconds(3000);
  call.total_timeout = std::chrono::milliseconds(3000);
  std::vector<std::string> installed;
  try {
    net::HttpResponse res = llm::http().send(call);
    // A non-success status and an answer that is not an object are thrown here to reach the
    // general handler below, which gives both the same hint.
    if (!res.ok()) throw std::runtime_error("HTTP " + std::to_string(res.status));
    Json body = core::parse_json(res.body);
    if (!body.is_object()) throw std::runtime_error("the answer is not a JSON object");
    if (body.contains("models") && body["models"].is_array())
      for (const auto& m : body["models"]) {
        if (!m.is_object()) continue;
        // "name" is preferred and "model" is the fallback; entries with neither as text are
        // ignored.
        if (m.contains("name") && m["name"].is_string()) installed.push_back(m["name"].get<std::string>());
        else if (m.contains("model") && m["model"].is_string()) installed.push_back(m["model"].get<std::string>());
      }
  } catch (const net::HttpError& e) {
    if (e.kind() == net::FailureKind::Timeout) {
      st.error = "Ollama at " + base_url + " did not respond in time";
      st.hint = "Check that the daemon is healthy or update the URL in Settings \xe2\x86\x92 LLM.";
    } else if (e.kind() == net::FailureKind::Connect) {
      st.error = "Cannot reach Ollama at " + base_url;
      st.hint = "Start the Ollama daemon (`ollama serve`) or update the URL in Settings \xe2\x86\x92 LLM.";
    } else {
      st.error = std::string("Unexpected error contacting Ollama: ") + e.what();
      st.hint = "Verify the LLM base URL in Settings \xe2\x86\x92 LLM.";
    }
    return st;
  } catch (const std::exception& e) {
    st.error = std::string("Unexpected error contacting Ollama: ") + e.what();
    st.hint = "Verify the LLM base URL in Settings \xe2\x86\x92 LLM.";
    return st;
  }
  st.model_available = std::any_of(installed.begin(), installed.end(),
                                   [&](const std::string& n) { return model_matches(model, n); });
  if (!st.model_available) {
    std::string names;
    // At most five installed names go into the hint, to keep it readable when many models are
    // present.
    for (std::size_t i = 0; i < installed.size() && i < 5; ++i) names += (i ? ", " : "") + installed[i];
    st.error = "Model '" + model + "' is not installed";
    st.hint = "Run `ollama pull " + model + "` or pick another model in Settings \xe2\x86\x92 LLM. Installed: " +
              (names.empty() ? std::string("(none installed)") : names);
    return st;
  }
  st.ok = true;
  return st;
}

// Lists every target field, then every header with sample values, and asks for a plain JSON object
// in return. parse_suggestion() relies on that shape: header names as keys, field ids as values.
std::string suggestion_prompt(const std::vector<std::string>& headers, const Json& sample_rows) {
  std::string out =
      "You are mapping CSV columns to database fields for a project-planning import.\n\n"
      "VALID TARGET FIELDS (you must use these exact ids, or empty string to skip):\n";
  for (const auto& f : target_fields()) out += "- " + f.id + "  (" + f.label + ")\n";
  out += "\nCSV COLUMNS (header followed by example values):\n";
  for (const auto& h : headers) {
    std::vector<std::string> examples;
    std::size_t seen = 0;
    if (sample_rows.is_array())
      for (const Json& row : sample_rows) {
        // Looks at no more than the first five rows per column and stops early at three examples.
        // Rows without a usable value still use up one of the five, so a column that is filled
        // only later shows no examples.
        if (seen++ >= 5 || examples.size() >= 3) break;
        if (!row.is_object()) continue;
        auto it = row.find(h);
        if (it == row.end()) continue;
        std::string v = cell_text(*it);
        if (v.empty()) continue;
        // Measured in code points, so multi-byte characters count once; longer values are cut at
        // 60 and end in an ellipsis, which keeps the prompt short.
        if (core::code_points(v) > 60) v = std::string(core::cut(v, 60)) + "\xe2\x80\xa6";
        examples.push_back(std::move(v));
      }
    std::string list;
    if (examples.empty()) {
      list = "[no non-empty values]";
    } else {
      list = "[";
      // Quoting through literal() keeps a value with quotes or line breaks on one line of the
      // prompt, with its start and end visible.
      for (std::size_t i = 0; i < examples.size(); ++i) list += (i ? ", " : "") + literal(examples[i]);
      list += "]";
    }
    out += "- " + literal(h) + ": examples = " + list + "\n";
  }
  out +=
      "\nRespond with a single JSON object whose keys are the CSV header names exactly as given\n"
      "and whose values are the matching target field id from the list above. Use an empty\n"
      "string \"\" for any column that doesn't fit a target field. Do not invent new ids.\n"
      "Output ONLY the JSON object \xe2\x80\x94 no commentary, no code fences.";
  return out;
}

// Accepts a model's reply loosely but returns only entries that can be used. A reply without a
// usable object gives an empty object rather than an error.
Json parse_suggestion(std::string_view reply, const std::vector<std::string>& headers) {
  std::string_view t = core::trim(reply);
  std::string_view body = t;
  // A fenced block: three backquotes, an optional "json", then an object.
  if (auto fence = t.find("```"); fence != std::string_view::npos) {
    std::string_view rest = t.substr(fence + 3);
    if (rest.substr(0, 4) == "json") rest.remove_prefix(4);
    rest = core::trim(rest);
    auto close = rest.find("```");
    // A fence that is never closed still works: `close` is then npos and the rest of the reply is
    // taken. The content replaces the whole reply only if it looks like an object.
    std::string_view inner = core::trim(rest.substr(0, close));
    if (!inner.empty() && inner.front() == '{' && inner.back() == '}') body = inner;
  }
  Json parsed;
  // Cuts from the first "{" to the last "}", which drops text around the object, as in: Here it
  // is: {"A": ""} Done. Without such a pair, `parsed` stays null and the result is empty.
  auto open = body.find('{');
  auto last = body.rfind('}');
  if (open != std::string_view::npos && last != std::string_view::npos && last > open)
    parsed = core::parse_json(body.substr(open, last - open + 1));
  Json out = Json::object();
  if (!parsed.is_object()) return out;
  std::set<std::string> sent(headers.begin(), headers.end());
  for (const auto& [key, value] : parsed.items()) {
    // Keys that are not among the headers sent are dropped, as are values that are not text, so
    // the model cannot add columns.
    if (!sent.count(key) || !value.is_string()) continue;
    const auto& id = value.get_ref<const std::string&>();
    // An empty id is kept, because it says that the column is to be skipped; ids outside
    // target_fields() are dropped. What remains would pass check_column_map().
    if (id.empty() || is_target_field(id)) out[key] = id;
  }
  return out;
}

Suggestion suggest_mapping(const std::string& base_url, const std::string& model,
                           const std::vector<std::string>& headers, const Json& sample_rows) {
  if (headers.empty()) bad(kNoHeaders);
  llm::ollama::ChatRequest rq;
  rq.messages = Json::array(
      {Json{{"role", "system"},
            {"content",
             "You map CSV column headers to database field ids. You always reply with a single JSON object and "
             "nothing else. Keys are the CSV column names exactly as given. Values are field ids drawn ONLY from "
             "the provided list, or \"\" if no match."}},
       Json{{"role", "user"}, {"content", suggestion_prompt(headers, sample_rows)}}});
  rq.model = model;
  rq.base_url = base_url;
  rq.stream = false;
  rq.temperature = 0.1;
  rq.effort = "off";
  llm::UsageRecord usage;
  usage.source = "csv_import";
  usage.provider = "ollama";
  usage.model = model;
  // The monotonic clock measures the duration, so a change of the system time during the call does
  // not distort it; the wall clock is used only for the `at` stamp.
  const double started = core::clock().monotonic();
  Json answer;
  try {
    answer = llm::ollama::chat_completion_full(rq);
  } catch (const llm::ClientError& e) {
    usage.duration_ms = static_cast<std::int64_t>((core::clock().monotonic() - started) * 1000);
    usage.completed = false;
    usage.error = e.type_name();
    usage.at = core::utc_iso(core::clock().now());
    // A failed call is recorded too, with its error type and the time it took, and this must
    // happen before the throw that turns it into a BadGateway error.
    llm::usage_store().record(usage);
    throw core::Error(core::ErrorKind::BadGateway, std::string("Ollama unavailable: ") + e.what());
  }
  usage.duration_ms = static_cast<std::int64_t>((core::clock().monotonic() - started) * 1000);
  usage.completed = true;
  usage.at = core::utc_iso(core::clock().now());
  llm::usage_store().record(usage);
  Suggestion out;
  out.model = model;
  // An answer without text content is treated as an empty reply, which ends in an empty map and
  // the note below instead of an error.
  std::string content = answer.contains("content") && answer["content"].is_string() ? answer["content"].get<std::string>()
                                                                                      : std::string();
  out.column_map = parse_suggestion(content, headers);
  // Set only when no entry survived the filtering. A map whose columns are all marked as skipped
  // is not empty and gets no note.
  if (out.column_map.empty()) out.notes = kNoUsableMapping;
  return out;
}

}  // namespace imports::csv
