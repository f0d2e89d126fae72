// set_project_allocation and get_project_allocations: one employee booked on one project as Plan
// through the booking service, and the project's monthly allocation grid.
#include "tools/allocation_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "calendar/workweek.h"
#include "core/error.h"
#include "core/number.h"
#include "model/allocations.h"
#include "model/employees.h"
#include "model/rows.h"
#include "planning/booking.h"
#include "planning/read_models.h"
#include "planning/utilization_edit.h"
#include "tools/crud_support.h"
#include "tools/date_phrase.h"
#include "tools/dispatcher.h"
#include "tools/resolve.h"

namespace tools {

namespace detail {

// Gives three outcomes: not given (missing, null or blank text), given with a day, and given
// without a day when the text could not be read. The text is kept for the caller's error message.
DayArgument day_argument(const Json& args, std::string_view field) {
  DayArgument out;
  auto it = args.find(field);
  if (it == args.end() || it->is_null()) return out;
  // Other JSON types are read through their text form, so the number 2026 is parsed as "2026".
  out.text = it->is_string() ? it->get<std::string>() : it->dump();
  if (out.text.find_first_not_of(" \t\r\n") == std::string::npos) return out;
  out.given = true;
  out.day = parse_date(out.text, core::Date::today());
  return out;
}

std::string general_number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace detail

namespace booking {
namespace {

using planning::YearMonth;
using detail::general_number;

double r1(double v) { return core::round_half_even(v, 1); }
double r2(double v) { return core::round_half_even(v, 2); }

// Rounds through r1 first, so sentences and JSON numbers agree, and keeps the decimal: 8 becomes
// "8.0".
std::string fixed1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", r1(v));
  return buf;
}

std::string month_text(int year, unsigned month) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", year, month);
  return buf;
}

// In set_project_allocation every call to this comes before the booking, so an argument refused
// here leaves nothing half written.
[[noreturn]] void fail(const std::string& message) { throw core::Error(core::ErrorKind::BadRequest, message); }

model::Project project_of(db::Session& s, std::int64_t scenario_id, const Json& args) {
  auto m = resolve(s, Kind::Project, scenario_id, crud::opt_int(args, "project_id"), crud::opt_text(args, "project_name"));
  // not_found has to leave by throwing, because the next line dereferences m.
  if (!m) crud::not_found("Project", args, "project_id", "project_name");
  return *model::Project::mapping().find(s, m->id);
}

model::Employee employee_of(db::Session& s, std::int64_t scenario_id, const Json& args) {
  // The id is handed over as raw JSON, unlike the project's, which goes through opt_int.
  auto m = resolve_employee(s, scenario_id, args.value("employee_id", Json()), crud::opt_text(args, "employee_name"));
  if (!m) crud::not_found("Employee", args, "employee_id", "employee_name");
  return *model::Employee::mapping().find(s, m->id);
}

// An employee without a stored capacity counts as full time, 100 percent.
double capacity_pct(const model::Employee& e) { return e.capacity.value_or(100.0); }

struct Cell {
  double planned = 0.0;
  // Empty when the request named no numeric actual; the stored actual of that month is then left
  // alone.
  std::optional<double> actual;
};

bool numeric(const Json& v) { return v.is_number() && !v.is_boolean(); }

// The cells, checked in order; a later cell of the same month wins.
std::map<YearMonth, Cell> checked_cells(const Json& cells, const model::Employee& employee) {
  std::map<YearMonth, Cell> out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Json& c = cells[i];
    // Errors name the cell by its zero-based position in the request, so the sender can find it.
    const std::string at = "cells[" + std::to_string(i) + "]";
    if (!c.is_object()) fail(at + " must be an object {year, month, planned_pd}.");
    // Presence and type of all three keys are settled here, which lets the lines below read them
    // without further tests.
    for (const char* key : {"year", "month", "planned_pd"}) {
      auto it = c.find(key);
      if (it == c.end() || it->is_null())
        fail(at + " needs numeric year, month and planned_pd (missing " + key + ").");
      if (!numeric(*it)) fail(at + " needs numeric year, month and planned_pd (" + key + " is " + it->dump() + ").");
    }
    const double month_value = c["month"].get<double>();
    const double planned = c["planned_pd"].get<double>();
    // The negated range test also refuses NaN, and the floor comparison refuses fractions such as
    // 2.5 that the cast to unsigned would cut to 2.
    if (!(month_value >= 1 && month_value <= 12) || month_value != std::floor(month_value))
      fail(at + ": month must be 1–12, got " + general_number(month_value) + ".");
    if (!(planned >= 0)) fail(at + ": planned_pd must be >= 0, got " + general_number(planned) + ".");
    const int year = static_cast<int>(c["year"].get<double>());
    const auto month = static_cast<unsigned>(month_value);
    const auto [first, last] = planning::month_bounds(year, month);
    const auto workdays = calendar::workweek::workday_count(first, last);
    const double capacity = capacity_pct(employee);
    // Capacity below 100 percent does not lower the ceiling, but capacity above it raises it. With
    // 20 workdays, 80 percent gives 20 × 100 / 100 = 20 and 120 percent gives 24.
    const double ceiling = static_cast<double>(workdays) * std::max(100.0, capacity) / 100.0;
    // The small tolerance lets a value equal to the ceiling pass despite binary rounding.
    if (planned > ceiling + 1e-9)
      fail("planned_pd " + general_number(planned) + " exceeds the " + general_number(ceiling) + " PD ceiling of " +
           month_text(year, month) + " (" + std::to_string(workdays) + " workdays × " + general_number(capacity) +
           " % capacity) — planned_pd is person-days, not a percentage; for a share of capacity pass percent "
           "instead of cells. Nothing was booked.");
    Cell cell{planned, std::nullopt};
    // An actual_pd of another type is ignored and does not fail the cell.
    if (auto a = c.find("actual_pd"); a != c.end() && numeric(*a)) cell.actual = a->get<double>();
    out[{year, month}] = cell;
  }
  return out;
}

std::string day_or_unknown(const std::optional<core::Date>& d) { return d ? d->iso() : "?"; }

// Reports through given whether the argument was there. The default date returned otherwise is a
// placeholder that the caller must replace from the project.
core::Date read_window_day(const Json& args, const char* field, bool& given) {
  auto d = detail::day_argument(args, field);
  given = d.given;
  if (!d.given) return core::Date();
  if (!d.day) fail("Invalid " + std::string(field) + " '" + d.text + "': use YYYY-MM-DD, DD.MM.YYYY or a phrase like 'June 2026'.");
  return *d.day;
}

// The pair's monthly row's issue-derived actual (0 without a row).
double issue_actual(db::Session& s, std::int64_t project_id, std::int64_t employee_id, int year, unsigned month) {
  auto row = model::allocations::find_cell(s, project_id, employee_id, year, month, 0);
  return row ? row->issue_actual_pd : 0.0;
}

}  // namespace

