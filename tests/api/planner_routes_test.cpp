// The planning agent over HTTP with a scripted local model: a brief to a stored draft with the
// user's team, frame and budget enforced and capacity warnings from live data, review edits and
// the re-check, apply as one undo step with its audit rows, the refusals, and briefs from files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calendar/workweek.h"
#include "core/clock.h"
#include "core/number.h"
#include "db/session.h"
#include "llm/provider_gate.h"
#include "llm/usage.h"
#include "scheduling/effort.h"
#include "support/fake_http_server.h"
#include "support/test_clock.h"
#include "support/test_server.h"

namespace {

using qvtest::FakeHttpServer;
using qvtest::FakeReply;
using qvtest::HttpResult;

// Route prefix shared by the helpers and the tests; draft routes add "/drafts", the upload adds
// "/parse-file" and the capacity query "/team-capacity".
const std::string kBase = "/api/planning-agent";

// The Ollama stream of one answer, in two pieces, ending with `reason`.
FakeReply ollama_answer(const std::string& text, const std::string& reason = "stop") {
  // The text is cut at a byte position, so both halves must be valid UTF-8 on their own, because
  // Json::dump throws on a broken character. The tests pass ASCII. Each chunk is one JSON line
  // ending in a newline, as the NDJSON type demands. An empty text still gives two pieces, both
  // empty.
  FakeReply r;
  r.content_type = "application/x-ndjson";
  const std::size_t half = text.size() / 2;
  for (const auto& piece : {text.substr(0, half), text.substr(half)})
    r.chunks.push_back({Json{{"message", {{"role", "assistant"}, {"content", piece}}}, {"done", false}}.dump() + "\n"});
  // The closing line carries the stop reason and the token counts. 120 prompt and 80 answer tokens
  // are what the usage event later adds up to 200. A reason of "length" instead of "stop" is how a
  // test plays an answer that was cut off.
  r.chunks.push_back({Json{{"done", true}, {"done_reason", reason}, {"prompt_eval_count", 120}, {"eval_count", 80}}.dump() + "\n"});
  return r;
}

// One server-sent event after parsing: the text of its "event:" line and the JSON of its "data:"
// line.
struct Event {
  std::string name;
  Json data;
};
// Splits a finished event stream into events, in the order sent. It relies on one "data:" line per
// event with a blank line after it. JSON escapes line breaks inside strings, so "\n\n" can't occur
// within a compact payload.
std::vector<Event> events_of(const std::string& body) {
  std::vector<Event> out;
  std::size_t at = 0;
  while ((at = body.find("event: ", at)) != std::string::npos) {
    std::size_t eol = body.find('\n', at);
    // 7 is the length of "event: " and 6 below that of "data: ". For "event: meta\ndata: {}\n\n"
    // the line break is at 11, so the name is the 4 characters from 7, and the payload starts at
    // 12 + 6 = 18.
    Event e{body.substr(at + 7, eol - at - 7), nullptr};
    std::size_t data = body.find("data: ", eol);
    std::size_t end = body.find("\n\n", data);
    e.data = Json::parse(body.substr(data + 6, end - data - 6));
    out.push_back(std::move(e));
    // The search goes on behind this event's payload, so the words "event: " inside a model answer
    // are not taken for a new event.
    at = end;
  }
  return out;
}

// Builds a story in the shape the plan JSON uses. Dates and effort are Json values, not strings or
// numbers, so that a test can pass nullptr for a story without a date. Dependencies name other
// stories by temp_id, which exists within the plan alone; apply has to turn them into task ids.
Json story(const std::string& id, Json start, Json end, Json pd, Json assignments, Json deps = Json::array(),
           const std::string& type = "task") {
  return {{"temp_id", id},       {"name", "Story " + id}, {"task_type", type},        {"start_date", start},
          {"end_date", end},     {"estimated_pd", pd},    {"dependencies", deps},     {"assignments", assignments}};
}
// An assignment by employee number. The first test also writes one by hand with employee_name
// instead, to cover looking a person up by name.
Json by_id(std::int64_t id, double allocation = 100) { return {{"employee_id", id}, {"allocation", allocation}}; }

// Fixture of all the tests here. googletest builds a new object for each test, so each starts from
// the rows and settings below. Requests go to srv_, which calls fake_ as its model server; the
// helpers either go through the HTTP routes, as a client would, or read and write the database
// behind them to set up and check state.
class PlannerRoutes : public ::testing::Test {
 protected:
  // ASSERT_ macros return from the function they stand in and can't be used in a constructor, so
  // the setup goes through helpers. A failed setting is reported, but does not stop the rest of
  // the constructor.
  PlannerRoutes() {
    // Fixes "today" to Monday 2027-01-04 at noon UTC. Expected values depend on it: the default
    // capacity window starts in January 2027, and a story without any start lands on 2027-01-04.
    clock_.wall = std::chrono::sys_days(std::chrono::year(2027) / 1 / 4) + std::chrono::hours(12);
    core::set_clock(&clock_);
    // The workday count behind the capacity figures holds with weekends left out. March 2027
    // starts on a Monday and has 31 days, so 4 weeks of 5 plus 3 days make 23, and 23 × 0.8 =
    // 18.4.
    calendar::workweek::set_include_weekends(false);
    // Ada works at 80 %: 23 workdays in March 2027 give 18.4 PD, of which task 100 books 10.
    sql({"INSERT INTO scenarios (id, name) VALUES (1, 'Plan A'), (2, 'Plan B')",
         "INSERT INTO employees (id, name, email, role, capacity, daily_rate, scenario_id) VALUES "
         "(10, 'Ada', 'ada@x.invalid', 'Developer', 80, 500, 1), (11, 'Bob', 'bob@x.invalid', 'Designer', 100, 800, 1), "
         "(12, 'Cy', 'cy@x.invalid', NULL, 100, NULL, 1), (20, 'Zed', 'zed@x.invalid', NULL, 100, 300, 2)",
         "INSERT INTO projects (id, name, scenario_id, start_date, end_date) VALUES "
         "(5, 'Existing', 1, '2027-01-01', '2027-12-31'), (6, 'Elsewhere', 1, NULL, NULL), (7, 'Other plan', 2, NULL, NULL)",
         "INSERT INTO tasks (id, project_id, name, start_date, end_date, estimated_pd) VALUES "
         "(100, 5, 'Running work', '2027-03-01', '2027-03-31', 10)",
         "INSERT INTO assignments (id, task_id, employee_id) VALUES (1, 100, 10)"});
    {
      // The rows above are plain inserts, so the effort booked by assignment 1 has to be worked
      // out here for project 5. The capacity checks count these 10 PD as existing work. The block
      // ends the session before the settings are sent over HTTP.
      db::Session s(srv_.app().pool());
      scheduling::effort::recompute_project_assignment_pd(s, 5);
      s.commit();
    }
    // The path prefix lets one fake server play two providers: Ollama under /ollama here, and the
    // hosted one under /anthropic in the failure test.
    setting("llm_base_url", fake_.url() + "/ollama");
    setting("llm_model", "planner-test");
    // The reply to the question about the model's abilities is the same for all tests. The chat
    // reply is not set here, so a test that expects the model to answer must script
    // /ollama/api/chat first.
    fake_.on("POST", "/ollama/api/show", FakeReply::json(R"({"capabilities":["completion"],"model_info":{}})"));
  }
  // The clock and the static provider config are reached through free functions and outlast the
  // fixture, so both are put back here. Without the first, later code would read a clock that is
  // gone; without the second, the test that switches a provider off would affect the ones after
  // it.
  ~PlannerRoutes() override {
    core::set_clock(nullptr);
    llm::set_static_config(Json::object());
  }

