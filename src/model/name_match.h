#pragma once
// Finding rows of a scenario by a piece of their name: case-insensitive substring tests with
// instr (never LIKE, whose % and _ would act as wildcards), ASCII letters folded only, rows in
// storage order, at most `limit` of them. Every query stays inside the scenario.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace db {
class Session;
}

namespace model::name_match {

enum class Kind { Project, Employee, Task, Epic, Label };

// A found row with a short context: a project's status, an employee's role, "project: <name>"
// for tasks and epics, a label's colour ("" when unset).
struct Match {
  std::int64_t id = 0;
  std::string name;
  std::string meta;
};

// The rows whose name contains every one of `parts` (all of them, in any order). Tasks and
// epics may be narrowed to one project.
std::vector<Match> containing_all(db::Session& s, Kind kind, std::int64_t scenario_id, const std::vector<std::string>& parts,
                                  std::size_t limit, std::optional<std::int64_t> project_id = std::nullopt);

// The row with that id in the scenario (for tasks and epics: whose project is in it, and in the
// given project when one is given).
std::optional<Match> by_id(db::Session& s, Kind kind, std::int64_t scenario_id, std::int64_t id,
                           std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace model::name_match
