#pragma once
// What a note's links and @-mentions point at: the current name and scenario of projects,
// employees, labels, epics and tasks (milestones included), one query per table for any number of
// ids. Notes resolve their targets through these alone.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace db {
class Session;
}

namespace model::note_targets {

struct Target {
  std::string name;
  std::optional<std::int64_t> scenario_id;  // an epic's or task's through its project
};
using Targets = std::unordered_map<std::int64_t, Target>;

// The found ids among the given ones; unknown ids are absent.
Targets projects(db::Session& s, const std::vector<std::int64_t>& ids);
Targets employees(db::Session& s, const std::vector<std::int64_t>& ids);
Targets labels(db::Session& s, const std::vector<std::int64_t>& ids);
Targets epics(db::Session& s, const std::vector<std::int64_t>& ids);
Targets tasks(db::Session& s, const std::vector<std::int64_t>& ids);

}  // namespace model::note_targets