  // Runs the statements in order in one session with a single commit at the end. Order matters to
  // callers: the seed inserts scenarios before the employees and projects that refer to them.
  void sql(const std::vector<std::string>& statements) {
    db::Session s(srv_.app().pool());
    db::UntrackedScope u(s);
    for (const auto& q : statements) s.exec(q);
    s.commit();
  }
  // Returns a query's result as an array of row arrays, for comparison with a JSON literal. Text
  // stays text, NULL becomes null, and other values become doubles, which is why the expected rows
  // say 10.0 or [[3.0]] even for ids and counts. Tests that expect several rows give an ORDER BY,
  // since row order counts in the comparison.
  Json rows(const std::string& q) {
    db::Session s(srv_.app().pool());
    Json out = Json::array();
    for (const auto& r : s.query(q)) {
      Json row = Json::array();
      for (const auto& v : r.values())
        row.push_back(v.is_null() ? Json() : (v.if_text() ? Json(*v.if_text()) : Json(v.as_double())));
      out.push_back(row);
    }
    return out;
  }
  // Stores a setting through the API. The ASSERT leaves just this helper, so a caller goes on
  // after a failure, and the key in the message shows which setting was refused.
  void setting(const std::string& key, const std::string& value) {
    ASSERT_EQ(srv_.put("/api/settings/" + key, Json{{"value", value}}).status, 200) << key;
  }
  // Makes a draft and returns its id. It uses EXPECT because ASSERT needs a function that returns
  // void; the same holds for analyze below.
  std::int64_t create(Json body) {
    auto r = srv_.post(kBase + "/drafts", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json()["id"].get<std::int64_t>();
  }
  // Runs the analysis to its end and returns its events. The call comes back when the stream has
  // closed, so the draft is already in its final state when a test reads it afterwards. A failed
  // analysis also has status 200 here: the failure arrives as the last event, not as an HTTP
  // error.
  std::vector<Event> analyze(std::int64_t id) {
    auto r = srv_.request("POST", kBase + "/drafts/" + std::to_string(id) + "/analyze");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/event-stream");
    EXPECT_EQ(r.header("x-accel-buffering"), "no");
    return events_of(r.body);
  }
  Json draft(std::int64_t id) { return srv_.get(kBase + "/drafts/" + std::to_string(id)).json(); }
  // Posts an action without a body to a draft and returns the raw result, leaving the status to
  // the caller, since many calls expect a refusal.
  HttpResult act(std::int64_t id, const std::string& what) {
    return srv_.request("POST", kBase + "/drafts/" + std::to_string(id) + "/" + what);
  }

  // Members are destroyed in reverse order, so the server goes before the clock, which it may read
  // while it runs.
  qvtest::TestClock clock_;
  qvtest::TestServer srv_;
  FakeHttpServer fake_;
};

TEST_F(PlannerRoutes, ABriefBecomesADraftWithTheTeamFrameAndBudgetEnforced) {
  const auto id = create({{"scenario_id", 1},
                          {"proposed_project_name", " Portal "},
                          {"proposed_project_budget", 10000},
                          {"markdown_input", "  Build a customer portal.  "},
                          {"team_employee_ids", {10, 11, 10}},
                          {"proposed_start_date", "2027-02-01"},
                          {"proposed_end_date", "2027-06-30"}});
  // The repeated 10 is dropped and the order of first mention kept.
  EXPECT_EQ(draft(id)["team_employee_ids"], Json::array({10, 11}));
  EXPECT_EQ(draft(id)["status"], "draft");
  // The answer ignores all three choices: other dates, another name and budget, Cy outside the
  // team, Ada named instead of numbered, stories before and after the frame.
  const Json plan = {
      {"project", {{"name", "Something else"}, {"start_date", "2026-01-01"}, {"end_date", "2028-12-31"}, {"budget", 1e6}, {"is_existing", true}}},
      {"epics", Json::array({{{"temp_id", "e1"},
                              {"name", "Build"},
                              {"stories", Json::array({story("s1", "2027-03-10", "2027-04-20", 20,
                                                             Json::array({by_id(12), {{"employee_name", "ada"}}})),
                                                       story("s2", "2027-01-15", "2027-02-12", 10, Json::array({by_id(11)})),
                                                       story("s3", "2027-06-01", "2027-07-15", 5, Json::array())})}}})},
      {"warnings", Json::array()}};
  // The plan is wrapped in prose and cut in two by ollama_answer, so the analysis has to join the
  // pieces and then find the JSON object inside the text.
  fake_.on("POST", "/ollama/api/chat", ollama_answer("Here is your plan:\n" + plan.dump() + "\nGood luck!"));

  auto ev = analyze(id);
  std::vector<std::string> names;
  // Events with a phase are listed as "name:phase", so one comparison covers the kind, number and
  // order of events. The two "token" entries are the two pieces of the answer.
  for (const auto& e : ev) names.push_back(e.name + (e.data.contains("phase") ? ":" + e.data["phase"].get<std::string>() : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"status:collecting_context", "status:calling_llm", "meta", "token", "token",
                                             "usage", "status:parsing", "status:checking_capacity", "done"}));
  // Stops the test before the fixed indexes below can run past the end.
  ASSERT_EQ(ev.size(), 9u);
  EXPECT_EQ(ev[2].data, (Json{{"provider", "ollama"}, {"model", "planner-test"}}));
  EXPECT_EQ(ev[5].data, (Json{{"prompt_tokens", 120}, {"completion_tokens", 80}, {"total_tokens", 200}}));

