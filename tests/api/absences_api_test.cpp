// The absences resource end to end, with the effort recompute observed in the Plan rows it derives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/session.h"
#include "support/test_server.h"

namespace {

// Drives the absences routes through a real test server and reads their side effect back from the
// database. The constructor seeds by raw SQL, so no allocations exist until a request triggers a
// recompute, and recomputed() then tells which projects it reached. The expectations rest on the
// seeded assignments: employee 10 works in projects 3 and 5, employee 11 in project 3, and
// employee 20 sits in scenario 2 with none. A test that watches a second request has to call
// forget_recomputed() first.
class AbsencesApiTest : public ::testing::Test {
 protected:
  AbsencesApiTest() {
    raw({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan A'), (2, 'Plan B')",
         "INSERT INTO employees (id, name, email, scenario_id) VALUES (10, 'Ada', 'ada@x', 1), (11, 'Bo', 'bo@x', 1), "
         "(20, 'Cy', 'cy@x', 2)",
         "INSERT INTO projects (id, name, scenario_id) VALUES (3, 'P3', 1), (5, 'P5', 1)",
         "INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES (100, 5, 'T', "
         "'2026-03-02', '2026-03-06', 2.0), (101, 3, 'U', '2026-03-02', '2026-03-06', 2.0), (102, 5, 'V', "
         "'2026-03-02', '2026-03-06', 2.0)",
         "INSERT INTO assignments (task_id, employee_id) VALUES (100, 10), (101, 10), (102, 10), (101, 11)"});
  }

