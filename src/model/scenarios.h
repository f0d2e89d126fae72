#pragma once
// Every statement on the scenarios table. The rules (unique names, what a deletion takes along)
// sit in planning/scenarios.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/value.h"
#include "model/rows.h"

namespace db {
class Session;
}

namespace model::scenarios {

inline constexpr const char* kNameExists = "Scenario name already exists";

bool exists(db::Session& s, std::int64_t id);
std::optional<Scenario> find(db::Session& s, std::int64_t id);
// In id order.
std::vector<Scenario> all(db::Session& s);
std::vector<Scenario> demos(db::Session& s);
// Whether a scenario other than except_id (0: none) has the name.
bool name_taken(db::Session& s, const std::string& name, std::int64_t except_id = 0);
// The stored values of the listed columns (comma-separated), for the audit trail's copy of a
// deleted row.
std::optional<std::vector<db::Value>> stored_values(db::Session& s, std::int64_t id, const std::string& columns);

std::int64_t insert(db::Session& s, Scenario& row);
void update(db::Session& s, const Scenario& row);
void remove(db::Session& s, std::int64_t id);

}  // namespace model::scenarios
