#include "planning/scenarios.h"

#include "core/context.h"
#include "core/error.h"
#include "db/error.h"
#include "db/refusals.h"
#include "db/session.h"
#include "history/audit.h"
#include "model/employees.h"
#include "model/rules.h"
#include "model/scenarios.h"

namespace planning {

namespace {

using model::Scenario;

constexpr const char* kLifecycleReason = "scenario_lifecycle";

bool name_taken(db::Session& s, const std::string& name, std::int64_t except_id) {
  return model::scenarios::name_taken(s, name, except_id);
}

void check_color(const std::string& color) {
  if (!model::is_hex_color(color))
    throw core::Error(core::ErrorKind::Unprocessable, std::string(model::kHexColorMessage));
}

// A duplicate that slipped in between the check and the write (another writer) is refused with
// the same sentence as the check.
template <class Fn>
void guard_unique_name(const char* message, Fn&& write) {
  try {
    write();
  } catch (const db::DbError& e) {
    if (auto refusal = db::refusal_for(e, message)) throw *refusal;
    throw;
  }
}

void mark_lifecycle_barrier() {
  if (auto* group = core::current_undo_group()) group->mark_non_undoable(kLifecycleReason);
}

}  // namespace

std::vector<Scenario> list_scenarios(db::Session& s) { return Scenario::mapping().where(s, ""); }

Scenario get_scenario(db::Session& s, std::int64_t id) {
  auto row = Scenario::mapping().find(s, id);
  if (!row) throw core::Error(core::ErrorKind::NotFound, kNotFound);
  return *row;
}

Scenario create_scenario(db::Session& s, const ScenarioCreate& in) {
  model::check_name(in.name);
  check_color(in.color);
  if (name_taken(s, in.name, 0)) throw core::Error(core::ErrorKind::BadRequest, kScenarioNameExists);
  Scenario row;
  row.name = in.name;
  row.description = in.description;
  row.color = in.color;
  mark_lifecycle_barrier();
  guard_unique_name(kScenarioNameExists, [&] { Scenario::mapping().insert(s, row); });
  return row;
}

Scenario update_scenario(db::Session& s, std::int64_t id, const ScenarioChanges& changes) {
  Scenario row = get_scenario(s, id);
  if (changes.name) model::check_name(*changes.name);
  if (changes.color) check_color(*changes.color);
  if (changes.name) {
    if (name_taken(s, *changes.name, id)) throw core::Error(core::ErrorKind::BadRequest, kScenarioNameInUse);
    row.name = *changes.name;
  }
  if (changes.description) row.description = *changes.description;
  if (changes.color) row.color = *changes.color;
  if (changes.auto_snapshot_enabled) row.auto_snapshot_enabled = *changes.auto_snapshot_enabled;
  guard_unique_name(kScenarioNameInUse, [&] { Scenario::mapping().update(s, row); });
  return row;
}

void delete_scenario(db::Session& s, std::int64_t id) {
  get_scenario(s, id);
  mark_lifecycle_barrier();
  // The audit trail gets the scenario's row and one coarse row per type the cascade removes.
  history::record_scenario_deletion(s, id);
  // The whole delete bypasses change capture: the cascade may reach thousands of rows, and a
  // scenario's lifecycle is no undoable step anyway. Managers are cleared first so that no
  // employee points at another one that the cascade is about to remove.
  db::UntrackedScope untracked(s);
  model::employees::clear_managers_in_scenario(s, id);
  Scenario::mapping().remove(s, id);
}

}  // namespace planning