// Books in one of two modes: cells carry an amount per month, while percent turns a share of
// capacity over a date window into one total. Both modes fill start, end and total, then share the
// booking call. After that the function reads the task back and builds the answer from what is
// stored, not from the request.
ToolResult set_project_allocation(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const auto project = project_of(s, scenario_id, args);
  const auto employee = employee_of(s, scenario_id, args);

  const Json cells = args.value("cells", Json());
  // An empty list or a value that is not a list counts as not passed, so it can stand beside
  // percent without a conflict.
  const bool has_cells = cells.is_array() && !cells.empty();
  const Json percent_arg = args.value("percent", Json());
  const bool has_percent = !percent_arg.is_null();
  if (has_cells && has_percent) fail("Pass either cells or percent, not both.");
  if (!has_cells && !has_percent)
    fail("Pass 'cells' (at least one {year, month, planned_pd} entry) or 'percent' (share of capacity).");

  Json out;
  core::Date start, end;
  std::optional<std::map<YearMonth, double>> monthly;
  std::map<YearMonth, Cell> cell_map;
  double total = 0.0;
  if (has_percent) {
    // Tests the type first, since get<double>() throws on text. The lower bound is exclusive: 0
    // percent is refused, so this mode cannot ask for an empty booking.
    if (!numeric(percent_arg) || !(percent_arg.get<double>() > 0 && percent_arg.get<double>() <= 100))
      fail("percent must be a number > 0 and <= 100, got " +
           (numeric(percent_arg) ? general_number(percent_arg.get<double>()) : percent_arg.dump()) + ".");
    const double percent = percent_arg.get<double>();
    bool start_given = false, end_given = false;
    start = read_window_day(args, "start_date", start_given);
    end = read_window_day(args, "end_date", end_given);
    // Each end of the window needs its own source: with start_date passed, a project that has just
    // an end date is enough.
    if ((!start_given && !project.start_date) || (!end_given && !project.end_date))
      fail("Project has no start/end date — pass start_date and end_date.");
    // A default window does not reach into the past: a project that began in January and is booked
    // on 10 March starts on 10 March.
    if (!start_given) start = std::max(*project.start_date, core::Date::today());
    if (!end_given) end = *project.end_date;
    // Covers the case where today lies after the project's end and no date was passed to override
    // it.
    if (!start_given && !end_given && end < start)
      fail("Project '" + project.name + "' has ended (" + end.iso() + ") — pass start_date/end_date.");
    // A reversed window counts as 0 workdays, which makes the total 0.
    const double workdays = end < start ? 0.0 : static_cast<double>(calendar::workweek::workday_count(start, end));
    // For example, 20 workdays at 80 percent capacity give 16 person-days, and 50 percent of those
    // book 8.0.
    total = r1(workdays * capacity_pct(employee) / 100.0 * percent / 100.0);
    out["percent"] = percent;
  } else {
    // Uses day_argument, so null or blank dates do not trip this refusal.
    if (detail::day_argument(args, "start_date").given || detail::day_argument(args, "end_date").given)
      fail("start_date / end_date apply to percent mode only; cells carry their own months.");
    cell_map = checked_cells(cells, employee);
    // The map has at least one entry, because cells is not empty and each cell either lands in it
    // or fails. Its keys are sorted, so the first and last entries give the outer months.
    start = planning::month_bounds(cell_map.begin()->first.first, cell_map.begin()->first.second).first;
    end = planning::month_bounds(cell_map.rbegin()->first.first, cell_map.rbegin()->first.second).second;
    // Clips the window to the project's dates, while the monthly amounts and the total stay as
    // requested. Cells for March in a project starting on 10 March give a window from 10 March.
    if (project.start_date && start < *project.start_date) start = *project.start_date;
    if (project.end_date && end > *project.end_date) end = *project.end_date;
    if (end < start)
      fail("The cells' months lie outside project '" + project.name + "' (" + day_or_unknown(project.start_date) + "–" +
           day_or_unknown(project.end_date) + ").");
    // Stays empty in percent mode, where the booking gets just the window and the total.
    monthly.emplace();
    for (const auto& [ym, c] : cell_map) {
      (*monthly)[ym] = c.planned;
      total += c.planned;
    }
  }

  // Read before booking, because the booking may delete the task and the answer still has to name
  // it.
  const auto before = planning::find_allocation_task(s, project.id, employee.id);
  const auto booked = planning::book_allocation(s, project.id, employee.id, start, end, monthly, total);

  std::map<YearMonth, double> actuals;
  // In percent mode cell_map is empty, so no actuals are written.
  for (const auto& [ym, c] : cell_map) {
    if (!c.actual) continue;
    // Negative actuals are raised to 0.
    const double direct = std::max(0.0, *c.actual);
    planning::UtilizationEdit edit;
    edit.project_id = project.id;
    edit.employee_id = employee.id;
    edit.months = {{ym.first, ym.second}};
    // The edit sets the month's whole actual, so the part that comes from issues is added on top.
    // A requested 3 with 1.5 from issues gives a target of 4.5; without the addition the issue
    // part would be taken out of the 3.
    edit.target_pd = direct + issue_actual(s, project.id, employee.id, ym.first, ym.second);
    planning::edit_actual(s, edit);
    // The answer reports the direct part as requested, without the share from issues.
    actuals[ym] = direct;
  }

  // Looked up again, since the booking may have created, changed or deleted the task.
  const auto task = planning::find_allocation_task(s, project.id, employee.id);
  Json written = Json::array();
  double written_sum = 0.0;
  std::optional<YearMonth> first_month, last_month;
  if (task) {
    const auto plan = planning::allocation_monthly(s, *task, employee.id);
    auto add = [&](const YearMonth& ym, double pd) {
      Json row{{"year", ym.first}, {"month", ym.second}, {"plan_pd", r1(pd)}};
      if (auto a = actuals.find(ym); a != actuals.end()) row["actual_pd"] = a->second;
      written.push_back(std::move(row));
      // Sums the unrounded amounts; the summary rounds once at the end, so rounding errors do not
      // add up.
      written_sum += pd;
      if (!first_month) first_month = ym;
      last_month = ym;
    };
    if (has_cells) {
      // Reports every requested month, with 0 where the stored plan has none, so the sender sees
      // each cell answered. Percent mode lists just the months with a positive plan.
      for (const auto& [ym, c] : cell_map) {
        auto it = plan.find(ym);
        add(ym, it == plan.end() ? 0.0 : it->second);
      }
    } else {
      for (const auto& [ym, pd] : plan)
        if (pd > 0) add(ym, pd);
    }
  }

  Json warnings = Json::array();
  if (task) {
    // Capacity is compared per whole month, so a window from 10 March to 20 April is checked from
    // 1 March to 30 April.
    const auto first = planning::month_bounds(start.year(), start.month()).first;
    const auto last = planning::month_bounds(end.year(), end.month()).second;
    const auto free = planning::monthly_free_capacity(s, scenario_id, first, last, {employee.id});
    if (auto it = free.find(employee.id); it != free.end())
      for (const auto& m : it->second)
        if (m.free_pd < -0.05)
          warnings.push_back(employee.name + ": " + month_text(m.year, m.month) + " over capacity by " +
                             fixed1(-m.free_pd) + " PD (capacity " + fixed1(m.capacity_pd) + ", Plan " +
                             fixed1(m.plan_pd) + ")");
  }

  std::string summary;
  // Deletion is tested first, because no task exists after it either and the next branch would
  // wrongly say that there had been no booking.
  if (booked.deleted) {
    summary = "Removed the booking of " + employee.name + " on " + project.name + ": task '" +
              (before ? before->name : std::string()) + "' (#" + std::to_string(before ? before->id : 0) +
              ") was deleted, so its Plan is gone.";
  } else if (!task) {
    summary = "Nothing was booked for " + employee.name + " on " + project.name +
              ": every month is 0 and there was no booking.";
  } else {
    // Falls back to the window's months when no month was written, as when the whole plan is 0.
    const YearMonth a = first_month.value_or(YearMonth{start.year(), start.month()});
    const YearMonth b = last_month.value_or(YearMonth{end.year(), end.month()});
    summary = "Booked " + fixed1(written_sum) + " PD for " + employee.name + " on " + project.name + ", " +
              month_text(a.first, a.second) + "–" + month_text(b.first, b.second) + ", as task '" + task->name +
              "' (#" + std::to_string(task->id) + "); it counts as Plan in Utilisation and the Gantt.";
    if (!warnings.empty())
      summary += " " + std::to_string(warnings.size()) + " month(s) are over capacity (see warnings).";
  }

  out["project_id"] = project.id;
  out["project_name"] = project.name;
  out["employee_id"] = employee.id;
  out["employee_name"] = employee.name;
  out["mode"] = has_cells ? "cells" : "percent";
  if (has_cells) out.erase("percent");
  out["window"] = {{"start", start.iso()}, {"end", end.iso()}};
  // After a deletion the answer still names the removed task; it is null when there was no task
  // before or after.
  out["task_id"] = task ? Json(task->id) : (booked.deleted && before ? Json(before->id) : Json());
  out["task_name"] = task ? Json(task->name) : (booked.deleted && before ? Json(before->name) : Json());
  out["created"] = booked.created;
  out["deleted"] = booked.deleted;
  out["written"] = std::move(written);
  out["warnings"] = std::move(warnings);
  out["plan_overrides_cleared"] = Json::array();
  crud::add_pin_notice(s, out, booked.plan_overrides_cleared);
  out["summary"] = summary;
  return out;
}