  // The final event carries the plan after the user's choices were put over the model's: name,
  // budget and both dates are those of the draft, with the name trimmed.
  const Json& done = ev.back().data["plan_json"];
  EXPECT_EQ(done["project"]["name"], "Portal");
  EXPECT_EQ(done["project"]["is_existing"], false);
  EXPECT_EQ(done["project"]["budget"], 10000.0);
  EXPECT_EQ(done["project"]["start_date"], "2027-02-01");
  EXPECT_EQ(done["project"]["end_date"], "2027-06-30");
  const Json& stories = done["epics"][0]["stories"];
  // Cy is outside the team and gone. "ada" was matched without regard to case and comes back with
  // id 10 and the stored spelling; the allocation left out became 100 and the missing rationale
  // null.
  EXPECT_EQ(stories[0]["assignments"], Json::array({{{"employee_id", 10}, {"employee_name", "Ada"}, {"allocation", 100.0}, {"rationale", nullptr}}}));
  // Half of the 20 PD counts in March, the other half in April. March then has (10 + 10) / 18.4 =
  // 108.7 %, shown as 109 %. April has no booked work and stays under the limit, so there is one
  // warning.
  EXPECT_EQ(stories[0]["capacity_warnings"],
            Json::array({"Ada would be at 109% of capacity in 2027-03 (10.0 existing + 10.0 proposed vs 18.4 PD/month)."}));
  EXPECT_EQ(stories[1]["capacity_warnings"], Json::array());
  // 20 PD of Ada at 500, 10 of Bob at 800, 5 unassigned at the default 1,000.
  EXPECT_EQ(done["project"]["estimated_cost"], 23000.0);
  // s2 starts before February and s3 ends after June, hence 2 stories; they are reported and not
  // moved. The cost is 23,000 − 10,000 = 13,000 over, which is 130 % of the budget.
  EXPECT_EQ(done["warnings"],
            Json::array({"2 stories fall outside the project's start/end dates you set in the wizard. Check their dates in Review.",
                         "Removed 1 assignment(s) to people outside the selected team.",
                         "Estimated cost €23,000 exceeds the budget of €10,000 by €13,000 (130 %), incl. 5 unassigned PD "
                         "at the default rate. Trim scope or re-staff in Review."}));
  Json stored = draft(id);
  EXPECT_EQ(stored["status"], "analyzed");
  EXPECT_EQ(stored["plan_json"], done);

  // What the model was asked: JSON output, the chosen team only, with rates since there is a budget.
  Json sent;
  // The model server also gets the question about the model, so requests are filtered by path. A
  // later match overwrites an earlier one, leaving the last chat request.
  for (const auto& q : fake_.requests())
    if (q.path == "/ollama/api/chat") sent = Json::parse(q.body);
  EXPECT_EQ(sent["format"], "json");
  EXPECT_FALSE(sent.contains("tools"));
  const std::string system = sent["messages"][0]["content"], user = sent["messages"][1]["content"];
  // rfind with position 0 can match at the very start only, so comparing with 0 tests for a
  // prefix. The same form is used further down.
  EXPECT_EQ(system.rfind("You are the PM-planning agent for quorvin.", 0), 0u);
  EXPECT_NE(system.find("Planning window: 2027-02-01 → 2027-06-30"), std::string::npos);
  EXPECT_NE(system.find("The project budget is €10,000.00."), std::string::npos);
  EXPECT_EQ(user.rfind("### Markdown brief\nBuild a customer portal.\n\n### Team (the ONLY people you may assign)\n"
                       "[{\"id\":10,\"name\":\"Ada\",\"role\":\"Developer\",\"capacity\":80.0,\"daily_rate\":500.0},",
                       0),
            0u);
  EXPECT_EQ(user.find("\"Cy\""), std::string::npos);
  // The model is shown the work already booked month by month: none in February, and the 10 PD of
  // task 100 in March.
  EXPECT_NE(user.find("\"monthly_planned_pd\":{\"2027-02\":0.0,\"2027-03\":10.0,"), std::string::npos);
  EXPECT_EQ(user.substr(user.size() - 25), "\n\nRespond with JSON only.");

