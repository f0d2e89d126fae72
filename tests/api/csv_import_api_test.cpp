// The CSV import end to end on a real server: rows as the browser sends them (an exported file's
// quirks already parsed), saved column maps, the refusals that leave a scenario as it was, undo of
// an import, and the local model's status and suggestion against a loopback fake.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "documents/document.h"
#include "llm/ollama.h"
#include "support/fake_http_server.h"
#include "support/test_server.h"

namespace {

using qvtest::FakeHttpServer;
using qvtest::FakeReply;
using qvtest::TestServer;

// Seeds one filled scenario and one empty one by SQL, drives the CSV import through HTTP and reads
// the result back from the database. Two views of a scenario carry most checks: document()
// compares with the stored ids and so proves that nothing was touched, while content() renumbers
// the ids and so proves equal content after rows were written anew. The rows and the column map
// are shared by the import tests, which alter copies of them to provoke a refusal. The model tests
// point the server's settings at a fake HTTP server on loopback, so each of them sets the address
// before its first request.
class CsvImportApiTest : public ::testing::Test {
 protected:
  // The server member is built before this body runs, so its pool is ready here. Parents are
  // inserted before the rows that name them. Scenario 1 gets one row of each kind an import
  // replaces, and scenario 2 stays empty as a second target.
  CsvImportApiTest() {
    sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan')", "INSERT INTO scenarios (id, name) VALUES (2, 'Spare')",
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (10, 'Old Hand', 'old@x', 1)",
         "INSERT INTO labels (id, name, color, scenario_id) VALUES (5, 'Core', '#06b6d4', 1)",
         "INSERT INTO employee_labels (employee_id, label_id) VALUES (10, 5)",
         "INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES (3, 'Legacy', 1, '2026-03-02', "
         "'2026-03-31')",
         "INSERT INTO tasks (id, project_id, name, start_date, end_date) VALUES (100, 3, 'Keep', '2026-03-02', "
         "'2026-03-06')",
         "INSERT INTO assignments (task_id, employee_id) VALUES (100, 10)"});
  }
  void sql(const std::vector<std::string>& statements) {
    db::Session s(srv.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  // The result is dereferenced unchecked, so the query must yield a row; a COUNT(*) without
  // grouping always does.
  std::int64_t count(const std::string& q) {
    db::Session s(srv.app().pool());
    return s.query_value(q)->as_int();
  }
  Json document(std::int64_t sid) {
    db::Session s(srv.app().pool());
    return documents::serialize_scenario(s, sid);
  }
  // The scenario's document with every id replaced by its place in the document, so two
  // documents of the same content compare equal whatever ids their rows got.
  Json content(std::int64_t sid) {
    // A fresh copy of the document, rewritten in place below.
    Json doc = document(sid);
    std::map<std::string, std::map<std::int64_t, std::int64_t>> ids;
    auto number = [&](const std::string& kind, const Json& list) {
      // Numbers run from 1 within each kind, in document order: the size is read before the new
      // entry goes in, so the first task gets 1 whether its row id is 100 or 512. An id met twice
      // keeps its first number, as emplace doesn't overwrite.
      for (const auto& e : list) ids[kind].emplace(e["id"].get<std::int64_t>(), ids[kind].size() + 1);
    };
    number("label", doc["labels"]);
    number("employee", doc["employees"]);
    number("project", doc["projects"]);
    // Epics and tasks are counted on across projects rather than from 1 in each, so a number names
    // one row in the whole document. All numbering must be done before the walk, because a
    // reference may point to an entry that comes later.
    for (const auto& p : doc["projects"]) {
      number("epic", p["epics"]);
      number("task", p["tasks"]);
    }
    // Which kind each reference key points to. Several keys share the employee numbers, so a
    // manager and an assignee who are the same row end up with the same number.
    const std::map<std::string, std::string> refs = {
        {"employee_id", "employee"}, {"resource_manager_id", "employee"}, {"manager_id", "employee"},
        {"allocation_for_employee_id", "employee"}, {"project_id", "project"}, {"epic_id", "epic"},
        {"parent_id", "task"}, {"task_id", "task"}};
    // A std::function because the lambda calls itself. The kind says which numbers apply to the
    // "id" of the objects at this level; an empty kind leaves that id as it is, while references
    // inside are still replaced.
    std::function<void(Json&, const std::string&)> walk = [&](Json& j, const std::string& kind) {
      if (j.is_array()) {
        for (auto& e : j) walk(e, kind);
        return;
      }
      if (!j.is_object()) return;
      for (auto& [key, v] : j.items()) {
        // A null reference isn't an integer and stays null, so "no manager" remains different from
        // every numbered one. An id that was never numbered turns into 0, since operator[] creates
        // the entry, and 0 can't clash with the real numbers.
        if (key == "id" && v.is_number_integer() && !kind.empty()) v = ids[kind][v.get<std::int64_t>()];
        else if (refs.count(key) && v.is_number_integer()) v = ids[refs.at(key)][v.get<std::int64_t>()];
        else if (key == "label_ids") for (auto& l : v) l = ids["label"][l.get<std::int64_t>()];
        else if (key == "labels") walk(v, "label");
        else if (key == "employees") walk(v, "employee");
        else if (key == "projects") walk(v, "project");
        else if (key == "epics") walk(v, "epic");
        else if (key == "tasks") walk(v, "task");
        else if (v.is_array() || v.is_object()) walk(v, "");
      }
    };
    walk(doc, "");
    return doc;
  }
  void setting(const std::string& key, const std::string& value) {
    // ASSERT leaves only this helper, not the test that called it, so a test goes on after a
    // setting was refused, with the failure recorded.
    ASSERT_EQ(srv.put("/api/settings/" + key, Json{{"value", value}}).status, 200) << key;
  }
  TestServer srv;
};

// The map of an exported sheet: German headers, a column nobody maps, an empty trailing header.
const Json kMap = {{"Mitarbeiter", "employee.name"}, {"E-Mail", "employee.email"},  {"Kapazität", "employee.capacity"},
                   {"Projekt", "project.name"},      {"Beschreibung", "project.description"},
                   {"Epic", "epic.name"},           {"Aufgabe", "task.name"},   {"Beginn", "task.start_date"},
                   {"Ende", "task.end_date"},       {"Jahr", "allocation.year"}, {"Monat", "allocation.month"},
                   {"Plan PT", "allocation.planned_pd"}, {"Ist PT", "allocation.actual_pd"}, {"Kommentar", ""},
                   {"", ""}};

// Rows as the browser hands them over from a semicolon file with decimal commas, a quoted
// newline and empty trailing columns (the BOM is gone with the parse).
Json exported_rows() {
  // Project, description, epic and comment are the same in every row built here, so the rows must
  // be merged into one project and one epic instead of creating new ones.
  auto row = [](const char* who, const char* mail, const char* cap, const char* task, const char* start,
                const char* end, const char* year, const char* month, const char* plan, const char* actual) {
    return Json{{"Mitarbeiter", who}, {"E-Mail", mail},   {"Kapazität", cap},  {"Projekt", "Apollo"},
                {"Beschreibung", "Moon\nlanding"},        {"Epic", "Build"},   {"Aufgabe", task},
                {"Beginn", start},    {"Ende", end},      {"Jahr", year},      {"Monat", month},
                {"Plan PT", plan},    {"Ist PT", actual}, {"Kommentar", "ignored"}, {"", ""}};
  };
  // Rows 1 and 2 are one employee, with names and e-mails that differ in case, booking March and
  // April. Row 3 is a second employee on the same task with no e-mail, an unreadable capacity and
  // no month. Row 4 lacks most columns altogether, unlike the others, which send them empty.
  return Json::array({
      row("Ada Lovelace", "Ada@Example.org", "1,25", "Engine", "02.03.2026", "13.03.2026", "2026", "3", "4,5", "1,5"),
      row("ada lovelace", "ada@example.org", "", "Engine", "", "", "2026", "4", "2", ""),
      row("Bob Byte", "", "abc", "Engine", "", "", "", "", "", ""),
      Json{{"Projekt", ""}, {"Kommentar", "a note without anything to import"}},
  });
}

// Follows the four rows through one real import: first the counts in the answer, then what was
// stored for people, project, task and bookings.
TEST_F(CsvImportApiTest, ExportedRowsBecomeTheScenario) {
  auto r = srv.post("/api/csv-import/1/apply", Json{{"rows", exported_rows()}, {"column_map", kMap}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json out = r.json();
  EXPECT_EQ(out["ok"], true);
  // The two allocations are rows 1 and 2, and the two months are March and April 2026. Row 3 adds
  // an employee but no allocation, and the repeated project, epic and task count once each.
  EXPECT_EQ(out["counts"], Json::parse(R"({"employees":2,"projects":1,"labels":0,"allocations":2,"tasks":1,"epics":1,"months":2})"));
  EXPECT_EQ(out["skipped_count"], 2);
  // Being listed here doesn't mean that the whole row was dropped: row 3 loses just its
  // allocation, and its employee and assignment are checked below. Row numbers start at 1 with the
  // first data row.
  EXPECT_EQ(out["skipped"], Json::parse(R"([{"row":3,"reason":"allocation without a year and month"},
                                           {"row":4,"reason":"no employee and no project"}])"));

  // The old content is gone; two employees (the e-mails differ only in case), capacity read
  // with a decimal comma and "abc" read as the default.
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE name = 'Legacy'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees WHERE scenario_id = 1"), 2);
  Json doc = document(1);
  EXPECT_EQ(doc["employees"][0]["email"], "Ada@Example.org");
  // "1,25" is taken as the number it spells and isn't scaled, even though the default for the
  // other employee is 100.
  EXPECT_EQ(doc["employees"][0]["capacity"], 1.25);
  // A missing e-mail is filled with one made from the name: lower case, with a dot for the space.
  EXPECT_EQ(doc["employees"][1]["email"], "bob.byte@placeholder.quorvin.invalid");
  EXPECT_EQ(doc["employees"][1]["capacity"], 100.0);
  const Json& project = doc["projects"][0];
  EXPECT_EQ(project["description"], "Moon\nlanding");
  // The task of both people, dated by its first row; and the Plan booked as allocation tasks.
  Json engine;
  // Tasks with an allocation_for_employee_id are the booked plan. They sit in the same list as the
  // real tasks, although the answer's task count of 1 leaves them out.
  int allocation_tasks = 0;
  for (const auto& t : project["tasks"]) {
    if (t["name"] == "Engine") engine = t;
    if (!t["allocation_for_employee_id"].is_null()) ++allocation_tasks;
  }
  // Stays null if the loop found no such task, and indexing it below would then say nothing
  // useful.
  ASSERT_FALSE(engine.is_null());
  // Day comes before month in the input. Rows 2 and 3 name the same task with empty dates, which
  // must not wipe those of row 1.
  EXPECT_EQ(engine["start_date"], "2026-03-02");
  EXPECT_EQ(engine["end_date"], "2026-03-13");
  // Three rows name the task but two of them are the same employee, so there are two assignments.
  EXPECT_EQ(engine["assignments"].size(), 2u);
  // March and April of the same employee on the same project share a single allocation task.
  EXPECT_EQ(allocation_tasks, 1);
  // Actual days stay in the monthly table, read from "1,5" in row 1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_allocations WHERE actual_pd = 1.5 AND year = 2026 AND month = 3"), 1);
  // The plan of 4,5 and 2 days lives in the allocation task alone; a value here as well would book
  // it twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_allocations WHERE planned_pd > 0"), 0);
}

TEST_F(CsvImportApiTest, RefusalsLeaveTheScenarioAsItWas) {
  // Taken with the stored ids, so an import that deleted the rows and put equal ones back under
  // new ids would be noticed too.
  const Json before = document(1);
  Json late = exported_rows();
  // Only row 1 carries dates for the task, so turning them round there is enough to make it end
  // before it starts.
  late[0]["Beginn"] = "20.03.2026";
  late[0]["Ende"] = "02.03.2026";
  // One valid booking except for its week, with short headers that need a map of their own.
  Json week_rows = Json::array({{{"P", "Apollo"}, {"E", "Ada"}, {"Y", "2026"}, {"M", "3"}, {"W", "99"}, {"A", "1"}}});
  const Json week_map = {{"P", "project.name"}, {"E", "employee.name"}, {"Y", "allocation.year"},
                         {"M", "allocation.month"}, {"W", "allocation.week"}, {"A", "allocation.actual_pd"}};
  Json twice = Json::array({week_rows[0], week_rows[0]});
  // Both copies get an allowed week, so what is left to refuse is that they name the same cell.
  twice[0]["W"] = twice[1]["W"] = "2";
  // The expected detail is Json because most refusals answer with a string and the date check with
  // an object.
  struct Case {
    const char* what;
    std::string path;
    Json body;
    int status;
    Json detail;
  };
  const std::vector<Case> cases = {
      {"unknown field", "/api/csv-import/1/apply",
       Json{{"rows", exported_rows()}, {"column_map", {{"Owner", "task.owner"}}}}, 400,
       "Unknown target field 'task.owner' for column 'Owner'"},
      {"no rows", "/api/csv-import/1/apply", Json{{"rows", Json::array()}, {"column_map", kMap}}, 400,
       "No rows to import"},
      {"no scenario", "/api/csv-import/99/apply", Json{{"rows", exported_rows()}, {"column_map", kMap}}, 404,
       "Scenario not found"},
      {"week", "/api/csv-import/1/apply", Json{{"rows", week_rows}, {"column_map", week_map}}, 400,
       "Row 1: allocation week 99 is outside 0 to 53."},
      {"same cell twice", "/api/csv-import/1/apply", Json{{"rows", twice}, {"column_map", week_map}}, 400,
       "Row 2 books the same project, employee, year, month and week as row 1; rows are not merged."},
      // Employees and labels are written before the date check stops the apply half way.
      {"dates", "/api/csv-import/1/apply", Json{{"rows", late}, {"column_map", kMap}}, 400,
       Json{{"detail", "Snapshot contains date-range violations and was not imported."},
            {"violations",
             {{{"entity", "task"}, {"old_id", 1}, {"name", "Engine"}, {"start_date", "2026-03-20"},
               {"end_date", "2026-03-02"}}}}}},
  };
  // The cases run one after another on the same server, so the check after each shows which one
  // left something behind.
  for (const auto& c : cases) {
    auto r = srv.post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(r.json()["detail"], c.detail) << c.what;
    EXPECT_EQ(document(1), before) << c.what;
  }
  // A body without its column map is refused for its shape with 422, whereas the cases above are
  // well formed and fail on their content with 400 or 404.
  EXPECT_EQ(srv.post("/api/csv-import/1/apply", Json{{"rows", Json::array()}}).status, 422);
}

// Sends raw text instead of Json values, so that the key order and the broken bodies reach the
// server exactly as written.
TEST_F(CsvImportApiTest, BodiesInEitherKeyOrderAndMalformedOnes) {
  // The map first (rows are built as they arrive) or last (rows wait for it): the same import.
  const std::string rows = exported_rows().dump(), map = kMap.dump();
  // A dry run keeps the scenario the same for both requests, so their answers can be compared
  // whole.
  auto first = srv.request("POST", "/api/csv-import/1/apply", R"({"column_map":)" + map + R"(,"dry_run":true,"rows":)" + rows + "}");
  auto last = srv.request("POST", "/api/csv-import/1/apply", R"({"rows":)" + rows + R"(,"dry_run":true,"column_map":)" + map + "}");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json(), last.json());
  EXPECT_EQ(first.json()["counts"]["employees"], 2);

  struct Case {
    std::string body;
    Json loc;
  };
  const std::vector<Case> cases = {
      {"{\"rows\": [", {"body", 10}},
      {"[1, 2]", {"body"}},
      {R"({"rows": {"a": 1}, "column_map": {}})", {"body", "rows"}},
      {R"({"rows": [{"a": "1"}]})", {"body", "column_map"}},
      {R"({"column_map": {}})", {"body", "rows"}},
      {R"({"rows": [], "column_map": [], "dry_run": true})", {"body", "column_map"}},
      {R"({"rows": [], "column_map": {}, "dry_run": "yes"})", {"body", "dry_run"}},
  };
  for (const auto& c : cases) {
    auto r = srv.request("POST", "/api/csv-import/1/apply", c.body);
    EXPECT_EQ(r.status, 422) << c.body << ": " << r.body;
    EXPECT_EQ(r.json()["detail"][0]["loc"], c.loc) << c.body << ": " << r.body;
  }
  // The brackets are balanced, so this is valid JSON: one entry of rows that opens 70 arrays
  // inside each other. It has to end in an ordinary refusal.
  std::string deep = R"({"column_map": {}, "rows": [)" + std::string(70, '[') + std::string(70, ']') + "]}";
  EXPECT_EQ(srv.request("POST", "/api/csv-import/1/apply", deep).status, 422);
}

// The same rows and map as the real import give the same task count, while the document keeps even
// its stored ids.
TEST_F(CsvImportApiTest, DryRunCountsWithoutWriting) {
  const Json before = document(1);
  auto r = srv.post("/api/csv-import/1/apply", Json{{"rows", exported_rows()}, {"column_map", kMap}, {"dry_run", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["dry_run"], true);
  EXPECT_EQ(r.json()["counts"]["tasks"], 1);
  EXPECT_EQ(document(1), before);
}

TEST_F(CsvImportApiTest, AnImportIsUndoneAndRedoneWhole) {
  // An edit before the import: older steps cannot come back once the rows they name are gone.
  ASSERT_EQ(srv.put("/api/tasks/100", Json{{"name", "Kept"}}).status, 200);
  // Taken after the rename, so undoing the import must bring back the task as 'Kept' and not under
  // its seeded name.
  const Json before = content(1);
  auto r = srv.post("/api/csv-import/1/apply", Json{{"rows", exported_rows()}, {"column_map", kMap}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["undoable"], true);
  const Json imported = content(1);
  // Without a visible difference the comparisons after undo and redo would pass even if neither
  // did anything.
  ASSERT_NE(imported, before);

  auto state = srv.get("/api/scenarios/1/undo/state").json();
  EXPECT_EQ(state["can_undo"], true) << state.dump();
  // Counts the rows that were sent, including the two listed as skipped.
  EXPECT_EQ(state["undo"]["summary"], "Imported 4 CSV row(s)");
  auto undo = srv.post("/api/scenarios/1/undo", Json::object());
  ASSERT_EQ(undo.status, 200) << undo.body;
  // Compared by content because the rows written back may carry other ids than before.
  EXPECT_EQ(content(1), before);
  // The rename is an older step, yet it can't be undone any more after the import was.
  EXPECT_EQ(undo.json()["state"]["can_undo"], false) << undo.body;
  auto redo = srv.post("/api/scenarios/1/redo", Json::object());
  ASSERT_EQ(redo.status, 200) << redo.body;
  EXPECT_EQ(content(1), imported);
  // A second undo shows that the redone import can be taken back again, not just the first one.
  ASSERT_EQ(srv.post("/api/scenarios/1/undo", Json::object()).status, 200);
  EXPECT_EQ(content(1), before);
}

TEST_F(CsvImportApiTest, SavedMapsAndTheirReuseOnASecondFile) {
  auto made = srv.post("/api/csv-import/mappings", Json{{"name", "Monthly export"}, {"column_map", kMap}});
  ASSERT_EQ(made.status, 201) << made.body;
  const Json m = made.json();
  EXPECT_EQ(m["column_map"], kMap);
  EXPECT_EQ(m["description"], nullptr);
  // Ten characters of date, the T at index 10 and eight of time make 19, so there are no fractions
  // of a second and no zone suffix.
  EXPECT_EQ(m["created_at"].get<std::string>().size(), 19u);
  EXPECT_EQ(m["created_at"].get<std::string>()[10], 'T');
  // A second map is needed so that a rename has a name to collide with; it also shows that an
  // empty map may be saved.
  ASSERT_EQ(srv.post("/api/csv-import/mappings", Json{{"name", "Another"}, {"column_map", Json::object()}}).status, 201);

  struct Refusal {
    std::string method, path;
    Json body;
    int status;
    std::string detail;
  };
  const std::string one = "/api/csv-import/mappings/" + std::to_string(m["id"].get<int>());
  // A name already taken is worded differently for a new map and for a rename, and an unknown
  // target field is refused on both paths.
  const std::vector<Refusal> refusals = {
      {"POST", "/api/csv-import/mappings", Json{{"name", "Monthly export"}, {"column_map", Json::object()}}, 400,
       "Mapping name already exists"},
      {"POST", "/api/csv-import/mappings", Json{{"name", "Odd"}, {"column_map", {{"Who", "employee.nick"}}}}, 400,
       "Unknown target field 'employee.nick' for column 'Who'"},
      {"PUT", one, Json{{"name", "Another"}}, 400, "Mapping name already in use"},
      {"PUT", one, Json{{"column_map", {{"X", "nope"}}}}, 400, "Unknown target field 'nope' for column 'X'"},
      {"PUT", "/api/csv-import/mappings/999", Json{{"name", "Z"}}, 404, "Not found"},
      {"DELETE", "/api/csv-import/mappings/999", Json(), 404, "Not found"},
  };
  for (const auto& c : refusals) {
    // A null body is sent as no body at all; dumping it would send the text "null".
    auto r = srv.request(c.method, c.path, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
    EXPECT_EQ(r.json()["detail"], c.detail);
  }

  // A rename keeps the map; the list is by name.
  auto renamed = srv.put(one, Json{{"name", "Zeta export"}, {"description", "from the ERP"}});
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.json()["column_map"], kMap);
  EXPECT_EQ(renamed.json()["description"], "from the ERP");
  Json list = srv.get("/api/csv-import/mappings").json();
  ASSERT_EQ(list.size(), 2u);
  // "Another" was saved second but comes first, which shows that the order is by name and not by
  // id.
  EXPECT_EQ(list[0]["name"], "Another");
  EXPECT_EQ(list[1]["name"], "Zeta export");
  // Two creations and one rename; the six refusals in between must leave no entry.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'CsvImportMapping'"), 3);

  // The saved map imports a second file of the same shape into another scenario.
  Json second = exported_rows();
  // The fourth row keeps its empty project, so it is still one without anything to import.
  second[0]["Projekt"] = second[1]["Projekt"] = second[2]["Projekt"] = "Gemini";
  // The map is taken from the list answer and posted back unchanged, so what the server stores
  // must be usable as it returns it.
  auto r = srv.post("/api/csv-import/2/apply", Json{{"rows", second}, {"column_map", list[1]["column_map"]}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE scenario_id = 2 AND name = 'Gemini'"), 1);

  EXPECT_EQ(srv.del(one).json(), (Json{{"ok", true}}));
  EXPECT_EQ(srv.get("/api/csv-import/mappings").json().size(), 1u);
}

TEST_F(CsvImportApiTest, TargetFieldsInTheirOrder) {
  Json fields = srv.get("/api/csv-import/target-fields").json();
  ASSERT_EQ(fields.size(), 25u);
  EXPECT_EQ(fields[0], Json::parse(R"({"id":"employee.name","label":"Employee · Name","group":"Employee","required_for":"employee"})"));
  // Zero-based, so 23 and 24 are the last two of the 25 fields.
  EXPECT_EQ(fields[23]["label"], "Plan PD (booked as allocation task)");
  EXPECT_EQ(fields[24]["id"], "allocation.actual_pd");
}

TEST_F(CsvImportApiTest, StatusOfTheLocalModel) {
  FakeHttpServer fake;
  // The address carries a path of its own, which must be kept in front of the API path: the fake
  // answers under /ollama/api/tags.
  setting("llm_base_url", fake.url() + "/ollama");
  // One entry has just "name" and the other just "model"; both have to be recognised as installed.
  fake.on("GET", "/ollama/api/tags", FakeReply::json(R"({"models":[{"name":"qwen2.5:14b"},{"model":"llama3.1:latest"}]})"));
  struct Case {
    std::string model;
    bool ok;
    Json error, hint;
  };
  const std::vector<Case> cases = {
      {"llama3.1", true, nullptr, nullptr},
      {"qwen2.5:7b", false, "Model 'qwen2.5:7b' is not installed",
       "Run `ollama pull qwen2.5:7b` or pick another model in Settings → LLM. Installed: qwen2.5:14b, llama3.1:latest"},
  };
  for (const auto& c : cases) {
    setting("llm_model", c.model);
    Json st = srv.get("/api/csv-import/llm-status").json();
    EXPECT_EQ(st["ok"], c.ok) << c.model;
    EXPECT_EQ(st["model_available"], c.ok) << c.model;
    EXPECT_EQ(st["error"], c.error) << c.model;
    EXPECT_EQ(st["hint"], c.hint) << c.model;
    EXPECT_EQ(st["base_url"], fake.url() + "/ollama");
  }
  // Answering the same path again replaces the earlier reply. The model setting is still the one
  // of the last case, qwen2.5:7b, and the hint below relies on that.
  fake.on("GET", "/ollama/api/tags", FakeReply::json(R"({"models":[]})"));
  EXPECT_EQ(srv.get("/api/csv-import/llm-status").json()["hint"],
            "Run `ollama pull qwen2.5:7b` or pick another model in Settings → LLM. Installed: (none installed)");
  // The server was reached but failed, which is reported apart from the unreachable one below.
  fake.on("GET", "/ollama/api/tags", FakeReply::json("{}", 500));
  EXPECT_EQ(srv.get("/api/csv-import/llm-status").json()["error"], "Unexpected error contacting Ollama: HTTP 500");
  // Nothing listens on this port, so the connection itself fails and the message names the address
  // that was tried.
  const std::string closed = "http://127.0.0.1:" + std::to_string(qvtest::closed_port());
  setting("llm_base_url", closed);
  Json down = srv.get("/api/csv-import/llm-status").json();
  EXPECT_EQ(down["error"], "Cannot reach Ollama at " + closed);
  EXPECT_EQ(down["hint"], "Start the Ollama daemon (`ollama serve`) or update the URL in Settings → LLM.");
}

TEST_F(CsvImportApiTest, SuggestionKeepsOnlySentHeadersAndKnownFields) {
  llm::ollama::forget_memos();
  FakeHttpServer fake;
  setting("llm_base_url", fake.url());
  setting("llm_model", "tiny");
  fake.on("POST", "/api/show", FakeReply::json(R"({"capabilities":["completion"]})"));
  // The JSON has to be found between prose and a code fence. Of its four entries, Hours names an
  // unknown field and Ghost was never sent as a header, so both are dropped; Note maps to nothing,
  // which is a valid answer and stays.
  const std::string reply =
      "Here is the mapping:\n```json\n{\"Name\": \"employee.name\", \"Hours\": \"allocation.hours\", "
      "\"Ghost\": \"project.name\", \"Note\": \"\"}\n```";
  fake.on("POST", "/api/chat", FakeReply::json(Json{{"message", {{"role", "assistant"}, {"content", reply}}}, {"done", true}}.dump()));
  // The samples cover a value with spaces around it, a number, an apostrophe, and a second row
  // with a blank value and missing columns.
  Json body = {{"headers", {"Name", "Hours", "Note"}},
               {"sample_rows", {{{"Name", " Ada "}, {"Hours", 3}, {"Note", "it's"}}, {{"Name", ""}}}}};
  auto r = srv.post("/api/csv-import/suggest-mapping", body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (Json{{"column_map", {{"Name", "employee.name"}, {"Note", ""}}}, {"model", "tiny"}, {"notes", nullptr}}));
  Json sent;
  // Other requests may reach the fake as well, so the chat request is picked by its path; with
  // several, the last one wins.
  for (const auto& q : fake.requests())
    if (q.path == "/api/chat") sent = Json::parse(q.body);
  ASSERT_FALSE(sent.is_null());
  EXPECT_EQ(sent["model"], "tiny");
  EXPECT_EQ(sent["stream"], false);
  EXPECT_EQ(sent["options"]["temperature"], 0.1);
  const std::string prompt = sent["messages"][1]["content"];
  // Spaces are trimmed and the blank second sample adds nothing, hence one example. The number is
  // shown as text, and a value with an apostrophe switches to double quotes.
  EXPECT_NE(prompt.find("- 'Name': examples = ['Ada']\n"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("- 'Hours': examples = ['3']\n"), std::string::npos);
  EXPECT_NE(prompt.find("- 'Note': examples = [\"it's\"]\n"), std::string::npos);

  // A reply without any JSON isn't an error: the answer carries an empty map and a note for the
  // user.
  fake.on("POST", "/api/chat", FakeReply::json(Json{{"message", {{"role", "assistant"}, {"content", "no idea"}}}, {"done", true}}.dump()));
  Json empty = srv.post("/api/csv-import/suggest-mapping", body).json();
  EXPECT_EQ(empty["column_map"], Json::object());
  EXPECT_EQ(empty["notes"], "The model didn't return a usable mapping — you can still map columns manually.");

  auto none = srv.post("/api/csv-import/suggest-mapping", Json{{"headers", Json::array()}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.json()["detail"], "No headers provided");
  setting("llm_base_url", "http://127.0.0.1:" + std::to_string(qvtest::closed_port()));
  auto down = srv.post("/api/csv-import/suggest-mapping", body);
  EXPECT_EQ(down.status, 502);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // connection error after it open.
  EXPECT_EQ(down.json()["detail"].get<std::string>().rfind("Ollama unavailable: ", 0), 0u) << down.body;
}

}  // namespace
