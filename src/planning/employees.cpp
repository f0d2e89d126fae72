/*
 * Keeps employee rows with their labels, adds up each employee's figures by month and project, and
 * hands one employee's work over to others. Creating and updating check names, managers and
 * addresses before the single row write; a blank address gets a placeholder built from the name.
 * resolve_preview reads the same tasks and actual rows that resolve_employee acts on.
 * resolve_employee moves direct actuals first, then plain assignments, then splits bookings
 * through add_to_allocation, and recomputes the touched projects last. The session is left
 * uncommitted, so committing is up to the caller.
 */
#include "planning/employees.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "core/error.h"
#include "core/number.h"
#include "core/text.h"
#include "db/session.h"
#include "model/allocations.h"
#include "model/assignments.h"
#include "model/employees.h"
#include "model/label_links.h"
#include "model/labels.h"
#include "model/rules.h"
#include "model/task_actuals.h"
#include "model/vocab.h"
#include "planning/booking.h"
#include "planning/figures.h"
#include "planning/issue_rules.h"
#include "scheduling/effort.h"

namespace planning {

namespace {

using model::Employee;
namespace effort = scheduling::effort;

[[noreturn]] void fail(core::ErrorKind kind, std::string message) { throw core::Error(kind, std::move(message)); }

std::string trim(std::string_view t) { return std::string(core::trim(t)); }

Employee load_employee(db::Session& s, std::int64_t id, const char* message) {
  auto row = Employee::mapping().find(s, id);
  if (!row) fail(core::ErrorKind::NotFound, message);
  return *row;
}

// Addresses of the scenario's employees, except the one being updated.
std::vector<std::string> scenario_emails(db::Session& s, std::optional<std::int64_t> scenario_id,
                                         std::optional<std::int64_t> except_id) {
  std::vector<std::string> out;
  for (const auto& [id, email] : model::employees::emails_in_scenario(s, scenario_id)) {
    if (except_id && id == *except_id) continue;
    // A missing address is kept as empty text. It can't clash, since callers compare only
    // non-empty addresses with this list.
    out.push_back(email.value_or(""));
  }
  return out;
}

// Both sides are folded, so addresses that differ only in letter case or in how an accent is
// encoded count as the same.
bool email_taken(const std::vector<std::string>& taken, const std::string& email) {
  const auto folded = fold_case(email);
  return std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return fold_case(t) == folded; });
}

void check_manager(db::Session& s, const std::optional<std::int64_t>& manager_id) {
  if (manager_id && !Employee::mapping().find(s, *manager_id))
    fail(core::ErrorKind::NotFound, "Resource manager not found");
}

std::map<std::int64_t, std::vector<model::Label>> labels_of(db::Session& s, const std::vector<std::int64_t>& ids) {
  return model::labels_of(s, model::kEmployeeLabelLinks, ids);
}

using MonthSums = std::map<std::pair<int, int>, std::pair<double, double>>;  // (y, m) → (actual, assignment)

std::vector<MonthPd> month_list(const MonthSums& m) {
  std::vector<MonthPd> out;
  for (const auto& [ym, v] : m) out.push_back(MonthPd{ym.first, ym.second, v.first, v.second});
  return out;
}

