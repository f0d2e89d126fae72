// Plans brought in from files over HTTP: this system's own JSON and MS Project exports read back
// into new scenarios that hold the same plan, an MS Project file as another tool writes it, and
// files that are refused without writing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/clock.h"
#include "db/session.h"
#include "support/mspdi_reader.h"
#include "support/test_clock.h"
#include "support/test_server.h"

namespace {

// Posts plan files to the preview and import endpoints of a test server and checks both the
// answers and the scenarios written to its database. The fixture seeds scenario 1, which the
// round-trip test exports in each format, imports again and compares through plan_of(), a view of
// the plan without ids. The other tests send a foreign MS Project file, raw request bodies and
// unusable files. A scenario count that stays at 1 shows that nothing was written. The fixture's
// clock is installed globally, so it has to be taken out again before it is destroyed.
class PlanImport : public ::testing::Test {
 protected:
  PlanImport() {
    clock_.system_monotonic = true;
    core::set_clock(&clock_);
    db::Session s(srv_.app().pool());
    db::UntrackedScope quiet(s);
    // Rows go in parents first. The data carries the hard cases for a round trip: two tasks named
    // Code, a subtask, a project name starting with an equals sign, a link from project 6 into
    // project 5, and dependencies that are empty in one row and NULL in another. Tasks 102, 103
    // and 110 each name one predecessor, which gives the three links expected later.
    for (const char* q : {
             "INSERT INTO scenarios (id, name) VALUES (1, 'Source')",
             "INSERT INTO employees (id, name, email, role, capacity, daily_rate, scenario_id) VALUES "
             "(10, 'Ada', 'ada@x.invalid', 'Lead', 80, 500, 1), (11, 'Bo', 'bo@x.invalid', NULL, 50, 400, 1)",
             "INSERT INTO employee_absences (employee_id, kind, start_date, end_date, note) VALUES "
             "(10, 'sick', '2026-04-06', '2026-04-07', NULL)",
             "INSERT INTO projects (id, name, status, start_date, end_date, scenario_id) VALUES "
             "(5, 'Apollo', 'on_track', '2026-03-02', '2026-06-30', 1), (6, '=Zeta', 'on_track', '2026-07-01', "
             "'2026-07-31', 1)",
             "INSERT INTO epics (id, project_id, name, sort_order, start_date, end_date) VALUES "
             "(20, 5, 'Design', 0, '2026-03-02', '2026-03-31')",
             "INSERT INTO tasks (id, project_id, epic_id, parent_id, name, task_type, start_date, end_date, progress, "
             "dependencies, priority) VALUES "
             "(100, 5, 20, NULL, 'Sketch', 'story', '2026-03-02', '2026-03-13', 50, '', 'high'), "
             "(101, 5, 20, 100, 'Sub A', 'subtask', '2026-03-02', '2026-03-06', 0, NULL, 'medium'), "
             "(102, 5, NULL, NULL, 'Code', 'task', '2026-04-01', '2026-05-29', 0, '100', 'medium'), "
             "(103, 5, NULL, NULL, 'Launch', 'milestone', '2026-06-01', '2026-06-01', 0, '102', 'critical'), "
             "(104, 5, NULL, NULL, 'Code', 'bug', '2026-03-16', '2026-03-20', 0, '', 'low'), "
             "(110, 6, NULL, NULL, 'Ship', 'task', '2026-07-01', '2026-07-10', 0, '103', 'medium')",
             "INSERT INTO assignments (id, task_id, employee_id, allocation) VALUES (1, 100, 10, 100), "
             "(2, 101, 11, 50), (3, 102, 10, 60), (4, 110, 11, 100), (5, 104, 11, 100)",
         })
      s.exec(q);
    // Without the commit the server's own sessions would not see the seed.
    s.commit();
  }
  // The destructor body runs before the members go, so the global pointer is cleared while clock_
  // still exists.
  ~PlanImport() override { core::set_clock(nullptr); }

