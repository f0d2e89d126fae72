// Clone, snapshots, the baseline pin and templates end to end on a real server: statuses, the
// exact refusal bodies, and undo after a whole-scenario replace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "support/test_server.h"

namespace {

using qvtest::TestServer;

// Seeds one small scenario and copies, saves, restores and rebuilds it through HTTP, checking both
// the answers and the rows that are left. The task 'Sketch' serves as the marker: each whole copy
// of the scenario adds one, so its count tells whether a request wrote, replaced or refused.
// Content the API wouldn't accept, such as broken stored documents, is put in by sql(), which
// commits before the next request. Within a test the steps build on each other, so their order
// matters.
class DocumentRoutesTest : public ::testing::Test {
 protected:
  DocumentRoutesTest() {
    sql({"INSERT INTO scenarios (id, name, description, color) VALUES (1, 'Plan', 'Main', '#123456')",
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (10, 'Ada', 'ada@x', 1)",
         "INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES (3, 'Apollo', 1, '2026-03-02', "
         "'2026-03-31')",
         "INSERT INTO epics (id, project_id, name, start_date, end_date) VALUES (30, 3, 'Design', '2026-03-02', "
         "'2026-03-13')",
         "INSERT INTO tasks (id, project_id, epic_id, name, start_date, end_date) VALUES (100, 3, 30, 'Sketch', "
         "'2026-03-02', '2026-03-06')",
         "INSERT INTO assignments (task_id, employee_id) VALUES (100, 10)"});
  }
  void sql(const std::vector<std::string>& statements) {
    db::Session s(srv.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  // The query must yield a row, as the result is dereferenced without a check.
  std::int64_t count(const std::string& q) {
    db::Session s(srv.app().pool());
    return s.query_value(q)->as_int();
  }
  TestServer srv;
};

TEST_F(DocumentRoutesTest, CloneNamesTheCopiesInSequence) {
  auto first = srv.post("/api/scenarios/1/clone", Json::object());
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.json()["name"], "Plan (Copy)");
  EXPECT_EQ(first.json()["description"], "Main");
  EXPECT_EQ(first.json()["color"], "#123456");
  // Name, description and colour are asserted along with this switch, which is off in the copy.
  EXPECT_EQ(first.json()["auto_snapshot_enabled"], false);
  // Both copies are made from scenario 1, so the number comes from the name already taken and not
  // from copying a copy.
  EXPECT_EQ(srv.post("/api/scenarios/1/clone", Json::object()).json()["name"], "Plan (Copy) 2");
  // The original and its two clones.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE name = 'Sketch'"), 3);
  auto missing = srv.post("/api/scenarios/99/clone", Json::object());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json(), (Json{{"detail", "Not found"}}));
}

TEST_F(DocumentRoutesTest, SnapshotLifecycleWithTheBaselinePin) {
  // One snapshot goes through its whole life: created, pinned, protected from deletion by the pin,
  // restored, freed and deleted.
  auto made = srv.post("/api/scenarios/1/snapshots", Json{{"name", "Before"}});
  ASSERT_EQ(made.status, 201) << made.body;
  const auto snap = made.json();
  EXPECT_EQ(snap["kind"], "manual");
  EXPECT_EQ(snap["is_baseline"], false);
  const std::string base = "/api/scenarios/1/snapshots/" + std::to_string(snap["id"].get<std::int64_t>());

  auto pinned = srv.put("/api/scenarios/1/baseline", Json{{"snapshot_id", snap["id"]}});
  ASSERT_EQ(pinned.status, 200) << pinned.body;
  // The baseline is keyed by task id as text, which is why it depends on ids staying the same.
  EXPECT_EQ(pinned.json()["tasks"]["100"], (Json{{"start_date", "2026-03-02"}, {"end_date", "2026-03-06"}}));
  EXPECT_EQ(srv.get("/api/scenarios/1/snapshots").json()[0]["is_baseline"], true);

  auto refused = srv.del(base);
  EXPECT_EQ(refused.status, 409);
  // The detail is an object with a code, so a client can tell this refusal from others without
  // reading the message.
  EXPECT_EQ(refused.json(),
            (Json{{"detail",
                   {{"code", "baseline_pinned"},
                    {"message", "This snapshot is the baseline. Unpin it first (Scenario \u25B8 Snapshots)."}}}}));

  // A restore reissues every id, so the pin goes.
  sql({"UPDATE tasks SET name = 'Renamed' WHERE id = 100"});
  auto restored = srv.post(base + "/restore", Json::object());
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.json()["ok"], true);
  EXPECT_EQ(restored.json()["baseline_cleared"], true);
  EXPECT_EQ(restored.json()["skipped_attachments"], 0);
  // Exactly one: the renamed row was replaced and not kept beside the restored one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE name = 'Sketch'"), 1);
  auto after = srv.get("/api/scenarios/1/baseline").json();
  EXPECT_EQ(after["snapshot"], nullptr);
  // With no pin there is nothing to miss, so the count is 0 and not the number of tasks whose ids
  // changed.
  EXPECT_EQ(after["missing_count"], 0);

