// The repair-deps maintenance command over a real database file.
#include "app/maintenance.h"

#include <gtest/gtest.h>

#include <sstream>

#include "scheduling/scheduling_fixture.h"

namespace {

class RepairDepsTest : public qvtest::SchedulingTest {};

TEST_F(RepairDepsTest, MovesViolationsOnceAndCommits) {
  // The second scenario holds a violation of its own, so the expected count of 2 is reached only
  // if one run covers both scenarios.
  auto other = add_project("Other", add_scenario("Second"));
  auto a = add_task("A", "2025-09-01", "2025-09-05");
  auto b = add_task("B", "2025-09-03", "2025-09-04", std::to_string(a));
  auto c = add_task("C", "2025-09-01", "2025-09-01", "", std::nullopt, other);
  add_task("D", "2025-09-01", "2025-09-01", std::to_string(c), std::nullopt, other);
  // The command works through the pool, and another session sees only committed rows.
  s.commit();

  // The second run finds the dates already repaired, so running the command again changes nothing.
  for (const char* expected : {"Moved 2 tasks to satisfy finish-to-start constraints.\n",
                               "Moved 0 tasks to satisfy finish-to-start constraints.\n"}) {
    std::ostringstream out, err;
    EXPECT_EQ(app::repair_deps(tdb.pool(), out, err), 0);
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(err.str(), "");
  }
  // A fresh session proves the move was committed. A ends on Friday the 5th, so B takes Monday the
  // 8th and Tuesday the 9th.
  auto fresh = tdb.session();
  auto row = fresh.query_one("SELECT start_date, end_date FROM tasks WHERE id = ?", b);
  EXPECT_EQ(row->get<std::string>(0), "2025-09-08");
  EXPECT_EQ(row->get<std::string>(1), "2025-09-09");
}

TEST_F(RepairDepsTest, FailureKeepsNothingAndExitsNonZero) {
  auto a = add_task("A", "2025-09-01", "2025-09-05");
  auto b = add_task("B", "2025-09-03", "2025-09-04", std::to_string(a));
  // A trigger that refuses the move makes the pass fail halfway.
  s.exec("CREATE TRIGGER refuse BEFORE UPDATE ON tasks BEGIN SELECT RAISE(ABORT, 'refused'); END");
  s.commit();
  std::ostringstream out, err;
  EXPECT_NE(app::repair_deps(tdb.pool(), out, err), 0);
  // No success line may appear when the pass fails; the reason goes to the error stream.
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("repair-deps failed"), std::string::npos);
  EXPECT_EQ(task(b), qvtest::Range("2025-09-03", "2025-09-04"));
}

}  // namespace
