#pragma once
// Labels of a scenario: list, create, partial update, delete and the two label dashboards (the
// projects carrying a label, or none; the employees carrying a label). Takes the open session,
// never commits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "model/rows.h"
#include "planning/projects.h"

namespace db {
class Session;
}

namespace planning {

inline constexpr const char* kDefaultLabelColor = "#06b6d4";

struct LabelCreate {
  std::string name;
  std::optional<std::string> color = std::string(kDefaultLabelColor);
  std::optional<std::int64_t> scenario_id;
};

struct LabelChanges {
  Patch<std::string> name;   // null or blank is refused
  Patch<std::string> color;  // null stores null
};

std::vector<model::Label> list_labels(db::Session& s, std::optional<std::int64_t> scenario_id);
// NotFound "Scenario not found"; BadRequest "Label name already exists in this scenario";
// Unprocessable for a colour that is no hex literal.
model::Label create_label(db::Session& s, const LabelCreate& in);
// NotFound "Not found"; Unprocessable "name must not be blank"; BadRequest "Label name already in use
// in this scenario".
model::Label update_label(db::Session& s, std::int64_t id, const LabelChanges& changes);
void delete_label(db::Session& s, std::int64_t id);  // NotFound "Not found"

// The dashboard of the label's projects (nullopt: the projects without any label). NotFound
// "Label not found".
Json label_detail(db::Session& s, std::optional<std::int64_t> label_id, std::optional<std::int64_t> scenario_id);
// The dashboard of the label's employees. NotFound "Label not found".
Json label_employee_detail(db::Session& s, std::int64_t label_id, std::optional<std::int64_t> scenario_id);

}  // namespace planning
