/*
 * Keeps a scenario's labels and computes two person-day and cost views from them. The writing
 * functions check their input first and touch the table last, so a refused call leaves the row as
 * it was. Both dashboards follow one path: pick the projects or employees, walk their allocation
 * rows once while adding to per-employee, per-month and cost sums, then sort and round at the end.
 * EmployeeSums and MonthSums hold those running sums and live for a single call. Failures leave as
 * core::Error thrown through fail.
 */
#include "planning/labels.h"

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>

#include "core/error.h"
#include "core/number.h"
#include "core/text.h"
#include "db/session.h"
#include "model/allocations.h"
#include "model/employees.h"
#include "model/epics.h"
#include "model/labels.h"
#include "model/projects.h"
#include "model/rules.h"
#include "model/tasks.h"
#include "model/vocab.h"
#include "planning/figures.h"

namespace planning {

namespace {

using model::Label;

[[noreturn]] void fail(core::ErrorKind kind, std::string message) { throw core::Error(kind, std::move(message)); }

// The caller supplies the message because the editing functions answer "Not found" while the
// dashboards answer "Label not found".
Label load_label(db::Session& s, std::int64_t id, const char* message) {
  auto row = Label::mapping().find(s, id);
  if (!row) fail(core::ErrorKind::NotFound, message);
  return *row;
}

// except_id leaves one label out of the search, so that a label being edited does not clash with
// its own row.
bool name_taken(db::Session& s, const std::string& name, std::optional<std::int64_t> scenario_id,
                std::optional<std::int64_t> except_id) {
  return model::labels::name_taken(s, name, scenario_id, except_id);
}

// A missing colour passes; a present one has to be a hex literal.
void check_color(const std::optional<std::string>& color) {
  if (color && !model::is_hex_color(*color)) fail(core::ErrorKind::Unprocessable, std::string(model::kHexColorMessage));
}

// No label gives a head without an id, which is how the dashboard of unlabelled projects is told
// apart from that of a real label.
LabelHead label_head(const std::optional<Label>& l) {
  if (!l) return LabelHead{std::nullopt, "Unlabeled", "#94a3b8"};
  return LabelHead{l->id, l->name, l->color};
}

LabelProject project_head(const model::projects::Head& p) {
  // Null and the empty string are treated alike here: both end in the default colour.
  auto color = p.color.value_or("");
  return LabelProject{p.id,     p.name,       color.empty() ? std::string(kDefaultLabelColor) : color,
                      p.status, p.start_date, p.end_date};
}

using MonthSums = std::map<std::pair<int, int>, std::pair<double, double>>;  // (year, month) → (actual, assignment)

// The map is ordered by (year, month), so the list comes out chronological even when the rows did
// not.
std::vector<MonthPd> month_list(const MonthSums& m) {
  std::vector<MonthPd> out;
  for (const auto& [ym, v] : m) out.push_back(MonthPd{ym.first, ym.second, v.first, v.second});
  return out;
}

// Employees of a dashboard, accumulated in reading order and listed by Plan, ties in that order.
template <class Entry>
struct EmployeeSums {
  // Ids in the order they were first seen. The hash map has no order of its own, so this list
  // decides both the output and how ties fall.
  std::vector<std::int64_t> order;
  std::unordered_map<std::int64_t, Entry> by_id;

  // Finds the running entry of an employee, calling head only the first time the id appears; later
  // rows add to the same entry. The returned reference stays valid while others are added, since
  // an unordered_map does not move its elements on a rehash.
  Entry& at(std::int64_t id, const std::function<Entry()>& head) {
    auto [it, added] = by_id.try_emplace(id);
    if (added) {
      order.push_back(id);
      it->second = head();
    }
    return it->second;
  }
  // Reorders the order list itself, largest assignment first. Each id in it was put there by at
  // together with its entry, so the by_id lookups find existing entries and insert nothing.
  std::vector<Entry> sorted() {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int64_t a, std::int64_t b) { return by_id[a].assignment_pd > by_id[b].assignment_pd; });
    std::vector<Entry> out;
    for (auto id : order) out.push_back(by_id[id]);
    return out;
  }
};

}  // namespace

std::vector<Label> list_labels(db::Session& s, std::optional<std::int64_t> scenario_id) {
  return scenario_id ? Label::mapping().where(s, "scenario_id = ?", *scenario_id) : Label::mapping().where(s, "");
}

