#pragma once
// Which tasks name a task as their predecessor, over the whole database: built from the stored
// dependency lists once and kept in the process until db::Pool::watch_generation() moves (a task
// inserted or deleted, a dependency list changed, a rollback), so a scheduling write finds what
// follows the task it moved without reading the scenario.
#include <memory>

#include "scheduling/dependencies.h"

namespace db {
class Session;
}

namespace scheduling::detail {

// Successor lists in ascending id order, a successor once per time it names the predecessor;
// tasks of every scenario.
std::shared_ptr<const SuccessorMap> successor_index(db::Session& s);

}  // namespace scheduling::detail