  auto usage = llm::usage_store().recent();
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(usage.back().source, "planner");
  // The session id ties the usage record to the draft, so the tokens of this run can be told from
  // those of other drafts.
  EXPECT_EQ(usage.back().session_id, "draft:" + std::to_string(id));
  EXPECT_TRUE(usage.back().completed);
}

TEST_F(PlannerRoutes, ReviewEditsAndTheRecheckReplaceTheWarnings) {
  const auto id = create({{"scenario_id", 1}, {"markdown_input", "Brief"}});
  const auto other = create({{"scenario_id", 1}, {"markdown_input", "Another"}});
  EXPECT_EQ(act(id, "recheck-capacity").json()["detail"], "Draft has no plan to recheck");
  // Both drafts were created at the same fixed time. Moving the clock on by a second gives the
  // edit below a later time, without which the list order would prove nothing.
  clock_.wall = *clock_.wall + std::chrono::seconds(1);
  Json plan = {{"project", {{"name", "Portal"}, {"budget", 5000}}},
               {"epics", Json::array({{{"temp_id", "e1"},
                                       {"name", "Build"},
                                       {"stories", Json::array({story("s1", "2027-03-10", "2027-04-20", 20,
                                                                      Json::array({by_id(10)}))})}}})}};
  // A plan sent by PUT makes the draft "analyzed" without a call to the model, and that is enough
  // for recheck and apply. The later tests use this to skip the analysis.
  auto put = srv_.put(kBase + "/drafts/" + std::to_string(id), {{"plan_json", plan}, {"notes", "first pass"}});
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.json()["status"], "analyzed");
  EXPECT_EQ(put.json()["notes"], "first pass");
  // The edited draft is the most recently updated.
  auto listed = srv_.get(kBase + "/drafts?scenario_id=1").json();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[1]["id"], other);
  // The list leaves the plan out; it has to be fetched with the single draft.
  EXPECT_FALSE(listed[0].contains("plan_json"));

  Json checked = act(id, "recheck-capacity").json()["plan_json"];
  EXPECT_EQ(checked["epics"][0]["stories"][0]["capacity_warnings"],
            Json::array({"Ada would be at 109% of capacity in 2027-03 (10.0 existing + 10.0 proposed vs 18.4 PD/month)."}));
  // 20 PD at Ada's rate of 500 cost 10,000, twice the budget, so the excess equals the budget: 100
  // %.
  EXPECT_EQ(checked["warnings"], Json::array({"Estimated cost €10,000 exceeds the budget of €5,000 by €5,000 (100 %). "
                                              "Trim scope or re-staff in Review."}));

  // Re-staffed with Bob: no overload, and the budget warning is replaced, not added to.
  checked["epics"][0]["stories"][0]["assignments"] = Json::array({by_id(11)});
  // Null notes mean "leave as is", not "clear": the first text is still there below.
  ASSERT_EQ(srv_.put(kBase + "/drafts/" + std::to_string(id), {{"plan_json", checked}, {"notes", nullptr}}).status, 200);
  Json again = act(id, "recheck-capacity").json();
  EXPECT_EQ(again["notes"], "first pass");
  EXPECT_EQ(again["plan_json"]["epics"][0]["stories"][0]["capacity_warnings"], Json::array());
  // 20 PD at Bob's 800 make 16,000, which is 11,000 over and 220 % of 5,000. His 10 PD in March
  // fit into the full month's 23, so the story itself has no warning.
  EXPECT_EQ(again["plan_json"]["warnings"], Json::array({"Estimated cost €16,000 exceeds the budget of €5,000 by "
                                                         "€11,000 (220 %). Trim scope or re-staff in Review."}));
  EXPECT_EQ(again["plan_json"]["project"]["budget_warning"], again["plan_json"]["warnings"][0]);

  // A stored plan that cannot be read shows as an error, not as a plan.
  sql({"UPDATE planning_drafts SET plan_json = '{\"epics\": 3}' WHERE id = " + std::to_string(other)});
  Json broken = draft(other);
  EXPECT_EQ(broken["plan_json"], nullptr);
  EXPECT_EQ(broken["status"], "error");
  EXPECT_EQ(broken["error_message"], "The saved plan could not be read. Re-run the analysis.");
}

