// The scenario document against a real database: a rich scenario written out and applied back
// (the same document again, modulo ids), the apply's remapping and skipping rules, its refusals,
// the attachment restore checks, and clone.
#include "documents/document.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/composition.h"
#include "core/error.h"
#include "db/migrations.h"
#include "db/session.h"
#include "history/audit.h"
#include "history/undo.h"
#include "notes/attachments.h"
#include "support/temp_db.h"

namespace {

using qvtest::ScopedRecorder;

// The rich scenario: every entity, links, dependencies, pins, actuals, weekly and monthly rows,
// notes with mentions of every type and a file, a label whose colour is no hex literal.
const std::vector<std::string> kRichScenario = {
    "INSERT INTO scenarios (id, name) VALUES (1, 'Plan'), (2, 'Copy A'), (3, 'Copy B')",
    "INSERT INTO labels (id, name, color, scenario_id) VALUES (7, 'Backend', '#123456', 1), (8, 'Frontend', 'teal', 1)",
    "INSERT INTO employees (id, name, email, role, capacity, daily_rate, scenario_id, resource_manager_id) VALUES "
    "(11, 'Bo', 'bo@x', NULL, 80.0, NULL, 1, NULL), (10, 'Ada', 'ada@x', 'Dev', 100.0, 500.0, 1, 11)",
    "INSERT INTO employee_labels (employee_id, label_id) VALUES (10, 7), (11, 7), (11, 8)",
    "INSERT INTO employee_absences (employee_id, kind, start_date, end_date, note) VALUES "
    "(10, 'vacation', '2026-02-09', '2026-02-10', 'ski'), (11, 'sick', '2026-01-19', '2026-01-19', NULL)",
    "INSERT INTO projects (id, name, description, color, status, scenario_id, manager_id, budget, start_date, end_date) "
    "VALUES (3, 'Apollo', 'Moon', '#0891b2', 'at_risk', 1, 11, 1000.0, '2026-01-05', '2026-06-30'), "
    "(4, 'Zeus', NULL, '#abcdef', 'on_track', 1, NULL, NULL, NULL, NULL)",
    "INSERT INTO project_labels (project_id, label_id) VALUES (3, 8)",
    "INSERT INTO epics (id, project_id, name, start_date, end_date, dependencies, estimated_pd) VALUES "
    "(30, 3, 'Design', '2026-01-05', '2026-01-30', '', 5.0), (31, 3, 'Build', '2026-02-02', '2026-03-27', '30', NULL)",
    "INSERT INTO tasks (id, project_id, epic_id, parent_id, name, task_type, start_date, end_date, dependencies, "
    "estimated_pd, allocation_for_employee_id, progress) VALUES "
    "(100, 3, 30, NULL, 'Sketch', 'story', '2026-01-05', '2026-01-09', '', 3.0, NULL, 50.0), "
    "(101, 3, 30, NULL, 'Review', 'task', '2026-01-12', '2026-01-16', '100', 2.0, NULL, 0.0), "
    "(102, 3, 30, 100, 'Sketch detail', 'subtask', '2026-01-05', '2026-01-07', '', NULL, NULL, 0.0), "
    "(103, 3, 31, NULL, 'Implement', 'story', '2026-02-02', '2026-03-20', '101', 10.0, NULL, 0.0), "
    "(104, 3, 31, NULL, 'Go live', 'milestone', '2026-03-27', '2026-03-27', '103', NULL, NULL, 0.0), "
    "(105, 3, NULL, NULL, 'Ada allocation', 'task', '2026-01-05', '2026-06-30', '', NULL, 10, 0.0)",
    "INSERT INTO assignments (task_id, employee_id, allocation, plan_weight) VALUES (100, 10, 100.0, NULL), "
    "(103, 10, 50.0, 2.0), (103, 11, 100.0, 1.0), (101, 11, 100.0, NULL)",
    "INSERT INTO task_plan_overrides (task_id, employee_id, year, month, pd) VALUES (103, 10, 2026, 2, 4.0)",
    "INSERT INTO task_actuals (task_id, employee_id, year, month, pd) VALUES (100, 10, 2026, 1, 1.5)",
    "INSERT INTO project_allocations (project_id, employee_id, year, month, week, actual_pd, preliminary_pd) VALUES "
    "(3, 10, 2026, 1, 0, 2.0, 3.0), (3, 11, 2026, 2, 6, 1.0, NULL), (4, 11, 2026, 3, 0, 0.0, 2.5)",
    "INSERT INTO note_attachment_blobs (sha256, byte_size, data) VALUES "
    "('2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824', 5, CAST('hello' AS BLOB))",
    "INSERT INTO project_notes (id, project_id, task_id, category, title, note_date, body_markdown, mentions_json, "
    "risk_state, created_at) VALUES (1, 3, 101, 'general', 'Kickoff', '2026-01-05', 'See @Apollo @Ada @Backend "
    "@Design @Review @Go', '[{\"type\":\"project\",\"id\":3,\"text\":\"Apollo\"},{\"type\":\"employee\",\"id\":10,"
    "\"text\":\"Ada\"},{\"type\":\"label\",\"id\":7,\"text\":\"Backend\"},{\"type\":\"epic\",\"id\":30,\"text\":"
    "\"Design\"},{\"type\":\"task\",\"id\":101,\"text\":\"Review\"},{\"type\":\"milestone\",\"id\":104,\"text\":"
    "\"Go\"}]', NULL, '2026-01-05 09:30:00.000000'), "
    "(2, 3, NULL, 'risk', 'Vendor late', '2026-01-06', NULL, NULL, 'bogus', '2026-01-06 10:00:00.250000')",
    "INSERT INTO note_attachments (note_id, filename, content_type, byte_size, sha256, created_at) VALUES "
    "(1, 'notes.txt', 'text/plain', 5, '2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824', "
    "'2026-01-05 09:30:00.000000')",
};

// The document with every id replaced by its position among the rows of its kind (labels,
// employees, projects, epics, tasks, notes, files), so two documents of the same content compare
// equal whatever ids their databases handed out.
Json canonical(Json doc) {
  std::map<std::string, std::map<std::int64_t, std::int64_t>> ord;
  auto number = [&](const std::string& kind, const Json& id) {
    auto& m = ord[kind];
    m.emplace(id.get<std::int64_t>(), static_cast<std::int64_t>(m.size()));
  };
  for (auto& l : doc["labels"]) number("label", l["id"]);
  for (auto& e : doc["employees"]) number("employee", e["id"]);
  for (auto& p : doc["projects"]) {
    number("project", p["id"]);
    for (auto& e : p["epics"]) number("epic", e["id"]);
    for (auto& t : p["tasks"]) number("task", t["id"]);
    for (auto& n : p["notes"]) {
      number("note", n["id"]);
      for (auto& a : n["attachments"]) number("file", a["id"]);
    }
  }
  auto map = [&](const std::string& kind, Json& v) {
    if (v.is_null()) return;
    auto& m = ord[kind];
    auto it = m.find(v.get<std::int64_t>());
    v = it == m.end() ? Json("unknown") : Json(it->second);
  };
  auto deps = [&](const std::string& kind, Json& v) {
    std::string out;
    std::string text = v.get<std::string>();
    std::size_t start = 0;
    while (start < text.size()) {
      auto comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      Json id = std::stoll(text.substr(start, comma - start));
      map(kind, id);
      out += (out.empty() ? "" : ",") + id.dump();
      start = comma + 1;
    }
    v = out;
  };
  for (auto& l : doc["labels"]) map("label", l["id"]);
  for (auto& e : doc["employees"]) {
    map("employee", e["id"]);
    map("employee", e["resource_manager_id"]);
    for (auto& l : e["label_ids"]) map("label", l);
  }
  for (auto& p : doc["projects"]) {
    map("project", p["id"]);
    map("employee", p["manager_id"]);
    for (auto& l : p["label_ids"]) map("label", l);
    for (auto& e : p["epics"]) {
      map("epic", e["id"]);
      deps("epic", e["dependencies"]);
    }
    for (auto& t : p["tasks"]) {
      map("task", t["id"]);
      map("epic", t["epic_id"]);
      map("task", t["parent_id"]);
      map("employee", t["allocation_for_employee_id"]);
      deps("task", t["dependencies"]);
      for (const char* list : {"assignments", "plan_overrides", "actuals"})
        for (auto& a : t[list]) map("employee", a["employee_id"]);
    }
    for (auto& n : p["notes"]) {
      map("note", n["id"]);
      map("epic", n["epic_id"]);
      map("task", n["task_id"]);
      if (n["mentions_json"].is_string()) {
        Json mentions = Json::parse(n["mentions_json"].get<std::string>());
        for (auto& m : mentions) {
          std::string type = m["type"];
          map(type == "project" || type == "employee" || type == "label" || type == "epic" ? type : "task", m["id"]);
        }
        n["mentions_json"] = mentions;
      }
      for (auto& a : n["attachments"]) map("file", a["id"]);
    }
  }
  for (auto& a : doc["allocations"]) {
    map("project", a["project_id"]);
    map("employee", a["employee_id"]);
  }
  return doc;
}

class DocumentTest : public ::testing::Test {
 protected:
  DocumentTest() {
    app::register_schema();
    db::run_migrations(tdb.pool());
  }

