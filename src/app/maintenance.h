#pragma once
// Maintenance commands of quorvin-server that work on the database without serving.
#include <ostream>

namespace db {
class Pool;
}

namespace app {

// repair-deps: moves every task of every scenario that starts before its predecessors allow,
// commits, and writes "Moved {n} tasks to satisfy finish-to-start constraints." to out. On
// failure nothing is kept, the reason goes to err and the result is non-zero.
int repair_deps(db::Pool& pool, std::ostream& out, std::ostream& err);

}  // namespace app