  qvtest::HttpResult preview(const std::string& file_name, const std::string& content) {
    return srv_.post("/api/plan-import/preview", Json{{"file_name", file_name}, {"content", content}});
  }
  qvtest::HttpResult import(const std::string& file_name, const std::string& content) {
    return srv_.post("/api/plan-import", Json{{"file_name", file_name}, {"content", content}});
  }
  // A failed export is reported here but does not stop the test; the error body is then returned
  // as if it were the file.
  std::string exported(std::int64_t sid, const char* format) {
    auto r = srv_.get("/api/scenarios/" + std::to_string(sid) + "/export?format=" + format);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }

  // The plan as its user sees it, ids left out: tasks with their place, dates, type, links and
  // people; employees with capacity, rate and absences.
  struct Plan {
    // Each entry is one row joined with " | ", so a mismatch prints as readable text. Equality
    // covers only what the queries in plan_of() select; progress, for one, is not among it.
    std::vector<std::string> tasks, employees, projects;
    bool operator==(const Plan&) const = default;
  };
  Plan plan_of(std::int64_t sid) {
    db::Session s(srv_.app().pool());
    Plan p;
    // Turns any column into text: NULL becomes "-", and a value that cannot be read as a string is
    // printed with %g, so a capacity of 50 gives "50". Numbers already joined into text by the
    // query keep SQLite's form, which is why an allocation reads "100.0".
    auto text = [](const db::Row& r, int i) {
      if (r.is_null(i)) return std::string("-");
      try {
        return r.get<std::string>(i);
      } catch (...) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", r.get<double>(i));
        return std::string(buf);
      }
    };
    // Dependencies are matched by wrapping both the list and the id in commas: ",100," contains
    // ",100," but not ",10,", so an id never matches inside a longer one. Predecessors come out as
    // names and people as emails, since ids differ between a scenario and its copy. The start date
    // as last sort key settles the order of the two tasks named Code.
    for (const auto& r : s.query(
             "SELECT p.name, COALESCE(e.name, '-'), t.name, t.task_type, t.start_date, t.end_date, "
             "COALESCE(par.name, '-'), t.priority, "
             "(SELECT group_concat(d.name, ',') FROM tasks d WHERE ',' || replace(t.dependencies, ' ', '') || ',' "
             "LIKE '%,' || d.id || ',%'), "
             "(SELECT group_concat(m.email || ':' || a.allocation, ',') FROM assignments a JOIN employees m ON "
             "m.id = a.employee_id WHERE a.task_id = t.id) "
             "FROM tasks t JOIN projects p ON p.id = t.project_id LEFT JOIN epics e ON e.id = t.epic_id "
             "LEFT JOIN tasks par ON par.id = t.parent_id WHERE p.scenario_id = ? ORDER BY p.name, t.name, t.start_date",
             sid)) {
      std::string row;
      // The bound has to equal the number of selected columns, ten here and five in the employee
      // loop below; a column added to the query needs it raised.
      for (int i = 0; i < 10; ++i) row += (i ? " | " : "") + text(r, i);
      p.tasks.push_back(row);
    }
    for (const auto& r : s.query("SELECT e.name, e.email, e.capacity, e.daily_rate, (SELECT group_concat(a.start_date "
                                 "|| '..' || a.end_date || ' ' || a.kind) FROM employee_absences a WHERE "
                                 "a.employee_id = e.id) FROM employees e WHERE e.scenario_id = ? ORDER BY e.name",
                                 sid)) {
      std::string row;
      for (int i = 0; i < 5; ++i) row += (i ? " | " : "") + text(r, i);
      p.employees.push_back(row);
    }
    for (const auto& r :
         s.query("SELECT name, start_date, end_date FROM projects WHERE scenario_id = ? ORDER BY name", sid))
      p.projects.push_back(text(r, 0) + " " + text(r, 1) + ".." + text(r, 2));
    return p;
  }
  // Reads through a new session, so only committed scenarios count; 1 means the seeded one alone.
  std::int64_t scenario_count() {
    db::Session s(srv_.app().pool());
    return s.query("SELECT COUNT(*) FROM scenarios")[0].get<std::int64_t>(0);
  }

