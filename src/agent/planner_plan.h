#pragma once
// The planning agent's plan document: finding it in the model's answer, reading it with the
// document's rules, enforcing the user's team and frame, and the capacity and budget warnings.
// Pure functions over JSON and plain data; the drafts service feeds them from the database.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "core/json.h"

namespace agent::planner {

inline constexpr const char* kDefaultProjectColor = "#0891b2";
inline constexpr const char* kDefaultEpicColor = "#7c3aed";
inline constexpr std::size_t kUploadLimit = 5242880;
inline constexpr int kMaxFrameYears = 10;
inline constexpr std::size_t kMaxTeamIds = 200;
inline constexpr int kDefaultStoryDays = 13;

// The model's answer is no plan document; the message says why.
class PlanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON object of an answer: the whole text, else the first fenced block, else the slice from
// the first "{" to its matching brace (braces inside strings do not count). PlanError.
Json extract_json(std::string_view text);
// The plan document read with its rules (defaults filled, colours and types normalised, fields in
// document order). PlanError naming the first bad field.
Json normalise_plan(const Json& raw);
// The stored text as a plan document; nullopt when it is missing or cannot be read.
std::optional<Json> read_stored_plan(const std::optional<std::string>& text);

// A frame is too long when its end lies after the start moved 10 years on (29 Feb → 28 Feb).
bool frame_too_long(core::Date start, core::Date end);

struct TeamMember {
  std::int64_t id = 0;
  std::string name;
};
// Keeps assignments to the team (by id, else by a name matching exactly one member), drops the
// rest, removes repeated employees per story, and warns when anything was dropped.
void constrain_to_team(Json& plan, const std::vector<TeamMember>& team);
// The project's dates become the frame; stories outside it are counted in a warning.
void apply_frame(Json& plan, core::Date start, core::Date end);

// What the capacity check knows of one employee: the month's capacity (whole month, absences
// out, × capacity %) and the Plan PD already booked, by month.
struct EmployeeLoad {
  std::string name;
  std::map<core::Month, double> capacity;
  std::map<core::Month, double> existing;
};
using LoadData = std::map<std::int64_t, EmployeeLoad>;
// The first and last month any dated story touches; nullopt when none has dates.
std::optional<std::pair<core::Month, core::Month>> plan_months(const Json& plan);
// The employee ids the plan's assignments name.
std::vector<std::int64_t> assigned_ids(const Json& plan);
// Replaces every story's capacity_warnings (employees absent from `load` are not in the pool).
void annotate_capacity(Json& plan, const LoadData& load);

struct Pricing {
  std::map<std::int64_t, double> rates;  // effective daily rate of each employee of the scenario
  double price_per_pd = 1000.0;
  std::string currency = "€";
  std::optional<double> budget;
};
// Cost, unassigned effort and the budget warning (the earlier one replaced, never doubled).
void annotate_budget(Json& plan, const Pricing& pricing);

// Number texts of the warnings.
std::string thousands(double v);   // 12,345 (no decimals)
std::string one_decimal(double v);  // 12.5
std::string shortest(double v);     // the shortest general form: 2.5, 3, 1e+06
std::string two_decimals_thousands(double v);  // 12,345.50

}  // namespace agent::planner
