/*
 * Gives each test its own database, migrated and seeded with two small plans whose fixed ids the
 * tests rely on. Writes go in by two routes: sql() keeps them from the recorders, while op()
 * commits them inside an undo scope so that they can become history. Results are read back through
 * entries() and value(), each with a new session, so they show what was committed.
 */
#pragma once
// A database with every table and both history recorders, for the recorder and applier tests.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/composition.h"
#include "db/migrations.h"
#include "db/session.h"
#include "history/audit.h"
#include "history/undo.h"
#include "support/temp_db.h"

namespace qvtest {

class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() {
    app::register_schema();
    db::run_migrations(tdb.pool());
    sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan A'), (2, 'Plan B')",
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (10, 'Ada', 'ada@x', 1), (20, 'Bo', 'bo@x', 2)",
         "INSERT INTO labels (id, name, scenario_id) VALUES (7, 'Backend', 1), (8, 'Frontend', 1)",
         "INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES (3, 'Apollo', 1, '2026-01-05', "
         "'2026-03-27'), (4, 'Zeus', 2, NULL, NULL)",
         "INSERT INTO project_labels (project_id, label_id) VALUES (3, 8)",
         "INSERT INTO epics (id, project_id, name) VALUES (30, 3, 'Phase 1')",
         "INSERT INTO tasks (id, project_id, epic_id, name, start_date, end_date) VALUES (100, 3, 30, 'Design', "
         "'2026-01-05', '2026-01-09'), (101, 3, 30, 'Build', '2026-01-12', '2026-01-16')",
         "INSERT INTO assignments (id, task_id, employee_id) VALUES (500, 100, 10)",
         "INSERT INTO project_allocations (id, project_id, employee_id, year, month, assignment_pd) VALUES (600, 3, 10, "
         "2026, 1, 5.0)"});
  }

  // Writes that the recorders must not see (fixtures, "outside" edits).
  void sql(const std::vector<std::string>& statements) {
    auto s = tdb.session();
    // Also needed for the seed rows: members are built before the constructor body, so both
    // recorders are already in place when it calls sql().
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }

  // One operation scope around fn, committed.
  void op(const std::function<void(db::Session&)>& fn, const std::string& key = "op") {
    history::UndoScopeOptions o;
    o.group_key = key;
    // Opened before the session and thus destroyed after it, so the commit runs while the scope is
    // still open. If fn throws, the commit is skipped.
    history::UndoGroupScope scope(o);
    auto s = tdb.session();
    fn(s);
    s.commit();
  }

  struct Entry {
    std::int64_t id;
    std::int64_t scenario_id;
    std::string summary;
    Json ops;
    bool undoable;
    std::string reason;
    std::string state;
  };
  // Ordered by id, so front() is the oldest entry kept and back() the newest. A NULL reason comes
  // back as an empty string.
  std::vector<Entry> entries(std::int64_t scenario = 1) {
    auto s = tdb.session();
    std::vector<Entry> out;
    for (const auto& r : s.query(
             "SELECT id, scenario_id, summary, ops_json, undoable, coalesce(reason, ''), state FROM undo_entries "
             "WHERE scenario_id = ? ORDER BY id",
             scenario))
      out.push_back({r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<std::string>(2),
                     Json::parse(r.get<std::string>(3)), r.get<bool>(4), r.get<std::string>(5), r.get<std::string>(6)});
    return out;
  }

  Json value(const std::string& query) {
    auto s = tdb.session();
    auto v = s.query_value(query);
    return v ? db::to_json(*v) : Json();
  }

  // Declared ahead of the recorders so that it is built before them and destroyed after them.
  TempDb tdb;
  ScopedRecorder audit_{history::audit_recorder()};
  ScopedRecorder undo_{history::undo_recorder()};
};

}  // namespace qvtest