  // Declared before srv_, so it is built first and destroyed last, and the server never outlives
  // it.
  qvtest::TestClock clock_{qvtest::utc(2026, 3, 2, 9)};
  qvtest::TestServer srv_;
};

// Both of this system's exports come back as the same plan: tasks with their epics, parents,
// types, dates, links (also between tasks of one name) and people; employees with capacity, rate
// and absences. The MS Project file goes round twice and writes the same outline again.
TEST_F(PlanImport, OwnExportsComeBackAsTheSamePlan) {
  const Plan source = plan_of(1);
  // Guards the comparisons below: were the source read as empty, an import that lost everything
  // would still compare equal.
  ASSERT_EQ(source.tasks.size(), 6u);
  for (const char* format : {"json", "msproject"}) {
    SCOPED_TRACE(format);
    const std::string file = exported(1, format);
    // The file name ends in .json or .msproject. The latter is no usual XML extension, and the
    // file is still read as MS Project.
    auto p = preview(std::string("plan.") + format, file);
    ASSERT_EQ(p.status, 200) << p.body;
    // The six tasks include the milestone, and the five assignments are counted over both
    // projects.
    EXPECT_EQ(p.json()["counts"], Json::parse(R"({"projects": 2, "epics": 1, "tasks": 6, "milestones": 1,
        "links": 3, "employees": 2, "assignments": 5, "absences": 1})"));
    EXPECT_EQ(p.json()["violations"], Json::array());
    // The preview offers the free name the import then takes.
    EXPECT_EQ(p.json()["name"], "Source 2");
    auto r = import(std::string("plan.") + format, file);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()["scenario"]["name"], "Source 2");
    const std::int64_t sid = r.json()["scenario"]["id"].get<std::int64_t>();
    EXPECT_EQ(plan_of(sid), source);
    // format is a const char*, so it is wrapped in std::string to compare the text and not the
    // pointers.
    if (std::string(format) == "msproject") {
      // The second pass exports the imported copy, so anything lost or changed only on writing
      // that copy shows up against the original source.
      auto again = import("again.xml", exported(sid, "msproject"));
      ASSERT_EQ(again.status, 201) << again.body;
      EXPECT_EQ(plan_of(again.json()["scenario"]["id"].get<std::int64_t>()), source);
    }
    // Cleaned up so the next round is named "Source 2" again.
    EXPECT_EQ(srv_.del("/api/scenarios/" + std::to_string(sid)).status, 200);
  }
}