TEST_F(PlannerRoutes, ApplyCreatesTheRowsAsOneUndoStepWithAuditRows) {
  const auto id = create({{"scenario_id", 1}, {"markdown_input", "Build the portal"}});
  // The plan mixes the cases apply has to settle: a dependency on an unknown story, a person
  // listed twice, a person from another scenario, a milestone without an end, a story without
  // dates, and epics with and without a colour.
  Json plan = {
      {"project", {{"name", "Portal"}, {"color", "#123456"}, {"start_date", "2027-02-01"}, {"end_date", "2027-06-30"}, {"budget", 9000}}},
      {"epics",
       Json::array(
           {{{"temp_id", "e1"},
             {"name", "Build"},
             {"stories",
              Json::array({story("s1", "2027-02-01", "2027-02-26", 10, Json::array({by_id(10)})),
                           story("s2", "2027-02-15", "2027-03-12", 8, Json::array({by_id(11, 50), by_id(20), by_id(11)}),
                                 Json::array({"s1", "nope"})),
                           story("s3", "2027-06-30", nullptr, 0, Json::array(), Json::array({"s2"}), "milestone")})}},
            {{"temp_id", "e2"},
             {"name", "Docs"},
             {"color", "#00ff00"},
             {"stories", Json::array({story("s4", nullptr, nullptr, 3, Json::array({by_id(10, 50)}))})}}})}};
  ASSERT_EQ(srv_.put(kBase + "/drafts/" + std::to_string(id), {{"plan_json", plan}}).status, 200);

  auto r = act(id, "apply");
  ASSERT_EQ(r.status, 200) << r.body;
  Json out = r.json();
  const auto pid = out["project_id"].get<std::int64_t>();
  EXPECT_EQ(out["created_epic_ids"].size(), 2u);
  ASSERT_EQ(out["created_task_ids"].size(), 4u);
  // Ada on s1 and s4, Bob once on s2; Zed is in another scenario.
  EXPECT_EQ(out["created_assignment_ids"].size(), 3u);
  EXPECT_EQ(out["warnings"], Json::array({"\"Story s2\" starts on 2027-02-15, before its predecessor \"Story s1\" has "
                                          "finished (2027-02-26)."}));
  // Gives the id of a created task as text, by its position in the plan. Dependencies are stored
  // as task ids in text form, so "s1" must have become t(0), while the unknown "nope" is left out.
  const auto t = [&](int i) { return std::to_string(out["created_task_ids"][i].get<std::int64_t>()); };
  EXPECT_EQ(rows("SELECT name, color, status, start_date, end_date, budget, scenario_id FROM projects WHERE id = " +
                 std::to_string(pid)),
            Json::parse(R"([["Portal","#123456","on_track","2027-02-01","2027-06-30",9000.0,1.0]])"));
  EXPECT_EQ(rows("SELECT name, color FROM epics WHERE project_id = " + std::to_string(pid) + " ORDER BY id"),
            Json::parse(R"([["Build","#7c3aed"],["Docs","#00ff00"]])"));
  // Dates as planned (no cascade moved s2), an undated story from the project's start for 13 days.
  EXPECT_EQ(rows("SELECT name, task_type, start_date, end_date, coalesce(dependencies, ''), estimated_pd FROM tasks "
                 "WHERE project_id = " + std::to_string(pid) + " ORDER BY id"),
            (Json::array({{"Story s1", "task", "2027-02-01", "2027-02-26", "", 10.0},
                          {"Story s2", "task", "2027-02-15", "2027-03-12", t(0), 8.0},
                          {"Story s3", "milestone", "2027-06-30", "2027-06-30", t(1), 0.0},
                          {"Story s4", "task", "2027-02-01", "2027-02-14", "", 3.0}})));
  EXPECT_EQ(rows("SELECT t.name, a.employee_id, a.allocation FROM assignments a JOIN tasks t ON t.id = a.task_id "
                 "WHERE t.project_id = " + std::to_string(pid) + " ORDER BY a.id"),
            Json::parse(R"([["Story s1",10.0,100.0],["Story s2",11.0,50.0],["Story s4",10.0,50.0]])"));
  // 10 + 8 + 0 + 3 = 21 PD: the project's effort is already computed when apply returns, with no
  // separate recomputation.
  EXPECT_EQ(rows("SELECT round(sum(assignment_pd), 2) FROM project_allocations WHERE week = 0 AND project_id = " +
                 std::to_string(pid)),
            Json::parse("[[21.0]]"));
  // DISTINCT makes one expected row say that all audit rows of the project agree on actor,
  // reasoning and prompt. The prompt is the draft's brief.
  EXPECT_EQ(rows("SELECT DISTINCT actor_kind, reasoning, user_prompt FROM audit_log WHERE entity_type = 'Project' AND "
                 "entity_id = " + std::to_string(pid)),
            (Json::array({{"planning-agent", "Planning-agent applied draft #" + std::to_string(id) + " (Portal)", "Build the portal"}})));
  // Distinct entities are counted, not audit rows, since one entity may have several. The numbers
  // match the rows created: 3 assignments, 2 epics, 1 project and 4 tasks.
  EXPECT_EQ(rows("SELECT entity_type, count(DISTINCT entity_id) FROM audit_log WHERE actor_kind = 'planning-agent' AND "
                 "entity_type IN ('Project', 'Epic', 'Task', 'Assignment') GROUP BY entity_type ORDER BY entity_type"),
            Json::parse(R"([["Assignment",3.0],["Epic",2.0],["Project",1.0],["Task",4.0]])"));

  Json applied = draft(id);
  EXPECT_EQ(applied["status"], "applied");
  EXPECT_EQ(applied["applied_project_id"], pid);
  EXPECT_EQ(applied["plan_json"]["warnings"], out["warnings"]);
  EXPECT_EQ(act(id, "apply").json()["detail"], "Draft already applied");
  // The four requests are sent while this list is built, in the order written. Each has to be
  // refused with 409, so an applied draft stays as a record of what was applied.
  const std::vector<std::pair<HttpResult, std::string>> read_only = {
      {act(id, "apply"), "Draft already applied"},
      {act(id, "recheck-capacity"), "Applied drafts cannot be rechecked"},
      {act(id, "analyze"), "Applied drafts cannot be re-analyzed"},
      {srv_.put(kBase + "/drafts/" + std::to_string(id), {{"notes", "x"}}), "Cannot edit a draft that has been applied"}};
  for (const auto& [res, detail] : read_only) {
    EXPECT_EQ(res.status, 409) << detail;
    EXPECT_EQ(res.json()["detail"], detail);
  }

  Json state = srv_.get("/api/scenarios/1/undo/state").json();
  EXPECT_EQ(state["undo"]["actor_kind"], "planning-agent");
  // Just the start of the summary is compared, up to the "(+" that opens the rest.
  EXPECT_EQ(state["undo"]["summary"].get<std::string>().rfind("Created project \"Portal\" (+", 0), 0u);
  // A single undo must take back the project, its tasks and its assignments together. The one
  // assignment left is the seeded one of task 100.
  ASSERT_EQ(srv_.request("POST", "/api/scenarios/1/undo").status, 200);
  EXPECT_EQ(rows("SELECT count(*) FROM projects WHERE id = " + std::to_string(pid)), Json::parse("[[0.0]]"));
  EXPECT_EQ(rows("SELECT count(*) FROM tasks WHERE project_id = " + std::to_string(pid)), Json::parse("[[0.0]]"));
  EXPECT_EQ(rows("SELECT count(*) FROM assignments"), Json::parse("[[1.0]]"));
}

TEST_F(PlannerRoutes, ApplyAddsToAnExistingProjectAndRefusesAGoneOrMovedOne) {
  const Json plan = {{"project", {{"name", "x"}}},
                     {"epics", Json::array({{{"temp_id", "e1"},
                                             {"name", "Phase 2"},
                                             {"stories", Json::array({story("s1", nullptr, "2026-12-01", 4, Json::array({by_id(11)}))})}}})}};
  // Makes a draft for an existing project and gives it the shared plan. Creation checks that the
  // project is in the scenario, so the drafts must be made before a project is deleted or moved.
  auto for_project = [&](int project) {
    const auto id = create({{"scenario_id", 1}, {"project_id", project}});
    EXPECT_EQ(srv_.put(kBase + "/drafts/" + std::to_string(id), {{"plan_json", plan}}).status, 200);
    return id;
  };
  // The whole row is kept, so a change to any column of the existing project would show, including
  // its name, which the plan gives as "x".
  const auto before = rows("SELECT * FROM projects WHERE id = 5");
  const auto added = for_project(5);
  auto r = act(added, "apply");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["project_id"], 5);
  EXPECT_EQ(rows("SELECT * FROM projects WHERE id = 5"), before);
  EXPECT_EQ(rows("SELECT count(*) FROM projects"), Json::parse("[[3.0]]"));
  // No start in the plan's project either: the story starts today, and its end before that start
  // becomes the start day.
  EXPECT_EQ(rows("SELECT e.name, t.start_date, t.end_date FROM tasks t JOIN epics e ON e.id = t.epic_id WHERE t.project_id = 5"),
            Json::parse(R"([["Phase 2","2027-01-04","2027-01-04"]])"));

  const auto gone = for_project(6);
  const auto moved = for_project(5);
  ASSERT_EQ(srv_.del("/api/projects/6").status, 200);
  sql({"UPDATE projects SET scenario_id = 2 WHERE id = 5"});
  // Counted after the delete and the move, so the comparison at the end covers just what the
  // refused applies did.
  const auto counts = rows("SELECT (SELECT count(*) FROM projects), (SELECT count(*) FROM epics), (SELECT count(*) FROM tasks)");
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {gone, "Target project 6 not found"},
      {moved, "This draft was created for a project that has since moved to another scenario. Create a new draft."}};
  for (const auto& [id, detail] : cases) {
    auto res = act(id, "apply");
    EXPECT_EQ(res.status, 400) << res.body;
    EXPECT_EQ(res.json()["detail"], detail);
    EXPECT_NE(draft(id)["status"], "applied");
  }
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM projects), (SELECT count(*) FROM epics), (SELECT count(*) FROM tasks)"), counts);
}

TEST_F(PlannerRoutes, ApplyRefusesDependenciesInACircleNamingItsStoriesAndWritesNothing) {
  // s1 waits for s3, s3 for s2 and s2 for s1. s2 also waits for s0, which waits for nothing and so
  // must not be named. The message runs from predecessor to successor and repeats its first story
  // to close the circle.
  const Json plan = {{"project", {{"name", "Loop"}}},
                     {"epics", Json::array({{{"temp_id", "e1"},
                                             {"name", "E"},
                                             {"stories", Json::array({story("s0", "2027-03-01", "2027-03-05", 1, Json::array()),
                                                                      story("s1", "2027-03-01", "2027-03-05", 1, Json::array(), {"s3"}),
                                                                      story("s2", "2027-03-08", "2027-03-12", 1, Json::array(), {"s1", "s0"}),
                                                                      story("s3", "2027-03-15", "2027-03-19", 1, Json::array(), {"s2"})})}}})}};
  const auto id = create({{"scenario_id", 1}});
  ASSERT_EQ(srv_.put(kBase + "/drafts/" + std::to_string(id), {{"plan_json", plan}}).status, 200);
  const auto counts = rows("SELECT (SELECT count(*) FROM projects), (SELECT count(*) FROM epics), (SELECT count(*) FROM tasks)");
  auto r = act(id, "apply");
  ASSERT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.json()["detail"],
            "Apply failed: the stories' dependencies go round in a circle (\"Story s1\" → \"Story s2\" → \"Story s3\" → "
            "\"Story s1\"), so none of them could start. Remove one of these dependencies in Review.");
  // The same three counts as before apply: no project, epic or task is left over from the refused
  // plan.
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM projects), (SELECT count(*) FROM epics), (SELECT count(*) FROM tasks)"), counts);
  EXPECT_NE(draft(id)["status"], "applied");
}

