// Requests raced against each other on a real server, the way a browser with autosave, drags
// and a second tab sends them: no write is lost, a vanished row answers 404, nothing answers
// 5xx other than the busy 503, and the server stays up.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_server.h"

namespace {

using qvtest::HttpResult;
using qvtest::TestServer;

constexpr int kRounds = 25;

// Runs both requests at once (released together by a latch) and returns their answers.
std::pair<HttpResult, HttpResult> race(const std::function<HttpResult()>& a, const std::function<HttpResult()>& b) {
  std::latch go(2);
  HttpResult ra, rb;
  std::thread ta([&] {
    go.arrive_and_wait();
    ra = a();
  });
  std::thread tb([&] {
    go.arrive_and_wait();
    rb = b();
  });
  ta.join();
  tb.join();
  return {ra, rb};
}

class ConcurrencyTest : public ::testing::Test {
 protected:
  std::int64_t id_of(const HttpResult& r) {
    EXPECT_TRUE(r.status == 200 || r.status == 201) << r.status << " " << r.body;
    return r.json()["id"].get<std::int64_t>();
  }
  static std::string str(std::int64_t v) { return std::to_string(v); }
  void SetUp() override { sc_ = id_of(srv_.post("/api/scenarios/", Json{{"name", "Race"}})); }
  std::int64_t project(const std::string& name) {
    return id_of(srv_.post("/api/projects/", Json{{"name", name}, {"scenario_id", sc_}}));
  }
  std::int64_t task(std::int64_t pid) {
    return id_of(srv_.post("/api/tasks/", Json{{"name", "T"},
                                               {"project_id", pid},
                                               {"start_date", "2027-01-04"},
                                               {"end_date", "2027-01-15"},
                                               {"estimated_pd", 4}}));
  }
  std::int64_t employee(const std::string& name) {
    return id_of(srv_.post("/api/employees/", Json{{"name", name}, {"scenario_id", sc_}}));
  }
  Json find(const std::string& list_path, std::int64_t id) {
    for (const auto& row : srv_.get(list_path).json())
      if (row["id"] == id) return row;
    return Json();
  }
  void expect_alive() { ASSERT_EQ(srv_.get("/health").status, 200) << "the server stopped answering"; }

  TestServer srv_;
  std::int64_t sc_ = 0;
};

// Two partial updates of one row, each changing another field: both answer 200 and both
// changes are in the row afterwards, for every kind of row a user edits side by side.
TEST_F(ConcurrencyTest, TwoUpdatesOfOneRowBothSurvive) {
  auto pid = project("P");
  auto eid = employee("E");
  int made = 0;
  struct Case {
    std::string what;
    std::function<std::int64_t()> make;
    std::string path;  // "{id}" is replaced
    std::string list;
    Json a, b;
  };
  std::vector<Case> cases = {
      {"task", [&] { return task(pid); }, "/api/tasks/{id}", "/api/tasks/?project_id=" + str(pid),
       Json{{"name", "renamed"}}, Json{{"progress", 40}}},
      {"project", [&] { return project("Q" + std::to_string(++made)); }, "/api/projects/{id}",
       "/api/projects/?scenario_id=" + str(sc_), Json{{"description", "described"}}, Json{{"color", "#123456"}}},
      {"employee", [&] { return eid; }, "/api/employees/{id}", "/api/employees/?scenario_id=" + str(sc_),
       Json{{"role", "Lead"}}, Json{{"daily_rate", 0}}},
  };
  for (auto& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      auto id = c.make();
      std::string path = c.path;
      path.replace(path.find("{id}"), 4, str(id));
      // Each round writes values of its own, so a stale copy from the last round shows too.
      Json a = c.a, b = c.b;
      if (c.what == "employee") {
        a["role"] = "Lead " + std::to_string(round);
        b["daily_rate"] = 500 + round;
      }
      auto [ra, rb] = race([&] { return srv_.put(path, a); }, [&] { return srv_.put(path, b); });
      ASSERT_EQ(ra.status, 200) << c.what << " " << ra.body;
      ASSERT_EQ(rb.status, 200) << c.what << " " << rb.body;
      Json row = find(c.list, id);
      for (const auto* change : {&a, &b})
        for (auto& [k, v] : change->items())
          ASSERT_EQ(row[k], v) << c.what << " round " << round << ": the change of " << k << " was lost";
    }
  }
  expect_alive();
}

