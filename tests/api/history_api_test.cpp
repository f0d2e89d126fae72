// The undo and audit routes end to end: a request is one undoable step, undo and redo answer
// with the stack state, refusals carry their codes, and the audit log lists what happened.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "support/test_server.h"

namespace {

class HistoryApiTest : public ::testing::Test {
 protected:
  HistoryApiTest() {
    sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan A')",
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (10, 'Ada', 'ada@x', 1)",
         "INSERT INTO projects (id, name, scenario_id) VALUES (3, 'Apollo', 1)",
         "INSERT INTO tasks (id, project_id, name, start_date, end_date) VALUES (100, 3, 'Design', '2026-03-02', "
         "'2026-03-06')",
         "INSERT INTO assignments (task_id, employee_id) VALUES (100, 10)"});
  }
  void sql(const std::vector<std::string>& statements) {
    db::Session s(srv_.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  Json absences() { return srv_.get("/api/absences?scenario_id=1").json()["absences"]; }

  qvtest::TestServer srv_;
};

TEST_F(HistoryApiTest, EachRequestIsOneStepThatUndoesAndRedoesExactly) {
  auto created = srv_.post("/api/absences", {{"employee_id", 10}, {"start_date", "2026-03-02"}, {"end_date", "2026-03-04"}});
  ASSERT_EQ(created.status, 201) << created.body;
  auto id = created.json()["id"].get<int>();
  ASSERT_EQ(srv_.put("/api/absences/" + std::to_string(id), {{"end_date", "2026-03-05"}, {"note", "trip"}}).status, 200);

  auto st = srv_.get("/api/scenarios/1/undo/state").json();
  EXPECT_EQ(st["can_undo"], true);
  EXPECT_EQ(st["can_redo"], false);
  EXPECT_EQ(st["undo"]["summary"], "Updated employeeabsence \"#" + std::to_string(id) + "\"");
  EXPECT_EQ(st["undo"]["actor_kind"], "user");

  auto u = srv_.post("/api/scenarios/1/undo", Json::object());
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(u.json()["applied"], 1);
  EXPECT_EQ(absences()[0]["end_date"], "2026-03-04");
  EXPECT_EQ(absences()[0]["note"], nullptr);
  EXPECT_EQ(u.json()["state"]["can_redo"], true);

  ASSERT_EQ(srv_.post("/api/scenarios/1/undo", Json::object()).status, 200);
  EXPECT_TRUE(absences().empty());

  ASSERT_EQ(srv_.post("/api/scenarios/1/redo", Json::object()).status, 200);
  ASSERT_EQ(srv_.post("/api/scenarios/1/redo", Json::object()).status, 200);
  EXPECT_EQ(absences()[0]["id"], id);
  EXPECT_EQ(absences()[0]["note"], "trip");

  auto none = srv_.post("/api/scenarios/1/redo", Json::object());
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.json(), (Json{{"error", "nothing_to_redo"}, {"detail", "Nothing to redo."}}));

  // Undo, then any new change: redo is gone.
  ASSERT_EQ(srv_.post("/api/scenarios/1/undo", Json::object()).status, 200);
  ASSERT_EQ(srv_.put("/api/absences/" + std::to_string(id), {{"kind", "sick"}}).status, 200);
  EXPECT_EQ(srv_.get("/api/scenarios/1/undo/state").json()["can_redo"], false);

  // The audit log shows the undo with its own actor and the scenario found through the employee.
  auto log = srv_.get("/api/audit/?entity_type=EmployeeAbsence&actor_kind=undo").json();
  ASSERT_GE(log["total"].get<int>(), 1);
  EXPECT_EQ(log["items"][0]["scenario_id"], 1);
}

TEST_F(HistoryApiTest, RefusalsAnswerWithTheirCodes) {
  EXPECT_EQ(srv_.post("/api/scenarios/99/undo", Json::object()).json(), (Json{{"detail", "Scenario not found"}}));
  auto empty = srv_.post("/api/scenarios/1/undo", Json::object());
  EXPECT_EQ(empty.status, 409);
  EXPECT_EQ(empty.json(), (Json{{"error", "nothing_to_undo"}, {"detail", "Nothing to undo."}}));

  ASSERT_EQ(srv_.post("/api/absences", {{"employee_id", 10}, {"start_date", "2026-03-02"}, {"end_date", "2026-03-04"}})
                .status,
            201);
  sql({"UPDATE employee_absences SET end_date = '2026-03-06'"});
  auto c = srv_.post("/api/scenarios/1/undo", Json::object());
  EXPECT_EQ(c.status, 409);
  EXPECT_EQ(c.json()["error"], "undo_conflict");
  EXPECT_NE(c.json()["detail"].get<std::string>().find("was changed since (end_date differs)"), std::string::npos);

  auto b = srv_.post("/api/scenarios/1/undo", Json::object());
  EXPECT_EQ(b.status, 400);
  EXPECT_EQ(b.json(), (Json{{"error", "not_undoable"},
                            {"reason", "conflict"},
                            {"detail", "Can't undo: conflict. Use Snapshots to go back further."}}));
}

TEST_F(HistoryApiTest, TheWorkingWeekSwitchEndsEveryStack) {
  ASSERT_EQ(srv_.post("/api/absences", {{"employee_id", 10}, {"start_date", "2026-03-02"}, {"end_date", "2026-03-04"}})
                .status,
            201);
  ASSERT_EQ(srv_.put("/api/settings/workdays_include_weekends", {{"value", "1"}}).status, 200);
  auto st = srv_.get("/api/scenarios/1/undo/state").json();
  EXPECT_EQ(st["can_undo"], false);
  EXPECT_EQ(st["undo"]["reason"], "workweek_changed");
}

