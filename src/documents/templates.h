#pragma once
// Templates: scenario documents kept outside any scenario, from which new scenarios are made.
// Takes the open session, never commits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/rows.h"
#include "model/snapshots.h"
#include "planning/scenarios.h"

namespace db {
class Session;
}

namespace documents {

inline constexpr const char* kTemplateNameExists = model::templates::kNameExists;
inline constexpr const char* kTemplateNotFound = "Template not found";
inline constexpr const char* kTemplateCorrupted = "Template data is corrupted";

struct TemplateInfo {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
};

struct TemplateCreate {
  std::string name;
  std::optional<std::string> description;
};

// Newest first.
std::vector<TemplateInfo> list_templates(db::Session& s);
// The scenario's current content under a new name; the description is the given one, else the
// scenario's, else empty. NotFound "Scenario not found"; BadRequest "Template name already exists".
TemplateInfo create_template(db::Session& s, std::int64_t scenario_id, const TemplateCreate& in);
// NotFound "Not found".
void delete_template(db::Session& s, std::int64_t template_id);
// A new scenario holding the template's content. NotFound "Template not found"; BadRequest
// "Scenario name already exists" (checked before anything is written), "Template data is
// corrupted", and the apply's refusals.
model::Scenario apply_template(db::Session& s, std::int64_t template_id, const planning::ScenarioCreate& in);

}  // namespace documents