// Parses a whole decimal integer; nullopt for anything else.
std::optional<int> to_int(std::string_view t) {
  int v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// The year × 100 + month keys the allocation rows are selected by.
std::int64_t from_key(const MonthRange& r) { return static_cast<std::int64_t>(r.from_year * 100 + r.from_month); }
// 202412 is less than 202501, so a range over the turn of the year is one plain interval of keys.
std::int64_t to_key(const MonthRange& r) { return static_cast<std::int64_t>(r.to_year * 100 + r.to_month); }

void append(std::vector<scheduling::PlanPinCleared>& to, const std::vector<scheduling::PlanPinCleared>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// ---- placeholder e-mails and folding ----

std::string email_slug(std::string_view name) {
  std::string lowered = core::lower_ascii(core::trim(name));
  std::string out;
  bool in_run = false;
  // Each run of other characters becomes one dot, and dots at either end are cut: "Dev Team #2"
  // gives "dev.team.2". The bytes of a non-ASCII letter count as such a run, so a name without
  // ASCII letters or digits gives an empty slug.
  for (char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
      in_run = false;
    } else if (!in_run) {
      out.push_back('.');
      in_run = true;
    }
  }
  auto b = out.find_first_not_of('.');
  if (b == std::string::npos) return {};
  auto e = out.find_last_not_of('.');
  return out.substr(b, e - b + 1);
}

std::string slug_email(std::string_view name, const std::vector<std::string>& taken) {
  std::string slug = email_slug(name);
  if (slug.empty()) slug = kPlaceholderFallbackLocal;
  const std::string domain = "@" + std::string(kPlaceholderMailDomain);
  std::set<std::string> folded;
  for (const auto& t : taken) folded.insert(fold_case(t));
  std::string candidate = slug + domain;
  for (int n = 2; folded.count(fold_case(candidate)); ++n) candidate = slug + std::to_string(n) + domain;
  return candidate;
}

std::string fold_case(std::string_view text) {
  // utf8proc_map allocates the result and leaves ownership here, hence std::free after copying.
  // The length is passed, so the text needs no terminator. Composing makes an accented letter
  // equal to its base letter plus combining mark.
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                        &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  // A negative length means an error, such as invalid UTF-8. Folding the ASCII letters alone then
  // still gives a comparable key instead of failing the caller.
  if (n < 0) {
    std::string ascii(text);
    for (auto& c : ascii)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ascii;
  }
  std::string folded(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return folded;
}

// ---- CRUD ----

std::vector<EmployeeView> list_employees(db::Session& s, std::optional<std::int64_t> scenario_id) {
  auto rows = scenario_id ? model::employees::of_scenario(s, *scenario_id) : model::employees::all(s);
  std::vector<std::int64_t> ids;
  for (const auto& e : rows) ids.push_back(e.id);
  auto labels = labels_of(s, ids);
  std::vector<EmployeeView> out;
  for (auto& e : rows) out.push_back(EmployeeView{e, labels[e.id]});
  return out;
}

EmployeeView create_employee(db::Session& s, const EmployeeCreate& in) {
  model::check_name(in.name);
  if (in.scenario_id && !model::Scenario::mapping().find(s, *in.scenario_id))
    fail(core::ErrorKind::NotFound, "Scenario not found");
  check_manager(s, in.resource_manager_id);
  // The same list serves both the clash check and the placeholder, so a generated address is free
  // among these employees as well. An address of only spaces counts as blank.
  auto taken = scenario_emails(s, in.scenario_id, std::nullopt);
  std::string email = trim(in.email.value_or(""));
  if (!email.empty() && email_taken(taken, email))
    fail(core::ErrorKind::BadRequest, "Email already exists in this scenario");
  if (email.empty()) email = slug_email(in.name, taken);

  Employee row;
  row.name = in.name;
  row.email = email;
  row.role = in.role.value_or("");
  row.capacity = in.capacity;
  row.daily_rate = in.daily_rate.value_or(0.0);
  row.scenario_id = in.scenario_id;
  row.resource_manager_id = in.resource_manager_id;
  Employee::mapping().insert(s, row);
  return EmployeeView{row, {}};
}

// A change has two levels: an unset outer value leaves the field alone, an inner null resets it.
// Null clears the manager, empties the role and sets the rate to 0, but leaves the capacity as it
// is; a null or blank email asks for a new placeholder. Changes gather in a copy of the row, so a
// refusal along the way writes nothing.
EmployeeView update_employee(db::Session& s, std::int64_t id, const EmployeeChanges& c) {
  Employee row = load_employee(s, id, "Not found");
  if (c.name) model::check_name(c.name->value_or(""));
  if (c.resource_manager_id && *c.resource_manager_id) check_manager(s, *c.resource_manager_id);
  if (c.name) row.name = **c.name;
  if (c.email) {
    // The employee's own address is left out, so sending it unchanged isn't a clash.
    auto taken = scenario_emails(s, row.scenario_id, id);
    std::string email = trim(c.email->value_or(""));
    if (!email.empty() && email_taken(taken, email)) fail(core::ErrorKind::BadRequest, "Email already in use");
    // The name is already the new one when the body carries one.
    row.email = email.empty() ? slug_email(row.name, taken) : email;
  }
  if (c.role) row.role = c.role->value_or("");
  if (c.capacity && *c.capacity) row.capacity = **c.capacity;
  if (c.daily_rate) row.daily_rate = c.daily_rate->value_or(0.0);
  if (c.resource_manager_id) row.resource_manager_id = *c.resource_manager_id;
  Employee::mapping().update(s, row);
  return EmployeeView{row, labels_of(s, {id})[id]};
}

DeleteResult delete_employee(db::Session& s, std::int64_t id) {
  load_employee(s, id, "Not found");
  return DeleteResult{1, effort::delete_employees_and_recompute(s, {id})};
}

DeleteResult bulk_delete_employees(db::Session& s, const std::vector<std::int64_t>& ids) {
  // Unknown ids are passed over, and the count covers only employees that existed. If none did, no
  // recompute is run.
  auto found = model::employees::existing_ids(s, ids);
  if (found.empty()) return {};
  return DeleteResult{static_cast<std::int64_t>(found.size()), effort::delete_employees_and_recompute(s, found)};
}

std::int64_t bulk_add_employee_labels(db::Session& s, const std::vector<std::int64_t>& employee_ids,
                                      const std::vector<std::int64_t>& label_ids) {
  if (employee_ids.empty() || label_ids.empty()) return 0;
  auto employees = model::employees::existing_ids(s, employee_ids);
  auto labels = model::labels::existing_ids(s, label_ids);
  auto current = labels_of(s, employees);
  for (auto eid : employees) {
    std::set<std::int64_t> have;
    for (const auto& l : current[eid]) have.insert(l.id);
    // insert reports whether the id was new, which skips labels the employee already has as well
    // as repeats in the list.
    for (auto lid : labels)
      if (have.insert(lid).second)
        model::insert_label_link(s, model::kEmployeeLabelLinks, eid, lid);
  }
  // Counts the employees found, whether or not they got a new link.
  return static_cast<std::int64_t>(employees.size());
}

void add_employee_label(db::Session& s, std::int64_t employee_id, std::int64_t label_id) {
  load_employee(s, employee_id, "Employee not found");
  if (!model::Label::mapping().find(s, label_id)) fail(core::ErrorKind::NotFound, "Label not found");
  model::link_label(s, model::kEmployeeLabelLinks, employee_id, label_id);
}

void remove_employee_label(db::Session& s, std::int64_t employee_id, std::int64_t label_id) {
  load_employee(s, employee_id, "Employee not found");
  model::unlink_label(s, model::kEmployeeLabelLinks, employee_id, label_id);
}

// ---- dashboards ----

std::vector<EmployeeAllocationTotals> employee_allocation_totals(db::Session& s,
                                                                 std::optional<std::int64_t> scenario_id) {
  struct Totals {
    double actual = 0.0, assignment = 0.0;
    MonthSums monthly;
  };
  // The hash map has no order, so the ids are noted as they first turn up and the result follows
  // the order of the query.
  std::vector<std::int64_t> order;
  std::unordered_map<std::int64_t, Totals> per;
  for (const auto& r : model::allocations::with_employee(s, scenario_id)) {
    auto eid = *r.employee_id;
    auto [it, added] = per.try_emplace(eid);
    if (added) order.push_back(eid);
    double actual = r.actual_pd.value_or(0.0);
    double assignment = r.assignment_pd.value_or(0.0);
    it->second.actual += actual;
    it->second.assignment += assignment;
    auto& m = it->second.monthly[{r.year, r.month}];
    m.first += actual;
    m.second += assignment;
  }
  std::vector<EmployeeAllocationTotals> out;
  for (auto eid : order) {
    const auto& t = per[eid];
    out.push_back(EmployeeAllocationTotals{eid, t.actual, t.assignment, month_list(t.monthly)});
  }
  return out;
}

EmployeeDetail employee_detail(db::Session& s, std::int64_t employee_id, std::optional<std::int64_t> scenario_id) {
  auto emp = load_employee(s, employee_id, "Employee not found");
  std::vector<std::int64_t> order;
  std::unordered_map<std::int64_t, EmployeeProjectPd> projects;
  MonthSums monthly;
  double total_actual = 0.0, total_assignment = 0.0;
  for (const auto& r : model::allocations::project_rows_of_employee(s, employee_id, scenario_id)) {
    const auto& p = r.project;
    auto [it, added] = projects.try_emplace(p.id);
    // The project's head data is taken from its first row only; later rows just add figures.
    // Missing and empty color or status both get the default.
    if (added) {
      order.push_back(p.id);
      auto color = p.color.value_or("");
      auto status = p.status.value_or("");
      auto& head = it->second;
      head.id = p.id;
      head.name = p.name;
      head.color = color.empty() ? std::string("#06b6d4") : color;
      head.status = status.empty() ? std::string("on_track") : status;
      head.start_date = p.start_date;
      head.end_date = p.end_date;
    }
    double actual = r.actual_pd.value_or(0.0);
    double assignment = r.assignment_pd.value_or(0.0);
    it->second.actual_pd += actual;
    it->second.assignment_pd += assignment;
    auto& m = monthly[{r.year, r.month}];
    m.first += actual;
    m.second += assignment;
    total_actual += actual;
    total_assignment += assignment;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    return projects[a].assignment_pd > projects[b].assignment_pd;
  });
  EmployeeDetail out;
  for (auto pid : order) out.projects.push_back(projects[pid]);
  auto& head = out.employee;
  head.id = emp.id;
  head.name = emp.name;
  head.email = emp.email;
  head.role = emp.role.value_or("");
  head.capacity = emp.capacity;
  head.daily_rate = emp.daily_rate.value_or(0.0);
  auto label_map = labels_of(s, {employee_id});
  for (const auto& l : label_map[employee_id]) head.labels.push_back(LabelBrief{l.id, l.name, l.color});
  const double rate = effective_daily_rate(emp.daily_rate, price_per_pd(s));
  // Totals are rounded before the costs are worked out, so each cost matches the total returned:
  // 3.456 days at a rate of 100 count as 3.46 and cost 346, not 345.6. The month figures stay
  // unrounded.
  const double ta = core::round_half_even(total_actual, 2), tp = core::round_half_even(total_assignment, 2);
  out.monthly_totals = month_list(monthly);
  out.total_actual_pd = ta;
  out.total_assignment_pd = tp;
  out.plan_cost = core::round_half_even(tp * rate, 2);
  out.ist_cost = core::round_half_even(ta * rate, 2);
  return out;
}

// ---- resolve ----

core::Date MonthRange::start() const { return core::Date(from_year, from_month, 1); }
core::Date MonthRange::end() const { return core::Date(to_year, to_month, 1).add_months(1).add_days(-1); }

MonthRange parse_month_range(std::string_view from, std::string_view to) {
  // Reads the first four characters and the sixth and seventh, and ignores what follows them, so a
  // full date stands for its month.
  auto parse = [](std::string_view t) -> std::optional<std::pair<int, unsigned>> {
    if (t.size() < 7) return std::nullopt;
    auto y = to_int(t.substr(0, 4));
    auto m = to_int(t.substr(5, 2));
    if (!y || !m || *y < 1 || *m < 1 || *m > 12) return std::nullopt;
    return std::pair<int, unsigned>{*y, static_cast<unsigned>(*m)};
  };
  auto a = parse(from), b = parse(to);
  // Pairs compare by year, then month. Equal ends are allowed and mean a single month.
  if (!a || !b || *a > *b) fail(core::ErrorKind::BadRequest, "Invalid date format, expected YYYY-MM");
  return MonthRange{a->first, a->second, b->first, b->second};
}

std::vector<std::int64_t> parse_project_ids(std::string_view text) {
  std::vector<std::int64_t> out;
  std::size_t pos = 0;
  // Empty items are skipped, so "3, 7,,9," gives 3, 7 and 9, and empty text gives an empty list.
  // One bad item refuses the whole text.
  while (pos <= text.size()) {
    auto comma = text.find(',', pos);
    auto item = trim(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (!item.empty()) {
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
      if (ec != std::errc() || p != item.data() + item.size())
        fail(core::ErrorKind::BadRequest, "project_ids must be a comma-separated list of ids");
      out.push_back(v);
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

ResolvePreview resolve_preview(db::Session& s, std::int64_t employee_id, std::string_view from, std::string_view to,
                               const std::vector<std::int64_t>& project_ids, std::optional<std::int64_t> scenario_id) {
  load_employee(s, employee_id, "Employee not found");
  auto range = parse_month_range(from, to);
  ResolvePreview out;
  for (const auto& t :
       model::assignments::tasks_of_employee(s, employee_id, range.start(), range.end(), scenario_id, project_ids))
    out.tasks.push_back(ResolvePreviewTask{t.task.id, t.task.name, t.task.project_id, t.project_name,
                                           t.task.start_date, t.task.end_date, t.task.estimated_pd,
                                           t.task.allocation_for_employee_id == employee_id});
  // Merges rows of one project and month, such as those of different weeks, and the map's order
  // sorts the answer by project, then month. Rounding comes after summing, so rounding errors
  // don't add up.
  std::map<std::tuple<std::int64_t, int, int>, double> sums;
  for (const auto& r : model::allocations::actual_rows_of_employee(s, employee_id, from_key(range), to_key(range),
                                                                   scenario_id, project_ids))
    sums[{r.project_id, r.year, r.month}] += r.actual_pd;
  for (const auto& [k, v] : sums)
    out.actual_by_project_month.push_back(
        ResolvePreviewActual{std::get<0>(k), std::get<1>(k), std::get<2>(k), core::round_half_even(v, 2)});
  return out;
}

std::vector<double> resolve_weights(const std::string& split_mode,
                                    const std::optional<std::map<std::string, double>>& custom_weights,
                                    const std::vector<Employee>& targets) {
  const auto n = targets.size();
  std::vector<double> out;
  // Weights are scaled by the sum of the map: 30 and 10 become 0.75 and 0.25, and a target without
  // an entry gets 0. An empty map falls through to the even split. A zero sum is replaced to avoid
  // dividing by it.
  if (split_mode == "custom" && custom_weights && !custom_weights->empty()) {
    double sum = 0.0;
    for (const auto& [k, v] : *custom_weights) sum += v;
    if (sum == 0.0) sum = 100.0;
    for (const auto& t : targets) {
      auto it = custom_weights->find(std::to_string(t.id));
      out.push_back((it == custom_weights->end() ? 0.0 : it->second) / sum);
    }
  } else if (split_mode == "proportional") {
    // An unset capacity counts as 100, so capacities of 50 and unset give one third and two
    // thirds. If all are 0, the divisor 1 makes every weight 0.
    double sum = 0.0;
    for (const auto& t : targets) sum += t.capacity.value_or(100.0);
    if (sum == 0.0) sum = 1.0;
    for (const auto& t : targets) out.push_back(t.capacity.value_or(100.0) / sum);
  } else {
    out.assign(n, n ? 1.0 / static_cast<double>(n) : 0.0);
  }
  return out;
}

ResolveResult resolve_employee(db::Session& s, const ResolveRequest& in) {
  // Everything is checked before the first write.
  if (in.target_employee_ids.empty()) fail(core::ErrorKind::BadRequest, "At least one target employee required");
  if (std::find(in.target_employee_ids.begin(), in.target_employee_ids.end(), in.source_employee_id) !=
      in.target_employee_ids.end())
    fail(core::ErrorKind::BadRequest, "Source employee cannot be a target");
  const auto range = parse_month_range(in.year_month_from, in.year_month_to);
  // Repeats are dropped with the first position kept. A target listed twice would otherwise take
  // two shares and get two assignments on the same task.
  std::vector<std::int64_t> target_ids;
  for (auto id : in.target_employee_ids)
    if (std::find(target_ids.begin(), target_ids.end(), id) == target_ids.end()) target_ids.push_back(id);
  const auto source = load_employee(s, in.source_employee_id, "Employee not found");
  std::vector<Employee> targets;
  for (auto id : target_ids) targets.push_back(load_employee(s, id, "Employee not found"));
  // The optional ids are compared whole, so a source without a scenario accepts only targets
  // without one.
  for (const auto& t : targets)
    if (t.scenario_id != source.scenario_id)
      fail(core::ErrorKind::BadRequest, "Targets must be in the source resource's scenario");

  const auto weights = resolve_weights(in.split_mode, in.custom_weights, targets);
  const std::vector<std::int64_t> project_ids = in.project_ids.value_or(std::vector<std::int64_t>{});
  ResolveResult result;
  std::set<std::int64_t> touched;

  // Direct actuals move in whole cents, so the targets together receive exactly what left the source.
  const auto& am = model::ProjectAllocation::mapping();
  for (const auto& row : model::allocations::actual_rows_of_employee(s, source.id, from_key(range), to_key(range),
                                                                     in.scenario_id, project_ids)) {
    // Only the direct part of the cell moves; the part that comes from issues stays with the
    // source. Sharing 1.00 among three equal targets gives one 0.34 and two 0.33.
    const double direct = effort::direct_actual(row.actual_pd, row.issue_actual_pd);
    const auto shares = effort::largest_remainder(direct, weights);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (shares[i] == 0.0) continue;
      auto existing = model::allocations::find_cell(s, row.project_id, targets[i].id, row.year, row.month, row.week);
      if (existing) {
        const auto& t = *existing;
        // The share is added to the target's direct part, not to its whole actual_pd, which would
        // count the target's issue actuals as direct ones.
        effort::set_direct_actual(s, t.id, effort::direct_actual(t.actual_pd, t.issue_actual_pd) + shares[i]);
      } else {
        model::ProjectAllocation fresh;
        fresh.project_id = row.project_id;
        fresh.employee_id = targets[i].id;
        fresh.year = row.year;
        fresh.month = row.month;
        fresh.week = row.week;
        fresh.actual_pd = shares[i];
        am.insert(s, fresh);
      }
    }
    // Emptied once the shares are handed out, so resolving the same months again finds no direct
    // actuals left to move.
    effort::set_direct_actual(s, row.id, 0.0);
    ++result.actual_months_moved;
    result.total_actual += direct;
  }
  result.total_actual = core::round_half_even(result.total_actual, 2);

  // Read once before any assignment changes. Both loops below work from this list, the first on
  // plain tasks, the second on the source's own bookings.
  const auto selected =
      model::assignments::tasks_of_employee(s, source.id, range.start(), range.end(), in.scenario_id, project_ids);
  for (const auto& sel : selected) {
    if (sel.task.allocation_for_employee_id == source.id) continue;
    touched.insert(sel.task.project_id);
    // Taken before the inserts: a target already on the task keeps its own assignment and
    // allocation instead of getting a second one.
    std::set<std::int64_t> on_task;
    for (const auto& a : model::assignments::assignees_of_task(s, sel.task.id)) on_task.insert(a.employee_id);
    model::Assignment::mapping().remove(s, sel.assignment_id);
    for (const auto& t : targets) {
      if (on_task.count(t.id)) continue;
      model::Assignment a;
      a.task_id = sel.task.id;
      a.employee_id = t.id;
      // Each new assignee gets the source's full allocation, not a weighted share.
      a.allocation = sel.allocation;
      model::Assignment::mapping().insert(s, a);
    }
    ++result.tasks_reassigned;
  }

  // Bookings are split evenly whatever the split mode; the weights above apply to direct actuals
  // alone.
  std::vector<double> even(targets.size(), 1.0);
  for (const auto& sel : selected) {
    if (sel.task.allocation_for_employee_id != source.id) continue;
    const auto& task = sel.task;
    touched.insert(task.project_id);
    // Has to be read before the task is changed or deleted below, because the figures come from
    // its estimate, dates and pins.
    const auto monthly = allocation_monthly(s, task, source.id);
    const bool has_actuals = model::task_actuals::any_of_task(s, task.id);
    if (has_actuals) {
      // The issue actuals stay on the task they were booked on; it stops being a booking.
      auto kept = task;
      // Clearing the marker stops find_allocation_task from picking this task, and clearing the
      // estimate keeps days now passed to the targets from being planned here too.
      kept.allocation_for_employee_id.reset();
      kept.estimated_pd.reset();
      model::Task::mapping().update(s, kept);
      model::Assignment::mapping().remove(s, sel.assignment_id);
    } else {
      // Issue map rows and dependencies that point to the task are cleaned up before its row goes,
      // so that they don't keep naming a deleted id.
      delete_issue_map_rows(s, "task", task.id);
      strip_deleted_dependency_refs(s, {task.id}, {});
      model::Task::mapping().remove(s, task.id);
    }
    std::vector<std::map<YearMonth, double>> additions(targets.size());
    for (const auto& [ym, pd] : monthly) {
      const auto shares = effort::largest_remainder(pd, even);
      // Splitting each month on its own keeps the month's sum: 5 days over two targets add 2.5 to
      // both.
      for (std::size_t i = 0; i < targets.size(); ++i) additions[i][ym] = shares[i];
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // Added with replace off, so a target's existing booking grows by the share instead of being
      // overwritten, and its window widens to take in the split task's dates.
      auto booked = add_to_allocation(s, task.project_id, targets[i].id, task.start_date, task.end_date, additions[i],
                                      false);
      append(result.plan_overrides_cleared, booked.plan_overrides_cleared);
    }
    ++result.allocation_tasks_split;
  }

  // Runs after both loops, when assignments and bookings are final, and once per project. Moving
  // direct actuals alone doesn't put a project on this list.
  for (auto pid : touched) append(result.plan_overrides_cleared, effort::recompute_project_assignment_pd(s, pid));
  return result;
}

}  // namespace planning