// As MS Project or another tool writes it: no namespace, a project summary row, a blank row, a
// three-level outline, SS and FF links with lags and a lead, a milestone, a finish at midnight,
// a resource at 50 % with a day off, an unassigned placeholder, a material resource.
constexpr const char* kForeignFile = R"(<?xml version="1.0"?>
<Project>
  <Name>roadmap.mpp</Name>
  <MinutesPerDay>480</MinutesPerDay>
  <Calendars>
    <Calendar><UID>1</UID><Name>Standard</Name><IsBaseCalendar>1</IsBaseCalendar></Calendar>
    <Calendar><UID>3</UID><Name>Eve</Name><IsBaseCalendar>0</IsBaseCalendar><BaseCalendarUID>1</BaseCalendarUID>
      <Exceptions><Exception><TimePeriod><FromDate>2027-02-01T00:00:00</FromDate><ToDate>2027-02-02T23:59:00</ToDate></TimePeriod>
        <Name>Ski trip</Name><Type>1</Type><DayWorking>0</DayWorking></Exception></Exceptions></Calendar>
  </Calendars>
  <Tasks>
    <Task><UID>0</UID><ID>0</ID><Name>roadmap</Name><OutlineLevel>0</OutlineLevel></Task>
    <Task><UID>1</UID><ID>1</ID><Name>Platform</Name><OutlineNumber>1</OutlineNumber><OutlineLevel>1</OutlineLevel>
      <Start>2027-01-04T08:00:00</Start><Finish>2027-02-26T17:00:00</Finish><Summary>1</Summary></Task>
    <Task><UID>2</UID><ID>2</ID><Name>Backend</Name><OutlineNumber>1.1</OutlineNumber><OutlineLevel>2</OutlineLevel>
      <Start>2027-01-04T08:00:00</Start><Finish>2027-01-29T17:00:00</Finish><Summary>1</Summary></Task>
    <Task><UID>3</UID><ID>3</ID><Name>API</Name><OutlineNumber>1.1.1</OutlineNumber><OutlineLevel>3</OutlineLevel>
      <Start>2027-01-04T08:00:00</Start><Finish>2027-01-16T00:00:00</Finish><Duration>PT80H0M0S</Duration><Milestone>0</Milestone></Task>
    <Task><UID>4</UID><ID>4</ID><Name>Storage</Name><OutlineNumber>1.1.2</OutlineNumber><OutlineLevel>3</OutlineLevel>
      <Start>2027-01-06T09:08:24</Start><Finish>2027-01-15T17:00:00</Finish><Milestone>false</Milestone>
      <PredecessorLink><PredecessorUID>3</PredecessorUID><Type>3</Type><LinkLag>9600</LinkLag><LagFormat>7</LagFormat></PredecessorLink></Task>
    <Task><UID>9</UID><ID>5</ID><IsNull>1</IsNull><OutlineLevel>0</OutlineLevel></Task>
    <Task><UID>5</UID><ID>6</ID><Name>Beta</Name><OutlineNumber>1.2</OutlineNumber><OutlineLevel>2</OutlineLevel>
      <Start>2027-02-01T08:00:00</Start><Finish>2027-02-01T08:00:00</Finish><Duration>PT0H0M0S</Duration><Milestone>1</Milestone>
      <PredecessorLink><PredecessorUID>4</PredecessorUID><Type>0</Type><LinkLag>-4800</LinkLag><LagFormat>7</LagFormat></PredecessorLink>
      <PredecessorLink><PredecessorUID>3</PredecessorUID><Type>1</Type></PredecessorLink></Task>
    <Task><UID>6</UID><ID>7</ID><Name>Docs</Name><OutlineNumber>2</OutlineNumber><OutlineLevel>1</OutlineLevel>
      <Start>2027-02-01T08:00:00</Start><Finish>2027-02-12T17:00:00</Finish><Summary>1</Summary></Task>
    <Task><UID>7</UID><ID>8</ID><Name>Guide</Name><OutlineNumber>2.1</OutlineNumber><OutlineLevel>2</OutlineLevel>
      <Start>2027-02-01T08:00:00</Start><Finish>2027-02-12T17:00:00</Finish><PercentComplete>40.5</PercentComplete></Task>
  </Tasks>
  <Resources>
    <Resource><UID>0</UID><ID>0</ID></Resource>
    <Resource><UID>1</UID><ID>1</ID><Name>Eve</Name><Type>1</Type><EmailAddress>eve@x.invalid</EmailAddress>
      <MaxUnits>0.5</MaxUnits><StandardRate>75</StandardRate><StandardRateFormat>2</StandardRateFormat><CalendarUID>3</CalendarUID></Resource>
    <Resource><UID>2</UID><ID>2</ID><Name>Concrete</Name><Type>0</Type></Resource>
  </Resources>
  <Assignments>
    <Assignment><UID>1</UID><TaskUID>3</TaskUID><ResourceUID>1</ResourceUID><Units>0.5</Units></Assignment>
    <Assignment><UID>2</UID><TaskUID>7</TaskUID><ResourceUID>1</ResourceUID></Assignment>
    <Assignment><UID>3</UID><TaskUID>5</TaskUID><ResourceUID>-65535</ResourceUID><Units>1</Units></Assignment>
    <Assignment><UID>4</UID><TaskUID>99</TaskUID><ResourceUID>1</ResourceUID></Assignment>
  </Assignments>