// Lists the project's monthly rows, filtered by employee and year when these are passed, with
// totals over the rows that remain. It writes nothing.
ToolResult get_project_allocations(db::Session& s, std::int64_t scenario_id, const Json& args) {
  const auto project = project_of(s, scenario_id, args);
  std::optional<model::Employee> employee;
  const Json emp_id = args.value("employee_id", Json());
  const auto emp_name = crud::opt_text(args, "employee_name");
  // A null or empty employee_id means no filter, unless a name is passed. A filter that matches
  // nobody goes to the not-found error instead of returning an unfiltered grid.
  const bool emp_given = !(emp_id.is_null() || (emp_id.is_string() && emp_id.get<std::string>().empty())) || emp_name;
  if (emp_given) employee = employee_of(s, scenario_id, args);
  const auto year = crud::opt_int(args, "year");

  std::map<std::int64_t, std::string> names;
  for (const auto& h : model::employees::heads(s, std::nullopt)) names[h.id] = h.name;
  Json cells = Json::array();
  double plan = 0.0, actual = 0.0;
  for (const auto& r : model::allocations::monthly_of_project(s, project.id)) {
    // Rows without an employee compare unequal to any id, so an employee filter drops them.
    if (employee && r.employee_id != employee->id) continue;
    if (year && r.year != *year) continue;
    // Stays null for a row without an employee; an id that is not in names gives an empty text
    // instead.
    Json name;
    if (r.employee_id) {
      auto it = names.find(*r.employee_id);
      name = it == names.end() ? "" : it->second;
    }
    // A missing actual adds 0 to the total but stays null in the cell, so "not recorded" and 0
    // remain distinct.
    const double a = r.actual_pd.value_or(0.0);
    cells.push_back({{"employee_id", r.employee_id ? Json(*r.employee_id) : Json()},
                     {"employee_name", name},
                     {"year", r.year},
                     {"month", r.month},
                     {"plan_pd", r.assignment_pd},
                     {"actual_pd", r.actual_pd ? Json(*r.actual_pd) : Json()}});
    plan += r.assignment_pd;
    actual += a;
  }
  // Totals are rounded to two decimals here, while the cells carry the stored values unrounded.
  return Json{{"project", {{"id", project.id}, {"name", project.name}}},
              {"employee", employee ? Json{{"id", employee->id}, {"name", employee->name}} : Json()},
              {"year", year ? Json(*year) : Json()},
              {"cells", std::move(cells)},
              {"totals", {{"plan_pd", r2(plan)}, {"actual_pd", r2(actual)}}}};
}

}  // namespace booking
}  // namespace tools