  void sql(const std::vector<std::string>& statements) {
    auto s = tdb.session();
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }

  model::Scenario scenario(std::int64_t id) {
    auto s = tdb.session();
    return *model::Scenario::mapping().find(s, id);
  }

  Json serialize(std::int64_t id, bool bytes = false) {
    auto s = tdb.session();
    return documents::serialize_scenario(s, id, bytes);
  }

  documents::ApplyResult apply(std::int64_t id, const Json& doc) {
    history::UndoGroupScope scope;
    db::Session s(tdb.pool(), db::Access::Write);
    auto out = documents::apply_data(s, scenario(id), doc);
    s.commit();
    return out;
  }

  // The refusal of an apply that must fail, with the transaction discarded.
  core::Error refused(std::int64_t id, const Json& doc) {
    db::Session s(tdb.pool(), db::Access::Write);
    try {
      documents::apply_data(s, scenario(id), doc);
    } catch (const core::Error& e) {
      s.rollback();
      return e;
    }
    ADD_FAILURE() << "the apply went through";
    return core::Error(core::ErrorKind::Internal, "none");
  }

  std::int64_t count(const std::string& query) {
    auto s = tdb.session();
    return s.query_value(query)->as_int();
  }

  // A minimal document with one project holding the given tasks.
  static Json with_tasks(Json tasks, Json epics = Json::array()) {
    return Json{{"labels", Json::array()},
                {"employees", Json::array({Json{{"id", 1}, {"name", "Ada"}, {"email", "ada@x"}}})},
                {"projects", Json::array({Json{{"id", 5}, {"name", "P"}, {"epics", epics}, {"tasks", tasks}}})},
                {"allocations", Json::array()}};
  }