</Project>)";

// The outline decides what a row becomes: the level 1 summaries Platform and Docs are projects,
// the level 2 summary Backend is an epic, and the rows without children are tasks. The project
// summary row at level 0 and the blank row yield nothing.
TEST_F(PlanImport, MsProjectFileOfAnotherToolBecomesProjectsEpicsAndTasks) {
  auto p = preview("roadmap.xml", kForeignFile);
  ASSERT_EQ(p.status, 200) << p.body;
  const Json preview_body = p.json();
  EXPECT_EQ(preview_body["format"], "msproject");
  EXPECT_EQ(preview_body["name"], "roadmap.mpp");
  // Of the four assignments two remain: the one with resource -65535 has no real person behind it,
  // and the one for task 99 points to no task in the file. The links are API to Storage, Storage
  // to Beta and API to Beta.
  EXPECT_EQ(preview_body["counts"], Json::parse(R"({"projects": 2, "epics": 1, "tasks": 4, "milestones": 1,
      "links": 3, "employees": 1, "assignments": 2, "absences": 1})"));
  std::string warnings;
  for (const auto& w : preview_body["warnings"]) warnings += w.get<std::string>() + "\n";
  // LinkLag is in tenths of a minute: 9600 is 960 minutes, or 2 days of 480, and -4800 is -1 day.
  // The third link, API to Beta, is finish-to-start without lag and so is not listed.
  EXPECT_NE(warnings.find("2 link(s) of another type or with a lag were imported as finish-to-start without lag: "
                          "API → Storage (start-to-start, lag 2 d); Storage → Beta (finish-to-finish, lag -1 d)."),
            std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("1 material or cost resource(s) were left out."), std::string::npos) << warnings;
  // Storage starts before API ends: listed, as the scheduler will move it.
  EXPECT_EQ(preview_body["violations"], Json::parse(R"(["\"Storage\" starts 2027-01-06, before \"API\" ends (2027-01-15)."])"));
  EXPECT_EQ(scenario_count(), 1);  // a preview writes nothing

  auto r = import("roadmap.xml", kForeignFile);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json()["scenario"]["name"], "roadmap.mpp");
  const std::int64_t sid = r.json()["scenario"]["id"].get<std::int64_t>();
  const Plan plan = plan_of(sid);
  ASSERT_EQ(plan.tasks.size(), 4u);
  // The assignment on Guide gives no Units and becomes 100 %, while the 0.5 on API becomes 50.
  // Guide sits directly below its project, so its epic column is "-".
  EXPECT_EQ(plan.tasks[0], "Docs | - | Guide | task | 2027-02-01 | 2027-02-12 | - | medium | - | eve@x.invalid:100.0");
  EXPECT_EQ(plan.tasks[1], "Platform | Backend | API | task | 2027-01-04 | 2027-01-15 | - | medium | - | eve@x.invalid:50.0");
  // The first 44 characters reach exactly to the end of the start date. The rest holds the names
  // of two predecessors, whose order the query does not fix.
  EXPECT_EQ(plan.tasks[2].substr(0, 44), "Platform | - | Beta | milestone | 2027-02-01");
  EXPECT_NE(plan.tasks[3].find("Platform | Backend | Storage | task"), std::string::npos) << plan.tasks[3];
  // MaxUnits 0.5 gives the capacity 50, and 75 an hour over a day of 480 minutes gives 600 a day.
  // The calendar exception ends at 23:59 on the 2nd, so that day is still part of the absence,
  // which is stored as a vacation.
  EXPECT_EQ(plan.employees, std::vector<std::string>{"Eve | eve@x.invalid | 50 | 600 | 2027-02-01..2027-02-02 vacation"});

  // The audit names the file.
  db::Session s(srv_.app().pool());
  auto audit = s.query("SELECT summary FROM audit_log WHERE action = 'import'");
  // Exactly one row: the import leaves an audit entry and the preview before it left none.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_NE(audit[0].get<std::string>(0).find("\"roadmap.xml\""), std::string::npos);
}

