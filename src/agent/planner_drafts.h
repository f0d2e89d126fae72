#pragma once
// The planning agent's drafts: create, read, edit, delete, the team-capacity step, the capacity
// and budget re-check, apply (one transaction, add-only) and the analysis, which asks the model
// for a plan and reports its progress as events. Takes the open session and never commits,
// except the analysis, which owns its short units of work.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // the plan travels by value in DraftUpdate and PromptContext

#include "core/date.h"
#include "core/json.h"
#include "model/planning_drafts.h"

namespace db {
class Session;
class Pool;
}  // namespace db

namespace agent::planner {

template <class T>
using Patch = std::optional<std::optional<T>>;  // absent / null / value

struct DraftCreate {
  std::int64_t scenario_id = 0;
  std::optional<std::int64_t> project_id;
  std::optional<std::string> proposed_project_name;
  std::optional<double> proposed_project_budget;
  std::string markdown_input;
  std::optional<std::vector<std::int64_t>> team_employee_ids;
  std::optional<core::Date> proposed_start_date;
  std::optional<core::Date> proposed_end_date;
};

struct DraftUpdate {
  Patch<Json> plan_json;
  Patch<std::string> notes;
  Patch<std::string> markdown_input;
  Patch<std::string> proposed_project_name;
  Patch<double> proposed_project_budget;
  Patch<std::vector<std::int64_t>> team_employee_ids;
  Patch<core::Date> proposed_start_date;
  Patch<core::Date> proposed_end_date;
};

// The frame rule of both bodies: the first sentence it breaks, nullopt when it holds.
std::optional<std::string> frame_problem(const std::optional<core::Date>& start, const std::optional<core::Date>& end);

using model::planning_drafts::Draft;

// PlanningDraftOut and PlanningDraftSummary.
Json draft_out(const Draft& d);
Json draft_summary(const Draft& d);

// NotFound "Scenario {id} not found"; BadRequest for a project or team member outside the scenario.
Draft create_draft(db::Session& s, const DraftCreate& in);
std::vector<Draft> list_drafts(db::Session& s, std::int64_t scenario_id);
Draft get_draft(db::Session& s, std::int64_t id);  // NotFound "Draft not found"
// Conflict for an applied draft; Unprocessable for half a frame or a plan that is no plan.
Draft update_draft(db::Session& s, std::int64_t id, const DraftUpdate& in);
void delete_draft(db::Session& s, std::int64_t id);
// {window_start, window_end, employees: [{employee_id, capacity_pd, plan_pd, free_pd}]}.
Json team_capacity(db::Session& s, std::int64_t scenario_id, std::optional<core::Date> start,
                   std::optional<core::Date> end, core::Date today);
// Capacity and budget checked again on the stored plan.
Draft recheck_draft(db::Session& s, std::int64_t id);

// Capacity warnings, then the budget figures, against the scenario's live data. `budget` is the
// budget the cost is held to.
void annotate_plan(db::Session& s, std::int64_t scenario_id, Json& plan, std::optional<double> budget);

struct ApplyResult {
  std::int64_t draft_id = 0;
  std::int64_t project_id = 0;
  std::vector<std::int64_t> created_epic_ids, created_task_ids, created_assignment_ids;
  // Where the planned dates break a dependency or leave the project's dates (written as planned).
  std::vector<std::string> notices;
};
// Conflict "Draft already applied"; BadRequest for a refused precondition or a row the plan
// cannot make; anything else fails as it is.
ApplyResult apply_draft(db::Session& s, std::int64_t id, core::Date today);

// ---- analysis ----

// Sends one event; false when the listener has gone (the analysis then stops).
using Emit = std::function<bool(std::string_view event, const Json& data)>;
struct AnalysisOptions {
  std::filesystem::path data_dir;  // where the provider keys are opened
  core::Date today;
};
// The whole analysis of the draft, every state change committed before the event that tells it.
void run_analysis(db::Pool& pool, std::int64_t draft_id, const AnalysisOptions& options, const Emit& emit);

// The two prompt messages for a context (exposed for tests and benchmarks).
struct PromptContext {
  std::string scenario_name;
  core::Date today;
  core::Date window_start, window_end;
  bool chosen_team = false;
  std::optional<std::pair<core::Date, core::Date>> frame;
  std::optional<double> budget;
  std::string currency = "€";
  std::string brief;
  Json team = Json::array();
  Json utilisation = Json::array();
  std::optional<Json> existing_project;
};
Json build_prompt(const PromptContext& c);

}  // namespace agent::planner