  qvtest::TempDb tdb;
  ScopedRecorder audit_{history::audit_recorder()};
  ScopedRecorder undo_{history::undo_recorder()};
};

TEST_F(DocumentTest, ARichScenarioAppliedBackGivesTheSameDocumentModuloIds) {
  sql(kRichScenario);
  const Json source = serialize(1);
  ASSERT_EQ(source.size(), 4u);
  auto applied = apply(2, source);
  EXPECT_EQ(applied.skipped_attachments, 0);
  const Json a = serialize(2);
  apply(3, a);
  const Json b = serialize(3);
  EXPECT_EQ(canonical(a), canonical(b));

  // What the first apply made of the hand-written rows.
  EXPECT_EQ(a["labels"][1]["color"], "#06b6d4");  // no hex literal: the fallback
  ASSERT_EQ(a["employees"].size(), 2u);  // Ada, then Bo (id order)
  EXPECT_EQ(a["employees"][0]["resource_manager_id"], a["employees"][1]["id"]);
  EXPECT_EQ(a["employees"][0]["absences"][0], (Json{{"kind", "vacation"}, {"start_date", "2026-02-09"},
                                                    {"end_date", "2026-02-10"}, {"note", "ski"}}));
  EXPECT_EQ(a["employees"][1]["absences"][0]["note"], "");
  const Json& apollo = a["projects"][0];
  EXPECT_EQ(apollo["manager_id"], a["employees"][1]["id"]);
  EXPECT_EQ(apollo["label_ids"], Json::array({a["labels"][1]["id"]}));
  const Json& tasks = apollo["tasks"];
  ASSERT_EQ(tasks.size(), 6u);
  EXPECT_EQ(tasks[1]["dependencies"], std::to_string(tasks[0]["id"].get<std::int64_t>()));
  EXPECT_EQ(tasks[2]["parent_id"], tasks[0]["id"]);
  EXPECT_EQ(apollo["epics"][1]["dependencies"], std::to_string(apollo["epics"][0]["id"].get<std::int64_t>()));
  EXPECT_EQ(tasks[3]["plan_overrides"],
            Json::array({Json{{"employee_id", a["employees"][0]["id"]}, {"year", 2026}, {"month", 2}, {"pd", 4.0}}}));
  EXPECT_EQ(tasks[3]["assignments"][0]["plan_weight"], 2.0);
  EXPECT_EQ(tasks[0]["actuals"][0]["pd"], 1.5);
  EXPECT_EQ(tasks[5]["allocation_for_employee_id"], a["employees"][0]["id"]);
  const Json& notes = apollo["notes"];
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["task_id"], tasks[1]["id"]);
  EXPECT_EQ(notes[0]["created_at"], "2026-01-05T09:30:00");
  EXPECT_EQ(notes[1]["created_at"], "2026-01-06T10:00:00.250000");
  EXPECT_EQ(notes[1]["risk_state"], "active");  // a refused state falls back to the category's own
  Json mentions = Json::parse(notes[0]["mentions_json"].get<std::string>());
  EXPECT_EQ(mentions[0]["id"], apollo["id"]);
  EXPECT_EQ(mentions[1]["id"], a["employees"][0]["id"]);
  EXPECT_EQ(mentions[2]["id"], a["labels"][0]["id"]);
  EXPECT_EQ(mentions[3]["id"], apollo["epics"][0]["id"]);
  EXPECT_EQ(mentions[4]["id"], tasks[1]["id"]);
  EXPECT_EQ(mentions[5]["id"], tasks[4]["id"]);
  EXPECT_EQ(notes[0]["attachments"][0]["sha256"], "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_TRUE(notes[0]["attachments"][0]["data_b64"].is_null());
  // Weekly and monthly rows, with the derived lane's own rows beside them.
  bool weekly = false;
  for (const auto& r : a["allocations"]) weekly = weekly || (r["week"] == 6 && r["actual_pd"] == 1.0);
  EXPECT_TRUE(weekly);
  EXPECT_GT(count("SELECT COUNT(*) FROM project_allocations p JOIN projects j ON j.id = p.project_id "
                  "WHERE j.scenario_id = 2 AND p.assignment_pd > 0"),
            0);
  // The source is untouched.
  EXPECT_EQ(serialize(1), source);
}

TEST_F(DocumentTest, TheApplyReplacesContentAsOneNonUndoableStepWithCoarseAuditRows) {
  sql(kRichScenario);
  const Json doc = serialize(1);
  apply(2, doc);
  apply(2, doc);  // over content: the first copy is cleared
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE scenario_id = 2"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees WHERE scenario_id = 2"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE scenario_id = 2 AND action = 'delete' AND "
                  "summary = 'Cleared 6 Task row(s) from scenario \"Copy A\"'"),
            1);
  // Assignments of both deletions add up: 4 through the tasks, none left for the employees.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE summary = 'Cleared 4 Assignment row(s) from scenario "
                  "\"Copy A\"' AND changes_json LIKE '%scenario_clear%'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM undo_entries WHERE scenario_id = 2 AND undoable = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM undo_entries WHERE scenario_id = 2 AND reason = 'coarse_restore'"), 2);
}