// An update racing the delete of its row, or of the row's project: the update either lands
// before the delete (200) or finds the row gone (404); never a crash or a 500.
TEST_F(ConcurrencyTest, UpdateAgainstDeleteAnswersOkOrNotFound) {
  for (bool whole_project : {false, true}) {
    for (int round = 0; round < kRounds; ++round) {
      auto pid = project("D" + std::to_string(whole_project) + "-" + std::to_string(round));
      auto tid = task(pid);
      std::string victim = whole_project ? "/api/projects/" + str(pid) : "/api/tasks/" + str(tid);
      auto [put, del] = race([&] { return srv_.put("/api/tasks/" + str(tid), Json{{"name", "late edit"}}); },
                             [&] { return srv_.del(victim); });
      ASSERT_TRUE(put.status == 200 || put.status == 404) << put.status << " " << put.body;
      if (put.status == 404) EXPECT_EQ(put.json()["detail"], "Not found");
      ASSERT_EQ(del.status, 200) << del.body;
      EXPECT_TRUE(find("/api/tasks/?scenario_id=" + str(sc_), tid).is_null()) << "the deleted task came back";
    }
  }
  expect_alive();
}

// A child created while its parent is deleted: created first and then removed with the
// parent (201), or refused because the parent is gone (404); never a foreign-key 500, and no
// orphan is left behind.
TEST_F(ConcurrencyTest, CreateUnderAParentBeingDeletedAnswersCreatedOrNotFound) {
  for (int round = 0; round < kRounds; ++round) {
    auto pid = project("C" + std::to_string(round));
    auto tid = task(pid);
    auto eid = employee("C" + std::to_string(round));
    struct Pair {
      std::function<HttpResult()> create;
      std::function<HttpResult()> remove;
    };
    std::vector<Pair> pairs = {
        {[&] {
           return srv_.post("/api/tasks/", Json{{"name", "child"},
                                                {"project_id", pid},
                                                {"start_date", "2027-01-04"},
                                                {"end_date", "2027-01-08"}});
         },
         [&] { return srv_.del("/api/projects/" + str(pid)); }},
        {[&] { return srv_.post("/api/assignments/", Json{{"task_id", tid}, {"employee_id", eid}}); },
         [&] { return srv_.del("/api/employees/" + str(eid)); }},
    };
    // The assignment race needs a task that still exists: run it first.
    std::reverse(pairs.begin(), pairs.end());
    for (auto& p : pairs) {
      auto [made, gone] = race(p.create, p.remove);
      ASSERT_TRUE(made.status == 201 || made.status == 200 || made.status == 404) << made.status << " " << made.body;
      ASSERT_EQ(gone.status, 200) << gone.body;
    }
    for (const auto& t : srv_.get("/api/tasks/?scenario_id=" + str(sc_)).json())
      EXPECT_NE(t["project_id"], pid) << "a task outlived its project";
    for (const auto& a : srv_.get("/api/assignments/?task_id=" + str(tid)).json())
      EXPECT_NE(a["employee_id"], eid) << "an assignment outlived its employee";
  }
  expect_alive();
}

// Several undo requests of one scenario at once: each either undoes one step or finds nothing
// left (or the database busy); together they undo exactly as many steps as answered 200.
TEST_F(ConcurrencyTest, ConcurrentUndoUndoesEachStepOnce) {
  auto pid = project("U");
  auto tid = task(pid);
  constexpr int kSteps = 6;
  for (int i = 1; i <= kSteps; ++i) ASSERT_EQ(srv_.put("/api/tasks/" + str(tid), Json{{"progress", i * 10}}).status, 200);

  std::latch go(kSteps + 2);
  std::vector<HttpResult> answers(kSteps + 2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      answers[i] = srv_.post("/api/scenarios/" + str(sc_) + "/undo", Json::object());
    });
  for (auto& t : threads) t.join();

  int undone = 0;
  for (const auto& a : answers) {
    ASSERT_TRUE(a.status == 200 || a.status == 400 || a.status == 503) << a.status << " " << a.body;
    if (a.status == 200) ++undone;
    if (a.status == 400) EXPECT_EQ(a.json()["error"], "nothing_to_undo") << a.body;
  }
  // The steps are the task's creation and the progress edits, newest first.
  ASSERT_GE(undone, 1);
  Json row = find("/api/tasks/?project_id=" + str(pid), tid);
  if (undone <= kSteps) {
    ASSERT_FALSE(row.is_null());
    EXPECT_EQ(row["progress"], (kSteps - undone) * 10) << undone << " undone";
  } else {
    EXPECT_TRUE(row.is_null());
  }
  expect_alive();
}

// A JSON number outside the double range is an undecodable body on every route that reads one.
TEST_F(ConcurrencyTest, NumbersBeyondTheDoubleRangeAre422) {
  auto pid = project("N");
  for (const char* body : {R"({"name": 1e999})", R"({"name": -1e999})", R"({"progress": 1e400})"}) {
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/api/projects/"}, {"PUT", "/api/projects/" + str(pid)}, {"POST", "/api/tasks/"}}) {
      auto r = srv_.request(method, path, body);
      ASSERT_EQ(r.status, 422) << method << " " << path << " " << body << ": " << r.body;
      EXPECT_EQ(r.json()["detail"][0]["type"], "json_invalid") << r.body;
    }
  }
  expect_alive();
}

}  // namespace
