#pragma once
// The bridge to effort derivation, which sits above the calendar: absence writes and the
// working-week switch re-derive the assignment effort of projects through this hook. The
// composition root installs the scheduling layer's recompute; until it does, there is no derived
// effort to refresh and the calls do nothing.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace db {
class Session;
}

namespace calendar {

// A Plan pin that a recompute cleared (task, employee, how many months, why).
struct PlanPinCleared {
  std::int64_t task_id = 0;
  std::int64_t employee_id = 0;
  std::int64_t count = 0;
  std::string reason;
};

using ProjectRecompute = std::function<std::vector<PlanPinCleared>(db::Session&, std::int64_t project_id)>;

void set_project_recompute(ProjectRecompute fn);  // an empty function removes it
bool has_project_recompute();
// Runs the installed recompute for one project; nothing when none is installed.
std::vector<PlanPinCleared> recompute_project(db::Session& session, std::int64_t project_id);

}  // namespace calendar
