// Rules every write route of the planning rows shares: a name must not be blank, and figures
// people type must be neither negative nor past the bounds no real plan reaches. A refusal
// writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "support/test_server.h"

namespace {

// Sends write requests that must be refused through a test server and checks that the database
// reads the same afterwards. The fixture seeds one linked set of planning rows by SQL, and the
// table of cases aims at those ids. A helper turns the tables into one text, taken before the
// first request and again after the last, so a single comparison covers the whole table. Two
// requests at the edge of the accepted ranges come last, because they do change rows.
class FieldRulesRoutesTest : public ::testing::Test {
 protected:
  // Rows go in parents first, so each one refers to an id that is already there. The server member
  // is built before this body runs, which is why its pool can be used here.
  FieldRulesRoutesTest() {
    db::Session s(srv.app().pool());
    db::UntrackedScope u(s);
    for (const char* q :
         {"INSERT INTO scenarios (id, name) VALUES (1, 'Plan')",
          "INSERT INTO employees (id, name, email, scenario_id, capacity) VALUES (10, 'Ada', 'ada@x', 1, 80.0)",
          "INSERT INTO projects (id, name, scenario_id, budget) VALUES (3, 'Apollo', 1, 5.0)",
          "INSERT INTO epics (id, project_id, name) VALUES (30, 3, 'Design')",
          "INSERT INTO tasks (id, project_id, epic_id, name, start_date, end_date, estimated_pd) VALUES "
          "(100, 3, 30, 'Sketch', '2026-03-02', '2026-03-06', 4.0)"})
      s.exec(q);
    // The requests sent by the test work on these rows, so they are committed before the session
    // ends.
    s.commit();
  }
  // Every row and figure the refused requests could have touched, as one text.
  std::string content() {
    db::Session s(srv.app().pool());
    std::string out;
    // In SQL, joining text with NULL gives NULL, and group_concat skips NULL. Without IFNULL an
    // employee lacking a daily rate would drop out of the text, and a change to that row would go
    // unnoticed.
    for (const char* q : {"SELECT group_concat(name || '|' || IFNULL(capacity, '') || '|' || IFNULL(daily_rate, ''), ';') "
                          "FROM employees",
                          "SELECT group_concat(name, ';') FROM scenarios", "SELECT group_concat(name, ';') FROM labels",
                          "SELECT group_concat(name || '|' || IFNULL(budget, ''), ';') FROM projects",
                          "SELECT group_concat(name, ';') FROM epics",
                          "SELECT group_concat(name || '|' || IFNULL(estimated_pd, ''), ';') FROM tasks",
                          "SELECT CAST(count(*) AS TEXT) FROM assignments"}) {
      // group_concat over an empty table yields NULL, written here as "-", so each query keeps its
      // own line in the text.
      auto v = s.query_value(q);
      out += (v && !v->is_null() ? v->as_text() : std::string("-")) + "\n";
    }
    return out;
  }
  qvtest::TestServer srv;
};

struct Refusal {
  const char* method;
  const char* path;
  Json body;
  const char* field;  // the refused field, or nullptr for a refusal by the service
};

TEST_F(FieldRulesRoutesTest, BlankNamesAndNonsenseFiguresAreRefusedWithoutWriting) {
  const Json dates = {{"start_date", "2026-03-02"}, {"end_date", "2026-03-06"}};
  // Starts from a valid task and lets the extra fields override it. With a name of two spaces, "T"
  // is replaced while project 3 and the dates stay, so the blank name is the only thing to refuse.
  auto task = [&](Json extra) {
    Json b = dates;
    b["project_id"] = 3;
    b["name"] = "T";
    b.update(extra);
    return b;
  };
  // Blank names come first and expect the service's answer; the figures after them name the
  // refused field. 1000.5 lies just past the capacity of 1000 that is accepted at the end.
  const std::vector<Refusal> cases = {
      {"POST", "/api/scenarios", {{"name", "   "}}, nullptr},
      {"PUT", "/api/scenarios/1", {{"name", " "}}, nullptr},
      {"POST", "/api/employees", {{"name", " \t"}, {"scenario_id", 1}}, nullptr},
      {"POST", "/api/labels", {{"name", ""}, {"scenario_id", 1}}, nullptr},
      {"POST", "/api/projects", {{"name", "  "}, {"scenario_id", 1}}, nullptr},
      {"POST", "/api/epics", {{"name", " "}, {"project_id", 3}}, nullptr},
      {"PUT", "/api/epics/30", {{"name", "  "}}, nullptr},
      {"POST", "/api/tasks", task({{"name", "  "}}), nullptr},
      {"PUT", "/api/tasks/100", {{"name", " "}}, nullptr},

      {"POST", "/api/employees", {{"name", "Bo"}, {"scenario_id", 1}, {"capacity", -50}}, "capacity"},
      {"POST", "/api/employees", {{"name", "Bo"}, {"scenario_id", 1}, {"capacity", 1e12}}, "capacity"},
      {"POST", "/api/employees", {{"name", "Bo"}, {"scenario_id", 1}, {"daily_rate", -1}}, "daily_rate"},
      {"PUT", "/api/employees/10", {{"capacity", -0.5}}, "capacity"},
      {"PUT", "/api/employees/10", {{"capacity", 1000.5}}, "capacity"},
      {"PUT", "/api/employees/10", {{"daily_rate", 2e6}}, "daily_rate"},
      {"POST", "/api/projects", {{"name", "P"}, {"scenario_id", 1}, {"budget", 1e13}}, "budget"},
      {"PUT", "/api/projects/3", {{"budget", -1}}, "budget"},
      {"POST", "/api/tasks", task({{"estimated_pd", -2}}), "estimated_pd"},
      {"PUT", "/api/tasks/100", {{"estimated_pd", 1e7}}, "estimated_pd"},
      {"POST", "/api/assignments", {{"task_id", 100}, {"employee_id", 10}, {"allocation", 500000}}, "allocation"},
      {"POST", "/api/assignments", {{"task_id", 100}, {"employee_id", 10}, {"allocation", -10}}, "allocation"},
  };
  const std::string before = content();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.dump());
    auto r = srv.request(c.method, c.path, c.body.dump());
    // Stops at the first wrong status, since the checks below read a refusal body that another
    // answer would not have.
    ASSERT_EQ(r.status, 422) << r.body;
    if (!c.field) {
      EXPECT_EQ(r.json(), (Json{{"detail", "name must not be blank"}}));
    } else {
      // A refused field arrives as a list of problems, and the field name is the last element of
      // the location.
      const Json problem = r.json()["detail"][0];
      EXPECT_EQ(problem["loc"].back(), c.field);
      EXPECT_NE(problem["msg"].get<std::string>().find("Input should be"), std::string::npos) << problem;
    }
  }
  // Must stay ahead of the two accepted requests, which update employee 10 and add an assignment.
  EXPECT_EQ(content(), before);

  // The bounds themselves are fine.
  EXPECT_EQ(srv.put("/api/employees/10", {{"capacity", 1000}, {"daily_rate", 0}}).status, 200);
  EXPECT_EQ(srv.post("/api/assignments", {{"task_id", 100}, {"employee_id", 10}, {"allocation", 0}}).status, 201);
}

}  // namespace