TEST_F(PlannerRoutes, AFailedAnalysisLeavesTheDraftInErrorWithItsMessage) {
  // One way for the analysis to fail: script prepares the fake server or the settings, message is
  // expected both in the last event and on the draft, and code is null where the event has none.
  struct Case {
    std::string label;
    std::function<void()> script;
    std::string message;
    Json code;
  };
  // The order matters, because settings carry over from case to case: the fourth switches to the
  // hosted provider, the fifth adds its key and address, and the last switches back to Ollama
  // before disabling it. The two token budget cases differ in the limit named, num_predict against
  // the 1234 set here.
  const std::vector<Case> cases = {
      {"no JSON", [&] { fake_.on("POST", "/ollama/api/chat", ollama_answer("I could not make a plan.")); },
       "LLM response was not valid plan JSON: no JSON object found in response", nullptr},
      {"no project", [&] { fake_.on("POST", "/ollama/api/chat", ollama_answer(R"({"epics": []})")); },
       "LLM response was not valid plan JSON: project: Field required", nullptr},
      {"cut off", [&] { fake_.on("POST", "/ollama/api/chat", ollama_answer(R"({"project": {"na)", "length")); },
       "Plan exceeded the LLM token budget (max_tokens=num_predict). Increase it in Settings → AI Assistant, or "
       "shorten the brief.",
       "max_tokens_exceeded"},
      {"hosted without a key",
       [&] { setting("llm_provider", "anthropic"); },
       "No LLM configured — set an API key in Chat Settings first.", "llm_not_ready"},
      {"a hosted reply cut at its output cap",
       [&] {
         // Sets up the hosted provider against the fake server. The stream below breaks off within
         // the JSON and gives "max_tokens" as its stop reason, so the cut has to be reported as
         // such and not as invalid JSON.
         setting("anthropic_api_key", "sk-test");
         setting("anthropic_base_url", fake_.url() + "/anthropic");
         setting("anthropic_max_tokens", "1234");
         std::string body;
         for (const Json& e : {Json{{"type", "message_start"}, {"message", {{"id", "m"}, {"usage", {{"input_tokens", 10}}}}}},
                               Json{{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}},
                               Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "{\"project\": {"}}}},
                               Json{{"type", "message_delta"}, {"delta", {{"stop_reason", "max_tokens"}}}, {"usage", {{"output_tokens", 1234}}}},
                               Json{{"type", "message_stop"}}})
           body += "event: " + e["type"].get<std::string>() + "\ndata: " + e.dump() + "\n\n";
         fake_.on("POST", "/anthropic/v1/messages", FakeReply::text(body, "text/event-stream"));
       },
       "Plan exceeded the LLM token budget (max_tokens=1234). Increase it in Settings → AI Assistant, or shorten the "
       "brief.",
       "max_tokens_exceeded"},
      {"switched off by the operator",
       [&] {
         setting("llm_provider", "ollama");
         llm::set_static_config(Json{{"providers", {{"ollama", false}, {"anthropic", true}}}});
       },
       "Provider 'ollama' is disabled by operator configuration.", "llm_not_ready"},
  };
  // One draft goes through all the cases, which also shows that a draft in error can be analyzed
  // again.
  const auto id = create({{"scenario_id", 1}, {"markdown_input", "Brief"}});
  for (const auto& c : cases) {
    c.script();
    const auto calls = fake_.count("/ollama/api/chat");
    auto ev = analyze(id);
    ASSERT_FALSE(ev.empty()) << c.label;
    EXPECT_EQ(ev.back().name, "error") << c.label;
    EXPECT_EQ(ev.back().data["message"], c.message) << c.label;
    // A missing code and a null one both become null here, so cases without a code need no branch
    // of their own.
    EXPECT_EQ(ev.back().data.value("code", Json()), c.code) << c.label;
    Json d = draft(id);
    EXPECT_EQ(d["status"], "error") << c.label;
    EXPECT_EQ(d["error_message"], c.message) << c.label;
    // When the provider isn't ready, the refusal must come before any chat request to Ollama, so
    // the count taken before the run has not moved.
    if (c.code == "llm_not_ready") EXPECT_EQ(fake_.count("/ollama/api/chat"), calls) << c.label;
  }
  // The hosted call went without prompt caching and without tools.
  std::string hosted;
  for (const auto& q : fake_.requests())
    if (q.path == "/anthropic/v1/messages") hosted = q.body;
  ASSERT_FALSE(hosted.empty());
  EXPECT_EQ(hosted.find("cache_control"), std::string::npos);
  EXPECT_FALSE(Json::parse(hosted).contains("tools"));
  // An unknown draft gets a plain 404 and no event stream.
  EXPECT_EQ(act(999, "analyze").status, 404);
}