  // Undo stops at the restore: the previous content cannot come back through it.
  auto undo = srv.post("/api/scenarios/1/undo", Json::object());
  // Any refusal will do here; the count below is what proves that the restored content stayed.
  EXPECT_NE(undo.status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE name = 'Sketch'"), 1);

  // The restore already removed the pin, so removing it again succeeds without one.
  EXPECT_EQ(srv.del("/api/scenarios/1/baseline").json(), (Json{{"ok", true}}));
  // The snapshot outlived its own restore, and with the pin gone the deletion refused above goes
  // through.
  EXPECT_EQ(srv.del(base).json(), (Json{{"ok", true}}));
  EXPECT_EQ(srv.del(base).status, 404);
}

TEST_F(DocumentRoutesTest, RefusalsOfRestoreAndPin) {
  // Stored directly because these must be bad data: 50 isn't JSON at all, and 51 parses but has a
  // project that starts on the 10th and ends on the 1st.
  sql({"INSERT INTO scenarios (id, name) VALUES (2, 'Other')",
       "INSERT INTO scenario_snapshots (id, scenario_id, name, created_at, kind, data) VALUES "
       "(50, 1, 'broken', '2026-03-02T09:00:00Z', 'manual', 'not json'), "
       "(51, 1, 'backwards', '2026-03-02T09:00:00Z', 'manual', "
       "'{\"labels\":[],\"employees\":[],\"projects\":[{\"id\":1,\"name\":\"P\",\"start_date\":\"2026-03-10\","
       "\"end_date\":\"2026-03-01\"}],\"allocations\":[]}')"});
  auto corrupt = srv.post("/api/scenarios/1/snapshots/50/restore", Json::object());
  EXPECT_EQ(corrupt.status, 400);
  EXPECT_EQ(corrupt.json(), (Json{{"detail", "Snapshot data is corrupted"}}));
  auto backwards = srv.post("/api/scenarios/1/snapshots/51/restore", Json::object());
  EXPECT_EQ(backwards.status, 400);
  // The outer detail is the error envelope and the inner one the message beside the list of
  // violations.
  EXPECT_EQ(backwards.json()["detail"]["detail"], "Snapshot contains date-range violations and was not imported.");
  EXPECT_EQ(backwards.json()["detail"]["violations"][0]["entity"], "project");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE name = 'Sketch'"), 1);  // nothing changed
  // Snapshot 50 exists but belongs to scenario 1, so through scenario 2 it counts as not found.
  // Through scenario 9 the missing scenario is reported first.
  EXPECT_EQ(srv.post("/api/scenarios/2/snapshots/50/restore", Json::object()).json(),
            (Json{{"detail", "Snapshot not found"}}));
  EXPECT_EQ(srv.post("/api/scenarios/9/snapshots/50/restore", Json::object()).json(),
            (Json{{"detail", "Scenario not found"}}));
  auto pin = srv.put("/api/scenarios/1/baseline", Json{{"snapshot_id", 50}});
  EXPECT_EQ(pin.status, 400);
  // The refused pin must leave no row behind, as a later read of the baseline would run into the
  // unreadable snapshot.
  EXPECT_EQ(count("SELECT COUNT(*) FROM scenario_baselines"), 0);
  EXPECT_EQ(srv.put("/api/scenarios/2/baseline", Json{{"snapshot_id", 50}}).status, 404);
  EXPECT_EQ(srv.get("/api/scenarios/9/snapshots").status, 404);
  // The name is required.
  EXPECT_EQ(srv.post("/api/scenarios/1/snapshots", Json::object()).status, 422);
}

TEST_F(DocumentRoutesTest, TemplatesFromAScenarioAndIntoANewOne) {
  auto made = srv.post("/api/templates/from/1", Json{{"name", "Starter"}, {"description", "Kit"}});
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.json()["description"], "Kit");
  EXPECT_EQ(srv.post("/api/templates/from/1", Json{{"name", "Starter"}}).json(),
            (Json{{"detail", "Template name already exists"}}));
  EXPECT_EQ(srv.post("/api/templates/from/9", Json{{"name", "X"}}).json(), (Json{{"detail", "Scenario not found"}}));
  ASSERT_EQ(srv.get("/api/templates/").json().size(), 1u);
  const std::string tid = std::to_string(made.json()["id"].get<std::int64_t>());

  auto taken = srv.post("/api/templates/" + tid + "/apply", Json{{"name", "Plan"}});
  EXPECT_EQ(taken.status, 400);
  EXPECT_EQ(taken.json(), (Json{{"detail", "Scenario name already exists"}}));
  // A name that is taken is refused before anything is created, so the seeded scenario is still
  // alone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM scenarios"), 1);

