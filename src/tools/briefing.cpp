// The status briefing: each project's health derived from its tasks and epics (loaded once per
// collection), the counts with the id lists behind them, the headline, and in detail mode the
// project and milestone rows and the ranked priorities.
#include "tools/briefing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/number.h"
#include "core/text.h"
#include "model/assignments.h"
#include "model/epics.h"
#include "model/projects.h"
#include "model/rows.h"
#include "model/scenarios.h"
#include "model/tasks.h"
#include "notes/notes.h"
#include "planning/read_models.h"
#include "tools/briefing_text.h"
#include "tools/query_tools.h"

namespace tools::briefing {
namespace {

using text::counted;
using text::one_decimal;
using text::py_number;

// The results feed threshold tests as well as output: an average of 99.96 becomes 100.0 in
// derive() and then no longer counts as below 100.
double r1(double v) { return core::round_half_even(v, 1); }
double r2(double v) { return core::round_half_even(v, 2); }

bool is_milestone(const model::tasks::HealthRow& t) { return t.milestone; }
double progress_of(const model::tasks::HealthRow& t) { return t.progress; }
bool escalating(const std::string& priority) { return priority == "critical" || priority == "high"; }

// Lower is worse, so an ascending sort puts behind projects first. A string outside the two named
// ones ranks with on-track.
int status_rank(const std::string& status) {
  if (status == "behind") return 0;
  if (status == "at-risk") return 1;
  return 2;
}
// Same direction as status_rank: 0 is the most urgent, and "watch" or an unknown tier shares rank
// 2.
int tier_rank(const std::string& tier) {
  if (tier == "critical") return 0;
  if (tier == "high") return 1;
  return 2;
}

// One project's working set. The caller fills project, tasks and epics, and derive() computes the
// rest. The pointers are borrowed from vectors in build_status_briefing, which must stay alive and
// must not reallocate while a Health is in use.
struct Health {
  const model::Project* project = nullptr;
  std::vector<const model::tasks::HealthRow*> tasks;
  std::vector<const model::Epic*> epics;
  std::vector<const model::tasks::HealthRow*> overdue_tasks;       // non-milestones
  std::vector<const model::tasks::HealthRow*> overdue_milestones;
  std::vector<const model::tasks::HealthRow*> upcoming_milestones;  // by end date
  std::vector<const model::tasks::HealthRow*> blocked_tasks;
  std::vector<const model::Epic*> blocked_epics;
  double progress = 0.0;
  bool epic_behind = false;
  bool end_passed = false;
  std::string stored_status;
  bool behind = false;
  std::string status;
};

// Call it once per Health, after project, tasks and epics are set: the result lists are appended
// to, not cleared, so a second call would double them. Milestones are judged by date alone and
// stay out of the progress averages, which cover ordinary tasks.
void derive(Health& h, core::Date today) {
  const auto& p = *h.project;
  double sum = 0.0;
  int n = 0;
  // Per epic id, the sum of progress and the number of its non-milestone tasks, gathered in the
  // same pass so the epic check below needs no second scan.
  std::map<std::int64_t, std::pair<double, int>> by_epic;
  for (const auto* t : h.tasks) {
    const bool done = progress_of(*t) >= 100;
    if (is_milestone(*t)) {
      // The comparison is strict, so a milestone ending today is not overdue but upcoming. One
      // that is past and finished lands in neither list.
      if (t->end_date < today && !done) h.overdue_milestones.push_back(t);
      if (!(t->end_date < today)) h.upcoming_milestones.push_back(t);
    } else {
      if (t->end_date < today && !done) h.overdue_tasks.push_back(t);
      sum += progress_of(*t);
      ++n;
      // A task without an epic still counts towards the project's average, just not towards an
      // epic's.
      if (t->epic_id) {
        auto& e = by_epic[*t->epic_id];
        e.first += progress_of(*t);
        e.second += 1;
      }
    }
    // Outside the milestone branch on purpose of the count: a blocked milestone is included here
    // and, when past its end, also sits in overdue_milestones.
    if (t->status == "blocked" && !done) h.blocked_tasks.push_back(t);
  }
  // The order is relied on later: front() is taken as the next milestone, and priorities() stops
  // scanning at the first one that is too far away. The id settles equal dates.
  std::stable_sort(h.upcoming_milestones.begin(), h.upcoming_milestones.end(),
                   [](const model::tasks::HealthRow* a, const model::tasks::HealthRow* b) {
                     return a->end_date != b->end_date ? a->end_date < b->end_date : a->id < b->id;
                   });
  for (const auto* e : h.epics) {
    if (e->status == "blocked") h.blocked_epics.push_back(e);
    auto it = by_epic.find(e->id);
    // An epic is late when its end has passed and its tasks average below 100: tasks at 100 and 50
    // give 75, so it is late. An epic without ordinary tasks has no entry in by_epic and cannot
    // set the flag. The count is tested before the division.
    if (e->end_date && *e->end_date < today && it != by_epic.end() && it->second.second > 0 &&
        it->second.first / it->second.second < 100)
      h.epic_behind = true;
  }
  // Without ordinary tasks progress is 0.0, so a project holding just milestones counts as
  // unfinished in the two tests that follow.
  h.progress = n ? r1(sum / n) : 0.0;
  h.end_passed = p.end_date && *p.end_date < today && h.progress < 100;
  // A null or empty stored status reads as "on_track". Stored values are spelled with underscores
  // and derived ones with hyphens ("at_risk" against "at-risk"), so the two must not be compared
  // with each other.
  h.stored_status = p.status && !p.status->empty() ? *p.status : "on_track";
  // One of these four is enough. Overdue ordinary tasks are not among them: on their own they
  // leave the status alone and surface in priorities() as "overdue_issues".
  h.behind = h.epic_behind || !h.overdue_milestones.empty() || h.end_passed || h.stored_status == "off_track";
  // The list is sorted, so testing the nearest milestone is enough. With kDueSoonDays at 14, a
  // milestone 14 days away and progress of 79.9 make the project at risk; 15 days or progress of
  // 80.0 do not.
  const bool soon = !h.upcoming_milestones.empty() &&
                    (h.upcoming_milestones.front()->end_date - today) <= kDueSoonDays && h.progress < 80;
  const bool at_risk = h.stored_status == "at_risk" || soon;
  // Behind wins over at risk, so a project is counted under one status at most.
  h.status = h.behind ? "behind" : at_risk ? "at-risk" : "on-track";
}

// A missing date becomes JSON null, so the key stays present in the output.
Json day(const std::optional<core::Date>& d) { return d ? Json(d->iso()) : Json(); }

// Takes a copy, so sorting leaves the caller's vector as it was.
Json ids_of(std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Folds ASCII letters, so subjects sort without regard to case for those letters.
std::string folded(std::string_view s) { return core::lower_ascii(s); }

// "{n} overdue task(s)" plus ", {k} critical/high" when some have an escalating priority.
template <class Row>
std::string with_escalation(const std::vector<const Row*>& rows, std::string_view noun) {
  // Rows with priorities critical, high and low give "3 overdue tasks, 2 critical/high".
  std::size_t k = 0;
  for (const auto* r : rows) k += escalating(r->priority) ? 1 : 0;
  std::string out = counted(static_cast<std::int64_t>(rows.size()), noun);
  if (k) out += ", " + std::to_string(k) + " critical/high";
  return out;
}

// One reason why a project needs attention. A project can raise several, and priorities() merges
// them into a single Item.
struct Signal {
  std::string kind;
  std::string tier;
  double magnitude = 0.0;
  std::optional<core::Date> date;
  std::string detail;
};

// Empty input gives no date, which ends up as null in the priority row.
std::optional<core::Date> oldest_end(const std::vector<const model::tasks::HealthRow*>& rows) {
  std::optional<core::Date> out;
  for (const auto* t : rows)
    if (!out || t->end_date < *out) out = t->end_date;
  return out;
}

// One row of the ranked list before it gets its rank. The ids set depend on the source: project
// rows carry project_id, milestone rows project_id and milestone_id, overloaded employees just
// employee_id.
struct Item {
  std::string tier, kind, subject, detail;
  std::optional<core::Date> date;
  double magnitude = 0.0;
  std::optional<std::int64_t> project_id, employee_id, milestone_id;
};

// Collects items from three sources, namely each project's merged signals, single milestones and
// overloaded employees, then sorts them together and numbers them. Rows must already have been
// through derive(). The dashboard may cover more projects than rows does, since its project
// entries are looked up by the ids in rows.
Json priorities(const std::vector<Health>& rows, const Json& dashboard, core::Date today, bool project_scope,
                const std::set<std::int64_t>& project_assignees) {
  // The maps hold pointers into dashboard, which outlives them here. For unstaffed only the
  // presence of the key matters.
  std::map<std::int64_t, const Json*> over_plan, unstaffed;
  for (const auto& r : dashboard.at("over_budget_projects")) over_plan[r.at("id").get<std::int64_t>()] = &r;
  for (const auto& r : dashboard.at("unstaffed_projects")) unstaffed[r.at("id").get<std::int64_t>()] = &r;

  std::vector<Item> items;
  for (const auto& h : rows) {
    const auto& p = *h.project;
    std::vector<Signal> signals;
    // Overdue tasks are folded into this signal, which is why the "overdue_issues" signal further
    // down is skipped for behind projects. Magnitude is the number of overdue tasks, so a project
    // that is behind for another reason alone gets 0 and no date.
    if (h.status == "behind") {
      std::vector<std::string> parts{"Behind"};
      if (!h.overdue_tasks.empty()) parts.push_back(with_escalation(h.overdue_tasks, "overdue task"));
      if (!h.overdue_milestones.empty())
        parts.push_back(counted(static_cast<std::int64_t>(h.overdue_milestones.size()), "overdue milestone"));
      if (h.epic_behind) parts.push_back("epic ended with unfinished work");
      if (h.end_passed) parts.push_back("end date passed");
      if (h.stored_status == "off_track") parts.push_back("stored status off track");
      std::string detail;
      // The separator goes in front of each part except the first, for example "Behind · 2 overdue
      // tasks · end date passed".
      for (const auto& s : parts) detail += (detail.empty() ? "" : " · ") + s;
      signals.push_back({"behind", "critical", static_cast<double>(h.overdue_tasks.size()), oldest_end(h.overdue_tasks),
                         detail});
    }
    const std::size_t blocked = h.blocked_tasks.size() + h.blocked_epics.size();
    if (blocked) {
      std::size_t k = 0;
      for (const auto* t : h.blocked_tasks) k += escalating(t->priority) ? 1 : 0;
      for (const auto* e : h.blocked_epics) k += escalating(e->priority) ? 1 : 0;
      std::string detail = counted(static_cast<std::int64_t>(blocked), "blocked issue");
      if (k) detail += ", " + std::to_string(k) + " critical/high";
      // A single critical or high entry among the blocked tasks and epics lifts the signal from
      // "watch" to "high".
      signals.push_back({"blocked_issues", k ? "high" : "watch", static_cast<double>(blocked), std::nullopt, detail});
    }
    if (h.status != "behind" && !h.overdue_tasks.empty()) {
      bool esc = std::any_of(h.overdue_tasks.begin(), h.overdue_tasks.end(),
                             [](const model::tasks::HealthRow* t) { return escalating(t->priority); });
      signals.push_back({"overdue_issues", esc ? "high" : "watch", static_cast<double>(h.overdue_tasks.size()),
                         oldest_end(h.overdue_tasks), with_escalation(h.overdue_tasks, "overdue task")});
    }
    if (auto it = over_plan.find(p.id); it != over_plan.end()) {
      const Json& r = *it->second;
      signals.push_back({"over_plan", "watch", r.at("overrun_pct").get<double>(), std::nullopt,
                         "+" + py_number(r.at("overrun_pd").get<double>()) + " PD actuals over plan (+" +
                             py_number(r.at("overrun_pct").get<double>()) + "%)"});
    }
    if (unstaffed.count(p.id))
      signals.push_back({"unstaffed", "watch", 0.0, std::nullopt, "No allocations and no task assignments"});
    if (signals.empty()) continue;
    // Picks the most urgent signal to lead the row. The strict comparison keeps the earlier one on
    // equal tiers, so the order of the pushes above decides ties: blocked work before overdue
    // tasks, then over plan, then unstaffed.
    std::size_t best = 0;
    for (std::size_t i = 1; i < signals.size(); ++i)
      if (tier_rank(signals[i].tier) < tier_rank(signals[best].tier)) best = i;
    // The leading detail comes first and the others follow in push order. With blocked work at
    // "watch" and overdue tasks at "high", the text starts with the overdue tasks.
    std::string detail = signals[best].detail;
    for (std::size_t i = 0; i < signals.size(); ++i)
      if (i != best) detail += " · " + signals[i].detail;
    // Tier, kind, date and magnitude come from the leading signal alone; the others contribute
    // just their text.
    items.push_back({signals[best].tier, signals[best].kind, p.name, detail, signals[best].date,
                     signals[best].magnitude, p.id, std::nullopt, std::nullopt});
  }

  // Milestones get rows of their own in addition to the project's row, so an overdue one shows up
  // both in the "behind" detail and here.
  for (const auto& h : rows) {
    for (const auto* m : h.overdue_milestones) {
      const auto days = today - m->end_date;
      items.push_back({"critical", "milestone_overdue", m->name,
                       "Milestone overdue by " + counted(days, "day") + " · " + h.project->name, m->end_date,
                       static_cast<double>(days), h.project->id, std::nullopt, m->id});
    }
    // Due-soon rows are limited to at-risk projects; behind and on-track ones add none.
    if (h.status != "at-risk") continue;
    for (const auto* m : h.upcoming_milestones) {
      const auto days = m->end_date - today;
      // Stopping here is correct because derive() sorted the list by date: the rest are at least
      // as far away.
      if (days > kDueSoonDays) break;
      // Magnitude is inverted so that nearer dates rank higher: a milestone due in 3 days gets 14
      // - 3 = 11, one due in 14 days gets 0.
      items.push_back({"high", "milestone_due_soon", m->name,
                       "Milestone due in " + counted(days, "day") + " · " + h.project->name + " at risk", m->end_date,
                       static_cast<double>(kDueSoonDays - days), h.project->id, std::nullopt, m->id});
    }
  }

  for (const auto& e : dashboard.at("overloaded_employees")) {
    const auto id = e.at("id").get<std::int64_t>();
    // In project scope an employee is listed only when assigned to one of the project's tasks. In
    // scenario scope the set is empty and must not be consulted.
    if (project_scope && !project_assignees.count(id)) continue;
    const Json& months = e.at("overloaded_months");
    // These defaults stand when the employee has no month list to quote from.
    std::string detail = "Overloaded resource · over capacity";
    double magnitude = 0.0;
    if (!months.empty()) {
      const Json& first = months.front();
      char ym[16];
      // Zero padding keeps the month two digits wide: year 2025 and month 3 give "2025-03".
      std::snprintf(ym, sizeof ym, "%04d-%02d", first.at("year").get<int>(), first.at("month").get<int>());
      detail = "Overloaded resource · " + std::string(ym) + " +" + py_number(first.at("over_pct").get<double>()) + "%";
      magnitude = first.at("over_pct").get<double>();
    }
    // The text quotes the first listed month while the ranking uses the worst one when present, so
    // the percentage shown and the magnitude can differ.
    if (e.contains("worst_over_pct") && e.at("worst_over_pct").is_number()) magnitude = e.at("worst_over_pct").get<double>();
    items.push_back({"watch", "overloaded", e.at("name").get<std::string>(), detail, std::nullopt, magnitude, std::nullopt,
                     id, std::nullopt});
  }

  // The milestone id is tried first because milestone rows also carry a project id, which several
  // of them may share.
  auto tie_id = [](const Item& i) { return i.milestone_id ? *i.milestone_id : i.employee_id ? *i.employee_id : i.project_id.value_or(0); };
  // Tier decides first, then the larger magnitude, then name, kind and id so that the order is
  // repeatable. Magnitudes of different kinds are compared as bare numbers, whether they count
  // days, tasks or percent: within "critical", a milestone 5 days overdue precedes a project with
  // 3 overdue tasks.
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    if (tier_rank(a.tier) != tier_rank(b.tier)) return tier_rank(a.tier) < tier_rank(b.tier);
    if (a.magnitude != b.magnitude) return a.magnitude > b.magnitude;
    const auto fa = folded(a.subject), fb = folded(b.subject);
    if (fa != fb) return fa < fb;
    if (a.kind != b.kind) return a.kind < b.kind;
    return tie_id(a) < tie_id(b);
  });
  Json out = Json::array();
  std::int64_t rank = 0;
  auto opt = [](const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(); };
  // Ranks start at 1 and have no gaps, so equal magnitudes still get different ranks.
  for (const auto& i : items)
    out.push_back(Json{{"rank", ++rank},
                       {"tier", i.tier},
                       {"kind", i.kind},
                       {"subject", i.subject},
                       {"detail", i.detail},
                       {"date", day(i.date)},
                       {"magnitude", i.magnitude},
                       {"project_id", opt(i.project_id)},
                       {"employee_id", opt(i.employee_id)},
                       {"milestone_id", opt(i.milestone_id)}});
  return out;
}

// Days is negative for an overdue milestone and 0 on the day itself. Up to and including 14 days
// reads "due soon", from 15 on "upcoming".
Json milestone_row(const model::tasks::HealthRow& m, const model::Project& p, core::Date today) {
  const auto days = m.end_date - today;
  const bool overdue = m.end_date < today;
  return Json{{"id", m.id},
              {"name", m.name},
              {"project", p.name},
              {"project_id", p.id},
              {"date", m.end_date.iso()},
              {"days", days},
              {"overdue", overdue},
              {"state", overdue ? "overdue" : days <= kDueSoonDays ? "due soon" : "upcoming"}};
}

}  // namespace

