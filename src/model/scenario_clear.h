#pragma once
// The set-based removal of everything a scenario holds (its projects with their epics, tasks,
// notes and allocation rows; its employees; its labels) while the scenario row itself stays.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace db {
class Session;
}

namespace model {

// Rows removed per entity type, in the order they were removed; types with link rows and
// workspace rows (label links, note digests, issue-map rows) are not listed. Runs the statements
// as given: the caller decides whether change capture sees them.
std::vector<std::pair<std::string, std::int64_t>> clear_scenario_content(db::Session& s, std::int64_t scenario_id);

}  // namespace model