// The request body is read as the JSON parser reads it, whatever its escapes and characters:
// texts come out the same, a body the parser refuses is refused the same way, and a repeated key
// keeps its last value.
TEST_F(PlanImport, RequestBodyTextsReadAsTheJsonParserReadsThem) {
  // The result is pasted straight into a JSON string, so the title has to come already escaped for
  // JSON. The fixed markup around it holds no quotes or backslashes and needs no escaping.
  auto file = [](const std::string& title) {
    return "<Project><Title>" + title +
           "</Title><Tasks><Task><UID>1</UID><ID>1</ID><Name>T</Name><OutlineLevel>1</OutlineLevel>"
           "<Start>2027-01-04T08:00:00</Start><Finish>2027-01-05T17:00:00</Finish></Task></Tasks></Project>";
  };
  struct Case {
    std::string name, body;
    int status;
    std::string title;  // the preview's name when read
  };
  // The expected text in UTF-8 bytes: a quote, a backslash, a slash, U+00E9 and U+1F600. The first
  // two cases write the same text once with escapes, including a surrogate pair, and once with raw
  // characters.
  const std::string text = "Q\"3 \\ / \xc3\xa9 \xf0\x9f\x98\x80 x";
  // The raw literals end with the opening quote of the content value, and the trailing "\"}"
  // closes string and object; the unterminated case leaves that out. Among the bodies answered
  // with 422 only "number" is valid JSON, refused because file_name is not a string.
  for (const auto& c : std::vector<Case>{
           {"escapes", R"({"file_name": "a.xml", "content": ")" + file(R"(Q\"3 \\ \/ \u00e9 \ud83d\ude00 x)") + "\"}",
            200, text},
           {"raw characters", "{\"file_name\":\"a.xml\",\"content\":\"" + file("Q\\\"3 \\\\ / \xc3\xa9 \xf0\x9f\x98\x80 x") +
                                  "\"}",
            200, text},
           {"spacing, order and a null", " \r\n{ \"name\" : null ,\t\"content\" : \"" + file("Plan") +
                                             "\" , \"file_name\" : \"a.xml\" }\n",
            200, "Plan"},
           {"repeated key", R"({"file_name": "a.xml", "content": "junk", "content": ")" + file("Second") + "\"}", 200,
            "Second"},
           {"number", R"({"file_name": 3, "content": ")" + file("Plan") + "\"}", 422, ""},
           {"lone surrogate", R"({"file_name": "a.xml", "content": ")" + file(R"(\udc00)") + "\"}", 422, ""},
           {"high surrogate alone", R"({"file_name": "a.xml", "content": ")" + file(R"(\ud83d x)") + "\"}", 422, ""},
           {"bad escape", R"({"file_name": "a.xml", "content": ")" + file(R"(\x)") + "\"}", 422, ""},
           {"broken UTF-8", R"({"file_name": "a.xml", "content": ")" + file("\xc3(") + "\"}", 422, ""},
           {"encoded surrogate", R"({"file_name": "a.xml", "content": ")" + file("\xed\xa0\x80") + "\"}", 422, ""},
           {"control character", R"({"file_name": "a.xml", "content": ")" + file("a\tb") + "\"}", 422, ""},
           {"unterminated", R"({"file_name": "a.xml", "content": ")" + file("Plan"), 422, ""},
           {"trailing text", R"({"file_name": "a.xml", "content": ")" + file("Plan") + "\"} x", 422, ""},
       }) {
    SCOPED_TRACE(c.name);
    // Sent as raw text, because post() takes a Json value and could not carry a malformed body, a
    // repeated key or a particular spelling of an escape.
    auto r = srv_.request("POST", "/api/plan-import/preview", c.body);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.json()["name"], c.title);
    } else {
      // The parser's own answer, as before this body was read any faster.
      const bool parses = Json::accept(c.body);
      const std::string first = r.json()["detail"][0]["msg"].get<std::string>();
      EXPECT_EQ(first == "JSON decode error", !parses) << r.body;
    }
  }
  EXPECT_EQ(scenario_count(), 1);
}