  auto fresh = srv.post("/api/templates/" + tid + "/apply", Json{{"name", "New plan"}});
  ASSERT_EQ(fresh.status, 201) << fresh.body;
  // The source scenario is #123456, so its colour isn't carried through the template.
  EXPECT_EQ(fresh.json()["color"], "#0891b2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE name = 'Sketch'"), 2);

  // An opened array that never ends, so the data no longer parses.
  sql({"UPDATE scenario_templates SET data = '[' WHERE id = " + tid});
  EXPECT_EQ(srv.post("/api/templates/" + tid + "/apply", Json{{"name", "Broken"}}).json(),
            (Json{{"detail", "Template data is corrupted"}}));
  EXPECT_EQ(srv.post("/api/templates/999/apply", Json{{"name", "X"}}).json(), (Json{{"detail", "Template not found"}}));
  EXPECT_EQ(srv.del("/api/templates/" + tid).json(), (Json{{"ok", true}}));
  EXPECT_EQ(srv.del("/api/templates/" + tid).status, 404);
}

// Stored documents nested past any real depth are corrupt data, not the end of the server: a
// pinned hostile baseline, its restore and a hostile template each get their ordinary refusal.
TEST_F(DocumentRoutesTest, DeeplyNestedStoredDocumentsAreCorrupt) {
  // 100000 arrays inside each other, properly closed, so the text is valid JSON and its depth is
  // the only thing unusual about it. A parser that recurses once per level could run out of stack
  // on it.
  const std::string deep = "{\"labels\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"projects\": []}";
  // The pin is inserted by SQL because the API refuses to pin a snapshot it can't read.
  sql({"INSERT INTO scenario_snapshots (id, scenario_id, name, created_at, kind, data) VALUES "
       "(60, 1, 'deep', '2026-03-02T09:00:00Z', 'manual', '" + deep + "')",
       "INSERT INTO scenario_baselines (scenario_id, snapshot_id, pinned_at) VALUES (1, 60, '2026-03-02T09:00:00Z')",
       "INSERT INTO scenario_templates (id, name, created_at, data) VALUES (70, 'Deep', '2026-03-02T09:00:00Z', '" +
           deep + "')"});
  // The second round shows that the server still answers after the first and gives the same
  // refusal.
  for (int i = 0; i < 2; ++i) {
    auto baseline = srv.get("/api/scenarios/1/baseline");
    // Cut short so that a failure doesn't print a huge body.
    EXPECT_EQ(baseline.status, 400) << baseline.body.substr(0, 200);
    EXPECT_EQ(baseline.json(), (Json{{"detail", "Snapshot data is corrupted"}}));
  }
  EXPECT_EQ(srv.post("/api/scenarios/1/snapshots/60/restore", Json::object()).json(),
            (Json{{"detail", "Snapshot data is corrupted"}}));
  EXPECT_EQ(srv.post("/api/templates/70/apply", Json{{"name", "From deep"}}).json(),
            (Json{{"detail", "Template data is corrupted"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE name = 'Sketch'"), 1);
}

}  // namespace

// An id once issued is never issued again in the file: a task made after the highest one was
// deleted neither blocks the undo of that deletion nor stands in for it in the baseline.
TEST_F(DocumentRoutesTest, TheIdOfADeletedTaskIsNeverIssuedAgain) {
  // Task 99 leaves 100 as the highest id. Once 100 is deleted, taking the highest remaining id
  // plus one would give 99 + 1 = 100 again, which is the case these checks rule out.
  sql({"INSERT INTO scenarios (id, name) VALUES (2, 'Other')",
       "INSERT INTO projects (id, name, scenario_id) VALUES (4, 'Zeus', 2)",
       "INSERT INTO tasks (id, project_id, name, start_date, end_date) VALUES (99, 3, 'Plan', '2026-03-02', "
       "'2026-03-06')"});
  // Uses EXPECT because ASSERT returns without a value and can't stand in a lambda that returns
  // the id.
  auto task_in = [&](int project, const char* name) {
    auto r = srv.post("/api/tasks", Json{{"project_id", project}, {"name", name}, {"start_date", "2026-03-02"},
                                         {"end_date", "2026-03-06"}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json()["id"].get<std::int64_t>();
  };

  // Another scenario's new task must not take the id whose deletion scenario 1 can still undo.
  ASSERT_EQ(srv.del("/api/tasks/100").status, 200);
  EXPECT_NE(task_in(4, "Elsewhere"), 100);
  auto undone = srv.post("/api/scenarios/1/undo", Json::object());
  ASSERT_EQ(undone.status, 200) << undone.body;
  // The task comes back under its old id, which works only while no other row holds it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id = 100 AND name = 'Sketch'"), 1);

  auto snap = srv.post("/api/scenarios/1/snapshots", Json{{"name", "Before"}}).json();
  ASSERT_EQ(srv.put("/api/scenarios/1/baseline", Json{{"snapshot_id", snap["id"]}}).status, 200);
  ASSERT_EQ(srv.del("/api/tasks/100").status, 200);
  // This time the new task is in the same project, where it would be taken for the deleted one if
  // it had the same id.
  EXPECT_NE(task_in(3, "Fresh"), 100);
  // Task 99 is still there and 100 isn't, which makes one. Had the new task received id 100, the
  // count would be 0.
  EXPECT_EQ(srv.get("/api/scenarios/1/baseline").json()["missing_count"], 1);
}