TEST_F(HistoryApiTest, TheAuditLogListsShowsAndPurges) {
  ASSERT_EQ(srv_.put("/api/settings/anthropic_api_key", {{"value", "sk-ant-first-secret"}}).status, 200);
  ASSERT_EQ(srv_.put("/api/settings/anthropic_api_key", {{"value", "sk-ant-very-secret"}}).status, 200);
  ASSERT_EQ(srv_.put("/api/settings/currency", {{"value", "USD"}}).status, 200);

  auto list = srv_.get("/api/audit/?entity_type=Setting&limit=1").json();
  EXPECT_EQ(list["returned"], 1);
  EXPECT_EQ(list["has_more"], true);
  EXPECT_FALSE(list["items"][0].contains("changes_json"));
  EXPECT_NE(list["items"][0]["created_at"].get<std::string>().find("+00:00"), std::string::npos);

  auto secret = srv_.get("/api/audit/?q=REDACTED").json();
  ASSERT_EQ(secret["total"], 1);
  EXPECT_EQ(secret["items"][0]["summary"], "Updated setting \"anthropic_api_key\" (value redacted).");
  auto full = srv_.get("/api/audit/" + secret["items"][0]["id"].dump());
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.json()["changes_json"], (Json{{"value", {"<redacted>", "<redacted>"}}}));
  EXPECT_EQ(full.json()["chat_messages"], Json::array());
  EXPECT_EQ(full.body.find("secret"), std::string::npos);
  EXPECT_EQ(srv_.get("/api/audit/?limit=500").body.find("-secret"), std::string::npos);

  EXPECT_EQ(srv_.get("/api/audit/?from=2026-13-01").json(), (Json{{"detail", "Invalid date: '2026-13-01'. Use YYYY-MM-DD."}}));
  EXPECT_EQ(srv_.get("/api/audit/?limit=501").status, 422);
  EXPECT_EQ(srv_.get("/api/audit/999999").json(), (Json{{"detail", "Audit row not found"}}));
  EXPECT_EQ(srv_.get("/api/audit/?from=2000-01-01&to=2000-01-02").json()["total"], 0);

  auto stats = srv_.get("/api/audit/stats").json();
  EXPECT_GE(stats["count"].get<int>(), 2);
  EXPECT_EQ(stats["retention_days"], 365);
  EXPECT_EQ(stats["retention_max_rows_default"], 0);

  ASSERT_EQ(srv_.put("/api/settings/audit_log_retention_days", {{"value", "0"}}).status, 200);
  auto purge = srv_.post("/api/audit/purge", Json::object());
  EXPECT_EQ(purge.json(), (Json{{"deleted_by_age", 0}, {"deleted_by_cap", 0}}));
}

TEST_F(HistoryApiTest, DeletingAScenarioLeavesItsRowAndCoarseRowsInTheLog) {
  ASSERT_EQ(srv_.del("/api/scenarios/1").status, 200);
  auto log = srv_.get("/api/audit/?scenario_id=1").json();
  std::map<std::string, Json> by_type;
  for (const auto& i : log["items"]) by_type[i["entity_type"].get<std::string>()] = i;
  EXPECT_EQ(by_type["Scenario"]["summary"], "Deleted scenario Plan A.");
  EXPECT_EQ(by_type["Task"]["entity_id"], nullptr);
  auto task = srv_.get("/api/audit/" + by_type["Task"]["id"].dump()).json();
  EXPECT_EQ(task["changes_json"]["_bulk"], (Json{{"matched", 1}, {"scope", "scenario_delete"}, {"ids", {100}}}));
}

}  // namespace

namespace {

// A Gantt drag: the task moves, its successors shift, envelopes and the Plan lane follow; one
// undo restores every row and one redo brings the drag back exactly.
TEST_F(HistoryApiTest, ADragWithItsCascadeUndoesInOneStep) {
  sql({"INSERT INTO tasks (id, project_id, name, start_date, end_date, dependencies) VALUES (101, 3, 'Build', "
       "'2026-03-09', '2026-03-13', '100'), (102, 3, 'Ship', '2026-03-16', '2026-03-20', '101')",
       "UPDATE projects SET start_date = '2026-03-02', end_date = '2026-03-20' WHERE id = 3"});
  auto dump = [&] {
    db::Session s(srv_.app().pool());
    std::string out;
    for (const char* q : {"SELECT * FROM projects ORDER BY id", "SELECT * FROM epics ORDER BY id",
                          "SELECT * FROM tasks ORDER BY id", "SELECT * FROM project_allocations ORDER BY id",
                          "SELECT * FROM task_plan_overrides ORDER BY id"})
      for (const auto& r : s.query(q)) {
        for (const auto& v : r.values()) out += v.debug_string() + "|";
        out += "\n";
      }
    return out;
  };
  const std::string before = dump();
  auto drag = srv_.put("/api/tasks/100", {{"start_date", "2026-03-16"}, {"end_date", "2026-03-20"}});
  ASSERT_EQ(drag.status, 200) << drag.body;
  const std::string after = dump();
  ASSERT_NE(after, before);
  db::Session s(srv_.app().pool());
  EXPECT_EQ(s.query_value("SELECT start_date FROM tasks WHERE id = 102")->as_text(), "2026-03-30");
  EXPECT_EQ(s.query_value("SELECT COUNT(*) FROM undo_entries")->as_int(), 1);

  auto u = srv_.post("/api/scenarios/1/undo", Json::object());
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(dump(), before);
  ASSERT_EQ(srv_.post("/api/scenarios/1/redo", Json::object()).status, 200);
  EXPECT_EQ(dump(), after);
}

}  // namespace
