// The issue import's links go with the tasks and epics they point at, through the hooks the
// import registers: the planning services and the scenario clear never name its table.
#include "imports/issue_links.h"

#include <gtest/gtest.h>

#include <string>

#include "app/composition.h"
#include "db/migrations.h"
#include "db/session.h"
#include "model/linked_rows.h"
#include "model/scenario_clear.h"
#include "support/temp_db.h"

namespace {

class IssueLinks : public ::testing::Test {
 protected:
  IssueLinks() {
    app::register_schema();
    db::run_migrations(tdb.pool());
    auto s = tdb.session();
    db::UntrackedScope u(s);
    for (const char* q :
         {"INSERT INTO scenarios (id, name) VALUES (1, 'Plan'), (2, 'Other')",
          "INSERT INTO projects (id, name, scenario_id) VALUES (3, 'Apollo', 1), (4, 'Gemini', 2)",
          "INSERT INTO epics (id, project_id, name) VALUES (30, 3, 'Design'), (40, 4, 'Build')",
          "INSERT INTO tasks (id, project_id, epic_id, name, start_date, end_date) VALUES (100, 3, 30, 'Sketch', '2026-03-02', "
          "'2026-03-06'), (101, 3, 30, 'Draw', '2026-03-02', '2026-03-06'), "
          "(200, 4, 40, 'Weld', '2026-03-02', '2026-03-06')",
          "INSERT INTO jira_issue_map (project_id, jira_key, entity_kind, entity_id) VALUES (3, 'A-1', 'task', 100), "
          "(3, 'A-2', 'task', 101), (3, 'A-3', 'epic', 30), (4, 'G-1', 'task', 200), (4, 'G-2', 'epic', 40), "
          "(4, 'G-3', 'epic', 100)"})
      s.exec(q);
    s.commit();
  }

  std::string links() {
    auto s = tdb.session();
    std::string out;
    for (const auto& r : s.query("SELECT entity_kind || ':' || entity_id FROM jira_issue_map ORDER BY id"))
      out += (out.empty() ? "" : " ") + r.get<std::string>(0);
    return out;
  }

  qvtest::TempDb tdb;
};

TEST_F(IssueLinks, GoWithTheirEntityAndWithTheirScenariosContent) {
  {
    auto s = tdb.session();
    // Kind and id both match: the epic link with a task's id stays.
    EXPECT_EQ(model::linked_rows::entities_removed(s, "task", {100}), 1);
    s.commit();
  }
  EXPECT_EQ(links(), "task:101 epic:30 task:200 epic:40 epic:100");
  {
    auto s = tdb.session();
    model::clear_scenario_content(s, 1);
    s.commit();
  }
  // Scenario 1's task and epic links went; the other scenario's, and the link to no such epic, stay.
  EXPECT_EQ(links(), "task:200 epic:40 epic:100");
}

TEST_F(IssueLinks, ADatabaseWithoutTheTableHasNothingToRemove) {
  {
    auto s = tdb.session();
    s.exec("DROP TABLE jira_issue_map");
    s.commit();
  }
  auto s = tdb.session();
  EXPECT_EQ(model::linked_rows::entities_removed(s, "epic", {30}), 0);
  EXPECT_NO_THROW(model::clear_scenario_content(s, 1));
}

}  // namespace
