#pragma once
// Two versions of a plan side by side: per project the date and cost differences, per person and
// month the Plan difference, matched by name (a clone and its source share no ids), with the
// totals. Each side is gathered from the same figures the portfolio and the utilisation views
// show; nothing here writes. Every row keeps the ids of both sides, so a later merge of chosen
// differences can name what it takes from where.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"

namespace db {
class Session;
}

namespace planning {

struct ProjectFigures {
  std::int64_t id = 0;
  std::string name;
  std::string status;  // "on_track" when none is stored
  std::optional<core::Date> start;
  std::optional<core::Date> end;
  double plan_pd = 0.0;    // unrounded
  double plan_cost = 0.0;  // 2 decimals, as the project figures everywhere
};

struct PersonMonthPlan {
  std::int64_t employee_id = 0;
  int year = 0;
  int month = 0;
  double plan_pd = 0.0;  // unrounded
};

// One side: a scenario as stored, or a snapshot laid out as a scenario.
struct ScenarioFigures {
  std::int64_t scenario_id = 0;
  std::optional<std::int64_t> snapshot_id;
  std::string label;  // the scenario's name, or "<scenario> · <snapshot>"
  std::vector<ProjectFigures> projects;      // id order
  std::map<std::int64_t, std::string> employees;  // id → name
  std::vector<PersonMonthPlan> plan;         // monthly Plan cells summed per person and month
};

// The figures of a scenario; unknown ids answer 404 "Scenario {id} not found".
ScenarioFigures figures_of(db::Session& s, std::int64_t scenario_id);

struct CompareSide {
  std::int64_t scenario_id = 0;
  std::optional<std::int64_t> snapshot_id;
  std::string label;
};

struct ProjectSide {
  std::int64_t id = 0;
  std::string status;
  std::optional<core::Date> start;
  std::optional<core::Date> end;
  double plan_pd = 0.0;  // 1 decimal
  double plan_cost = 0.0;
};

struct ProjectDiff {
  std::string name;
  std::string change;  // "added" (right only), "removed" (left only), "changed", "same"
  std::optional<ProjectSide> left;
  std::optional<ProjectSide> right;
  // Right minus left in calendar days; absent when either side has no such date.
  std::optional<std::int64_t> start_shift_days;
  std::optional<std::int64_t> end_shift_days;
  double plan_pd_delta = 0.0;
  double plan_cost_delta = 0.0;
};

struct MonthDiff {
  std::string month;  // "YYYY-MM"
  double left_pd = 0.0;
  double right_pd = 0.0;
  double delta = 0.0;
};

struct PersonDiff {
  std::string name;
  std::string change;  // as for projects
  std::optional<std::int64_t> left_id;
  std::optional<std::int64_t> right_id;
  std::vector<MonthDiff> months;  // months where either side has Plan, in order
  double left_pd = 0.0;
  double right_pd = 0.0;
  double delta = 0.0;
};

struct CompareTotals {
  double left_pd = 0.0;
  double right_pd = 0.0;
  double pd_delta = 0.0;
  double left_cost = 0.0;
  double right_cost = 0.0;
  double cost_delta = 0.0;
  std::int64_t projects_added = 0;
  std::int64_t projects_removed = 0;
  std::int64_t projects_changed = 0;
  std::int64_t people_changed = 0;
};

struct ScenarioComparison {
  CompareSide left;
  CompareSide right;
  std::vector<std::string> months;  // every month either side has Plan in, "YYYY-MM", in order
  std::vector<ProjectDiff> projects;  // by name
  std::vector<PersonDiff> people;     // by name
  CompareTotals totals;
};

// Pairs rows by their trimmed, case-folded name; rows sharing a name pair up in id order, and the
// rest stand alone. Person-days are shown with 1 decimal, money with 2, and every delta is the
// difference of the two figures shown, so a reader's own subtraction agrees with it.
ScenarioComparison compare_figures(const ScenarioFigures& left, const ScenarioFigures& right);

}  // namespace planning