  // Commits before returning, because the requests that follow read through sessions of their own.
  void raw(const std::vector<std::string>& sql) {
    db::Session s(srv_.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : sql) s.exec(q);
    s.commit();
  }
  // Uses EXPECT because ASSERT macros need a void function; after a refused creation the caller
  // still gets the parsed body.
  Json create(const Json& body) {
    auto r = srv_.post("/api/absences", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json();
  }
  // Keeps the order of the answer, so comparing the result with a list checks sorting as well as
  // filtering.
  std::vector<std::int64_t> listed_ids(const std::string& query) {
    auto r = srv_.get("/api/absences" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::int64_t> ids;
    // The variable keeps the parsed array alive for the whole loop.
    Json body = r.json();
    for (const auto& a : body["absences"]) ids.push_back(a["id"].get<std::int64_t>());
    return ids;
  }
  // The projects whose Plan a recompute has derived: the fixture's rows bypass it, so none before.
  std::vector<std::int64_t> recomputed() {
    db::Session s(srv_.app().pool());
    std::vector<std::int64_t> ids;
    // The filter leaves out rows of zero, so a project shows up here once a recompute has given it
    // real effort.
    for (const auto& r :
         s.query("SELECT DISTINCT project_id FROM project_allocations WHERE assignment_pd != 0 ORDER BY project_id"))
      ids.push_back(r.get<std::int64_t>(0));
    return ids;
  }
  // Without this, project rows derived by an earlier create would still be reported after the
  // request under test.
  void forget_recomputed() { raw({"DELETE FROM project_allocations"}); }

  qvtest::TestServer srv_;
};

TEST_F(AbsencesApiTest, CreateAnswersTheRowAndRecomputesTheEmployeesProjects) {
  auto a = create({{"employee_id", 10}, {"start_date", "2026-03-02"}, {"end_date", "2026-03-04"}, {"note", ""}});
  // The database picks the id, so it is compared with itself. Comparing the whole object also
  // fails on a surplus or missing field. The body left out kind and sent an empty note, which come
  // back as "vacation" and null.
  EXPECT_EQ(a, (Json{{"id", a["id"]},
                     {"employee_id", 10},
                     {"employee_name", "Ada"},
                     {"kind", "vacation"},
                     {"start_date", "2026-03-02"},
                     {"end_date", "2026-03-04"},
                     {"note", nullptr}}));
  EXPECT_EQ(recomputed(), (std::vector<std::int64_t>{3, 5}));

  struct Refusal {
    Json body;
    int status;
  };
  // The rows break one rule apiece: an unknown employee, an end one day before the start, a kind
  // that is not accepted, 30 February, no end_date, and a note of 501 characters.
  const Refusal refusals[] = {
      {{{"employee_id", 999}, {"start_date", "2026-03-02"}, {"end_date", "2026-03-02"}}, 404},
      {{{"employee_id", 10}, {"start_date", "2026-03-05"}, {"end_date", "2026-03-04"}}, 422},
      {{{"employee_id", 10}, {"kind", "holiday"}, {"start_date", "2026-03-02"}, {"end_date", "2026-03-02"}}, 422},
      {{{"employee_id", 10}, {"start_date", "2026-02-30"}, {"end_date", "2026-03-02"}}, 422},
      {{{"employee_id", 10}, {"start_date", "2026-03-02"}}, 422},
      {{{"employee_id", 10}, {"start_date", "2026-03-02"}, {"end_date", "2026-03-02"}, {"note", std::string(501, 'n')}},
       422},
  };
  for (const auto& c : refusals) {
    auto r = srv_.post("/api/absences", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
  }
  // The first two are sent again for their wording: the 404 carries a plain string, the validation
  // error a list of entries with a msg.
  auto r = srv_.post("/api/absences", refusals[0].body);
  EXPECT_EQ(r.json()["detail"], "Employee not found");
  r = srv_.post("/api/absences", refusals[1].body);
  EXPECT_EQ(r.json()["detail"][0]["msg"], "Value error, end_date must not be earlier than start_date");
  // The one row is from the creation at the top, so no refused request stored anything.
  EXPECT_EQ(listed_ids("").size(), 1u);
}

TEST_F(AbsencesApiTest, ListFiltersByOverlapScenarioAndEmployee) {
  auto march = create({{"employee_id", 10}, {"kind", "sick"}, {"start_date", "2026-03-01"}, {"end_date", "2026-03-31"}});
  auto early = create({{"employee_id", 11}, {"start_date", "2026-02-01"}, {"end_date", "2026-02-10"}});
  auto other = create({{"employee_id", 20}, {"start_date", "2026-03-11"}, {"end_date", "2026-03-11"}});
  auto id = [](const Json& a) { return a["id"].get<std::int64_t>(); };

  // The March absence spans the window and the one on 11 March lies inside it, while the February
  // one ended long before. Without a scenario filter, scenario 2 is listed too.
  EXPECT_EQ(listed_ids("/?start=2026-03-10&end=2026-03-12"), (std::vector<std::int64_t>{id(march), id(other)}));
  // The February absence was created second but comes first, so the order follows the start date
  // and not the id.
  EXPECT_EQ(listed_ids("?scenario_id=1"), (std::vector<std::int64_t>{id(early), id(march)}));
  EXPECT_EQ(listed_ids("?employee_id=11"), (std::vector<std::int64_t>{id(early)}));
  // A single bound works alone: one case asks for absences that begin by 28 February, the next for
  // those still running on 1 April, after the last has ended on 31 March.
  EXPECT_EQ(listed_ids("?end=2026-02-28"), (std::vector<std::int64_t>{id(early)}));
  EXPECT_EQ(listed_ids("?start=2026-04-01"), (std::vector<std::int64_t>{}));

  // A reversed range of valid dates answers 400, whereas a parameter that cannot be parsed answers
  // 422.
  auto r = srv_.get("/api/absences?start=2026-03-12&end=2026-03-10");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["detail"], "'end' must not be earlier than 'start'.");
  for (const char* bad : {"?scenario_id=x", "?start=2026-13-01", "?employee_id=1.5"})
    EXPECT_EQ(srv_.get(std::string("/api/absences") + bad).status, 422) << bad;
}

TEST_F(AbsencesApiTest, UpdateMergesFieldsAndRefusesInTheDocumentedOrder) {
  auto a = create({{"employee_id", 11}, {"start_date", "2026-03-09"}, {"end_date", "2026-03-13"}, {"note", "trip"}});
  std::string path = "/api/absences/" + std::to_string(a["id"].get<std::int64_t>());
  forget_recomputed();

  struct Refusal {
    std::string path;
    Json body;
    int status;
    std::string detail;
  };
  // The first body is wrong in two ways and still answers 404, so the absence is looked up before
  // the body is judged. Dates are checked after merging with the stored row: an end of 8 March
  // fails against the stored start of 9 March, and a null end_date keeps 13 March, which a start
  // of 20 March then passes.
  const std::vector<Refusal> refusals = {
      {"/api/absences/9999", {{"employee_id", nullptr}}, 404, "Not found"},
      {path, {{"employee_id", nullptr}}, 422, "employee_id must not be null"},
      {path, {{"employee_id", 999}}, 404, "Employee not found"},
      {path, {{"employee_id", 20}}, 422, "employee_id must belong to the same scenario as the absence's resource"},
      {path, {{"end_date", "2026-03-08"}}, 422, "end_date must not be earlier than start_date"},
      {path, {{"start_date", "2026-03-20"}, {"end_date", nullptr}}, 422, "end_date must not be earlier than start_date"},
  };
  for (const auto& c : refusals) {
    auto r = srv_.put(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.json()["detail"], c.detail) << c.body.dump();
  }
  EXPECT_TRUE(recomputed().empty());

  // Fields left out keep their stored values, here start_date and note. The empty kind yields
  // "vacation", which is both the default and what was stored.
  auto r = srv_.put(path, {{"employee_id", 10}, {"kind", ""}, {"end_date", "2026-03-10"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["employee_id"], 10);
  EXPECT_EQ(j["employee_name"], "Ada");
  EXPECT_EQ(j["kind"], "vacation");
  EXPECT_EQ(j["start_date"], "2026-03-09");
  EXPECT_EQ(j["end_date"], "2026-03-10");
  EXPECT_EQ(j["note"], "trip");
  // The union of the old (11: project 3) and the new employee (10: projects 3 and 5), each once.
  EXPECT_EQ(recomputed(), (std::vector<std::int64_t>{3, 5}));

  // An empty note clears the text, unlike the omitted note above, which left "trip" in place.
  j = srv_.put(path, {{"kind", "other"}, {"note", ""}}).json();
  EXPECT_EQ(j["kind"], "other");
  EXPECT_EQ(j["note"], nullptr);
}

TEST_F(AbsencesApiTest, DeleteRemovesTheRowOnce) {
  // This employee has no assignments, which is what makes the empty recompute below a fair
  // expectation.
  raw({"INSERT INTO employees (id, name, email, scenario_id) VALUES (12, 'Idle', 'i@x', 1)"});
  auto a = create({{"employee_id", 12}, {"start_date", "2026-03-09"}, {"end_date", "2026-03-09"}});
  std::string path = "/api/absences/" + std::to_string(a["id"].get<std::int64_t>());
  auto r = srv_.del(path);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), (Json{{"ok", true}}));
  EXPECT_TRUE(recomputed().empty());  // no assignments, nothing to recompute
  r = srv_.del(path);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["detail"], "Not found");
  EXPECT_TRUE(listed_ids("").empty());
}

}  // namespace
