/*
 * Computes a table of capacity, Plan and free person-days, people by periods, and sums it into
 * overall and group totals. load_by_group validates the request, cuts the range into periods,
 * loads monthly figures and absences, fills each person's cells, then assigns people to groups. A
 * month cell takes the monthly figures as they are. A week cell has to divide a month's Plan over
 * days, for which DaySpread is filled from the task derivation and finished before month_part
 * reads it. Overall totals are added from the people and not from the groups, since a person may
 * be in several groups.
 */
#include "planning/load_groups.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "calendar/absences.h"
#include "calendar/workweek.h"
#include "core/error.h"
#include "core/text.h"
#include "db/session.h"
#include "model/employees.h"
#include "model/label_links.h"
#include "model/scenarios.h"
#include "model/tasks.h"
#include "planning/labels.h"
#include "planning/read_models.h"
#include "scheduling/effort.h"

namespace planning {

namespace eff = scheduling::effort;

namespace {

// Request errors all end here as BadRequest; an unknown scenario is thrown separately as NotFound.
[[noreturn]] void refuse(const std::string& message) { throw core::Error(core::ErrorKind::BadRequest, message); }

// Pads to two digits so that period keys sort as text in calendar order: "2027-03" comes before
// "2027-11".
std::string two(unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The periods of the answer, refusing a range longer than the limits.
std::vector<LoadPeriod> periods_of(const LoadRequest& q) {
  // Both branches test the limit before building the list. With end not before start, which the
  // caller has checked, the result holds at least one period.
  std::vector<LoadPeriod> out;
  if (q.zoom == LoadZoom::Month) {
    const auto first = q.start.month_of(), last = q.end.month_of();
    // Counts both end months: November 2026 to February 2027 is 1 * 12 + 2 - 11 + 1 = 4.
    const int count = (last.year - first.year) * 12 + static_cast<int>(last.month) - static_cast<int>(first.month) + 1;
    if (count > kMaxLoadMonths) refuse("A monthly answer covers at most " + std::to_string(kMaxLoadMonths) + " months");
    for (auto m = first; m <= last; m = m.next())
      out.push_back({std::to_string(m.year) + "-" + two(m.month), m.first_day(), m.last_day(), m.year, m.month, 0});
    return out;
  }
  // Steps back to the Monday of the first week, so that the loop runs over whole weeks even if the
  // range starts midweek.
  const core::Date monday = q.start - q.start.weekday();
  // A range from a Wednesday to the next Tuesday ends 8 days after that Monday, and 8 / 7 + 1 = 2
  // weeks.
  if ((q.end - monday) / 7 + 1 > kMaxLoadWeeks)
    refuse("A weekly answer covers at most " + std::to_string(kMaxLoadWeeks) + " weeks");
  for (core::Date d = monday; d <= q.end; d = d + 7) {
    const auto w = d.iso_week();
    // The key comes from the uncut Monday; max and min shorten just the first and last week to the
    // range asked for.
    out.push_back({std::to_string(w.year) + "-W" + two(w.week), std::max(d, q.start), std::min(d + 6, q.end), w.year,
                   0, w.week});
  }
  return out;
}

// Compares names without regard to ASCII case and settles equal names by id, so the order is the
// same from one call to the next.
bool name_before(const std::string& a, std::int64_t ida, const std::string& b, std::int64_t idb) {
  const auto la = core::lower_ascii(a), lb = core::lower_ascii(b);
  return std::tie(la, ida) < std::tie(lb, idb);
}

// How each month's Plan of a person falls on the month's days: the derivation's spread of every
// task over the assignee's present workdays, summed per day, kept as running sums from the first
// day of the window.
class DaySpread {
 public:
  // Both ends count, hence the + 1. The days passed to add and sum must lie in this window, as the
  // indexes made from them are not checked.
  DaySpread(core::Date first, core::Date last) : first_(first), days_(static_cast<std::size_t>(last - first + 1)) {}

  // Spreads pd evenly over the workdays in [a, b] on which the employee is present: 6 PD over 4
  // such days adds 1.5 to each.
  void add(std::int64_t employee, core::Date a, core::Date b, double pd, const calendar::IntervalMap& absences) {
    std::vector<core::Date> present;
    for (core::Date d = a; d <= b; d = d + 1)
      if (calendar::workweek::is_workday(d) && !calendar::is_absent(absences, employee, d)) present.push_back(d);
    // With nobody present to carry it, the amount is not recorded. month_part then sees it as Plan
    // the tasks do not explain and shares it out there.
    if (present.empty()) return;
    auto& w = weights_[employee];
    // One slot more than there are days: slot 0 stays 0, and the weight of day i goes to slot i +
    // 1. This lets sum subtract without a special case for the first day.
    if (w.empty()) w.assign(days_ + 1, 0.0);
    const double each = pd / static_cast<double>(present.size());
    for (auto d : present) w[static_cast<std::size_t>(d - first_) + 1] += each;
  }
  // Turns the day weights into running sums; call once, after every add.
  void finish() {
    // Afterwards slot i holds the weight of all days before day i. A second call would sum the
    // sums again, and an add after it would put a day weight among running sums.
    for (auto& [id, w] : weights_)
      for (std::size_t i = 1; i < w.size(); ++i) w[i] += w[i - 1];
  }
  // The weight of [a, b] (inside the window).
  double sum(std::int64_t employee, core::Date a, core::Date b) const {
    // Someone without any spread task has no vector and gets 0, as does an empty interval.
    auto it = weights_.find(employee);
    if (it == weights_.end() || a > b) return 0.0;
    // The running sum through b minus the one before a. Day weights 1, 2, 3 become 0, 1, 3, 6, and
    // days two to three give 6 - 1 = 5.
    return it->second[static_cast<std::size_t>(b - first_) + 1] - it->second[static_cast<std::size_t>(a - first_)];
  }

 private:
  core::Date first_;
  std::size_t days_;
  std::unordered_map<std::int64_t, std::vector<double>> weights_;
};

// The part of a person's month Plan (plan) that falls on [a, b], a part of the month m: the
// derivation's spread of the tasks, and what the tasks do not explain (typed figures) by present
// workdays. A month whose stored Plan is below its tasks' shares their spread out in proportion.
double month_part(const DaySpread& spread, const calendar::IntervalMap& absences, std::int64_t employee,
                  core::Month m, double plan, core::Date a, core::Date b) {
  // What the tasks account for in the whole month, against which the stored Plan is compared.
  const double derived = spread.sum(employee, m.first_day(), m.last_day());
  const double part = spread.sum(employee, a, b);
  // The stored Plan is smaller than or equal to the tasks' shares, so these serve as proportions:
  // Plan 6, derived 8, of which 4 in [a, b], gives 6 * 4 / 8 = 3.
  if (derived > eff::kBookingZero && plan <= derived) return plan * part / derived;
  // Otherwise the tasks keep their days and the remainder is shared by presence: Plan 10, derived
  // 8, part 4 and half of the present days in [a, b] give 4 + 2 * 0.5 = 5.
  const double rest = plan - std::max(0.0, derived);
  double share = 0.0;
  // The divisor falls back from present workdays to all workdays and then to calendar days. A
  // person absent all month thus still has the Plan shared out, without a division by zero.
  if (const auto present = calendar::available_workdays(absences, employee, m.first_day(), m.last_day()); present > 0)
    share = static_cast<double>(calendar::available_workdays(absences, employee, a, b)) / static_cast<double>(present);
  else if (const auto workdays = calendar::workweek::workday_count(m.first_day(), m.last_day()); workdays > 0)
    share = static_cast<double>(calendar::workweek::workday_count(a, b)) / static_cast<double>(workdays);
  else
    share = static_cast<double>(b - a + 1) / static_cast<double>(m.days());
  return (derived > eff::kBookingZero ? part : 0.0) + rest * share;
}

// Sums the cells field by field. Adding the 0 or 1 in over turns it into a number of people, and
// free_pd may fall because some members are below zero.
void add_cell(LoadCell& total, const LoadCell& c) {
  total.capacity_pd += c.capacity_pd;
  total.plan_pd += c.plan_pd;
  total.free_pd += c.free_pd;
  total.absent_days += c.absent_days;
  total.over += c.over;
}

const char* zoom_name(LoadZoom z) { return z == LoadZoom::Month ? "month" : "week"; }
const char* grouping_name(LoadGrouping g) {
  switch (g) {
    case LoadGrouping::Label: return "label";
    case LoadGrouping::Role: return "role";
    case LoadGrouping::Manager: return "manager";
    case LoadGrouping::None: break;
  }
  return "none";
}

}  // namespace

LoadAnswer load_by_group(db::Session& s, const LoadRequest& q) {
  // The cheap refusals come first. The end-before-start test must precede periods_of, whose result
  // is later read with front() and back().
  if (!model::scenarios::exists(s, q.scenario_id)) throw core::Error(core::ErrorKind::NotFound, "Scenario not found");
  if (q.end < q.start) refuse("end must not be before start");
  if (!q.label_ids.empty() && q.group_by != LoadGrouping::Label) refuse("label_id goes only with group_by=label");

  LoadAnswer out;
  out.zoom = zoom_name(q.zoom);
  out.group_by = grouping_name(q.group_by);
  out.periods = periods_of(q);

  // The labels forming the groups, checked before anything is computed.
  std::vector<model::Label> group_labels;
  if (q.group_by == LoadGrouping::Label) {
    auto labels = list_labels(s, q.scenario_id);
    if (q.label_ids.empty()) {
      group_labels = std::move(labels);
    } else {
      std::map<std::int64_t, model::Label> by_id;
      for (auto& l : labels) by_id.emplace(l.id, std::move(l));
      // The set drops repeated ids, so a label asked for twice forms one group.
      for (auto id : std::set<std::int64_t>(q.label_ids.begin(), q.label_ids.end())) {
        auto it = by_id.find(id);
        if (it == by_id.end()) refuse("Label " + std::to_string(id) + " is not in this scenario");
        group_labels.push_back(it->second);
      }
    }
    // This order carries through to the groups and from there to each person's list of keys.
    std::sort(group_labels.begin(), group_labels.end(),
              [](const model::Label& a, const model::Label& b) { return name_before(a.name, a.id, b.name, b.id); });
  }

  const auto heads = model::employees::heads(s, q.scenario_id);
  std::vector<std::int64_t> ids;
  for (const auto& h : heads) ids.push_back(h.id);
  const auto absences = calendar::absence_intervals(s, ids);

  // Whole months covering the periods: their capacity and Plan are the utilisation figures.
  const core::Month first_month = out.periods.front().start.month_of(), last_month = out.periods.back().end.month_of();
  const core::Date window_start = first_month.first_day(), window_end = last_month.last_day();
  std::map<std::pair<std::int64_t, core::Month>, FreeCapacityMonth> monthly;
  for (const auto& [id, months] : monthly_free_capacity(s, q.scenario_id, window_start, window_end))
    for (const auto& m : months) monthly[{id, core::Month{m.year, m.month}}] = m;
  // A person or month without figures reads as zeros.
  auto month_of = [&](std::int64_t id, core::Month m) {
    auto it = monthly.find({id, m});
    return it == monthly.end() ? FreeCapacityMonth{} : it->second;
  };

  // Weeks share each month's Plan out by the derivation's spread of the tasks over days.
  DaySpread spread(window_start, window_end);
  if (q.zoom == LoadZoom::Week) {
    const std::unordered_set<std::int64_t> people(ids.begin(), ids.end());
    auto inputs =
        eff::load_task_inputs(s, model::tasks::ids_in_scenario_between(s, q.scenario_id, window_start, window_end));
    // Tasks lacking a start or end cannot be placed on days, and both dates are dereferenced in
    // the loop below.
    std::erase_if(inputs, [](const eff::TaskInput& t) { return !t.start || !t.end; });
    std::vector<std::int64_t> task_ids;
    for (const auto& t : inputs) task_ids.push_back(t.id);
    const auto pins = eff::plan_override_map(s, task_ids);
    // Shared empty map for tasks without pins, so that the conditional below can refer to either
    // map in place.
    static const eff::PinMap kNoPins;
    for (const auto& t : inputs) {
      auto pit = pins.find(t.id);
      const auto cells = eff::task_contribution(t.start, t.end, t.estimate, t.employees, absences,
                                                pit == pins.end() ? kNoPins : pit->second, t.weights);
      for (const auto& [key, pd] : cells) {
        const auto [employee, y, m] = key;
        const core::Month month{y, m};
        // A task may reach beyond the window or have assignees outside this scenario's people.
        // Skipping those months is what keeps DaySpread's indexes in range.
        if (pd <= eff::kBookingZero || month < first_month || month > last_month || !people.count(employee)) continue;
        // Clips the month to the task's own days, so a task starting on the 20th puts nothing on
        // the days before.
        spread.add(employee, std::max(*t.start, month.first_day()), std::min(*t.end, month.last_day()), pd, absences);
      }
    }
    // Needed before the first sum, which reads running sums and not day weights.
    spread.finish();
  }

  for (const auto& h : heads) {
    LoadPerson p;
    p.id = h.id;
    p.name = h.name;
    p.role = h.role;
    p.capacity = h.capacity;
    for (const auto& period : out.periods) {
      LoadCell c;
      if (q.zoom == LoadZoom::Month) {
        const auto f = month_of(h.id, period.start.month_of());
        c.capacity_pd = f.capacity_pd;
        c.plan_pd = f.plan_pd;
      } else {
        c.capacity_pd = capacity_pd(absences, h.id, h.capacity, period.start, period.end);
        // A week can touch two months: 29 March to 4 April 2027 takes three days' part of March's
        // Plan and four days' part of April's.
        for (auto m = period.start.month_of(); m <= period.end.month_of(); m = m.next()) {
          const double plan = month_of(h.id, m).plan_pd;
          if (plan == 0.0) continue;
          c.plan_pd += month_part(spread, absences, h.id, m, plan, std::max(period.start, m.first_day()),
                                  std::min(period.end, m.last_day()));
        }
      }
      // Not clamped at zero, so overbooking shows as a negative number.
      c.free_pd = c.capacity_pd - c.plan_pd;
      c.absent_days = static_cast<double>(calendar::absent_weekdays(absences, h.id, period.start, period.end));
      // An excess within the tolerance does not count as over capacity.
      c.over = c.plan_pd > c.capacity_pd + eff::kPinTolerance ? 1 : 0;
      p.cells.push_back(c);
    }
    out.people.push_back(std::move(p));
  }

  // Summed before any grouping, with each person added once.
  out.totals.assign(out.periods.size(), LoadCell{});
  for (const auto& p : out.people)
    for (std::size_t i = 0; i < p.cells.size(); ++i) add_cell(out.totals[i], p.cells[i]);
  // Ungrouped answers stop here, with the people still in the order heads returned them and no
  // groups.
  if (q.group_by == LoadGrouping::None) return out;

  // The loops below visit people in this order, which makes it the order of each group's member
  // list as well.
  std::sort(out.people.begin(), out.people.end(),
            [](const LoadPerson& a, const LoadPerson& b) { return name_before(a.name, a.id, b.name, b.id); });

  // The groups in their order, the rest last; each person's keys in the same order.
  std::vector<LoadGroup> groups;
  // Holds positions and not pointers, because the groups vector may move its elements as it grows.
  // A key already present is ignored, so group can be called repeatedly with the same one.
  std::map<std::string, std::size_t> group_at;
  auto group = [&](const std::string& key, const std::string& name, std::optional<std::string> color) {
    if (group_at.emplace(key, groups.size()).second) groups.push_back({key, name, std::move(color), {}, 0, {}});
  };
  std::map<std::int64_t, std::vector<std::string>> keys_of;
  std::string rest_key, rest_name;
  if (q.group_by == LoadGrouping::Label) {
    for (const auto& l : group_labels) group("label:" + std::to_string(l.id), l.name, l.color);
    const auto links = model::labels_of(s, model::kEmployeeLabelLinks, ids);
    for (const auto& [employee, labels] : links) {
      std::set<std::string> mine;
      for (const auto& l : labels) mine.insert("label:" + std::to_string(l.id));
      // Walks the groups instead of the person's labels. This gives the keys in group order and
      // leaves out labels that were not asked for.
      for (const auto& g : groups)
        if (mine.count(g.key)) keys_of[employee].push_back(g.key);
    }
    rest_key = "label:none";
    rest_name = "No label";
  } else if (q.group_by == LoadGrouping::Role) {
    std::map<std::string, std::string> roles;  // lowered → as first written
    for (const auto& p : out.people)
      if (p.role && !core::is_blank(*p.role)) {
        const std::string role(core::trim(*p.role));
        // Roles differing in case or outer blanks are one group. The first person by name decides
        // the spelling shown: "designer" and " Designer" share the key "role:designer".
        roles.try_emplace(core::lower_ascii(role), role);
      }
    for (const auto& [lowered, role] : roles) group("role:" + lowered, role, std::nullopt);
    for (const auto& p : out.people)
      if (p.role && !core::is_blank(*p.role))
        keys_of[p.id].push_back("role:" + core::lower_ascii(std::string(core::trim(*p.role))));
    rest_key = "role:none";
    rest_name = "No role";
  } else {
    std::map<std::int64_t, std::string> names;
    for (const auto& h : heads) names[h.id] = h.name;
    std::vector<std::pair<std::string, std::int64_t>> managers;
    // Several people share a manager, so each manager id is taken once.
    std::set<std::int64_t> seen;
    for (const auto& h : heads)
      if (h.resource_manager_id && seen.insert(*h.resource_manager_id).second) {
        auto it = names.find(*h.resource_manager_id);
        // A manager who is not among this scenario's people has no name at hand and shows as, say,
        // "Manager 12".
        managers.emplace_back(it == names.end() ? "Manager " + std::to_string(*h.resource_manager_id) : it->second,
                              *h.resource_manager_id);
      }
    std::sort(managers.begin(), managers.end(),
              [](const auto& a, const auto& b) { return name_before(a.first, a.second, b.first, b.second); });
    for (const auto& [name, id] : managers) group("manager:" + std::to_string(id), name, std::nullopt);
    for (const auto& h : heads)
      if (h.resource_manager_id) keys_of[h.id].push_back("manager:" + std::to_string(*h.resource_manager_id));
    rest_key = "manager:none";
    rest_name = "No manager";
  }

  for (auto& p : out.people) {
    auto it = keys_of.find(p.id);
    if (it == keys_of.end() || it->second.empty()) {
      // The group of the rest is created when the first person without a key turns up. By then the
      // named groups all exist, so it lands last, and it is absent if nobody needs it.
      group(rest_key, rest_name, std::nullopt);
      p.groups = {rest_key};
    } else {
      p.groups = it->second;
    }
    for (const auto& key : p.groups) {
      auto& g = groups[group_at[key]];
      // Empty totals mean no member has been added yet; the first one sizes them to the periods.
      if (g.totals.empty()) g.totals.assign(out.periods.size(), LoadCell{});
      g.people.push_back(p.id);
      // Someone in two groups raises this counter in both and adds their full cells to both
      // totals, which is why group totals can exceed the overall ones.
      if (p.groups.size() > 1) ++g.shared_people;
      for (std::size_t i = 0; i < p.cells.size(); ++i) add_cell(g.totals[i], p.cells[i]);
    }
    out.groups_overlap = out.groups_overlap || p.groups.size() > 1;
  }
  // Groups nobody is in still show, with zero totals.
  for (auto& g : groups)
    if (g.totals.empty()) g.totals.assign(out.periods.size(), LoadCell{});
  out.groups = std::move(groups);
  return out;
}

}  // namespace planning