TEST_F(DocumentTest, ARefusedApplyLeavesThePreviousContentExactly) {
  sql(kRichScenario);
  const Json before = serialize(1);
  Json bad = before;
  bad["projects"][0]["epics"][0]["end_date"] = "2025-12-01";
  bad["projects"][0]["tasks"][1]["end_date"] = "2026-01-01";
  auto e = refused(1, bad);
  EXPECT_EQ(e.kind(), core::ErrorKind::BadRequest);
  ASSERT_NE(e.payload(), nullptr);
  EXPECT_EQ((*e.payload())["detail"], documents::kDocumentDateViolations);
  const Json& v = (*e.payload())["violations"];
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], (Json{{"entity", "epic"}, {"old_id", 30}, {"name", "Design"}, {"start_date", "2026-01-05"},
                        {"end_date", "2025-12-01"}}));
  EXPECT_EQ(v[1]["entity"], "task");
  EXPECT_EQ(v[1]["old_id"], 101);
  EXPECT_EQ(serialize(1), before);
}

TEST_F(DocumentTest, TasksWithoutDatesAndMilestones) {
  sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan')"});
  // A story with only a start stops the apply and names it.
  auto e = refused(1, with_tasks(Json::array({Json{{"id", 1}, {"name", "Loose"}, {"task_type", "story"},
                                                   {"start_date", "2026-03-02"}}})));
  ASSERT_NE(e.payload(), nullptr);
  EXPECT_EQ(*e.payload(), (Json{{"detail", documents::kDocumentMissingDates}, {"task_name", "Loose"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees"), 0);

  // A milestone sits on its start, else on its end.
  apply(1, with_tasks(Json::array(
               {Json{{"id", 1}, {"name", "Start only"}, {"task_type", "milestone"}, {"start_date", "2026-03-02"}},
                Json{{"id", 2}, {"name", "End only"}, {"task_type", "milestone"}, {"end_date", "2026-03-04"}},
                Json{{"id", 3}, {"name", "Both"}, {"task_type", "milestone"}, {"start_date", "2026-03-05"},
                     {"end_date", "2026-03-20"}}})));
  auto s = tdb.session();
  auto rows = s.query("SELECT name, start_date, end_date FROM tasks ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& [i, day] : std::vector<std::pair<int, std::string>>{{0, "2026-03-02"}, {1, "2026-03-04"},
                                                                        {2, "2026-03-05"}}) {
    EXPECT_EQ(rows[i].get<std::string>(1), day);
    EXPECT_EQ(rows[i].get<std::string>(2), day);
  }
}

TEST_F(DocumentTest, DependenciesPinsAndActualsKeepOnlyWhatMapsAndConverts) {
  sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan')"});
  Json epics = Json::array({Json{{"id", 3}, {"name", "E3"}},
                            Json{{"id", 4}, {"name", "E4"}, {"dependencies", "3, x,99"}}});
  Json cells = Json::array({Json{{"employee_id", 1}, {"year", 2026}, {"month", 3}, {"pd", 2.004}},
                            Json{{"employee_id", 1}, {"year", 2026}, {"month", 3}, {"pd", 1.0}},
                            Json{{"employee_id", 1}, {"year", 2026}, {"month", 4}, {"pd", 0}},
                            Json{{"employee_id", 9}, {"year", 2026}, {"month", 5}, {"pd", 1.0}},
                            Json{{"employee_id", 1}, {"year", 2026}, {"month", 13}, {"pd", 1.0}}});
  Json pins = Json::array({Json{{"employee_id", 1}, {"year", 2026}, {"month", 3}, {"pd", -1.0}},
                           Json{{"employee_id", 1}, {"year", 2026}, {"month", 4}, {"pd", 0}},
                           Json{{"employee_id", 1}, {"year", "2026"}, {"month", 5}, {"pd", "1.5"}},
                           Json{{"employee_id", 1}, {"year", 2026}, {"month", 5}, {"pd", 9.0}},
                           Json{{"employee_id", 1}, {"year", "y"}, {"month", 6}, {"pd", 1.0}}});
  Json tasks = Json::array({Json{{"id", 10}, {"name", "A"}, {"start_date", "2026-03-02"}, {"end_date", "2026-05-29"},
                                 {"dependencies", "11, x, 99"}, {"estimated_pd", 20.0},
                                 {"assignments", Json::array({Json{{"employee_id", 1}}, Json{{"employee_id", 9}}})},
                                 {"plan_overrides", pins},
                                 {"actuals", cells}},
                            Json{{"id", 11}, {"name", "B"}, {"start_date", "2026-01-05"}, {"end_date", "2026-01-09"}}});
  apply(1, with_tasks(tasks, epics));
  auto s = tdb.session();
  auto e3 = s.query_value("SELECT id FROM epics WHERE name = 'E3'")->as_int();
  EXPECT_EQ(s.query_value("SELECT dependencies FROM epics WHERE name = 'E4'")->as_text(), std::to_string(e3));
  auto b = s.query_value("SELECT id FROM tasks WHERE name = 'B'")->as_int();
  EXPECT_EQ(s.query_value("SELECT dependencies FROM tasks WHERE name = 'A'")->as_text(), std::to_string(b));
  EXPECT_EQ(s.query_value("SELECT COUNT(*) FROM assignments")->as_int(), 1);
  std::vector<std::string> got;
  for (const auto& r : s.query("SELECT month, pd FROM task_plan_overrides ORDER BY month"))
    got.push_back(std::to_string(r.get<int>(0)) + ":" + std::to_string(r.get<double>(1)));
  EXPECT_EQ(got, (std::vector<std::string>{"4:0.000000", "5:1.500000"}));
  auto actuals = s.query("SELECT month, pd FROM task_actuals");
  ASSERT_EQ(actuals.size(), 1u);
  EXPECT_EQ(actuals[0].get<int>(0), 3);
  EXPECT_DOUBLE_EQ(actuals[0].get<double>(1), 3.0);
}

TEST_F(DocumentTest, ViolatedEpicDependenciesDoNotBreakTheAllocationRows) {
  // Build starts before Design ends: the epic cascade moves it, and its settle writes the derived
  // lane into cells the document also carries.
  sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan')"});
  Json doc = with_tasks(
      Json::array({Json{{"id", 1}, {"name", "Design it"}, {"epic_id", 3}, {"start_date", "2026-03-02"},
                        {"end_date", "2026-03-13"}, {"estimated_pd", 5.0},
                        {"assignments", Json::array({Json{{"employee_id", 1}}})}},
                   Json{{"id", 2}, {"name", "Build it"}, {"epic_id", 4}, {"start_date", "2026-03-02"},
                        {"end_date", "2026-03-31"}, {"estimated_pd", 8.0},
                        {"assignments", Json::array({Json{{"employee_id", 1}}})}}}),
      Json::array({Json{{"id", 3}, {"name", "Design"}, {"start_date", "2026-03-02"}, {"end_date", "2026-03-13"}},
                   Json{{"id", 4}, {"name", "Build"}, {"start_date", "2026-03-02"}, {"end_date", "2026-03-31"},
                        {"dependencies", "3"}}}));
  doc["allocations"] = Json::array(
      {Json{{"project_id", 5}, {"employee_id", 1}, {"year", 2026}, {"month", 3}, {"week", 0}, {"actual_pd", 2.5},
            {"preliminary_pd", 4.0}},
       Json{{"project_id", 5}, {"employee_id", 1}, {"year", 2026}, {"month", 4}, {"week", 0}, {"actual_pd", 1.0}}});
  apply(1, doc);
  auto s = tdb.session();
  EXPECT_EQ(s.query_value("SELECT start_date FROM epics WHERE name = 'Build'")->as_text(), "2026-03-13");
  auto rows = s.query("SELECT month, actual_pd, preliminary_pd, assignment_pd FROM project_allocations ORDER BY month");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].get<double>(1), 2.5);
  EXPECT_DOUBLE_EQ(rows[0].get<double>(2), 4.0);
  EXPECT_GT(rows[0].get<double>(3), 0.0);
  EXPECT_DOUBLE_EQ(rows[1].get<double>(1), 1.0);
  EXPECT_GT(rows[1].get<double>(3), 0.0);
}

TEST_F(DocumentTest, AttachmentRestoreChecksEveryEntryOnItsOwn) {
  sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan')",
       // Stored bytes whose recorded size passes or breaks the caps without holding that much.
       "INSERT INTO note_attachment_blobs (sha256, byte_size, data) VALUES ('big', 10485761, x'00'), "
       "('nine1', 9437184, x'01'), ('nine2', 9437184, x'02'), ('nine3', 9437184, x'03'), "
       "('nine4', 9437184, x'04'), ('nine5', 9437184, x'05'), ('nine6', 9437184, x'06')"});
  const std::string hello = "aGVsbG8=";  // "hello"
  const std::string hello_sha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  auto file = [](std::string name, std::string sha, Json b64 = nullptr) {
    return Json{{"id", 1}, {"filename", name}, {"content_type", "text/html"}, {"byte_size", 1}, {"sha256", sha},
                {"data_b64", b64}};
  };
  struct Case {
    const char* what;
    Json entry;
  };
  const std::vector<Case> refused = {
      {"not an object", Json("x")},
      {"no digest", file("a.txt", "")},
      {"unknown extension", file("a.exe", hello_sha, hello)},
      {"digest does not match", file("a.txt", std::string(64, 'a'), hello)},
      {"padding missing", file("a.txt", hello_sha, "aGVsbG8")},
      {"line break inside", file("a.txt", hello_sha, "aGVs\nbG8=")},
      {"url-safe alphabet", file("a.txt", "x", "-_-_")},
      {"trailing text", file("a.txt", hello_sha, "aGVsbG8=AA")},
      {"longer than the cap's Base64", file("a.txt", hello_sha, std::string(documents::kMaxAttachmentBase64 + 4, 'A'))},
      {"decodes past the file cap", file("a.txt", hello_sha, std::string(13981016, 'A'))},
      {"stored file over the cap", file("a.txt", "big")},
      {"digest not stored", file("a.txt", std::string(64, 'b'))},
  };
  Json attachments = Json::array();
  attachments.push_back(file("first.txt", hello_sha, hello));
  for (const auto& c : refused) attachments.push_back(c.entry);
  for (int i = 1; i <= 6; ++i) attachments.push_back(file("part" + std::to_string(i) + ".pdf", "nine" + std::to_string(i)));
  Json doc = with_tasks(Json::array());
  doc["projects"][0]["notes"] = Json::array({Json{{"id", 1}, {"title", "Files"}, {"note_date", "2026-03-02"},
                                                  {"attachments", attachments}}});
  auto result = apply(1, doc);
  // Every refused case, plus the sixth 9 MiB file that would take the note past 50 MiB.
  EXPECT_EQ(result.skipped_attachments, static_cast<std::int64_t>(refused.size()) + 1);
  auto s = tdb.session();
  auto rows = s.query("SELECT filename, content_type, byte_size, sha256 FROM note_attachments ORDER BY id");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].get<std::string>(0), "first.txt");
  EXPECT_EQ(rows[0].get<std::string>(1), "text/plain");  // from the extension, never the document
  EXPECT_EQ(rows[0].get<std::int64_t>(2), 5);            // the real size
  EXPECT_EQ(s.query_value("SELECT byte_size FROM note_attachment_blobs WHERE sha256 = ?", hello_sha)->as_int(), 5);
  EXPECT_EQ(rows[5].get<std::string>(3), "nine5");
}