TEST_F(PlannerRoutes, AnExistingProjectKeepsItsNameAndAStaleTeamFallsBackToEveryone) {
  const auto id = create({{"scenario_id", 1}, {"project_id", 5}, {"proposed_project_budget", 5000},
                          {"proposed_project_name", "Ignored"}, {"team_employee_ids", {12}}});
  // Cy is deleted after the draft was accepted with him as its whole team, since creation refuses
  // people who are not in the scenario. The stored team is then left without a living member.
  sql({"DELETE FROM employees WHERE id = 12"});
  fake_.on("POST", "/ollama/api/chat",
           ollama_answer(R"({"project":{"name":"New name","budget":99},"epics":[{"temp_id":"e1","name":"Phase 2","stories":[]}]})"));
  auto ev = analyze(id);
  ASSERT_EQ(ev.back().name, "done");
  const Json& plan = ev.back().data["plan_json"];
  // For an existing project the stored name beats both the proposed one and the model's. The
  // budget ends up null, although the draft says 5,000 and the model 99.
  EXPECT_EQ(plan["project"]["name"], "Existing");
  EXPECT_EQ(plan["project"]["is_existing"], true);
  EXPECT_EQ(plan["project"]["budget"], nullptr);
  EXPECT_EQ(plan["warnings"],
            Json::array({"None of the selected team members exist any more; assignments were proposed from all resources."}));
  // The chat request is the last one the fake server received, as the question about the model
  // comes before it.
  const Json sent = Json::parse(fake_.requests().back().body);
  const std::string user = sent["messages"][1]["content"];
  EXPECT_NE(user.find("### Team pool (scenario employees)\n[{\"id\":10,"), std::string::npos);
  EXPECT_NE(user.find("### Existing project (add-only — propose NEW epics/stories only)\n{\"id\":5,\"name\":\"Existing\","
                      "\"description\":\"\",\"start_date\":\"2027-01-01\",\"end_date\":\"2027-12-31\",\"epics\":[]}"),
            std::string::npos);
  // The fallback must not tell the model that the user picked these people; the heading above
  // changes to the team pool for the same reason.
  EXPECT_EQ(std::string(sent["messages"][0]["content"]).find("chosen by the user"), std::string::npos);
}