// Loads projects, tasks and epics, derives one Health per project, and builds counts, links and
// headline from those. Project scope adds the KPIs; detail adds the rows and priorities on top, so
// the short and the detailed form agree on status and counts.
Json build_status_briefing(db::Session& s, std::int64_t scenario_id, std::optional<std::int64_t> project_id,
                           std::optional<core::Date> today_arg, bool detail) {
  // Resolved once and passed on, so that all date tests in one briefing use the same day even
  // across midnight.
  const core::Date today = today_arg.value_or(core::Date::today());
  const auto scenario = model::scenarios::find(s, scenario_id);
  const std::string scenario_name = scenario ? std::string(core::trim(scenario->name)) : std::string();

  std::vector<model::Project> projects;
  for (auto& p : model::projects::of_scenario(s, scenario_id)) {
    // A requested project is matched by id alone, so its ignored flag plays no part; without a
    // request the ignored ones are skipped.
    if (project_id ? p.id != *project_id : p.ignored) continue;
    projects.push_back(std::move(p));
  }
  std::sort(projects.begin(), projects.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<std::int64_t> ids;
  for (const auto& p : projects) ids.push_back(p.id);
  const auto tasks = model::tasks::health_rows(s, ids);
  const auto epics = model::epics::of_projects_in_order(s, ids);

  // Sized up front, with rows[i] belonging to projects[i]. From here on projects, tasks and epics
  // must not change, because the rows keep pointers into them.
  std::vector<Health> rows(projects.size());
  std::map<std::int64_t, std::size_t> at;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    rows[i].project = &projects[i];
    at[projects[i].id] = i;
  }
  // The id index spares a scan of all projects for each task. A task whose project is not in the
  // index is passed over.
  for (const auto& t : tasks)
    if (auto it = at.find(t.project_id); it != at.end()) rows[it->second].tasks.push_back(&t);
  for (const auto& e : epics)
    if (auto it = at.find(e.project_id); it != at.end()) rows[it->second].epics.push_back(&e);
  for (auto& h : rows) derive(h, today);

  std::map<std::int64_t, notes::RiskSummary> risks;
  // Loaded for detail mode alone, since just the project rows show risk figures.
  if (detail) risks = notes::active_risk_summary(s, scenario_id, project_id, project_id.has_value());

  std::vector<std::int64_t> behind, at_risk, overdue_ms, overdue_tasks, blocked_tasks, blocked_epics;
  // Starts at the best status and can only get worse, so an empty selection reports "on-track".
  std::string worst = "on-track";
  Json project_rows = Json::array();
  for (const auto& h : rows) {
    const auto& p = *h.project;
    if (h.status == "behind") behind.push_back(p.id);
    if (h.status == "at-risk") at_risk.push_back(p.id);
    // The same vectors supply both the counts and the links, so a number always matches the length
    // of its id list.
    for (const auto* t : h.overdue_milestones) overdue_ms.push_back(t->id);
    for (const auto* t : h.overdue_tasks) overdue_tasks.push_back(t->id);
    for (const auto* t : h.blocked_tasks) blocked_tasks.push_back(t->id);
    for (const auto* e : h.blocked_epics) blocked_epics.push_back(e->id);
    if (status_rank(h.status) < status_rank(worst)) worst = h.status;
  }

  // Blocked issues need two lists because they mix task ids and epic ids; their count is the sum
  // of both.
  Json links{{"behind", {{"project_ids", ids_of(behind)}}},
             {"at_risk", {{"project_ids", ids_of(at_risk)}}},
             {"overdue_milestones", {{"task_ids", ids_of(overdue_ms)}}},
             {"overdue_tasks", {{"task_ids", ids_of(overdue_tasks)}}},
             {"blocked_issues", {{"task_ids", ids_of(blocked_tasks)}, {"epic_ids", ids_of(blocked_epics)}}}};
  Json counts{{"projects", rows.size()},
              {"behind", behind.size()},
              {"at_risk", at_risk.size()},
              {"overdue_milestones", overdue_ms.size()},
              {"overdue_tasks", overdue_tasks.size()},
              {"blocked_issues", blocked_tasks.size() + blocked_epics.size()}};

  std::string headline;
  if (project_id) {
    // Reached when the id is not among the scenario's projects. The status then stays "on-track"
    // and "project" is null.
    if (rows.empty()) {
      headline = "Project " + std::to_string(*project_id) + " has no data.";
    } else {
      // Gives for example "Name · 62.5% complete · 2 overdue tasks". Project scope has one row, so
      // the front is the requested project.
      const auto& h = rows.front();
      headline = h.project->name + " · " + one_decimal(h.progress) + "% complete · " +
                 counted(static_cast<std::int64_t>(h.overdue_tasks.size()), "overdue task");
    }
  } else {
    headline = "Scenario " + scenario_name + " · " + counted(static_cast<std::int64_t>(rows.size()), "project");
    if (!behind.empty()) headline += " · " + std::to_string(behind.size()) + " behind";
    if (!at_risk.empty()) headline += " · " + std::to_string(at_risk.size()) + " at risk";
    if (behind.empty() && at_risk.empty()) headline += " · all on track";
  }

  Json out{{"scope", project_id ? "project" : "scenario"},
           {"scenario", {{"id", scenario_id}, {"name", scenario_name}}},
           {"project", project_id && !rows.empty() ? Json{{"id", rows.front().project->id}, {"name", rows.front().project->name}}
                                                  : Json()},
           {"headline", headline},
           {"status", worst},
           {"counts", std::move(counts)},
           {"links", std::move(links)}};
  // Added in project scope whether or not detail is asked for. A project without an entry in
  // totals or costs falls back to a default-constructed struct, and a missing budget is written as
  // null.
  if (project_id) {
    const auto totals = planning::pd_totals_by_project(s, {*project_id});
    const auto costs = planning::costs_by_project(s, scenario_id, *project_id);
    const auto t = totals.count(*project_id) ? totals.at(*project_id) : planning::PdTotals{};
    const auto c = costs.count(*project_id) ? costs.at(*project_id) : planning::ProjectCosts{};
    out["project_kpis"] = {{"plan_pd", r2(t.plan_pd)},
                           {"actual_pd", r2(t.actual_pd)},
                           {"plan_cost", r2(c.plan_cost)},
                           {"ist_cost", r2(c.ist_cost)},
                           {"budget", !rows.empty() && rows.front().project->budget ? Json(*rows.front().project->budget)
                                                                                     : Json()}};
  }
  if (!detail) return out;

  // Sorts pointers instead of the rows themselves, so rows keeps its id order for the loops below
  // and for priorities().
  std::vector<const Health*> ordered;
  for (const auto& h : rows) ordered.push_back(&h);
  // Worst status first, then the earliest end date, then the name. Projects without an end date
  // follow those that have one within the same status.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Health* a, const Health* b) {
    if (status_rank(a->status) != status_rank(b->status)) return status_rank(a->status) < status_rank(b->status);
    const auto& ea = a->project->end_date;
    const auto& eb = b->project->end_date;
    if (ea.has_value() != eb.has_value()) return ea.has_value();
    if (ea && *ea != *eb) return *ea < *eb;
    return a->project->name < b->project->name;
  });
  for (const auto* hp : ordered) {
    const auto& h = *hp;
    const auto& p = *h.project;
    Json elapsed;
    // Requiring the end after the start avoids a division by zero; otherwise the value stays null.
    // Day 25 of a 100-day project gives 25.0, and the clamp holds it at 0 before the start and at
    // 100 after the end.
    if (p.start_date && p.end_date && *p.end_date > *p.start_date)
      elapsed = r1(std::clamp(static_cast<double>(today - *p.start_date) / static_cast<double>(*p.end_date - *p.start_date) * 100.0,
                              0.0, 100.0));
    Json next;
    if (!h.upcoming_milestones.empty())
      next = {{"name", h.upcoming_milestones.front()->name}, {"date", h.upcoming_milestones.front()->end_date.iso()}};
    // A project without a summary reports 0 active risks and a null cost, which keeps "no cost
    // known" apart from a cost of zero.
    auto risk = risks.find(p.id);
    project_rows.push_back(Json{{"id", p.id},
                                {"name", p.name},
                                {"status", h.status},
                                {"stored_status", h.stored_status},
                                {"progress_pct", h.progress},
                                {"start_date", day(p.start_date)},
                                {"end_date", day(p.end_date)},
                                {"elapsed_pct", elapsed},
                                {"next_milestone", next},
                                {"overdue_tasks", h.overdue_tasks.size()},
                                {"overdue_milestones", h.overdue_milestones.size()},
                                {"blocked_issues", h.blocked_tasks.size() + h.blocked_epics.size()},
                                {"active_risks", risk == risks.end() ? 0 : risk->second.count},
                                {"risk_cost", risk == risks.end() || !risk->second.cost ? Json() : Json(*risk->second.cost)}});
  }

  // Pairs a milestone with its project, since both sorting and the output row need the project's
  // name.
  struct Ms {
    const model::tasks::HealthRow* task;
    const model::Project* project;
  };
  std::vector<Ms> overdue, upcoming;
  for (const auto& h : rows) {
    for (const auto* m : h.overdue_milestones) overdue.push_back({m, h.project});
    // The 60-day limit applies to upcoming milestones; overdue ones are listed however old they
    // are.
    for (const auto* m : h.upcoming_milestones)
      if (m->end_date - today <= kMilestoneLookaheadDays) upcoming.push_back({m, h.project});
  }
  auto by_date = [](const Ms& a, const Ms& b) {
    if (a.task->end_date != b.task->end_date) return a.task->end_date < b.task->end_date;
    if (a.project->name != b.project->name) return a.project->name < b.project->name;
    return a.task->id < b.task->id;
  };
  std::sort(overdue.begin(), overdue.end(), by_date);
  std::sort(upcoming.begin(), upcoming.end(), by_date);
  Json milestones = Json::array();
  // Appending the overdue list first keeps those rows ahead of the upcoming ones, each group in
  // date order.
  for (const auto& m : overdue) milestones.push_back(milestone_row(*m.task, *m.project, today));
  for (const auto& m : upcoming) milestones.push_back(milestone_row(*m.task, *m.project, today));

  std::set<std::int64_t> assignees;
  // Left empty in scenario scope, where priorities() does not filter employees.
  if (project_id) {
    std::vector<std::int64_t> task_ids;
    for (const auto& t : tasks) task_ids.push_back(t.id);
    for (const auto& a : model::assignments::assignees_of_tasks(s, task_ids)) assignees.insert(a.employee_id);
  }
  // Requested for the whole scenario even in project scope; priorities() narrows it to the
  // projects in rows and to the assignees collected above.
  const Json dashboard = risk_dashboard(s, scenario_id, today);

  out["today"] = today.iso();
  out["projects"] = std::move(project_rows);
  out["milestones"] = std::move(milestones);
  out["priorities"] = priorities(rows, dashboard, today, project_id.has_value(), assignees);
  return out;
}

}  // namespace tools::briefing