TEST_F(DocumentTest, InlinedBytesMakeTheDocumentCompleteElsewhere) {
  sql(kRichScenario);
  const Json doc = serialize(1, true);
  EXPECT_EQ(doc["projects"][0]["notes"][0]["attachments"][0]["data_b64"], "aGVsbG8=");
  // Another database without the bytes.
  qvtest::TempDb other;
  db::run_migrations(other.pool());
  {
    auto s = other.session();
    s.exec("INSERT INTO scenarios (id, name) VALUES (1, 'Elsewhere')");
    s.commit();
  }
  db::Session s(other.pool(), db::Access::Write);
  auto target = *model::Scenario::mapping().find(s, 1);
  auto result = documents::apply_data(s, target, doc);
  s.commit();
  EXPECT_EQ(result.skipped_attachments, 0);
  EXPECT_EQ(s.query_value("SELECT COUNT(*) FROM note_attachment_blobs")->as_int(), 1);
}

TEST_F(DocumentTest, StrictBase64) {
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(documents::base64_decode_strict("aGVsbG8=", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
  for (const char* bad : {"aGVsbG8", "aGVsbG8=\n", " aGVsbG8=", "aGV*bG8=", "aGVsbG8==", "aGVsbA-_"})
    EXPECT_FALSE(documents::base64_decode_strict(bad, out)) << bad;
  const std::string text = "any bytes \x01\xff";
  EXPECT_EQ(documents::base64_encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            "YW55IGJ5dGVzIAH/");
}

TEST_F(DocumentTest, CloneIsAnIndependentCopyUnderTheNextFreeName) {
  sql(kRichScenario);
  model::Scenario first;
  model::Scenario second;
  for (auto* copy : {&first, &second}) {
    history::UndoGroupScope scope;
    db::Session s(tdb.pool(), db::Access::Write);
    *copy = documents::clone_scenario(s, 1);
    s.commit();
  }
  EXPECT_EQ(first.name, "Plan (Copy)");
  EXPECT_EQ(second.name, "Plan (Copy) 2");
  EXPECT_EQ(canonical(serialize(first.id)), canonical(serialize(second.id)));
  // Every link of the copy points into the copy.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks t JOIN projects p ON p.id = t.project_id WHERE p.scenario_id = " +
                  std::to_string(first.id) + " AND t.parent_id IN (SELECT id FROM tasks WHERE project_id IN (3, 4))"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_plan_overrides o JOIN tasks t ON t.id = o.task_id JOIN projects p ON "
                  "p.id = t.project_id WHERE p.scenario_id = " +
                  std::to_string(first.id) + " AND o.employee_id IN (10, 11)"),
            0);
  const Json before = serialize(1);
  sql({"UPDATE tasks SET name = 'Changed' WHERE project_id IN (SELECT id FROM projects WHERE scenario_id = " +
       std::to_string(first.id) + ")"});
  EXPECT_EQ(serialize(1), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM undo_entries WHERE scenario_id = " + std::to_string(first.id) +
                  " AND reason = 'scenario_lifecycle'"),
            1);
}