// The input's form is checked before the database is asked, and the insert comes after all checks.
// A label without a scenario skips the scenario lookup, but its name is still tested for a clash.
Label create_label(db::Session& s, const LabelCreate& in) {
  model::check_name(in.name);
  check_color(in.color);
  if (in.scenario_id && !model::Scenario::mapping().find(s, *in.scenario_id))
    fail(core::ErrorKind::NotFound, "Scenario not found");
  if (name_taken(s, in.name, in.scenario_id, std::nullopt))
    fail(core::ErrorKind::BadRequest, "Label name already exists in this scenario");
  Label row;
  row.name = in.name;
  row.color = in.color;
  row.scenario_id = in.scenario_id;
  Label::mapping().insert(s, row);
  return row;
}

// Each patch field has two levels: the outer one says whether the field was sent, the inner one
// whether it holds a value or null. Fields not sent keep their stored value.
Label update_label(db::Session& s, std::int64_t id, const LabelChanges& c) {
  Label row = load_label(s, id, "Not found");
  // Null is turned into an empty name so that check_name refuses it. The **c.name reads below
  // depend on this, as they would otherwise dereference an empty optional.
  if (c.name) model::check_name(c.name->value_or(""));
  if (c.color) check_color(*c.color);
  // Sending the current name again skips the clash query; the search stays in the scenario the
  // label already belongs to.
  if (c.name && **c.name != row.name && name_taken(s, **c.name, row.scenario_id, id))
    fail(core::ErrorKind::BadRequest, "Label name already in use in this scenario");
  if (c.name) row.name = **c.name;
  // A colour sent as null overwrites the stored one with null.
  if (c.color) row.color = *c.color;
  Label::mapping().update(s, row);
  return row;
}

void delete_label(db::Session& s, std::int64_t id) {
  // Loaded just for its NotFound error, before anything is removed.
  load_label(s, id, "Not found");
  Label::mapping().remove(s, id);
}

// Starts from the projects: allocations, tasks and epics are all read for the collected project
// ids. Without a label id it takes the projects that carry no label.
LabelDetail label_detail(db::Session& s, std::optional<std::int64_t> label_id, std::optional<std::int64_t> scenario_id) {
  std::optional<Label> label;
  if (label_id) label = load_label(s, *label_id, "Label not found");

  LabelDetail out;
  out.label = label_head(label);
  std::vector<std::int64_t> project_ids;
  std::map<std::int64_t, std::string> project_names;
  for (const auto& p :
       model::projects::heads_by_label(s, label ? std::optional(label->id) : std::nullopt, scenario_id)) {
    out.projects.push_back(project_head(p));
    project_ids.push_back(p.id);
    project_names[p.id] = p.name;
  }

  EmployeeSums<LabelStaffEntry> employees;
  MonthSums monthly;
  double plan_cost = 0.0, ist_cost = 0.0;
  double progress_sum = 0.0;
  // With no projects nothing more is read, and the lists, totals and costs stay empty or zero.
  if (!project_ids.empty()) {
    const double price = price_per_pd(s);
    for (const auto& r : model::allocations::staff_rows(s, project_ids, scenario_id)) {
      auto rate = r.daily_rate;
      // The entry shows 0 for a missing rate, while the cost below passes the optional itself to
      // effective_daily_rate along with the general price. Using e.daily_rate there would lose the
      // difference between "none" and 0.
      auto& e = employees.at(r.employee_id, [&] {
        LabelStaffEntry head;
        head.employee_id = r.employee_id;
        head.employee_name = r.name;
        head.employee_role = r.role;
        head.daily_rate = rate.value_or(0.0);
        return head;
      });
      double actual = r.actual_pd.value_or(0.0);
      double assignment = r.assignment_pd.value_or(0.0);
      e.total_actual += actual;
      e.assignment_pd += assignment;
      // A month seen for the first time starts at 0 for both sums, because operator[]
      // value-initialises the pair.
      auto& m = monthly[{r.year, r.month}];
      m.first += actual;
      m.second += assignment;
      const double eff = effective_daily_rate(rate, price);
      plan_cost += assignment * eff;
      ist_cost += actual * eff;
    }

    auto task_rows = model::tasks::of_projects_in_order(s, project_ids);
    std::map<std::int64_t, std::int64_t> epic_task_count;
    for (const auto& t : task_rows) {
      const double progress = t.progress.value_or(0.0);
      // Milestones leave the loop here, so they count neither in the progress average nor in an
      // epic's task count.
      if (t.task_type && *t.task_type == model::vocab::kMilestone) {
        out.milestones.push_back(DashboardMilestone{t.id, t.name, t.start_date, progress});
        continue;
      }
      progress_sum += progress;
      if (t.epic_id) ++epic_task_count[*t.epic_id];
      // The cast cuts the shown progress to a whole number, 66.7 to 66, while progress_sum above
      // keeps the fraction.
      out.tasks.push_back(LabelDetailTask{t.id, t.name, t.task_type, t.start_date, t.end_date,
                                          static_cast<std::int64_t>(progress), t.epic_id, t.project_id});
    }
    auto epic_rows = model::epics::of_projects_in_order(s, project_ids);
    auto epic_pd = effective_epic_pd(s, epic_rows);
    for (const auto& e : epic_rows) {
      const auto& pd = epic_pd[e.id];
      auto color = e.color.value_or("");
      // An epic without counted tasks gets 0, as operator[] creates the missing counter.
      out.epics.push_back(LabelDetailEpic{e.id, e.name, color.empty() ? std::string("#7c3aed") : color, pd.plan,
                                          pd.actual, epic_task_count[e.id], project_names[e.project_id]});
    }
  }
  out.employees = employees.sorted();
  out.monthly_totals = month_list(monthly);
  out.task_count = static_cast<std::int64_t>(out.tasks.size());
  out.milestone_count = static_cast<std::int64_t>(out.milestones.size());
  // Plain mean over the tasks, not weighted by effort: 100, 50 and 50 give 200 / 3 = 66.67. The
  // test on task_count avoids dividing by zero.
  out.progress_pct = out.task_count ? core::round_half_even(progress_sum / static_cast<double>(out.task_count), 2) : 0.0;
  // Costs are rounded once on the full sum, so the rounding errors of single rows do not add up.
  out.plan_cost = core::round_half_even(plan_cost, 2);
  out.ist_cost = core::round_half_even(ist_cost, 2);
  return out;
}

