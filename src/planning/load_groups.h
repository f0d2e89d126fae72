#pragma once
// Load by group and by week: capacity, Plan and free person-days per person and per period
// (calendar months or ISO weeks), the people grouped by a label, their role or their resource
// manager, with group totals. Built on the utilisation figures (monthly_free_capacity and
// capacity_pd) and the effort derivation (task_contribution); nothing here writes.
//
// Counting: a person with several labels is a member of each of their label groups, so the
// groups of a label grouping may overlap and their totals then add up to more than the whole;
// the answer's overall totals count each person once. People without any of the grouping's
// labels (without a role, without a manager) form the last group.
//
// Weeks: a week's capacity is capacity_pd over its days; its Plan is each month's Plan shared
// out over the month's days as the derivation spreads its tasks (each task's monthly cell evenly
// over the assignee's present workdays of the task in that month); Plan the tasks do not explain
// (typed project figures) is shared out by present workdays. The weeks of a month therefore add
// up to the month's figures.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"

namespace db {
class Session;
}

namespace planning {

enum class LoadZoom { Month, Week };
enum class LoadGrouping { None, Label, Role, Manager };

struct LoadRequest {
  std::int64_t scenario_id = 0;
  core::Date start;
  core::Date end;
  LoadZoom zoom = LoadZoom::Month;
  LoadGrouping group_by = LoadGrouping::None;
  // With the label grouping: the labels that form the groups (empty: every label of the scenario).
  std::vector<std::int64_t> label_ids;
};

// Months: whole calendar months (the range is widened to them). Weeks: Monday to Sunday, the
// first and last cut to the range.
struct LoadPeriod {
  std::string key;  // "2027-03" or "2027-W09" (the ISO week-numbering year)
  core::Date start;
  core::Date end;
  int year = 0;         // calendar year of a month, ISO year of a week
  unsigned month = 0;   // 0 for a week
  unsigned week = 0;    // 0 for a month
};

struct LoadCell {
  double capacity_pd = 0.0;
  double plan_pd = 0.0;
  double free_pd = 0.0;      // capacity − Plan, negative when over
  double absent_days = 0.0;  // absent workdays (a total's cell: summed over its people)
  int over = 0;              // people over capacity (1 or 0 in a person's cell)
};

struct LoadPerson {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> role;
  std::optional<double> capacity;
  std::vector<std::string> groups;  // keys of the groups the person is in
  std::vector<LoadCell> cells;      // one per period
};

struct LoadGroup {
  std::string key;  // "label:7", "role:Designer", "manager:12", and "label:none" … for the rest
  std::string name;
  std::optional<std::string> color;
  std::vector<std::int64_t> people;  // by name
  int shared_people = 0;             // members also counted in another group
  std::vector<LoadCell> totals;      // one per period, each member once
};

struct LoadAnswer {
  std::string zoom;      // "month" or "week"
  std::string group_by;  // "none", "label", "role" or "manager"
  std::vector<LoadPeriod> periods;
  std::vector<LoadPerson> people;  // id order without grouping; by name when grouped
  std::vector<LoadGroup> groups;   // by name, the group of the rest last; empty without grouping
  bool groups_overlap = false;     // someone is in more than one group
  std::vector<LoadCell> totals;    // one per period, each person once
};

// The longest ranges answered.
inline constexpr int kMaxLoadMonths = 120;
inline constexpr int kMaxLoadWeeks = 160;

// NotFound "Scenario not found"; BadRequest for an end before the start, a range longer than
// the limits, labels given without the label grouping or a label not of the scenario.
LoadAnswer load_by_group(db::Session& s, const LoadRequest& request);

}  // namespace planning