// A document that says two things about one fact (one person twice on a task, two allocation
// rows for one cell) or names an id no integer holds is refused, and the scenario keeps what it
// had.
TEST_F(DocumentTest, ADocumentRepeatingAUniquePairOrWithAnImpossibleIdIsRefused) {
  sql(kRichScenario);
  const Json before = serialize(1);
  struct Case {
    const char* what;
    std::function<void(Json&)> spoil;
  };
  const std::vector<Case> cases = {
      {"one person twice on a task",
       [](Json& d) { d["projects"][0]["tasks"][0]["assignments"].push_back(d["projects"][0]["tasks"][0]["assignments"][0]); }},
      {"two allocation rows for one cell",
       [](Json& d) {
         Json row = d["allocations"][0];
         row["actual_pd"] = 9.0;
         d["allocations"].push_back(row);
       }},
      {"a monthly row written once with week 0 and once without",
       [](Json& d) {
         Json row = d["allocations"][0];
         row.erase("week");
         d["allocations"].push_back(row);
       }},
      {"a task id past the integer range", [](Json& d) { d["projects"][0]["tasks"][0]["id"] = 1e300; }},
      {"an employee id past the integer range",
       [](Json& d) { d["employees"][0]["id"] = std::numeric_limits<std::uint64_t>::max(); }},
      {"a parent id past the integer range", [](Json& d) { d["projects"][0]["tasks"][2]["parent_id"] = -1e300; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json doc = before;
    c.spoil(doc);
    auto e = refused(1, doc);
    EXPECT_EQ(e.kind(), core::ErrorKind::BadRequest);
    EXPECT_EQ(std::string(e.what()), documents::kSnapshotCorrupted);
    EXPECT_EQ(serialize(1), before);
  }
}

// The apply makes only the links the routes would make: a sub-task under a task of its own
// project, an epic of the task's own project. Other links are left out; names are cut to the
// widths the routes allow; a pin whose year no integer holds is skipped like any entry that does
// not convert.
TEST_F(DocumentTest, LinksTheRoutesWouldRefuseAreLeftOutAndNamesFitTheirColumns) {
  sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan')"});
  auto task = [](int id, const char* name, Json extra = Json::object()) {
    Json t = {{"id", id}, {"name", name}, {"start_date", "2026-03-02"}, {"end_date", "2026-03-06"}};
    t.update(extra);
    return t;
  };
  const Json sub = {{"task_type", "subtask"}};
  auto with = [](Json a, Json b) {
    a.update(b);
    return a;
  };
  Json doc = with_tasks(
      Json::array({task(1, "Self", with(sub, {{"parent_id", 1}})), task(2, "Mutual A", with(sub, {{"parent_id", 3}})),
                   task(3, "Mutual B", with(sub, {{"parent_id", 2}})), task(4, "Owner"),
                   task(5, "Proper", with(sub, {{"parent_id", 4}})), task(6, "Under a sub-task", with(sub, {{"parent_id", 5}})),
                   task(7, "Across", with(sub, {{"parent_id", 20}})), task(8, "Not a sub-task", {{"parent_id", 4}}),
                   task(9, "Foreign epic", {{"epic_id", 60}}), task(10, "Own epic", {{"epic_id", 50}}),
                   task(11, "Pinned", {{"plan_overrides", Json::array({Json{{"employee_id", 1}, {"year", 1e300},
                                                                             {"month", 3}, {"pd", 1.0}}})}})}),
      Json::array({Json{{"id", 50}, {"name", "Mine"}}}));
  doc["projects"][0]["name"] = std::string(5000, 'x');
  doc["projects"].push_back(Json{{"id", 6},
                                 {"name", "Q"},
                                 {"epics", Json::array({Json{{"id", 60}, {"name", "Theirs"}}})},
                                 {"tasks", Json::array({task(20, "Elsewhere")})}});
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "\xc3\xa9";  // é, two bytes each
  doc["employees"][0]["name"] = long_name;
  doc["labels"] = Json::array({Json{{"id", 1}, {"name", std::string(80, 'l')}}});
  apply(1, doc);

  auto s = tdb.session();
  auto parent_of = [&](const char* name) {
    auto v = s.query_value(
        "SELECT p.name FROM tasks t LEFT JOIN tasks p ON p.id = t.parent_id WHERE t.name = ?", std::string(name));
    return v && !v->is_null() ? v->as_text() : std::string("-");
  };
  EXPECT_EQ(parent_of("Self"), "-");
  EXPECT_EQ(parent_of("Mutual A"), "-");
  EXPECT_EQ(parent_of("Mutual B"), "-");
  EXPECT_EQ(parent_of("Proper"), "Owner");
  EXPECT_EQ(parent_of("Under a sub-task"), "-");
  EXPECT_EQ(parent_of("Across"), "-");
  EXPECT_EQ(parent_of("Not a sub-task"), "-");
  auto epic_of = [&](const char* name) {
    auto v = s.query_value("SELECT e.name FROM tasks t LEFT JOIN epics e ON e.id = t.epic_id WHERE t.name = ?",
                           std::string(name));
    return v && !v->is_null() ? v->as_text() : std::string("-");
  };
  EXPECT_EQ(epic_of("Foreign epic"), "-");
  EXPECT_EQ(epic_of("Own epic"), "Mine");
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_plan_overrides"), 0);

  EXPECT_EQ(s.query_value("SELECT name FROM projects WHERE name LIKE 'x%'")->as_text(), std::string(100, 'x'));
  EXPECT_EQ(s.query_value("SELECT length(name) FROM employees")->as_int(), 100);
  EXPECT_EQ(s.query_value("SELECT name FROM employees")->as_text().size(), 200u);
  EXPECT_EQ(s.query_value("SELECT name FROM labels")->as_text(), std::string(50, 'l'));
}

}  // namespace
