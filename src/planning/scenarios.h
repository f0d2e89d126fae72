#pragma once
// The scenario resource: list, create, rename/recolour and delete. Takes the open session,
// never commits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/rows.h"
#include "model/scenarios.h"

namespace db {
class Session;
}

namespace planning {

inline constexpr const char* kScenarioNameExists = model::scenarios::kNameExists;
inline constexpr const char* kScenarioNameInUse = "Scenario name already in use";
inline constexpr const char* kNotFound = "Not found";

struct ScenarioCreate {
  std::string name;
  std::optional<std::string> description;
  std::string color = "#0891b2";
};

// Fields left empty stay as they are.
struct ScenarioChanges {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<bool> auto_snapshot_enabled;
};

// Every scenario in id order.
std::vector<model::Scenario> list_scenarios(db::Session& s);

// NotFound "Not found" when the id is unknown.
model::Scenario get_scenario(db::Session& s, std::int64_t id);

// BadRequest "Scenario name already exists" when another scenario has the name;
// Unprocessable with the hex colour message for a colour that is no hex literal.
model::Scenario create_scenario(db::Session& s, const ScenarioCreate& in);

// NotFound "Not found"; BadRequest "Scenario name already in use" when another scenario has the
// new name (its own name is fine).
model::Scenario update_scenario(db::Session& s, std::int64_t id, const ScenarioChanges& changes);

// Deletes the scenario and everything it holds. NotFound "Not found" when the id is unknown.
void delete_scenario(db::Session& s, std::int64_t id);

}  // namespace planning
