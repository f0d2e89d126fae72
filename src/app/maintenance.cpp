/*
 * Runs the dependency repair as one write transaction: the moved count is printed after the
 * commit, and an exception leads to a rollback and result 1.
 */
#include "app/maintenance.h"

#include <exception>

#include "calendar/workweek.h"
#include "core/log.h"
#include "db/session.h"
#include "scheduling/dependencies.h"

namespace app {

int repair_deps(db::Pool& pool, std::ostream& out, std::ostream& err) {
  db::Session s(pool, db::Access::Write);
  try {
    // This command runs without the start-up steps, so the working week is loaded here before the
    // scheduling pass.
    calendar::workweek::refresh(s);
    std::int64_t moved = scheduling::apply_for_all_tasks(s);
    s.commit();
    out << "Moved " << moved << " tasks to satisfy finish-to-start constraints.\n";
    return 0;
  } catch (const std::exception& e) {
    core::log::Logger("app.maintenance").exception("repair-deps failed", e);
    try {
      s.rollback();
    } catch (const std::exception&) {
      // The session's destructor rolls back whatever is left.
    }
    err << "repair-deps failed: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace app
