// /api/employees, /api/labels and /api/assignments end to end on a real server: placeholder
// addresses, e-mail uniqueness, partial updates, label links from both sides, the dashboards on a
// small hand-checked scenario, assignment checks with the Plan they derive, and resolve.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/log.h"
#include "db/session.h"
#include "model/rows.h"
#include "planning/employees.h"
#include "support/test_server.h"

namespace {

using qvtest::HttpResult;
using qvtest::TestServer;

// Tail of the expected placeholder addresses, built from the planning constant so the expectations
// follow a change of the mail domain.
const std::string kAt = "@" + std::string(planning::kPlaceholderMailDomain);

class PeopleRoutesTest : public ::testing::Test {
 protected:
  // Takes 200 as well as 201, so it works for any create answer that carries an id. The check is
  // an EXPECT because an ASSERT needs a void function; after a failed check the code still tries
  // to read the id.
  std::int64_t id_of(const HttpResult& r) {
    EXPECT_TRUE(r.status == 200 || r.status == 201) << r.status << " " << r.body;
    return r.json()["id"].get<std::int64_t>();
  }
  static std::string str(std::int64_t v) { return std::to_string(v); }
  // A null detail means that only the status is checked. The tests use that for 422 answers whose
  // wording they don't pin down.
  void expect(const HttpResult& r, int status, const Json& detail) {
    EXPECT_EQ(r.status, status) << r.body;
    if (!detail.is_null()) EXPECT_EQ(r.json()["detail"], detail) << r.body;
  }
  std::int64_t scenario(const std::string& name) { return id_of(server.post("/api/scenarios/", Json{{"name", name}})); }
  // The extra fields come by value and are completed here, so a "name" or "scenario_id" among them
  // is overwritten by the arguments. The new id comes back through id_of, which also checks the
  // status.
  std::int64_t employee(std::int64_t sc, const std::string& name, Json extra = Json::object()) {
    extra["name"] = name;
    extra["scenario_id"] = sc;
    return id_of(server.post("/api/employees/", extra));
  }
  std::int64_t project(std::int64_t sc, const std::string& name, bool ignored = false) {
    return id_of(server.post("/api/projects/", Json{{"name", name}, {"scenario_id", sc}, {"ignored", ignored}}));
  }
  // All tasks share the name "T", since the tests tell them apart by id. The dates are ISO days
  // and pd is the effort that the assignees' Plan is later split from.
  std::int64_t task(std::int64_t pid, const std::string& start, const std::string& end, double pd) {
    return id_of(server.post("/api/tasks/", Json{{"name", "T"},
                                                 {"project_id", pid},
                                                 {"start_date", start},
                                                 {"end_date", end},
                                                 {"estimated_pd", pd}}));
  }
  // Returns the whole answer instead of the id, so a caller can check a refusal as well as a
  // success. No allocation is sent, which leaves it to the route's default of 100.
  HttpResult assign(std::int64_t tid, std::int64_t eid) {
    return server.post("/api/assignments/", Json{{"task_id", tid}, {"employee_id", eid}});
  }
  // Σ Plan of the employee in the scenario (allocation totals).
  double plan(std::int64_t sc, std::int64_t eid) {
    for (const auto& e : server.get("/api/employees/allocation-totals?scenario_id=" + str(sc)).json())
      if (e["employee_id"] == eid) return e["assignment_pd"].get<double>();
    // An employee who is not in the totals counts as having no Plan, so tests can expect 0.0 after
    // an assignment is gone whether or not a row remains.
    return 0.0;
  }
  // Reads the employee back through the list route, so the checks see what was stored and not what
  // a write answered. An id that isn't in the scenario gives JSON null.
  Json emp(std::int64_t sc, std::int64_t eid) {
    for (const auto& e : server.get("/api/employees/?scenario_id=" + str(sc)).json())
      if (e["id"] == eid) return e;
    return nullptr;
  }