// Files that are no plan, or that try what a parser must never do, are refused and write nothing.
TEST_F(PlanImport, MalformedAndHostileFilesAreRefusedAndWriteNothing) {
  std::string deep = "<Project><Tasks>";
  // Far beyond the permitted depth, with every element closed, so the nesting is the only reason
  // to refuse it as XML.
  for (int i = 0; i < 40; ++i) deep += "<a>";
  for (int i = 0; i < 40; ++i) deep += "</a>";
  deep += "</Tasks></Project>";
  // Elements one level short of the limit, with text inside the innermost: the text is the level too many.
  std::string deep_text = "<Project><Tasks>";
  // Project and Tasks add two levels to these 22, so the elements reach level 24 and the text sits
  // on level 25. This checks that text nodes count towards the depth as well.
  for (int i = 0; i < 22; ++i) deep_text += "<a>";
  deep_text += "x";
  for (int i = 0; i < 22; ++i) deep_text += "</a>";
  deep_text += "</Tasks></Project>";
  // Expanded, b would be only 10 times 10 characters, so the refusal rests on the declaration and
  // not on the size of the result.
  const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE Project [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                             "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><Project><Name>&b;</Name></Project>";
  const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE Project SYSTEM \"file:///etc/passwd\"><Project/>";
  struct Case {
    std::string name, content, detail;
  };
  // Each detail is the start of the expected message, matched as a prefix, so the XML reader may
  // add particulars after "not well-formed XML".
  for (const auto& c : std::vector<Case>{
           {"empty", "", "The file is neither a plan export (JSON) nor an MS Project XML file."},
           {"text", "hello", "The file is neither a plan export (JSON) nor an MS Project XML file."},
           {"cut xml", "<Project><Tasks><Task>", "The file is not well-formed XML"},
           {"other xml", "<html><body/></html>", "The XML file is no MS Project file (its root is not Project)."},
           {"entities", laughs, "The XML file declares a document type or entities"},
           {"external", external, "The XML file declares a document type or entities"},
           {"deep", deep, "The XML file is nested deeper than an MS Project file can be."},
           {"deep text", deep_text, "The XML file is nested deeper than an MS Project file can be."},
           {"no tasks", "<Project><Tasks/></Project>", "The file holds no projects or tasks."},
           {"two roots", "<Project><Tasks/></Project><Project/>", "The XML file holds more than one document."},
           {"bad json", "{\"tasks\": [", "The file is not valid JSON."},
           {"other json", "{\"hello\": 1}", "The JSON file is no plan export (it has no projects or tasks)."},
           {"json lists", "{\"tasks\": 3}", "The export file's \"tasks\" is not a list."},
       }) {
    SCOPED_TRACE(c.name);
    // Both endpoints have to refuse a file alike, so that a preview never accepts what the import
    // then rejects for its format.
    for (const char* path : {"/api/plan-import/preview", "/api/plan-import"}) {
      auto r = srv_.post(path, Json{{"file_name", "x"}, {"content", c.content}});
      // A body that was read but holds an unusable file gives 400 with a plain string as detail; a
      // body that cannot be read gives 422 with a list, as in the test above.
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(r.json()["detail"].get<std::string>().rfind(c.detail, 0), 0u) << r.body;
    }
  }
  EXPECT_EQ(scenario_count(), 1);
  // A document that breaks the apply's date rules is refused whole: no half-made scenario.
  auto bad = import("bad.json", R"({"projects": [{"name": "P", "start_date": "2026-05-01", "end_date": "2026-04-01"}],
      "tasks": []})");
  EXPECT_EQ(bad.status, 400) << bad.body;
  EXPECT_EQ(scenario_count(), 1);
}

}  // namespace
