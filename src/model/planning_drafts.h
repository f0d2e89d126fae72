#pragma once
// Every statement on the planning_drafts table (the planning agent's stored drafts: the brief,
// the chosen team, frame and budget, the plan document and its state), and the table's
// registration. Drafts are working documents: their edits are neither undone nor audited.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Session;
}

namespace model {

namespace table {
inline constexpr std::string_view kPlanningDrafts = "planning_drafts";
}

// Registers planning_drafts with the database layer. Idempotent.
void register_planning_draft_tables();

namespace planning_drafts {

struct Draft {
  std::int64_t id = 0;
  std::int64_t scenario_id = 0;
  std::optional<std::int64_t> project_id;
  // The project the draft was made for, kept when that project is deleted (project_id then
  // reads null), so that apply can refuse instead of creating a new project.
  std::optional<std::int64_t> target_project_id;
  std::optional<std::string> proposed_project_name;
  std::optional<double> proposed_project_budget;
  std::optional<std::string> team_employee_ids;  // JSON list, as stored
  std::optional<std::string> proposed_start_date;  // ISO dates
  std::optional<std::string> proposed_end_date;
  std::string markdown_input;
  std::optional<std::string> plan_json;
  std::string status = "draft";
  std::optional<std::string> notes;
  std::optional<std::int64_t> applied_project_id;
  std::optional<std::string> error_message;
  std::string created_at;  // "YYYY-MM-DD HH:MM:SS.ffffff", UTC
  std::string updated_at;
  std::optional<std::string> applied_at;
};

std::optional<Draft> find(db::Session& s, std::int64_t id);
// The scenario's drafts, most recently updated first (then the newest id).
std::vector<Draft> of_scenario(db::Session& s, std::int64_t scenario_id);
// Inserts the row (created_at and updated_at now) and stores its new id in it.
void insert(db::Session& s, Draft& row);
// Writes every column but id, scenario_id and created_at; updated_at becomes now.
void update(db::Session& s, Draft& row);
// Only the state and its message (and updated_at); false when the draft is gone.
bool set_status(db::Session& s, std::int64_t id, std::string_view status, const std::optional<std::string>& error);
void remove(db::Session& s, std::int64_t id);

}  // namespace planning_drafts
}  // namespace model
