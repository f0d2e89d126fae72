#pragma once
// The critical path read model: the scenario's dated tasks on the finish-to-start graph, with each
// task's free and total slack in workdays and each project's critical chain.
#include <cstdint>
#include <optional>

#include "scheduling/critical_path.h"

namespace db {
class Session;
}

namespace planning {

// Over every dated task of the scenario (null: projects without one). With a project, the answer
// keeps that project, its tasks, and the tasks of other projects on its chain; the scenario's end
// and chain stay those of the whole scenario.
scheduling::CriticalPath build_critical_path(db::Session& s, std::optional<std::int64_t> scenario_id,
                                             std::optional<std::int64_t> project_id);

}  // namespace planning
