#pragma once
// Employees (resources): list, create, partial update, delete (single and bulk), label links, the
// employee dashboards (allocation totals, detail) and the resolve that hands one resource's work
// to others. Takes the open session, never commits.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/rows.h"
#include "planning/labels.h"
#include "planning/projects.h"
#include "scheduling/plan_pins.h"

namespace db {
class Session;
}

namespace planning {

// Generated addresses live under a reserved top-level domain, so they can never reach anybody.
inline constexpr std::string_view kPlaceholderMailDomain = "placeholder.quorvin.invalid";
// The local part used when a name has no letter or digit a to z, 0 to 9.
inline constexpr std::string_view kPlaceholderFallbackLocal = "resource";

// The name lower-cased and trimmed, every run of characters other than a-z and 0-9 made one ".",
// dots at both ends removed (may be empty).
std::string email_slug(std::string_view name);
// "{slug}@domain", numbered 2, 3, ... before the at sign while the address is in `taken`
// (compared case-insensitively). An empty slug uses the fallback local part.
std::string slug_email(std::string_view name, const std::vector<std::string>& taken);
// Unicode case folding (NFC, full folding) for comparing e-mail addresses; text that is not valid
// UTF-8 folds ASCII letters only.
std::string fold_case(std::string_view text);

struct EmployeeView {
  model::Employee row;
  std::vector<model::Label> labels;  // by label id
};

struct EmployeeCreate {
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> role;
  double capacity = 100.0;
  std::optional<double> daily_rate = 0.0;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::int64_t> resource_manager_id;
};

struct EmployeeChanges {
  Patch<std::string> name;            // null or blank is refused
  Patch<std::string> email;           // null or empty regenerates a placeholder
  Patch<std::string> role;            // null stores ""
  Patch<double> capacity;             // null leaves it unchanged
  Patch<double> daily_rate;           // null stores 0
  Patch<std::int64_t> resource_manager_id;  // null clears
};

struct DeleteResult {
  std::int64_t deleted = 0;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
};

// Every employee (of the scenario when given), in id order, with labels.
std::vector<EmployeeView> list_employees(db::Session& s, std::optional<std::int64_t> scenario_id);

// NotFound "Scenario not found" / "Resource manager not found"; BadRequest "Email already exists in
// this scenario". Storage failures surface as db::DbError.
EmployeeView create_employee(db::Session& s, const EmployeeCreate& in);
// NotFound "Not found" / "Resource manager not found"; Unprocessable "name must not be blank";
// BadRequest "Email already in use".
EmployeeView update_employee(db::Session& s, std::int64_t id, const EmployeeChanges& changes);
DeleteResult delete_employee(db::Session& s, std::int64_t id);  // NotFound "Not found"
DeleteResult bulk_delete_employees(db::Session& s, const std::vector<std::int64_t>& ids);  // unknown ids ignored

// Number of employees found; unknown employee and label ids are ignored.
std::int64_t bulk_add_employee_labels(db::Session& s, const std::vector<std::int64_t>& employee_ids,
                                      const std::vector<std::int64_t>& label_ids);
// NotFound "Employee not found" / "Label not found".
void add_employee_label(db::Session& s, std::int64_t employee_id, std::int64_t label_id);
void remove_employee_label(db::Session& s, std::int64_t employee_id, std::int64_t label_id);  // NotFound "Employee not found"

// ---- dashboards ----

struct EmployeeAllocationTotals {
  std::int64_t employee_id = 0;
  double actual_pd = 0.0;
  double assignment_pd = 0.0;
  std::vector<MonthPd> monthly;
};

struct EmployeeDetailHead {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  std::string role;  // "" when none
  std::optional<double> capacity;
  double daily_rate = 0.0;  // the employee's own, 0 when none
  std::vector<LabelBrief> labels;  // by label id
};

struct EmployeeProjectPd {
  std::int64_t id = 0;
  std::string name;
  std::string color;   // the fallback colour when none is stored
  std::string status;  // "on_track" when none is stored
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  double actual_pd = 0.0;
  double assignment_pd = 0.0;
};

struct EmployeeDetail {
  EmployeeDetailHead employee;
  std::vector<EmployeeProjectPd> projects;  // by assignment PD, largest first
  std::vector<MonthPd> monthly_totals;
  double total_actual_pd = 0.0;      // 2 decimals
  double total_assignment_pd = 0.0;  // 2 decimals
  double plan_cost = 0.0;
  double ist_cost = 0.0;
};

// Per employee with allocation rows, in the order rows first name them.
std::vector<EmployeeAllocationTotals> employee_allocation_totals(db::Session& s,
                                                                 std::optional<std::int64_t> scenario_id);
// NotFound "Employee not found".
EmployeeDetail employee_detail(db::Session& s, std::int64_t employee_id, std::optional<std::int64_t> scenario_id);

// ---- resolve ----

struct MonthRange {
  int from_year = 0;
  unsigned from_month = 0;
  int to_year = 0;
  unsigned to_month = 0;
  core::Date start() const;
  core::Date end() const;
};
// "YYYY-MM" pair; BadRequest "Invalid date format, expected YYYY-MM" (also when from is after to).
MonthRange parse_month_range(std::string_view from, std::string_view to);
// "1,2, 3" → ids (blank items skipped); BadRequest "project_ids must be a comma-separated list of ids".
std::vector<std::int64_t> parse_project_ids(std::string_view text);

struct ResolvePreviewTask {
  std::int64_t id = 0;
  std::string name;
  std::int64_t project_id = 0;
  std::string project_name;
  core::Date start_date;
  core::Date end_date;
  std::optional<double> estimated_pd;
  bool is_allocation = false;  // the task carries the employee's allocation rows
};

struct ResolvePreviewActual {
  std::int64_t project_id = 0;
  int year = 0;
  int month = 0;
  double actual_pd = 0.0;  // 2 decimals
};

struct ResolvePreview {
  std::vector<ResolvePreviewTask> tasks;
  std::vector<ResolvePreviewActual> actual_by_project_month;  // by project, then month
};

// NotFound "Employee not found"; BadRequest for the month range.
ResolvePreview resolve_preview(db::Session& s, std::int64_t employee_id, std::string_view from, std::string_view to,
                     const std::vector<std::int64_t>& project_ids, std::optional<std::int64_t> scenario_id);

struct ResolveRequest {
  std::int64_t source_employee_id = 0;
  std::vector<std::int64_t> target_employee_ids;
  std::string year_month_from;
  std::string year_month_to;
  std::string split_mode = "equal";
  std::optional<std::vector<std::int64_t>> project_ids;
  std::optional<std::map<std::string, double>> custom_weights;
  std::optional<std::int64_t> scenario_id;
};

struct ResolveResult {
  std::int64_t tasks_reassigned = 0;
  std::int64_t allocation_tasks_split = 0;
  std::int64_t actual_months_moved = 0;
  double total_actual = 0.0;
  std::vector<scheduling::PlanPinCleared> plan_overrides_cleared;
};

// The weight of each target (in the order given) under the split mode.
std::vector<double> resolve_weights(const std::string& split_mode,
                                    const std::optional<std::map<std::string, double>>& custom_weights,
                                    const std::vector<model::Employee>& targets);

// Validates before any write (see the route's messages); a booking refusal is a planning::BookingError
// and the caller rolls back.
ResolveResult resolve_employee(db::Session& s, const ResolveRequest& in);

}  // namespace planning
