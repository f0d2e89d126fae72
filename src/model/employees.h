#pragma once
// Every statement on the employees table, as named reads and typed writes; reads over many
// employees are one query each.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/rows.h"

namespace db {
class Session;
}

namespace model::employees {

// In id order.
std::vector<Employee> of_scenario(db::Session& s, std::int64_t scenario_id);
std::vector<Employee> all(db::Session& s);
// The found ids among the given ones, in id order.
std::vector<std::int64_t> existing_ids(db::Session& s, const std::vector<std::int64_t>& ids);
std::vector<std::int64_t> ids_in_scenario(db::Session& s, std::int64_t scenario_id);
// nullopt when the employee does not exist; otherwise their scenario (null: none).
std::optional<std::optional<std::int64_t>> scenario_of(db::Session& s, std::int64_t employee_id);
// (id, email) of the employees of the scenario (null: those without one), no order.
std::vector<std::pair<std::int64_t, std::optional<std::string>>> emails_in_scenario(
    db::Session& s, std::optional<std::int64_t> scenario_id);

// (id, capacity) of the scenario's employees (every employee without a scenario given), id order.
std::vector<std::pair<std::int64_t, std::optional<double>>> capacities(db::Session& s,
                                                                       std::optional<std::int64_t> scenario_id);
// Employee id → their daily rate as stored, every employee.
std::map<std::int64_t, std::optional<double>> daily_rates(db::Session& s);
// Scenario id → number of employees, scenarios without employees absent.
std::map<std::int64_t, std::int64_t> counts_by_scenario(db::Session& s);

// An employee as the utilisation view heads them.
struct Head {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> role;
  std::optional<double> capacity;
  std::optional<double> daily_rate;
  std::optional<std::int64_t> resource_manager_id;
};
// The scenario's employees (every employee without a scenario given), id order.
std::vector<Head> heads(db::Session& s, std::optional<std::int64_t> scenario_id);
// The employees carrying the label, of the scenario when given, id order.
std::vector<Head> with_label(db::Session& s, std::int64_t label_id, std::optional<std::int64_t> scenario_id);

// ---- writes ----

// Deletes the row; the database cascades to their assignments, absences and allocation rows.
void remove(db::Session& s, std::int64_t id);
// No employee of the scenario keeps a resource manager.
void clear_managers_in_scenario(db::Session& s, std::int64_t scenario_id);

}  // namespace model::employees
