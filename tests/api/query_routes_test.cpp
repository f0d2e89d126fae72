// The routes' typed queries end to end: a value that is not of its declared type, or a missing
// required one, is a 422 naming the query parameter, before any data is looked at.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/test_server.h"

namespace {

// Each row carries a fault in the named parameter and reads only the first problem of the answer.
// An empty value, as in "project_id=", counts as present but unparsable, so it gives int_parsing
// and not missing.
TEST(QueryRoutes, BadQueryValuesAreRefusedUnderTheirName) {
  qvtest::TestServer srv;
  struct Case {
    std::string path;
    std::string name;
    std::string type;
  } cases[] = {
      {"/api/projects?scenario_id=one", "scenario_id", "int_parsing"},
      {"/api/employees/allocation-totals?scenario_id=1.5", "scenario_id", "int_parsing"},
      {"/api/labels/unlabeled/detail?scenario_id=x", "scenario_id", "int_parsing"},
      {"/api/tasks?project_id=1&scenario_id=two", "scenario_id", "int_parsing"},
      {"/api/epics?project_id=p", "project_id", "int_parsing"},
      {"/api/assignments?task_id=1&employee_id=e", "employee_id", "int_parsing"},
      {"/api/gantt/?project_id=", "project_id", "int_parsing"},
      {"/api/notes/", "scenario_id", "missing"},
      {"/api/utilization/export?start=2026-01-01", "scenario_id", "missing"},
      {"/api/updates/check?force=maybe", "force", "bool_parsing"},
      {"/api/holidays/subdivisions?year=2026", "country", "missing"},
      {"/api/holidays/subdivisions?country=DE&year=next", "year", "int_parsing"},
      {"/api/holidays?start=2026-01-01&end=soon", "end", "date_parsing"},
      {"/api/utilization/export?scenario_id=1&start=2026-13-01&end=2026-02-01&format=csv", "start", "date_parsing"},
      {"/api/utilization/export?scenario_id=1&start=2026-01-01&end=2026-02-01&format=pdf", "format", "literal_error"},
      {"/api/utilization/export?scenario_id=1&start=2026-01-01&end=2026-02-01&issues=perhaps&format=csv", "issues",
       "bool_parsing"},
  };
  // The path is streamed into each check because the rows share one loop, and without it a failure
  // would not tell which request caused it.
  for (const auto& c : cases) {
    auto r = srv.get(c.path);
    // A wrong status ends the whole test here, since the lines below index into a "detail" list
    // that only a refusal is known to have.
    ASSERT_EQ(r.status, 422) << c.path << " " << r.body;
    Json first = r.json()["detail"][0];
    EXPECT_EQ(first["loc"], Json::array({"query", c.name})) << c.path;
    EXPECT_EQ(first["type"], c.type) << c.path;
  }
  // Every problem is listed, in the order of the parameters.
  auto both = srv.get("/api/absences?end=someday&employee_id=x");
  // The URL puts "end" before "employee_id", yet employee_id is expected first. The order
  // therefore comes from the declared parameters and not from the text of the query string.
  ASSERT_EQ(both.status, 422);
  EXPECT_EQ(both.json()["detail"][0]["loc"], Json::array({"query", "employee_id"}));
  EXPECT_EQ(both.json()["detail"][0]["type"], "int_parsing");
  EXPECT_EQ(both.json()["detail"][1]["loc"], Json::array({"query", "end"}));
  EXPECT_EQ(both.json()["detail"][1]["type"], "date_parsing");

  // Well-formed values pass.
  EXPECT_EQ(srv.get("/api/absences?start=2026-01-01&employee_id=3").status, 200);
  // The same parameter that was refused as "one" in the table passes as 1, so the refusals hang on
  // the value and not on the route.
  EXPECT_EQ(srv.get("/api/projects?scenario_id=1").status, 200);
  EXPECT_EQ(srv.get("/api/tasks?project_id=1").status, 200);
}

}  // namespace