  // GoogleTest builds a new fixture object for each test, so each one gets its own server object.
  // The tests count on 999 being an id that nothing has.
  TestServer server;
};

TEST_F(PeopleRoutesTest, CreateGivesPlaceholdersAndRefusesTakenAddresses) {
  auto sc = scenario("A");
  auto other = scenario("B");
  auto first = server.post("/api/employees/", Json{{"name", "Ann Lee"}, {"scenario_id", sc}});
  ASSERT_EQ(first.status, 201) << first.body;
  auto j = first.json();
  // The returned id is put into the expected object so that the whole answer can be compared at
  // once. A missing, extra or differently defaulted field fails here.
  EXPECT_EQ(j, (Json{{"id", j["id"]},
                     {"name", "Ann Lee"},
                     {"email", "ann.lee" + kAt},
                     {"role", ""},
                     {"capacity", 100.0},
                     {"daily_rate", 0.0},
                     {"scenario_id", sc},
                     {"resource_manager_id", nullptr},
                     {"labels", Json::array()}}));
  // A blank e-mail counts as none. "ann.lee" is taken by the first employee, so the second gets
  // the suffix 2.
  EXPECT_EQ(emp(sc, employee(sc, "Ann Lee", {{"email", "  "}}))["email"], "ann.lee2" + kAt);
  // The double space and the exclamation mark drop out, so this name also comes down to "ann.lee".
  // With that and "ann.lee2" taken, the next number is 3.
  EXPECT_EQ(emp(sc, employee(sc, "Ann  Lee!"))["email"], "ann.lee3" + kAt);
  // A name without a usable character has nothing to build an address from, so the fallback local
  // part stands in.
  EXPECT_EQ(emp(sc, employee(sc, "???"))["email"], std::string(planning::kPlaceholderFallbackLocal) + kAt);
  // Another scenario has its own addresses.
  EXPECT_EQ(emp(other, employee(other, "Ann Lee"))["email"], "ann.lee" + kAt);

  // A given address is trimmed but keeps its case and accents. A null rate is accepted on create
  // and stored as 0.0.
  auto eva = employee(sc, "Éva", {{"email", " Éva.Kovács@Example.com "}, {"role", nullptr}, {"daily_rate", nullptr}});
  EXPECT_EQ(emp(sc, eva)["email"], "Éva.Kovács@Example.com");
  EXPECT_EQ(emp(sc, eva)["daily_rate"], 0.0);
  // Snapshot over all scenarios, compared again after the refusals below to show that none of them
  // stored an employee.
  const auto before = server.get("/api/employees/").json();
  // The comparison ignores case beyond ASCII too: "É" and "é" must count as the same letter for
  // this to be refused.
  expect(server.post("/api/employees/", Json{{"name", "X"}, {"scenario_id", sc}, {"email", "éva.kovács@example.COM"}}),
         400, "Email already exists in this scenario");
  // A generated placeholder occupies its address like a real one, so typing it in by hand is
  // refused as well.
  expect(server.post("/api/employees/", Json{{"name", "X"}, {"scenario_id", sc}, {"email", "ANN.LEE" + kAt}}), 400,
         "Email already exists in this scenario");
  expect(server.post("/api/employees/", Json{{"name", "X"}, {"scenario_id", 999}}), 404, "Scenario not found");
  expect(server.post("/api/employees/", Json{{"name", "X"}, {"scenario_id", sc}, {"resource_manager_id", 999}}), 404,
         "Resource manager not found");
  expect(server.post("/api/employees/", Json{{"scenario_id", sc}}), 422, nullptr);
  expect(server.post("/api/employees/", Json{{"name", "X"}, {"capacity", "lots"}}), 422, nullptr);
  // Uses request() with a raw string, because the malformed text could not be passed as a Json
  // body.
  expect(server.request("POST", "/api/employees/", "{bad"), 422, nullptr);
  EXPECT_EQ(server.get("/api/employees/").json(), before);
  // The same address in another scenario is accepted, because uniqueness is checked per scenario.
  // It has to come after the snapshot comparison, since it does add an employee.
  EXPECT_EQ(server.post("/api/employees/", Json{{"name", "X"}, {"scenario_id", other}, {"email", "ÉVA.kovács@example.com"}})
                .status,
            201);
  expect(server.get("/api/employees/?scenario_id=x"), 422, nullptr);
}

TEST_F(PeopleRoutesTest, UpdateTouchesOnlyWhatTheBodyCarries) {
  auto sc = scenario("A");
  auto boss = employee(sc, "Boss");
  auto id = employee(sc, "Ann Lee",
                     {{"email", "ann@real.org"}, {"role", "Dev"}, {"daily_rate", 700}, {"resource_manager_id", boss}});
  employee(sc, "Bob", {{"email", "bob@real.org"}});
  const std::string path = "/api/employees/" + str(id);
  // The stored employee serves as the starting point for all cases. The restore body carries the
  // fields the cases change, with their stored values, so one PUT brings the employee back.
  auto base = emp(sc, id);
  Json restore;
  for (auto k : {"name", "email", "role", "capacity", "daily_rate", "resource_manager_id"}) restore[k] = base[k];

  // Null does not mean the same for each field. A null capacity leaves the stored value, a null
  // role or rate resets it to "" or 0.0, and a null manager removes the link. An empty or null
  // e-mail asks for a new placeholder, built from the name in the same body if there is one: "Zoe
  // Q" gives "zoe.q", while without a name the stored "Ann Lee" gives "ann.lee". The employee's
  // own address in another case is no clash.
  struct Case {
    Json body;
    Json changes;  // fields that differ from the stored employee afterwards
  } cases[] = {
      {Json{{"capacity", 50}}, Json{{"capacity", 50.0}}},
      {Json{{"capacity", nullptr}}, Json::object()},
      {Json::object(), Json::object()},
      {Json{{"role", nullptr}, {"daily_rate", nullptr}}, Json{{"role", ""}, {"daily_rate", 0.0}}},
      {Json{{"resource_manager_id", nullptr}}, Json{{"resource_manager_id", nullptr}}},
      {Json{{"email", " ANN@real.org "}}, Json{{"email", "ANN@real.org"}}},
      {Json{{"email", ""}}, Json{{"email", "ann.lee" + kAt}}},
      {Json{{"email", nullptr}, {"name", "Zoe Q"}}, Json{{"email", "zoe.q" + kAt}, {"name", "Zoe Q"}}},
  };
  for (const auto& c : cases) {
    auto r = server.put(path, c.body);
    ASSERT_EQ(r.status, 200) << c.body << r.body;
    // The expected answer is the stored employee with the listed changes laid over it, so a field
    // that changes without being listed fails the case.
    Json want = base;
    for (const auto& [k, v] : c.changes.items()) want[k] = v;
    EXPECT_EQ(r.json(), want) << c.body;
    // Fatal on purpose: if the restore failed, the following cases would start from the wrong
    // employee and their failures would mislead.
    ASSERT_EQ(server.put(path, restore).status, 200);  // back to the start
  }

  // Taken after the last restore; the refusals below must leave the employee exactly like this.
  const auto stored = emp(sc, id);
  expect(server.put(path, Json{{"name", " "}}), 422, "name must not be blank");
  expect(server.put(path, Json{{"name", nullptr}}), 422, "name must not be blank");
  // Bob's address in another case is refused, with a different sentence from the one the create
  // route gives.
  expect(server.put(path, Json{{"email", "BOB@real.org"}}), 400, "Email already in use");
  expect(server.put(path, Json{{"resource_manager_id", 999}}), 404, "Resource manager not found");
  expect(server.put(path, Json{{"capacity", "x"}}), 422, nullptr);
  expect(server.put("/api/employees/999", Json{{"name", "x"}}), 404, "Not found");
  EXPECT_EQ(emp(sc, id), stored);
}

TEST_F(PeopleRoutesTest, StorageFailuresAnswerTheRouteSentenceAndAreLoggedWithTheirCause) {
  auto sc = scenario("A");
  // Ann has to exist before the triggers do, because the insert trigger would refuse her too.
  auto ann = employee(sc, "Ann");
  {
    // The session comes from the server's own pool, so the triggers land in the database that the
    // routes write to. The block ends the session before the requests start.
    db::Session s(server.app().pool());
    // RAISE(ABORT) makes SQLite fail the statement with a constraint error carrying this text.
    // That is how a storage failure is produced on a healthy database.
    s.exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON employees BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
    s.exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON employees BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
    s.commit();
  }
  // The capture may be called from a server thread while the test thread runs, so the list of
  // messages is guarded by a mutex.
  std::mutex mu;
  std::vector<std::string> logged;
  int capture = core::log::add_capture([&](core::log::Level level, std::string_view logger, std::string_view,
                                           std::string_view message) {
    std::lock_guard lock(mu);
    // Other loggers and levels are dropped, so the number of captured messages can be compared
    // with the number of failed requests.
    if (logger == "api.errors" && level == core::log::Level::Error) logged.emplace_back(message);
  });
  // The requests are sent while the array is being initialised. A braced list is evaluated from
  // left to right, so logged[0] belongs to the create and logged[1] to the update.
  struct Case {
    HttpResult answer;
    std::string sentence;
  } cases[] = {
      {server.post("/api/employees/", Json{{"name", "Bo"}, {"scenario_id", sc}}), "Failed to create employee"},
      {server.put("/api/employees/" + str(ann), Json{{"role", "Dev"}}), "Failed to update resource"},
  };
  // Removed before the results are read, as the callback refers to local variables of this test
  // and must not outlive them.
  core::log::remove_capture(capture);
  std::lock_guard lock(mu);
  // Fatal, because the loop below indexes the messages by case.
  ASSERT_EQ(logged.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    expect(cases[i].answer, 500, cases[i].sentence);
    // The answer has the detail and no second field, so the cause is not passed to the client; it
    // appears in the log alone.
    EXPECT_EQ(cases[i].answer.json().size(), 1u) << cases[i].answer.body;
    EXPECT_NE(logged[i].find("Error: " + cases[i].sentence + "\nCaused by: IntegrityError: disk on fire"),
              std::string::npos)
        << logged[i];
  }
  // The trigger fires before the update is applied, so the role is still the empty default.
  EXPECT_EQ(emp(sc, ann)["role"], "");
}

TEST_F(PeopleRoutesTest, LabelsAndTheirLinksFromBothSides) {
  auto sc = scenario("A");
  auto other = scenario("B");
  auto created = server.post("/api/labels/", Json{{"name", "Core"}, {"scenario_id", sc}});
  ASSERT_EQ(created.status, 201) << created.body;
  auto lid = created.json()["id"].get<std::int64_t>();
  // Without a colour in the body the label gets this default. An explicit null on update is
  // different: it clears the colour, as shown further down.
  EXPECT_EQ(created.json(), (Json{{"id", lid}, {"name", "Core"}, {"color", "#06b6d4"}, {"scenario_id", sc}}));
  // Label names are compared with case, unlike e-mail addresses, so "core" and "Core" can live in
  // one scenario. The short three-digit colour form is accepted.
  auto ext = id_of(server.post("/api/labels/", Json{{"name", "core"}, {"scenario_id", sc}, {"color", "#abc"}}));
  EXPECT_EQ(server.post("/api/labels/", Json{{"name", "Core"}, {"scenario_id", other}}).status, 201);
  expect(server.post("/api/labels/", Json{{"name", "Core"}, {"scenario_id", sc}}), 400,
         "Label name already exists in this scenario");
  // A colour name is refused, whereas the "#abc" form above passes.
  expect(server.post("/api/labels/", Json{{"name", "New"}, {"color", "red"}}), 422, nullptr);
  expect(server.post("/api/labels/", Json{{"name", "New"}, {"scenario_id", 999}}), 404, "Scenario not found");

  const std::string path = "/api/labels/" + str(lid);
  // This is the exact name of the second label, so the rename is a clash.
  expect(server.put(path, Json{{"name", "core"}}), 400, "Label name already in use in this scenario");
  expect(server.put(path, Json{{"name", nullptr}}), 422, "name must not be blank");
  expect(server.put(path, Json{{"name", ""}}), 422, "name must not be blank");
  expect(server.put(path, Json{{"color", "nope"}}), 422, nullptr);
  expect(server.put("/api/labels/999", Json{{"name", "x"}}), 404, "Not found");
  EXPECT_EQ(server.put(path, Json{{"name", "Core"}}).status, 200);  // its own name is no clash
  // Null clears the colour and leaves the name alone, as the body carries no name. The employee's
  // label list below therefore shows a null colour.
  auto recolored = server.put(path, Json{{"color", nullptr}});
  EXPECT_EQ(recolored.json()["color"], nullptr);
  EXPECT_EQ(recolored.json()["name"], "Core");
  // Two labels, because the "Core" created in the other scenario is not listed here.
  EXPECT_EQ(server.get("/api/labels/?scenario_id=" + str(sc)).json().size(), 2u);

  auto ann = employee(sc, "Ann");
  auto bob = employee(sc, "Bob");
  auto pid = project(sc, "P");
  EXPECT_EQ(server.post("/api/employees/" + str(ann) + "/labels/" + str(lid), Json::object()).status, 200);
  // Attaching the same label again succeeds and adds no second link; the employee's list below
  // holds it once.
  EXPECT_EQ(server.post("/api/employees/" + str(ann) + "/labels/" + str(lid), Json::object()).status, 200);
  EXPECT_EQ(server.post("/api/projects/" + str(pid) + "/labels/" + str(lid), Json::object()).status, 200);
  EXPECT_EQ(emp(sc, ann)["labels"], Json::array({Json{{"id", lid}, {"name", "Core"}, {"color", nullptr}, {"scenario_id", sc}}}));
  expect(server.post("/api/employees/999/labels/" + str(lid), Json::object()), 404, "Employee not found");
  expect(server.post("/api/employees/" + str(ann) + "/labels/999", Json::object()), 404, "Label not found");
  expect(server.del("/api/employees/999/labels/" + str(lid)), 404, "Employee not found");
  EXPECT_EQ(server.del("/api/employees/" + str(bob) + "/labels/" + str(lid)).status, 200);  // never attached

  // Unknown ids are skipped without an error. Ann already has the first label and Bob has none,
  // yet both count, so "updated" is 2: the existing employees, not the links added.
  auto bulk = server.post("/api/employees/bulk-add-labels",
                          Json{{"employee_ids", {ann, bob, 999}}, {"label_ids", {lid, ext, 999}}});
  EXPECT_EQ(bulk.json(), (Json{{"ok", true}, {"updated", 2}}));
  EXPECT_EQ(emp(sc, bob)["labels"].size(), 2u);
  // With no labels to add, no employee counts as updated.
  EXPECT_EQ(server.post("/api/employees/bulk-add-labels", Json{{"employee_ids", Json::array({ann})}, {"label_ids", Json::array()}})
                .json()["updated"],
            0);
  // Takes the second label off Ann, so that deleting the first one below must leave her with an
  // empty list.
  EXPECT_EQ(server.del("/api/employees/" + str(ann) + "/labels/" + str(ext)).status, 200);
  EXPECT_EQ(emp(sc, ann)["labels"].size(), 1u);

  // Deleting the label takes its links to projects and employees with it.
  EXPECT_EQ(server.del(path).json(), (Json{{"ok", true}}));
  expect(server.del(path), 404, "Not found");
  EXPECT_EQ(emp(sc, ann)["labels"], Json::array());
  EXPECT_EQ(server.get("/api/projects/?scenario_id=" + str(sc)).json()[0]["labels"], Json::array());
}

TEST_F(PeopleRoutesTest, AssignmentChecksAndMessages) {
  auto sc = scenario("A");
  auto other = scenario("B");
  auto ann = employee(sc, "Ann");
  auto bob = employee(sc, "Bob");
  auto stranger = employee(other, "Stranger");
  // Monday to Friday of the following week. The task belongs to scenario A, which is what the
  // check against the employee of scenario B rests on.
  auto tid = task(project(sc, "P"), "2025-03-03", "2025-03-14", 10);
  auto created = assign(tid, ann);
  ASSERT_EQ(created.status, 201) << created.body;
  auto aid = created.json()["id"].get<std::int64_t>();
  EXPECT_EQ(created.json(), (Json{{"id", aid},
                                  {"task_id", tid},
                                  {"employee_id", ann},
                                  {"allocation", 100.0},
                                  {"plan_weight", nullptr},
                                  {"plan_overrides_cleared", Json::array()}}));
  // Bob's assignment is needed for the 409 case below, in which Ann's assignment is moved to him.
  auto second = server.post("/api/assignments/", Json{{"task_id", tid}, {"employee_id", bob}, {"allocation", 40}});
  ASSERT_EQ(second.status, 201);
  // Both assignments as stored; after the refused writes the list must be the same.
  const auto before = server.get("/api/assignments/").json();
  const std::string path = "/api/assignments/" + str(aid);

  // A null body is sent as an empty string and a null detail skips the comparison of the message.
  // The cases can share one state because all of them are refusals.
  struct Case {
    std::string method, path;
    Json body;
    int status;
    Json detail;
  } cases[] = {
      {"POST", "/api/assignments/", Json{{"task_id", 999}, {"employee_id", ann}}, 404, "Task not found"},
      {"POST", "/api/assignments/", Json{{"task_id", tid}, {"employee_id", 999}}, 404, "Employee not found"},
      {"POST", "/api/assignments/", Json{{"task_id", tid}, {"employee_id", stranger}}, 400,
       "Resource is in another scenario than the task's project"},
      {"POST", "/api/assignments/", Json{{"task_id", tid}, {"employee_id", ann}}, 409,
       "Employee is already assigned to this task"},
      {"POST", "/api/assignments/", Json{{"task_id", "x"}, {"employee_id", ann}}, 422, nullptr},
      {"POST", "/api/assignments/", Json{{"task_id", tid}}, 422, nullptr},
      {"PUT", "/api/assignments/999", Json{{"employee_id", bob}}, 404, "Not found"},
      {"PUT", path, Json{{"employee_id", 999}}, 404, "Employee not found"},
      {"PUT", path, Json{{"employee_id", stranger}}, 400, "Resource is in another scenario than the task's project"},
      {"PUT", path, Json{{"employee_id", bob}}, 409, "Employee is already assigned to this task"},
      {"PUT", path, Json::object(), 422, nullptr},
      {"DELETE", "/api/assignments/999", nullptr, 404, "Not found"},
  };
  for (const auto& c : cases) {
    auto r = server.request(c.method, c.path, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << " " << r.body;
    if (!c.detail.is_null()) EXPECT_EQ(r.json()["detail"], c.detail) << c.body;
  }
  EXPECT_EQ(server.get("/api/assignments/").json(), before);

  // Setting the employee it already has is no duplicate: the assignment must not collide with
  // itself.
  auto same = server.put(path, Json{{"employee_id", ann}});
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.json()["employee_id"], ann);

  // Filters narrow each other: the task has two assignments, and one of them is Bob's.
  EXPECT_EQ(server.get("/api/assignments/?task_id=" + str(tid) + "&employee_id=" + str(bob)).json().size(), 1u);
  // The other scenario has an employee but no assignment, since the attempts to put her on this
  // task were refused.
  EXPECT_EQ(server.get("/api/assignments/?scenario_id=" + str(other)).json(), Json::array());
  EXPECT_EQ(server.get("/api/assignments/?scenario_id=" + str(sc)).json().size(), 2u);
  EXPECT_EQ(server.get("/api/assignments/?scenario_id=" + str(sc) + "&employee_id=" + str(ann)).json().size(), 1u);
}

TEST_F(PeopleRoutesTest, AssignmentWritesKeepThePlanInStep) {
  auto sc = scenario("A");
  auto ann = employee(sc, "Ann");
  auto bob = employee(sc, "Bob");
  auto cid = employee(sc, "Cid");
  // Ten workdays, ten person-days.
  auto tid = task(project(sc, "P"), "2025-03-03", "2025-03-14", 10);
  // A sole assignee carries the full 10 person-days. Once a second one joins, both go to 10 / 2 =
  // 5, so writing one assignment also changes the Plan of the other.
  auto a = assign(tid, ann).json()["id"].get<std::int64_t>();
  EXPECT_DOUBLE_EQ(plan(sc, ann), 10.0);
  auto b = assign(tid, bob).json()["id"].get<std::int64_t>();
  EXPECT_DOUBLE_EQ(plan(sc, ann), 5.0);
  EXPECT_DOUBLE_EQ(plan(sc, bob), 5.0);

  // The change of employee happens in place: the assignment keeps its id and allocation, while its
  // share of 5 moves from Bob to Cid.
  auto replaced = server.put("/api/assignments/" + str(b), Json{{"employee_id", cid}});
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_EQ(replaced.json()["id"], b);
  EXPECT_EQ(replaced.json()["allocation"], 100.0);
  EXPECT_DOUBLE_EQ(plan(sc, bob), 0.0);
  EXPECT_DOUBLE_EQ(plan(sc, cid), 5.0);

  // Removing one of two assignments hands its share back to the one left, so Ann goes from 5 to 10
  // again.
  EXPECT_EQ(server.del("/api/assignments/" + str(b)).json(), (Json{{"ok", true}, {"plan_overrides_cleared", Json::array()}}));
  EXPECT_DOUBLE_EQ(plan(sc, ann), 10.0);
  EXPECT_DOUBLE_EQ(plan(sc, cid), 0.0);
  server.del("/api/assignments/" + str(a));
  EXPECT_DOUBLE_EQ(plan(sc, ann), 0.0);
}

TEST_F(PeopleRoutesTest, DashboardsOnASmallScenario) {
  auto sc = scenario("A");
  auto ann = employee(sc, "Ann", {{"daily_rate", 500}, {"role", "Dev"}});
  auto bob = employee(sc, "Bob");  // priced at the default 1000 per person-day
  auto lid = id_of(server.post("/api/labels/", Json{{"name", "L"}, {"scenario_id", sc}}));
  auto p1 = project(sc, "P1");
  // P2 is the ignored project. It carries the label like P1, which lets the checks below show
  // which dashboards leave it out; P3 stays without a label.
  auto p2 = project(sc, "P2", true);
  auto p3 = project(sc, "P3");
  for (auto pid : {p1, p2}) server.post("/api/projects/" + str(pid) + "/labels/" + str(lid), Json::object());
  server.post("/api/employees/" + str(ann) + "/labels/" + str(lid), Json::object());
  auto t1 = task(p1, "2025-03-03", "2025-03-14", 10);
  assign(t1, ann);
  assign(t1, bob);
  assign(task(p2, "2025-03-03", "2025-03-07", 4), ann);
  assign(task(p3, "2025-04-01", "2025-04-02", 2), bob);

  // Ann has half of P1's 10 plus all 4 of the ignored P2, so 9. Bob has the other half plus the 2
  // of P3, so 7. These totals include ignored projects.
  EXPECT_DOUBLE_EQ(plan(sc, ann), 9.0);
  EXPECT_DOUBLE_EQ(plan(sc, bob), 7.0);
  // Bob's 7 person-days split by month: 5 in March from P1 and 2 in April from P3.
  for (const auto& e : server.get("/api/employees/allocation-totals?scenario_id=" + str(sc)).json())
    if (e["employee_id"] == bob)
      EXPECT_EQ(e["monthly"], (Json::array({Json{{"year", 2025}, {"month", 3}, {"actual_pd", 0.0}, {"assignment_pd", 5.0}},
                                            Json{{"year", 2025}, {"month", 4}, {"actual_pd", 0.0}, {"assignment_pd", 2.0}}})));

  auto detail = server.get("/api/employees/" + str(ann) + "/detail?scenario_id=" + str(sc)).json();
  EXPECT_EQ(detail["employee"]["role"], "Dev");
  // The labels in this answer have no scenario_id, unlike those in the employee list.
  EXPECT_EQ(detail["employee"]["labels"], Json::array({Json{{"id", lid}, {"name", "L"}, {"color", "#06b6d4"}}}));
  // Both projects appear here, the ignored one too, which is why the totals match the 9 from
  // above.
  ASSERT_EQ(detail["projects"].size(), 2u);
  EXPECT_EQ(detail["projects"][0]["id"], p1);
  EXPECT_EQ(detail["projects"][0]["color"], "#0891b2");
  EXPECT_EQ(detail["projects"][1]["assignment_pd"], 4.0);
  EXPECT_EQ(detail["total_assignment_pd"], 9.0);
  // 9 person-days at Ann's rate of 500.
  EXPECT_EQ(detail["plan_cost"], 4500.0);
  EXPECT_EQ(detail["ist_cost"], 0.0);
  // The scenario parameter can be left out. 7 person-days at 1000 give 7000.
  EXPECT_EQ(server.get("/api/employees/" + str(bob) + "/detail").json()["plan_cost"], 7000.0);
  expect(server.get("/api/employees/999/detail"), 404, "Employee not found");

  // The label's projects leave out the ignored one; Bob counts through his rows on P1.
  auto label = server.get("/api/labels/" + str(lid) + "/detail?scenario_id=" + str(sc)).json();
  ASSERT_EQ(label["projects"].size(), 1u);
  EXPECT_EQ(label["projects"][0]["id"], p1);
  ASSERT_EQ(label["employees"].size(), 2u);
  EXPECT_EQ(label["employees"][0]["employee_id"], ann);  // a tie keeps the order of first appearance
  EXPECT_EQ(label["employees"][0]["assignment_pd"], 5.0);
  // P1 alone: Ann's 5 at 500 plus Bob's 5 at 1000, so 2500 + 5000.
  EXPECT_EQ(label["plan_cost"], 7500.0);
  EXPECT_EQ(label["task_count"], 1);
  EXPECT_EQ(label["tasks"][0]["project_id"], p1);
  EXPECT_EQ(label["progress_pct"], 0.0);

  // P3 is the one project without a label. Its 2 person-days are Bob's, priced at 1000.
  auto unlabeled = server.get("/api/labels/unlabeled/detail?scenario_id=" + str(sc)).json();
  EXPECT_EQ(unlabeled["label"], (Json{{"id", nullptr}, {"name", "Unlabeled"}, {"color", "#94a3b8"}}));
  ASSERT_EQ(unlabeled["projects"].size(), 1u);
  EXPECT_EQ(unlabeled["projects"][0]["id"], p3);
  EXPECT_EQ(unlabeled["plan_cost"], 2000.0);

  // This view goes by the label on the employee, not on the project. Bob has none and drops out
  // although he works on P1. Ann's ignored P2 is left out as well, leaving 5 person-days at 500 =
  // 2500.
  auto people = server.get("/api/labels/" + str(lid) + "/employee-detail?scenario_id=" + str(sc)).json();
  ASSERT_EQ(people["employees"].size(), 1u);
  EXPECT_EQ(people["employees"][0]["assignment_pd"], 5.0);
  EXPECT_EQ(people["employees"][0]["capacity"], 100.0);
  ASSERT_EQ(people["projects"].size(), 1u);
  EXPECT_EQ(people["plan_cost"], 2500.0);
  expect(server.get("/api/labels/999/detail"), 404, "Label not found");
  expect(server.get("/api/labels/999/employee-detail"), 404, "Label not found");
}

TEST_F(PeopleRoutesTest, DeleteRecomputesAndLeavesBookingsAsPlainTasks) {
  auto sc = scenario("A");
  auto ann = employee(sc, "Ann");
  // Ann is made Bob's manager, the project's manager and an assignee, so that deleting her touches
  // each kind of reference.
  auto bob = employee(sc, "Bob", {{"resource_manager_id", ann}});
  auto pid = id_of(server.post("/api/projects/", Json{{"name", "P"}, {"scenario_id", sc}, {"manager_id", ann}}));
  auto tid = task(pid, "2025-03-03", "2025-03-14", 10);
  assign(tid, ann);
  assign(tid, bob);
  {
    // The booking mark is written straight to the table, which turns the task into Ann's booking.
    db::Session s(server.app().pool());
    s.exec("UPDATE tasks SET allocation_for_employee_id = ? WHERE id = ?", ann, tid);
    s.commit();
  }
  EXPECT_EQ(server.del("/api/employees/" + str(ann)).json(), (Json{{"ok", true}, {"plan_overrides_cleared", Json::array()}}));
  expect(server.del("/api/employees/" + str(ann)), 404, "Not found");
  // With Ann gone, Bob is the sole assignee and takes over all 10 person-days.
  EXPECT_DOUBLE_EQ(plan(sc, bob), 10.0);
  // References to the deleted employee become null; the employee and the project that held them
  // remain.
  EXPECT_EQ(emp(sc, bob)["resource_manager_id"], nullptr);
  EXPECT_EQ(server.get("/api/projects/?scenario_id=" + str(sc)).json()[0]["manager_id"], nullptr);
  auto tasks = server.get("/api/tasks/?project_id=" + str(pid)).json();
  // Deleting the employee a booking was for must not delete the task itself.
  ASSERT_EQ(tasks.size(), 1u);

  auto c = employee(sc, "C");
  // Sent through request() because a DELETE with a body is needed. The unknown id is skipped, so 2
  // are counted as deleted.
  EXPECT_EQ(server.request("DELETE", "/api/employees/bulk-delete", Json{{"employee_ids", {bob, c, 999}}}.dump()).json(),
            (Json{{"ok", true}, {"deleted", 2}, {"plan_overrides_cleared", Json::array()}}));
  EXPECT_EQ(server.request("DELETE", "/api/employees/bulk-delete", Json{{"employee_ids", Json::array()}}.dump()).json(),
            (Json{{"ok", true}, {"deleted", 0}, {"plan_overrides_cleared", Json::array()}}));
  EXPECT_EQ(server.get("/api/employees/?scenario_id=" + str(sc)).json(), Json::array());
}

TEST_F(PeopleRoutesTest, ResolvePreviewAndResolve) {
  auto sc = scenario("A");
  auto src = employee(sc, "Src");
  auto t5 = employee(sc, "T5");
  auto t6 = employee(sc, "T6");
  auto pid = project(sc, "P");
  // A task in January with 4 person-days, all planned for the source until the resolve.
  auto tid = task(pid, "2025-01-06", "2025-01-17", 4);
  assign(tid, src);
  task(pid, "2025-03-03", "2025-03-07", 1);  // outside the range, not the source's anyway
  {
    db::Session s(server.app().pool());
    // The Plan of the assignment may already have made the month's row.
    s.exec("UPDATE project_allocations SET actual_pd = 4.0 WHERE employee_id = ? AND year = 2025 AND month = 1", src);
    // No row was updated, so none exists yet for this month and it is inserted. Either way the
    // source ends up with 4.0 actual person-days in January.
    if (s.changes() == 0) {
      model::ProjectAllocation row;
      row.project_id = pid;
      row.employee_id = src;
      row.year = 2025;
      row.month = 1;
      row.actual_pd = 4.0;
      model::ProjectAllocation::mapping().insert(s, row);
    }
    s.commit();
  }
  const std::string preview = "/api/employees/" + str(src) + "/resolve-preview?from=2025-01&to=2025-02";
  auto p = server.get(preview);
  ASSERT_EQ(p.status, 200) << p.body;
  ASSERT_EQ(p.json()["tasks"].size(), 1u);
  EXPECT_EQ(p.json()["tasks"][0]["id"], tid);
  EXPECT_EQ(p.json()["tasks"][0]["is_allocation"], false);
  EXPECT_EQ(p.json()["actual_by_project_month"],
            Json::array({Json{{"project_id", pid}, {"year", 2025}, {"month", 1}, {"actual_pd", 4.0}}}));
  // No project has this id yet, so the filter matches nothing and the task disappears from the
  // preview.
  EXPECT_EQ(server.get(preview + "&project_ids=" + str(pid + 1)).json()["tasks"], Json::array());
  expect(server.get(preview + "&project_ids=a,b"), 400, "project_ids must be a comma-separated list of ids");
  // The month needs two digits, so "2025-1" is refused.
  expect(server.get("/api/employees/" + str(src) + "/resolve-preview?from=2025-1&to=2025-02"), 400,
         "Invalid date format, expected YYYY-MM");
  expect(server.get("/api/employees/999/resolve-preview?from=2025-01&to=2025-02"), 404, "Employee not found");

  // Weights are keyed by the employee id as text, since JSON object keys are strings. They are
  // relative and need not add up to 100: 30 and 10 mean three quarters and one quarter.
  Json body{{"source_employee_id", src},
            {"target_employee_ids", {t5, t6}},
            {"year_month_from", "2025-01"},
            {"year_month_to", "2025-01"},
            {"split_mode", "custom"},
            {"custom_weights", {{str(t5), 30}, {str(t6), 10}}}};
  expect(server.post("/api/employees/resolve", Json{{"source_employee_id", src},
                                                   {"target_employee_ids", Json::array({src})},
                                                   {"year_month_from", "2025-01"},
                                                   {"year_month_to", "2025-01"}}),
         400, "Source employee cannot be a target");
  // A copy of the valid body with one non-numeric weight, so the weight is the reason for the
  // refusal. The original body stays intact for the real resolve.
  Json bad = body;
  bad["custom_weights"] = Json{{str(t5), "x"}};
  expect(server.post("/api/employees/resolve", bad), 422, nullptr);
  auto r = server.post("/api/employees/resolve?scenario_id=" + str(sc), body);
  ASSERT_EQ(r.status, 200) << r.body;
  // One assignment changes hands, and one actual row with 4.0 person-days moves.
  EXPECT_EQ(r.json(), (Json{{"tasks_reassigned", 1},
                            {"allocation_tasks_split", 0},
                            {"actual_months_moved", 1},
                            {"total_actual", 4.0},
                            {"plan_overrides_cleared", Json::array()}}));
  auto actual = [&](std::int64_t eid) {
    for (const auto& e : server.get("/api/employees/allocation-totals?scenario_id=" + str(sc)).json())
      if (e["employee_id"] == eid) return e["actual_pd"].get<double>();
    return 0.0;
  };
  // 4.0 × 30 / 40 = 3.0 and 4.0 × 10 / 40 = 1.0, which leaves the source with nothing.
  EXPECT_DOUBLE_EQ(actual(t5), 3.0);
  EXPECT_DOUBLE_EQ(actual(t6), 1.0);
  EXPECT_DOUBLE_EQ(actual(src), 0.0);
  // The source's single assignment becomes one for each target.
  auto on_task = server.get("/api/assignments/?task_id=" + str(tid)).json();
  ASSERT_EQ(on_task.size(), 2u);
  EXPECT_EQ(on_task[0]["employee_id"], t5);
  EXPECT_EQ(on_task[1]["employee_id"], t6);
  // The weights steer the actuals but not the Plan: the task's 4 person-days are shared evenly by
  // its two assignees, so 2 for T5 and not 3.
  EXPECT_DOUBLE_EQ(plan(sc, t5), 2.0);
  EXPECT_DOUBLE_EQ(plan(sc, src), 0.0);
}

TEST_F(PeopleRoutesTest, ResolveRefusedByABookingChangesNothing) {
  auto sc = scenario("A");
  auto src = employee(sc, "Src");
  auto t5 = employee(sc, "T5");
  auto t6 = employee(sc, "T6");
  auto pid = project(sc, "P");
  auto own = task(pid, "2025-01-06", "2025-01-10", 2);
  assign(own, src);
  // The target's booking has a second assignee, which a booking never removes.
  auto theirs = task(pid, "2025-01-13", "2025-01-17", 1);
  assign(theirs, t5);
  assign(theirs, t6);
  {
    // Makes the first task a booking of the source and the second a booking of the target. The
    // actuals give the resolve something to move, so a partly done move would show in the totals.
    db::Session s(server.app().pool());
    s.exec("UPDATE tasks SET allocation_for_employee_id = ? WHERE id = ?", src, own);
    s.exec("UPDATE tasks SET allocation_for_employee_id = ? WHERE id = ?", t5, theirs);
    s.exec("UPDATE project_allocations SET actual_pd = 3.0 WHERE employee_id = ?", src);
    s.commit();
  }
  // Taken after the direct writes, so they describe the exact state the refused resolve has to
  // leave behind.
  const auto assignments = server.get("/api/assignments/").json();
  const auto totals = server.get("/api/employees/allocation-totals").json();
  auto r = server.post("/api/employees/resolve", Json{{"source_employee_id", src},
                                                     {"target_employee_ids", Json::array({t5})},
                                                     {"year_month_from", "2025-01"},
                                                     {"year_month_to", "2025-01"}});
  // The message names the target's booking, the one with the extra assignee, and not the booking
  // of the source.
  expect(r, 400, "Allocation task #" + str(theirs) +
                     " has other assignees; edit it in the Gantt (a booking never removes them).");
  EXPECT_EQ(server.get("/api/assignments/").json(), assignments);
  // The totals hold both Plan and actuals, so this also shows that no actuals were moved before
  // the refusal.
  EXPECT_EQ(server.get("/api/employees/allocation-totals").json(), totals);
  EXPECT_EQ(server.get("/api/tasks/?project_id=" + str(pid)).json().size(), 2u);
}

// Weekly rows move week by week: each keeps its week on the targets, the cents of each row are
// split on their own, and no person-day is lost or made up across the whole table.
TEST_F(PeopleRoutesTest, ResolveSplitsWeeklyActualsRowByRow) {
  auto sc = scenario("A");
  auto src = employee(sc, "Src");
  // The braces create the targets from left to right. Their order matters, because the leftover
  // cents go to the earlier ones.
  const std::vector<std::int64_t> targets{employee(sc, "T1"), employee(sc, "T2"), employee(sc, "T3")};
  auto pid = project(sc, "P");
  // Week 0 marks a monthly row, which stands next to the weekly rows of the same month.
  struct Row {
    std::int64_t employee;
    int month, week;
    double actual;
  };
  // The source's January in two weekly rows and a monthly one; its February lies outside the range.
  // T1 already holds a direct actual in week 2, which its share lands on top of.
  const std::vector<Row> before{{src, 1, 1, 1.00}, {src, 1, 2, 0.50}, {src, 1, 0, 2.00},
                                {src, 2, 6, 0.80}, {targets[0], 1, 2, 0.20}};
  // Sums the whole table, not just the source, so a person-day lost or added on any employee
  // shows. Rounding to six places hides floating-point noise.
  auto total = [&] {
    db::Session s(server.app().pool());
    return s.query_value("SELECT ROUND(SUM(actual_pd), 6) FROM project_allocations")->as_double();
  };
  {
    db::Session s(server.app().pool());
    for (const auto& r : before) {
      model::ProjectAllocation row;
      row.project_id = pid;
      row.employee_id = r.employee;
      row.year = 2025;
      row.month = r.month;
      row.week = r.week;
      row.actual_pd = r.actual;
      model::ProjectAllocation::mapping().insert(s, row);
    }
    s.commit();
  }
  // 1.00 + 0.50 + 2.00 + 0.80 + 0.20 = 4.50 person-days; the resolve may move them around but not
  // change the sum.
  const double sum_before = total();

  auto r = server.post("/api/employees/resolve?scenario_id=" + str(sc),
                       Json{{"source_employee_id", src},
                            {"target_employee_ids", targets},
                            {"year_month_from", "2025-01"},
                            {"year_month_to", "2025-01"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Three rows of January move, so the month counter says 3 although it is one calendar month. The
  // total is 1.00 + 0.50 + 2.00 = 3.50, without the February row. No task exists, so none is
  // reassigned.
  EXPECT_EQ(r.json(), (Json{{"tasks_reassigned", 0},
                            {"allocation_tasks_split", 0},
                            {"actual_months_moved", 3},
                            {"total_actual", 3.5},
                            {"plan_overrides_cleared", Json::array()}}));

  // Thirds in whole cents, the leftover cents to the earlier targets.
  const std::vector<Row> after{
      {src, 1, 0, 0.00},        {src, 1, 1, 0.00},        {src, 1, 2, 0.00},        {src, 2, 6, 0.80},
      {targets[0], 1, 0, 0.67}, {targets[0], 1, 1, 0.34}, {targets[0], 1, 2, 0.37},
      {targets[1], 1, 0, 0.67}, {targets[1], 1, 1, 0.33}, {targets[1], 1, 2, 0.17},
      {targets[2], 1, 0, 0.66}, {targets[2], 1, 1, 0.33}, {targets[2], 1, 2, 0.16},
  };
  // Keyed by employee, month and week. Year and project are left out because all rows here share
  // them.
  std::map<std::tuple<std::int64_t, int, int>, double> stored;
  {
    db::Session s(server.app().pool());
    // The emplace fails if two rows have the same key, so this also checks that a share was added
    // to T1's existing week 2 row and not stored next to it.
    for (const auto& row : s.query("SELECT employee_id, month, week, actual_pd FROM project_allocations"))
      EXPECT_TRUE(stored.emplace(std::tuple{row.get<std::int64_t>(0), row.get<int>(1), row.get<int>(2)},
                                 row.get<double>(3))
                      .second);
  }
  // Together with the lookups below this rules out extra rows. The source's moved rows are still
  // expected, at zero.
  EXPECT_EQ(stored.size(), after.size());
  // Worked in cents: the 200 of the monthly row split into 67, 67 and 66, the 100 of week 1 into
  // 34, 33 and 33, the 50 of week 2 into 17, 17 and 16. T1 already had 20 in week 2, so it ends at
  // 37. Splitting the sum of 350 at once would lose these amounts per week.
  for (const auto& want : after) {
    auto it = stored.find({want.employee, want.month, want.week});
    ASSERT_NE(it, stored.end()) << want.employee << " " << want.month << "/" << want.week;
    // Compared with a small tolerance, since adding values such as 0.20 and 0.17 is not exact in
    // binary.
    EXPECT_NEAR(it->second, want.actual, 1e-9) << want.employee << " " << want.month << "/" << want.week;
  }
  EXPECT_NEAR(total(), sum_before, 1e-9);
}

}  // namespace