TEST_F(PlannerRoutes, AListenerThatLeavesStopsTheAnalysisAndLeavesAnError) {
  const auto id = create({{"scenario_id", 1}, {"markdown_input", "Brief"}});
  // The model's first words come a little later than the listener is willing to wait.
  FakeReply slow = ollama_answer(R"({"project":{"name":"P"}})");
  slow.chunks.front().delay = std::chrono::milliseconds(300);
  fake_.on("POST", "/ollama/api/chat", slow);
  {
    // A raw connection is needed because the usual helper waits for the full answer. Reading up to
    // "calling_llm" makes sure the analysis is under way before the client leaves, and the 300 ms
    // delay leaves time to see the "analyzing" state.
    qvtest::RawConnection c(srv_.port());
    ASSERT_TRUE(c.send("POST " + kBase + "/drafts/" + std::to_string(id) +
                       "/analyze HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_NE(c.read("calling_llm").find("calling_llm"), std::string::npos);
    EXPECT_EQ(draft(id)["status"], "analyzing");
    c.shutdown();
  }
  // The server notices the lost listener on its own time, so the test polls the draft. The waits
  // add up to at most about 5 seconds (500 × 10 ms); after that the checks below fail instead of
  // hanging.
  for (int i = 0; i < 500 && draft(id)["status"] == "analyzing"; ++i) fake_.wait_client_gone("/ollama/api/chat", 1, std::chrono::milliseconds(10));
  Json d = draft(id);
  EXPECT_EQ(d["status"], "error");
  // The exact message tells a cancelled run from one that ended in error because of the model's
  // answer.
  EXPECT_EQ(d["error_message"], "Analysis cancelled.");
}

TEST_F(PlannerRoutes, BadBodiesAreRefusedAndChangeNothing) {
  const auto id = create({{"scenario_id", 1}});
  const std::string path = kBase + "/drafts/" + std::to_string(id);
  // 201 copies of one valid id, one over the limit. The limit therefore applies to the list as
  // sent, because without its duplicates it would hold a single person.
  std::vector<std::int64_t> many(201, 10);
  struct Case {
    std::string method, path;
    Json body;
    int status;
    std::string detail;  // found in the answer
  };
  // Covers 404 for unknown ids, 400 for people or projects of another scenario, and 422 for
  // malformed values. The ten-year limits are tested one day past the edge: 2027-02-01 to
  // 2037-02-02. A PUT with one date is told to send both, while a PUT with a date and a null is
  // told to set both.
  const std::vector<Case> cases = {
      {"POST", kBase + "/drafts", {{"scenario_id", 99}}, 404, "Scenario 99 not found"},
      {"POST", kBase + "/drafts", {{"scenario_id", 1}, {"project_id", 7}}, 400, "Target project not found in this scenario"},
      {"POST", kBase + "/drafts", {{"scenario_id", 1}, {"team_employee_ids", {10, 20}}}, 400, "Employee 20 is not in this scenario"},
      {"POST", kBase + "/drafts", {{"scenario_id", 1}, {"proposed_start_date", "2027-02-01"}}, 422,
       "proposed_start_date and proposed_end_date must be set together"},
      {"POST", kBase + "/drafts", {{"scenario_id", 1}, {"proposed_start_date", "2027-02-01"}, {"proposed_end_date", "2027-01-31"}},
       422, "proposed_end_date must be on or after proposed_start_date"},
      {"POST", kBase + "/drafts", {{"scenario_id", 1}, {"proposed_start_date", "2027-02-01"}, {"proposed_end_date", "2037-02-02"}},
       422, "the project frame may span at most 10 years"},
      {"POST", kBase + "/drafts", {{"scenario_id", 1}, {"proposed_project_budget", -1}}, 422, "greater than or equal to 0"},
      {"POST", kBase + "/drafts", {{"scenario_id", 1}, {"team_employee_ids", many}}, 422, "at most 200"},
      {"PUT", path, {{"proposed_start_date", "2027-02-01"}}, 422, "proposed_start_date and proposed_end_date must be sent together"},
      {"PUT", path, {{"proposed_start_date", "2027-02-01"}, {"proposed_end_date", nullptr}}, 422,
       "proposed_start_date and proposed_end_date must be set together"},
      {"PUT", path, {{"team_employee_ids", {20}}}, 400, "Employee 20 is not in this scenario"},
      {"PUT", path, {{"plan_json", {{"epics", Json::array()}}}}, 422, "plan_json: project: Field required"},
      {"PUT", kBase + "/drafts/999", {{"notes", "x"}}, 404, "Draft not found"},
      {"GET", kBase + "/drafts/999", nullptr, 404, "Draft not found"},
      {"DELETE", kBase + "/drafts/999", nullptr, 404, "Draft not found"},
      {"GET", kBase + "/team-capacity?scenario_id=99", nullptr, 404, "Scenario not found"},
      {"GET", kBase + "/team-capacity?scenario_id=1&start=2027-01-01", nullptr, 422, "start and end must be given together"},
      {"GET", kBase + "/team-capacity?scenario_id=1&start=2027-02-01&end=2027-01-01", nullptr, 422, "end must be on or after start"},
      {"GET", kBase + "/team-capacity?scenario_id=1&start=2027-01-01&end=2037-01-02", nullptr, 422,
       "the window may span at most 10 years"},
  };
  // The whole draft is compared before and after, so a refused PUT that had stored part of its
  // body would show.
  const Json before = draft(id);
  for (const auto& c : cases) {
    // A null body in the table means a request without one, as for GET and DELETE.
    auto r = srv_.request(c.method, c.path, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body.dump() << " " << r.body;
    EXPECT_NE(r.body.find(c.detail), std::string::npos) << c.detail << " in " << r.body;
  }
  EXPECT_EQ(draft(id), before);
  // One draft remains, the one made at the start, so none of the refused POSTs left a row.
  EXPECT_EQ(rows("SELECT count(*) FROM planning_drafts"), Json::parse("[[1.0]]"));

  // The default window: this month and the five after it; Ada's 10 booked PD in March.
  Json cap = srv_.get(kBase + "/team-capacity?scenario_id=1").json();
  EXPECT_EQ(cap["window_start"], "2027-01-01");
  EXPECT_EQ(cap["window_end"], "2027-06-30");
  // Ada, Bob and Cy; Zed belongs to scenario 2.
  ASSERT_EQ(cap["employees"].size(), 3u);
  EXPECT_EQ(cap["employees"][0]["employee_id"], 10);
  EXPECT_EQ(cap["employees"][0]["plan_pd"], 10.0);
  // The expected value is built from the capacity in the same answer, so this checks that free
  // time is capacity less booked work, rounded to one decimal, without fixing the capacity itself.
  EXPECT_EQ(cap["employees"][0]["free_pd"],
            core::round_half_even(cap["employees"][0]["capacity_pd"].get<double>() - 10.0, 1));

  ASSERT_EQ(srv_.del(path).status, 204);
  EXPECT_EQ(srv_.get(path).status, 404);
}

TEST_F(PlannerRoutes, BriefFilesAreReadUpToTheLimit) {
  const std::string boundary = "----qv-brief";
  // Wraps the bytes as a one-file form. Each delimiter is the boundary with "--" before it, and
  // the last has "--" after it as well. The line break before the closing delimiter belongs to the
  // format and not to the file, which the size checks below depend on.
  auto upload = [&](const std::string& name, const std::string& bytes) {
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
    return srv_.request("POST", kBase + "/parse-file", body, {}, "multipart/form-data; boundary=" + boundary);
  };
  auto ok = upload("brief.txt", "# Portal\nCaf\xe9");
  ASSERT_EQ(ok.status, 200) << ok.body;
  // The byte E9 is "é" in Latin-1 but not valid UTF-8 at this place. It is replaced by U+FFFD,
  // whose UTF-8 bytes are EF BF BD, and the file is still accepted.
  EXPECT_EQ(ok.json()["markdown"], "# Portal\nCaf\xEF\xBF\xBD");
  // 5 × 1024 × 1024 bytes. A file of exactly this size passes and one byte more is refused, so the
  // limit counts the file's own bytes; the form around it is larger.
  const std::string full(5242880, 'a');
  auto at_limit = upload("big.txt", full);
  ASSERT_EQ(at_limit.status, 200);
  EXPECT_EQ(at_limit.json()["markdown"].get<std::string>().size(), full.size());
  auto over = upload("big.txt", full + "a");
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.json()["detail"], "File exceeds 5 MB limit");
  // The content starts like a zip archive, which a .docx file is, but can't be opened as one. The
  // prefix alone is compared, so the rest of the message may vary.
  auto docx = upload("brief.docx", "PK broken");
  EXPECT_EQ(docx.status, 400);
  EXPECT_EQ(docx.json()["detail"].get<std::string>().rfind("Could not open the .docx file", 0), 0u);
  // The refusal names the extension that was sent.
  EXPECT_EQ(upload("brief.odt", "x").json()["detail"],
            "Unsupported file type '.odt'. Please upload a .txt, .docx, or .pdf file.");
}

}  // namespace
