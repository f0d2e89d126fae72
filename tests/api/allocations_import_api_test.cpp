// The allocations workbook through its routes: preview, the merge into a scenario on a
// hand-checked file (matching, labels, period rows, the top-up into allocation tasks), repeating
// it, undo, the XLSX form, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "support/test_server.h"
#include "support/xlsx_fixture.h"

namespace {

using qvtest::HttpResult;
using qvtest::TestServer;

// Used bare in the content type, with two dashes in front before a part, and with two more behind
// to close the body. It must not occur inside the uploaded bytes.
const std::string kBoundary = "----qv-workbook";

// Writes the multipart body by hand so that arbitrary bytes can be sent. The scenario part is left
// out when the id is empty, as in the preview calls.
HttpResult upload(TestServer& srv, const std::string& path, const std::string& filename, const std::string& bytes,
                  const std::string& scenario_id = "") {
  std::string body;
  if (!scenario_id.empty())
    body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"scenario_id\"\r\n\r\n" + scenario_id + "\r\n";
  body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
          "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + kBoundary + "--\r\n";
  return srv.request("POST", path, body, {}, "multipart/form-data; boundary=" + kBoundary);
}

// Hand-checked: Apollo is known by another spelling, Ada is known, Max and BOB are new (BOB's
// generated address is taken in another scenario), Zeus is new, the last row has no project.
const std::string kFile =
    "Investition,,,Personaleinsatz,,,01.2026,,02.2026,KW10.2026,KW01.2026\n"
    "Thema,Typ,Anfang,Ressource,Rolle,Investitionsmanager,Zuordnung,Ist-Aufwand,Zuordnung,Zuordnung,Ist-Aufwand\n"
    "Apollo,Intern,01.01.2026,Ada,Dev,Max,10,2,0,\"1,5\",\n"
    "apollo,Kunde,,BOB,QA,,4,,,,3\n"
    "Zeus,,,bob,,,,,,,\n"
    ",Intern,,Cy,,,1,,,,\n";

// Scenario 1 is where imports go; scenario 2 holds Bob, whose address is the one that would be
// generated for BOB. APOLLO has an end date but no start date or manager, so a test can tell
// filled gaps from kept values.
class AllocationsImportApiTest : public ::testing::Test {
 protected:
  AllocationsImportApiTest() {
    sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan'), (2, 'Other')",
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (10, 'Ada', 'ada@x', 1)",
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (20, 'Bob', 'bob@placeholder.quorvin.invalid', 2)",
         "INSERT INTO projects (id, name, scenario_id, end_date) VALUES (3, 'APOLLO', 1, '2026-06-30')"});
  }
  void sql(const std::vector<std::string>& statements) {
    db::Session s(srv.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  // Turns a SELECT into an array of row arrays, so a whole result can be compared with one JSON
  // literal. Row order comes from the query, hence the ORDER BY in the checks that expect several
  // rows.
  Json rows(const std::string& q) {
    db::Session s(srv.app().pool());
    Json out = Json::array();
    for (const auto& r : s.query(q)) {
      Json row = Json::array();
      for (std::size_t i = 0; i < r.size(); ++i) {
        const auto& v = r[i];
        row.push_back(v.is_null() ? Json() : v.if_text() ? Json(*v.if_text()) : v.if_int() ? Json(*v.if_int()) : Json(v.as_double()));
      }
      out.push_back(row);
    }
    return out;
  }
  // Constructed before the fixture's constructor body, which already needs its pool for the seed
  // rows.
  TestServer srv;
};

TEST_F(AllocationsImportApiTest, PreviewDescribesTheFileAndWritesNothing) {
  auto r = upload(srv, "/api/allocations-import/preview", "plan.csv", kFile);
  ASSERT_EQ(r.status, 200) << r.body;
  Json p = r.json();
  // Six lines less the two header rows; the row without a project is still counted here and is
  // skipped by the apply.
  EXPECT_EQ(p["row_count"], 4);
  EXPECT_EQ(p["header_count"], 11);
  EXPECT_EQ(p["detected"]["project_col"], "Investition_Thema");
  // A column name joins the two header rows, and a group title carries over the blank cells to its
  // right: Investitionsmanager sits under a blank cell, two columns after Personaleinsatz.
  EXPECT_EQ(p["detected"]["manager_col"], "Personaleinsatz_Investitionsmanager");
  EXPECT_EQ(p["detected"]["resource_manager_col"], nullptr);
  // The preview lists spellings as they are written, in byte order, so Zeus comes before apollo;
  // the apply is what folds the two Apollo spellings together.
  EXPECT_EQ(p["projects"], Json::parse(R"(["Apollo","Zeus","apollo"])"));
  EXPECT_EQ(p["roles"], Json::parse(R"(["Dev","QA"])"));
  EXPECT_EQ(p["monthly_count"], 3);
  EXPECT_EQ(p["weekly_count"], 2);
  // Ada has planned figures in 01.2026 and KW10, BOB in 01.2026; bob's row for Zeus is empty, so
  // two pairs get a task.
  EXPECT_EQ(p["allocation_tasks"], 2);
  // Taken from the month columns: KW10 lies in March, yet the maximum stays at February.
  EXPECT_EQ(p["date_range"], (Json{{"min", "01.2026"}, {"max", "02.2026"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM projects")[0][0], 1);
}

TEST_F(AllocationsImportApiTest, MergesPairsAndTopsUpTheirPlanRepeatably) {
  auto r = upload(srv, "/api/allocations-import/apply", "plan.csv", kFile, "1");
  ASSERT_EQ(r.status, 200) << r.body;
  Json stats = r.json();
  stats.erase("plan_overrides_cleared");
  // Both Apollo rows match the one known project, and the two spellings of bob are one new person.
  // The four allocations are Ada's January and week 10 and BOB's January and week 1; Ada's planned
  // 0 for February adds nothing. Two project labels and two employee labels make up labels_new.
  EXPECT_EQ(stats, Json::parse(R"({"projects_new":1,"projects_skip":1,"employees_new":2,"employees_skip":1,
      "allocations":4,"labels_new":4,"emp_labels":2,"proj_labels":2,"rows_skipped":1,"allocation_tasks":2,
      "undoable":true})"));

  // Ada keeps her address and gains the role from the file. bob2 shows that a generated address
  // must be free across scenarios, not just in the target one.
  EXPECT_EQ(rows("SELECT name, email, role, resource_manager_id FROM employees WHERE scenario_id = 1 ORDER BY id"),
            Json::parse(R"([["Ada","ada@x","Dev",null],["Max","max@placeholder.quorvin.invalid",null,null],
                            ["BOB","bob2@placeholder.quorvin.invalid","QA",null]])"));
  // The import fills the empty start date and manager but leaves the end date already there. The
  // LEFT JOIN keeps Zeus, which has no manager, in the result.
  EXPECT_EQ(rows("SELECT p.name, p.start_date, p.end_date, e.name FROM projects p LEFT JOIN employees e ON "
                 "e.id = p.manager_id ORDER BY p.id"),
            Json::parse(R"([["APOLLO","2026-01-01","2026-06-30","Max"],["Zeus",null,null,null]])"));
  EXPECT_EQ(rows("SELECT l.name FROM project_labels pl JOIN labels l ON l.id = pl.label_id ORDER BY l.name"),
            Json::parse(R"([["Intern"],["Kunde"]])"));
  // Period rows: the weekly Plan sits on March (the Monday of week 10), week 1 of 2026 on
  // December 2025; the planned figures went into allocation tasks and the Plan lane.
  const std::string cells =
      "SELECT e.name, a.year, a.month, a.week, a.planned_pd, a.actual_pd, a.assignment_pd FROM project_allocations a "
      "JOIN employees e ON e.id = a.employee_id ORDER BY e.name, a.year, a.month, a.week";
  // The columns after the name are year, month, week (0 for a month row), planned, actual and
  // assignment. Ada's 1.5 planned for week 10 ends up on the March month row, and the week row
  // itself stays at zero.
  const Json expected = Json::parse(R"([
      ["Ada",2026,1,0,0.0,2.0,10.0],["Ada",2026,3,0,0.0,0.0,1.5],["Ada",2026,3,10,0.0,0.0,0.0],
      ["BOB",2025,12,1,0.0,3.0,0.0],["BOB",2026,1,0,0.0,0.0,4.0]])");
  EXPECT_EQ(rows(cells), expected);
  // Ada's estimate is her whole plan for the project: 10 + 1.5 = 11.5.
  EXPECT_EQ(rows("SELECT t.name, t.estimated_pd FROM tasks t WHERE t.allocation_for_employee_id IS NOT NULL ORDER BY t.id"),
            Json::parse(R"([["Allocation — Ada",11.5],["Allocation — BOB",4.0]])"));

  // The same file again: no new entities, the same rows.
  auto again = upload(srv, "/api/allocations-import/apply", "plan.csv", kFile, "1");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["projects_new"], 0);
  EXPECT_EQ(again.json()["employees_new"], 0);
  EXPECT_EQ(again.json()["labels_new"], 0);
  // A second import replaces figures instead of adding to them, and the allocation tasks already
  // cover the plan, so the top-up has nothing left to add.
  EXPECT_EQ(rows(cells), expected);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tasks")[0][0], 2);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM labels")[0][0], 4);
}

TEST_F(AllocationsImportApiTest, AnImportIsOneUndoStep) {
  ASSERT_EQ(upload(srv, "/api/allocations-import/apply", "plan.csv", kFile, "1").status, 200);
  Json state = srv.get("/api/scenarios/1/undo/state").json();
  EXPECT_EQ(state["can_undo"], true) << state.dump();
  EXPECT_EQ(state["undo"]["summary"], "Imported allocations workbook");
  ASSERT_EQ(srv.post("/api/scenarios/1/undo", Json::object()).status, 200);
  // The undo also takes back the start date and manager filled in on an existing project, not just
  // the new rows.
  EXPECT_EQ(rows("SELECT name, start_date, manager_id FROM projects WHERE scenario_id = 1"),
            Json::parse(R"([["APOLLO",null,null]])"));
  EXPECT_EQ(rows("SELECT name FROM employees WHERE scenario_id = 1"), Json::parse(R"([["Ada"]])"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM project_allocations")[0][0], 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM labels")[0][0], 0);
}

TEST_F(AllocationsImportApiTest, WorkbookFromXlsx) {
  qvtest::XlsxFixture x;
  // Cells with t="s" hold an index into this list, so 4 stands for Apollo and the order here must
  // match the numbers below.
  x.shared = {"Project", "Employee", "KW01.2026_Ist-Aufwand", "Start", "Apollo"};
  const std::string header =
      "<c r=\"A{r}\" t=\"s\"><v>0</v></c><c r=\"B{r}\" t=\"s\"><v>1</v></c><c r=\"C{r}\" t=\"s\"><v>2</v></c>"
      "<c r=\"D{r}\" t=\"s\"><v>3</v></c>";
  auto row = [&](int r) {
    std::string h = header;
    for (std::size_t p; (p = h.find("{r}")) != std::string::npos;) h.replace(p, 3, std::to_string(r));
    return "<row r=\"" + std::to_string(r) + "\">" + h + "</row>";
  };
  // The same header is written twice because the importer takes two header rows; 45292 is the
  // spreadsheet day number for 2024-01-01.
  x.sheets = {row(1) + row(2) +
              "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>4</v></c><c r=\"B3\" t=\"inlineStr\"><is><t>Ada</t></is></c>"
              "<c r=\"C3\"><v>2.5</v></c><c r=\"D3\" s=\"1\"><v>45292</v></c></row>"};
  auto r = upload(srv, "/api/allocations-import/apply", "plan.xlsx", x.bytes(), "1");
  ASSERT_EQ(r.status, 200) << r.body;
  // As in the CSV, week 1 of 2026 is filed under December 2025, since its Monday is 29 December.
  EXPECT_EQ(rows("SELECT year, month, week, actual_pd FROM project_allocations"), Json::parse(R"([[2025,12,1,2.5]])"));
  EXPECT_EQ(rows("SELECT start_date FROM projects WHERE id = 3"), Json::parse(R"([["2024-01-01"]])"));
}

TEST_F(AllocationsImportApiTest, RefusalsAndTheSizeLimit) {
  struct Case {
    const char* what;
    std::string path, filename, bytes, scenario;
    int status;
    std::string detail;
  };
  // 10485761 bytes is 10 * 1024 * 1024 + 1, the smallest size refused for its length. ISO weeks
  // start at 1, and 2026 has 53 because it begins on a Thursday.
  const std::vector<Case> cases = {
      {"one row", "/api/allocations-import/preview", "a.csv", "Project,Employee\n", "", 400,
       "File must have at least 2 header rows"},
      {"no employee column", "/api/allocations-import/apply", "a.csv", "Project,Note\nProject,Note\nA,b\n", "1", 400,
       "CSV must contain a project column (e.g. 'Investition_Thema') and an employee column (e.g. "
       "'Personaleinsatz_Ressource')."},
      {"no scenario", "/api/allocations-import/apply", "a.csv", kFile, "99", 404, "Scenario not found"},
      {"not a workbook", "/api/allocations-import/preview", "a.xlsx", "Project,Employee\n", "", 400,
       "The file is not a readable workbook (neither .csv nor a valid .xlsx)."},
      {"impossible week", "/api/allocations-import/apply", "a.csv",
       "Project,Employee,KW00.2026_Zuordnung\nProject,Employee,KW00.2026_Zuordnung\nA,B,1\n", "1", 400,
       "Column 'KW00.2026_Zuordnung' names week 0; 2026 has weeks 1 to 53."},
      {"too large", "/api/allocations-import/preview", "a.csv", std::string(10485761, 'x'), "", 413,
       "File is larger than 10 MB"},
  };
  for (const auto& c : cases) {
    auto r = upload(srv, c.path, c.filename, c.bytes, c.scenario);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body.substr(0, 300);
    EXPECT_EQ(r.json()["detail"], c.detail) << c.what;
  }
  // Some of the refused requests were applies, so the count shows that they left no new project.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM projects")[0][0], 1);
  // A file of exactly the limit is read (and refused only for what it holds).
  auto at_limit = upload(srv, "/api/allocations-import/preview", "a.csv", std::string(10485760, 'x'));
  EXPECT_EQ(at_limit.status, 400) << at_limit.body.substr(0, 200);
}

// With the packaged option set, the route answers like an unknown address, although the same
// upload gives 200 on an ordinary server.
TEST(AllocationsImportPackaged, AnswersNotFound) {
  TestServer srv({}, [](app::ServerOptions& o) { o.packaged = true; });
  auto r = upload(srv, "/api/allocations-import/preview", "plan.csv", kFile);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["detail"], "Not found");
}

}  // namespace