// Starts from the employees instead of the projects. They are registered before the allocations
// are read, so someone without any allocation is still listed, with zero totals.
LabelEmployeeDetail label_employee_detail(db::Session& s, std::int64_t label_id,
                                          std::optional<std::int64_t> scenario_id) {
  auto label = load_label(s, label_id, "Label not found");
  EmployeeSums<LabelEmployeeEntry> employees;
  // Keeps each rate as an optional for the cost calculation; the entry's daily_rate has already
  // turned a missing rate into 0.
  std::map<std::int64_t, std::optional<double>> rates;
  for (const auto& r : model::employees::with_label(s, label_id, scenario_id)) {
    rates[r.id] = r.daily_rate;
    employees.at(r.id, [&] {
      LabelEmployeeEntry head;
      head.employee_id = r.id;
      head.employee_name = r.name;
      head.employee_role = r.role;
      head.daily_rate = r.daily_rate.value_or(0.0);
      head.capacity = r.capacity.value_or(0.0);
      return head;
    });
  }

  std::vector<std::int64_t> project_order;
  std::unordered_map<std::int64_t, LabelProjectPd> projects;
  MonthSums monthly;
  double plan_cost = 0.0, ist_cost = 0.0;
  if (!rates.empty()) {
    std::vector<std::int64_t> ids;
    for (const auto& [id, rate] : rates) ids.push_back(id);
    const double price = price_per_pd(s);
    for (const auto& r : model::allocations::project_rows_of_employees(s, ids, scenario_id)) {
      auto eid = r.employee_id;
      double actual = r.actual_pd.value_or(0.0);
      double assignment = r.assignment_pd.value_or(0.0);
      // Goes to by_id directly because the ids queried were all registered by the loop above. An
      // entry created at this point would be absent from order and so would not be listed.
      auto& e = employees.by_id[eid];
      e.total_actual += actual;
      e.assignment_pd += assignment;
      auto& m = monthly[{r.year, r.month}];
      m.first += actual;
      m.second += assignment;
      auto pid = r.project.id;
      auto [it, added] = projects.try_emplace(pid);
      if (added) {
        project_order.push_back(pid);
        // Assigns just the LabelProject part of the entry, once per project; the person-day sums
        // of the derived struct are left alone.
        static_cast<LabelProject&>(it->second) = project_head(r.project);
      }
      it->second.actual_pd += actual;
      it->second.assignment_pd += assignment;
      const double eff = effective_daily_rate(rates[eid], price);
      plan_cost += assignment * eff;
      ist_cost += actual * eff;
    }
  }
  // Stable, so projects with equal assignment keep the order in which the allocation rows first
  // named them.
  std::stable_sort(project_order.begin(), project_order.end(), [&](std::int64_t a, std::int64_t b) {
    return projects[a].assignment_pd > projects[b].assignment_pd;
  });
  LabelEmployeeDetail out;
  out.label = LabelBrief{label.id, label.name, label.color};
  out.employees = employees.sorted();
  for (auto pid : project_order) out.projects.push_back(projects[pid]);
  out.monthly_totals = month_list(monthly);
  out.plan_cost = core::round_half_even(plan_cost, 2);
  out.ist_cost = core::round_half_even(ist_cost, 2);
  return out;
}

}  // namespace planning
