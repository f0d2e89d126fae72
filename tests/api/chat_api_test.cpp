// The chat routes against a scripted model in each wire format: plain answers, tool loops,
// approvals (approved, denied, timed out, answered twice), name picks, clarifications, the loop's
// limits, history budgeting, mentions, busy and mismatched sessions, a client that leaves, and
// turns that wait while the rest of the server keeps answering.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/chat_turn.h"
#include "core/error.h"
#include "core/log.h"
#include "db/pool.h"
#include "db/session.h"
#include "model/chat_store.h"
#include "support/fake_llm.h"
#include "support/test_clock.h"
#include "support/test_server.h"
#include "tools/tool_settings.h"

namespace {

using qvtest::ChatStream;
using qvtest::event_names;
using qvtest::first_event;
using qvtest::FakeLlm;
using qvtest::LlmCall;
using qvtest::LlmReply;
using qvtest::SseEvent;
using qvtest::Wire;

LlmReply text(std::string t) {
  LlmReply r;
  r.text = std::move(t);
  return r;
}

// The id stays empty unless a test needs to check the one under which the result goes back.
LlmReply call(std::string name, Json args, std::string id = {}) {
  LlmReply r;
  r.calls.push_back(LlmCall{std::move(name), std::move(args), std::move(id)});
  return r;
}

std::vector<Json> events_named(const std::vector<SseEvent>& ev, const std::string& name) {
  std::vector<Json> out;
  for (const auto& e : ev)
    if (e.name == name) out.push_back(e.data);
  return out;
}

// Collects the chat_turn log lines.
class TurnLog {
 public:
  TurnLog() {
    // The capture can be called from a server thread while the test waits, hence the lock. Logger
    // and event name are checked on the raw text first, so other log lines are not parsed as JSON.
    id_ = core::log::add_capture([this](core::log::Level, std::string_view logger, std::string_view, std::string_view m) {
      if (logger != "agent.chat" || m.find("\"event\":\"chat_turn\"") == std::string_view::npos) return;
      std::lock_guard lock(mu_);
      lines_.push_back(Json::parse(m));
      cv_.notify_all();
    });
  }
  // The callback holds this object's address, so it has to be unregistered before the members go
  // away.
  ~TurnLog() { core::log::remove_capture(id_); }
  // Waits for the n-th line (bounded, never a fixed sleep).
  Json wait(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return lines_.size() >= n; });
    // n counts from 1 and from the creation of this object. After the timeout the answer is null,
    // so the caller's checks fail instead of the test hanging.
    return lines_.size() >= n ? lines_[n - 1] : Json(nullptr);
  }

 private:
  int id_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> lines_;
};

// The turn tests install a scripted model on the server, post a message, and then look at the
// event stream, the stored rows and the database. Turn limits are shared by the process, so they
// are reset both before and after a test.
class ChatApi : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::set_turn_limits(agent::TurnLimits{});
    // A second pool on the server's own database lets the tests seed and inspect data without
    // going through the API.
    pool = db::Pool::open(srv.db_url());
    db::Session s(*pool, db::Access::Write);
    s.exec("INSERT INTO scenarios (name) VALUES ('Plan A')");
    scenario = s.last_insert_id();
    s.exec("INSERT INTO scenarios (name) VALUES ('Plan B')");
    other = s.last_insert_id();
    s.exec("INSERT INTO projects (name, scenario_id, start_date, end_date) VALUES ('Payments', ?, '2026-03-02', '2026-06-30')",
           scenario);
    project = s.last_insert_id();
    auto task = [&](const std::string& name, const std::string& start, const std::string& end, const std::string& deps,
                    const std::string& type = "task") {
      s.exec("INSERT INTO tasks (project_id, name, start_date, end_date, dependencies, task_type) VALUES (?, ?, ?, ?, ?, ?)",
             project, name, start, end, deps, type);
      return s.last_insert_id();
    };
    design = task("Design", "2026-03-02", "2026-03-13", "");
    // Build depends on Design and starts on the Monday after Design's last Friday, so a later end
    // of Design pushes Build. Spare work has no links and can be changed without touching other
    // tasks.
    build = task("Build", "2026-03-16", "2026-03-27", std::to_string(design));
    launch = task("Launch review", "2026-04-01", "2026-04-01", "", "milestone");
    spare = task("Spare work", "2026-05-04", "2026-05-08", "");
    auto employee = [&](const std::string& name) {
      // The address is the first four letters plus the length of the name, Anna9 and Anna14, so
      // the two stay apart.
      s.exec("INSERT INTO employees (name, email, role, scenario_id) VALUES (?, ?, 'Engineer', ?)", name,
             name.substr(0, 4) + std::to_string(name.size()) + "@x.test", scenario);
      return s.last_insert_id();
    };
    // Two employees share the first name, so a call for plain Anna cannot be resolved without
    // asking.
    anna_berg = employee("Anna Berg");
    anna_lind = employee("Anna Lindqvist");
    s.commit();
  }
  void TearDown() override { agent::set_turn_limits(agent::TurnLimits{}); }

  // A zero scenario stands for the seeded Plan A.
  Json body(const std::string& message, const std::string& session = "s-1", std::int64_t sc = 0) {
    return Json{{"message", message}, {"scenario_id", sc ? sc : scenario}, {"session_id", session}};
  }
  // Reads through a new session, so it sees what the turn has committed; no limit is given, so the
  // conversation is not cut to its last rows.
  std::vector<model::chat::MessageRow> stored(const std::string& session = "s-1") {
    db::Session s(*pool, db::Access::Read);
    return model::chat::load_rows(s, session, std::nullopt);
  }
  // Columns are read by position: 0 start, 1 end, 2 dependencies. The task must exist, as the
  // result is dereferenced.
  db::Row task_row(std::int64_t id) {
    db::Session s(*pool, db::Access::Read);
    return *s.query_one("SELECT start_date, end_date, dependencies FROM tasks WHERE id = ?", id);
  }
  // The SQL must yield a value; it serves for plain columns such as call_count as well as for
  // COUNT.
  std::int64_t count(const std::string& sql) {
    db::Session s(*pool, db::Access::Read);
    return s.query_value(sql)->as_int();
  }

  // Declared before pool, so it is destroyed after it and outlives the tests' own connections.
  qvtest::TestServer srv;
  std::shared_ptr<db::Pool> pool;
  std::int64_t scenario = 0, other = 0, project = 0, design = 0, build = 0, launch = 0, spare = 0;
  std::int64_t anna_berg = 0, anna_lind = 0;
};

TEST_F(ChatApi, PlainAnswerInEveryWireFormat) {
  for (Wire wire : {Wire::OpenAI, Wire::Ollama, Wire::Anthropic}) {
    FakeLlm llm(wire);
    llm.install(srv);
    llm.script({text("Hello there.")});
    // A session per format keeps the count of two stored rows from adding up over the loop.
    const std::string session = "plain-" + std::to_string(static_cast<int>(wire));
    auto r = srv.post("/api/chat", body("Hi", session));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/event-stream");
    EXPECT_EQ(r.header("cache-control"), "no-cache");
    // Asks a buffering proxy such as nginx to pass events on as they come.
    EXPECT_EQ(r.header("x-accel-buffering"), "no");
    auto ev = qvtest::parse_events(r.body);
    ASSERT_FALSE(ev.empty());
    // How the text is split over message events is left open; the joined text is what counts.
    std::string streamed;
    for (const auto& m : events_named(ev, "message")) streamed += m["content"].get<std::string>();
    EXPECT_EQ(streamed, "Hello there.") << r.body;
    EXPECT_EQ(ev.back().name, "done");
    EXPECT_EQ(ev.back().data, (Json{{"had_mutations", false}}));
    // The provider key must not turn up anywhere in the response.
    EXPECT_EQ(r.body.find("secret-4711"), std::string::npos);
    auto rows = stored(session);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].content, "Hi");
    EXPECT_EQ(rows[1].role, "assistant");
    EXPECT_EQ(rows[1].content, "Hello there.");
    EXPECT_EQ(llm.calls(), 1u);
  }
}

TEST_F(ChatApi, ToolLoopOverSeveralIterationsStoresEveryStep) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  // Replies are handed out in order, one per model call: two tool rounds and the answer, which is
  // why the log line later reports three iterations.
  llm.script({call("list_projects", Json::object(), "call_a"), call("list_tasks", {{"project_id", project}}, "call_b"),
              text("Payments has four tasks.")});
  TurnLog log;
  auto ev = qvtest::chat_turn(srv, body("What is in Payments?"));
  // The closing message appears twice because its text is streamed in pieces.
  EXPECT_EQ(event_names(ev), (std::vector<std::string>{"tool_call", "tool_result", "tool_call", "tool_result", "message",
                                                       "message", "done"}));
  EXPECT_EQ(ev[0].data, (Json{{"name", "list_projects"}, {"arguments", Json::object()}}));
  EXPECT_EQ(ev[1].data["result"]["success"], true);
  auto rows = stored();
  std::vector<std::string> roles;
  for (const auto& r : rows) roles.push_back(r.role);
  EXPECT_EQ(roles, (std::vector<std::string>{"user", "assistant", "tool", "assistant", "tool", "assistant"}));
  // The raw text is compared, with spaces after colon and comma, which a compact dump would not
  // have.
  EXPECT_TRUE(rows[2].content->starts_with("{\"success\": true, \"data\": ")) << *rows[2].content;
  EXPECT_EQ(rows[2].tool_use_id, "call_a");
  // The next call carries the result under the provider's call id.
  auto bodies = llm.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  const Json& sent = bodies[1]["messages"];
  EXPECT_EQ(sent.back()["role"], "tool");
  EXPECT_EQ(sent.back()["tool_call_id"], "call_a");
  EXPECT_EQ(sent[0]["role"], "system");
  // Statistics and the log line.
  EXPECT_EQ(count("SELECT call_count FROM tool_call_stats WHERE tool_name = 'list_tasks'"), 1);
  Json line = log.wait(1);
  EXPECT_EQ(line["iterations"], 3);
  EXPECT_EQ(line["tool_count"], 2);
  EXPECT_EQ(line["error"], nullptr);
  EXPECT_EQ(line["session_id"], "s-1");
}

TEST_F(ChatApi, CascadeWaitsForApprovalApprovedAndDenied) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  // Denial has to come first: it leaves the plan as seeded, so the approved pass starts from the
  // same dates.
  for (bool approve : {false, true}) {
    // Design would end on 20 March, past Build's start on the 16th, so the change has to move
    // Build too, and that is what makes this update ask for approval.
    llm.script({call("update_task", {{"task_id", design}, {"start_date", "2026-03-09"}, {"end_date", "2026-03-20"}}, "call_u"),
                text(approve ? "Moved." : "Left as is.")});
    const std::string session = approve ? "cascade-yes" : "cascade-no";
    ChatStream stream(srv.port(), body("Move design a week later", session));
    // The stream stays open while the turn waits, so the answer has to go through a separate
    // request.
    Json req = stream.wait_for("confirm_request");
    ASSERT_FALSE(req.is_null());
    EXPECT_EQ(req["tool_name"], "update_task");
    EXPECT_EQ(req["confirm_id"].get<std::string>().size(), 32u);
    EXPECT_FALSE(req["preview"].empty());
    // Nothing has changed while the turn waits.
    EXPECT_EQ(task_row(build).get<std::string>(0), "2026-03-16");
    // A malformed answer is refused and leaves the wait open.
    EXPECT_EQ(srv.post("/api/chat/confirm", Json{{"confirm_id", req["confirm_id"]}, {"approved", true}, {"override", "x"}}).status, 422);
    // Leaving out approved is refused as well; it is not read as a denial.
    EXPECT_EQ(srv.post("/api/chat/confirm", Json{{"confirm_id", req["confirm_id"]}}).status, 422);
    auto ok = srv.post("/api/chat/confirm", Json{{"confirm_id", req["confirm_id"]}, {"approved", approve}});
    EXPECT_EQ(ok.json(), (Json{{"ok", true}, {"approved", approve}}));
    // Answering twice: the first answer stands.
    auto again = srv.post("/api/chat/confirm", Json{{"confirm_id", req["confirm_id"]}, {"approved", !approve}});
    EXPECT_EQ(again.json(), (Json{{"ok", false}, {"error", "Unknown or expired confirm_id"}}));
    const auto& ev = stream.finish();
    Json resolved = first_event(ev, "confirm_resolved");
    EXPECT_EQ(resolved, (Json{{"confirm_id", req["confirm_id"]}, {"approved", approve}, {"timed_out", false}}));
    Json result = first_event(ev, "tool_result");
    // The flag follows what was carried out, not what the model asked for.
    EXPECT_EQ(ev.back().data, (Json{{"had_mutations", approve}}));
    if (approve) {
      EXPECT_EQ(result["result"]["success"], true) << result.dump();
      EXPECT_EQ(task_row(design).get<std::string>(0), "2026-03-09");
      EXPECT_NE(task_row(build).get<std::string>(0), "2026-03-16");  // the dependent moved along
      EXPECT_EQ(count("SELECT COUNT(*) FROM destructive_op_log WHERE approved = 1 AND executed_ok = 1 AND session_id = 'cascade-yes'"), 1);
      // The undo entry is grouped under the model's call id, so the task's own change and the move
      // of its dependent are taken back together.
      EXPECT_EQ(count("SELECT COUNT(*) FROM undo_entries WHERE actor_kind = 'llm' AND group_key = 'call_u'"), 1) << "one undo entry for the assistant's step";
      // The audit rows name the chat, the call and the approval record.
      EXPECT_GT(count("SELECT COUNT(*) FROM audit_log a JOIN destructive_op_log d ON d.id = a.destructive_op_id "
                      "WHERE a.actor_kind = 'llm' AND a.chat_session_id = 'cascade-yes' AND a.tool_use_id = 'call_u' "
                      "AND a.tool_name = 'update_task' AND a.user_prompt = 'Move design a week later'"),
                0);
    } else {
      // The model gets the refusal as an error result and can still reply to it; the log keeps a
      // row with no outcome, since nothing ran.
      EXPECT_EQ(result["declined"], true);
      EXPECT_EQ(result["result"]["error"], "User declined this operation.");
      EXPECT_EQ(task_row(design).get<std::string>(0), "2026-03-02");
      EXPECT_EQ(task_row(build).get<std::string>(0), "2026-03-16");
      EXPECT_EQ(count("SELECT COUNT(*) FROM destructive_op_log WHERE approved = 0 AND executed_ok IS NULL"), 1);
    }
  }
}

TEST_F(ChatApi, DeleteNeedsApprovalAndAnUpdateWithoutShiftDoesNot) {
  FakeLlm llm(Wire::Ollama);
  llm.install(srv);
  // The rename touches no dates, so it moves nothing else and needs no approval; the delete does,
  // even though no other task depends on this one.
  llm.script({call("update_task", {{"task_id", spare}, {"name", "Spare work 2"}}), call("delete_task", {{"task_id", spare}}),
              text("Deleted.")});
  ChatStream stream(srv.port(), body("Rename then delete spare"));
  Json req = stream.wait_for("confirm_request");
  ASSERT_FALSE(req.is_null());
  EXPECT_EQ(req["tool_name"], "delete_task");  // the rename ran without asking
  // The rename is already committed while the delete is still waiting.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE name = 'Spare work 2'"), 1);
  srv.post("/api/chat/confirm", Json{{"confirm_id", req["confirm_id"]}, {"approved", true}});
  const auto& ev = stream.finish();
  EXPECT_EQ(events_named(ev, "confirm_request").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id = " + std::to_string(spare)), 0);
  EXPECT_EQ(ev.back().data, (Json{{"had_mutations", true}}));
}

TEST_F(ChatApi, AmbiguousNameIsPickedAndTheCallRunsOnce) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  llm.script({call("get_employee_summary", {{"employee_name", "Anna"}}), text("Anna is free.")});
  ChatStream stream(srv.port(), body("How busy is Anna?"));
  Json req = stream.wait_for("pick_request");
  ASSERT_FALSE(req.is_null());
  EXPECT_EQ(req["argument_name"], "employee_name");
  EXPECT_EQ(req["user_query"], "Anna");
  EXPECT_EQ(req["candidates"].size(), 2u);
  EXPECT_EQ(srv.post("/api/chat/pick", Json{{"pick_id", req["pick_id"]}, {"chosen_id", anna_lind}, {"chosen_name", "Anna Lindqvist"}})
                .json(),
            (Json{{"ok", true}}));
  const auto& ev = stream.finish();
  auto calls = events_named(ev, "tool_call");
  ASSERT_EQ(calls.size(), 2u);
  // The first event shows the call as the model wrote it, the second the same call with the name
  // replaced by the chosen id.
  EXPECT_EQ(calls[1]["arguments"], (Json{{"employee_id", anna_lind}}));
  EXPECT_EQ(first_event(ev, "pick_resolved"),
            (Json{{"pick_id", req["pick_id"]}, {"chosen_id", anna_lind}, {"chosen_name", "Anna Lindqvist"}, {"cancelled", false}}));
  EXPECT_EQ(first_event(ev, "tool_result")["result"]["success"], true);
  // A pick id is spent once answered, like a confirm id.
  EXPECT_EQ(srv.post("/api/chat/pick", Json{{"pick_id", req["pick_id"]}, {"chosen_id", 1}}).json()["error"],
            "Unknown or expired pick_id");

  // An answer without a chosen id is a cancellation: the model hears so and the call does not run again.
  llm.script({call("get_employee_summary", {{"employee_name", "Anna"}}), text("Which Anna?")});
  ChatStream again(srv.port(), body("And Anna?", "pick-none"));
  Json second = again.wait_for("pick_request");
  ASSERT_FALSE(second.is_null());
  EXPECT_EQ(srv.post("/api/chat/pick", Json{{"pick_id", second["pick_id"]}, {"cancelled", false}}).json(), (Json{{"ok", true}}));
  const auto& ev2 = again.finish();
  EXPECT_EQ(first_event(ev2, "pick_resolved")["cancelled"], true);
  // One event means the call was not started again after the cancel.
  EXPECT_EQ(events_named(ev2, "tool_call").size(), 1u);
  EXPECT_EQ(first_event(ev2, "tool_result")["result"],
            (Json{{"error", "user cancelled name disambiguation"},
                  {"cancelled", true},
                  {"error_hint", "Ask the user which specific entity to use."}}));
}

TEST_F(ChatApi, ClarificationAnsweredAndCancelled) {
  FakeLlm llm(Wire::Anthropic);
  llm.install(srv);
  const Json options = Json::array({Json{{"label", "This week"}, {"value", "w"}}, Json{{"label", "This month"}, {"value", "m"}}});
  for (bool answer : {true, false}) {
    llm.script({call("ask_user_choice", {{"question", "Which window?"}, {"options", options}}), text("Ok.")});
    const std::string session = answer ? "clarify-a" : "clarify-c";
    ChatStream stream(srv.port(), body("Show the load", session));
    Json req = stream.wait_for("clarify_request");
    ASSERT_FALSE(req.is_null());
    EXPECT_EQ(req["kind"], "choice");
    EXPECT_EQ(req["question"], "Which window?");
    EXPECT_EQ(req["options"], options);
    // A cancel is also what an answer without a value stores.
    Json reply = answer ? Json{{"clarify_id", req["clarify_id"]}, {"value", "m"}, {"label", "This month"}}
                        : Json{{"clarify_id", req["clarify_id"]}};
    EXPECT_EQ(srv.post("/api/chat/clarify", reply).json(), (Json{{"ok", true}}));
    const auto& ev = stream.finish();
    Json result = first_event(ev, "tool_result")["result"];
    if (answer) {
      // The user's answer is itself the tool's result; value and label reach the model unchanged.
      EXPECT_EQ(result, (Json{{"value", "m"}, {"label", "This month"}}));
    } else {
      EXPECT_EQ(result["cancelled"], true);
      // A cancel and a timeout give the model a cancelled result alike; this flag is what tells
      // them apart.
      EXPECT_EQ(first_event(ev, "clarify_resolved")["timed_out"], false);
    }
    // Both passes share one database, so the count runs on, and the cancelled question counts as a
    // call too.
    EXPECT_EQ(count("SELECT call_count FROM tool_call_stats WHERE tool_name = 'ask_user_choice'"), answer ? 1 : 2);
  }
}

TEST_F(ChatApi, EveryWaitTimesOut) {
  agent::TurnLimits limits;
  // Zero makes the three waits run out at once, so the timeouts are reached without any real
  // delay.
  limits.waits = {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  agent::set_turn_limits(limits);
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  // One call for each kind of wait: approval, question and name pick. A timeout does not end the
  // turn, which goes on to the next scripted reply.
  llm.script({call("delete_task", {{"task_id", spare}}), call("ask_user_text", {{"question", "Why?"}}),
              call("get_employee_summary", {{"employee_name", "Anna"}}), text("Gave up.")});
  auto ev = qvtest::chat_turn(srv, body("Do things"));
  EXPECT_EQ(first_event(ev, "confirm_resolved")["timed_out"], true);
  auto results = events_named(ev, "tool_result");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["result"]["error"], "Timed out waiting for user approval.");
  EXPECT_EQ(results[0]["declined"], true);
  EXPECT_EQ(first_event(ev, "clarify_resolved")["timed_out"], true);
  EXPECT_EQ(results[1]["result"]["cancelled"], true);
  // A pick that times out is reported as cancelled, and the model gets the same error as for a
  // user's cancel.
  EXPECT_EQ(first_event(ev, "pick_resolved")["cancelled"], true);
  EXPECT_EQ(results[2]["result"]["error"], "user cancelled name disambiguation");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id = " + std::to_string(spare)), 1);
  // The log tells a timeout from a refusal: both have approved = 0, but timed_out is set here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM destructive_op_log WHERE timed_out = 1 AND approved = 0"), 1);
}

TEST_F(ChatApi, LoopLimitsStopTheTurnWithTheirFallbacks) {
  struct Case {
    std::vector<LlmReply> replies;
    std::string code;
    std::string fallback_start;
    std::size_t tool_runs;  // tool_result events that did not come from the cache
  };
  LlmReply twice = call("list_projects", Json::object());
  twice.calls.push_back(twice.calls[0]);  // the same call twice in one reply runs once
  // The first case repeats a call that fails, as the task id is unknown; the second repeats one
  // whose result is already at hand. Both end in the same fall-back text but report different
  // codes.
  const std::vector<Case> cases = {
      {{call("update_task", {{"task_id", 999999}, {"name", "x"}}), call("update_task", {{"task_id", 999999}, {"name", "x"}})}, "stuck_loop",
       "I made several attempts", 2},
      {{twice, call("list_projects", Json::object()), call("list_projects", Json::object()), call("list_projects", Json::object())},
       "stuck_cache_loop", "I made several attempts", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A case gets its own model script and its own session, so repeats are not carried over from
    // the one before.
    FakeLlm llm(Wire::OpenAI);
    llm.install(srv);
    llm.script(c.replies);
    auto ev = qvtest::chat_turn(srv, body("Loop", "loop-" + std::to_string(++n)));
    Json err = first_event(ev, "error");
    EXPECT_EQ(err["code"], c.code) << first_event(ev, "tool_result").dump();
    auto messages = events_named(ev, "message");
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.back()["content"].get<std::string>().starts_with(c.fallback_start));
    EXPECT_EQ(ev.back().name, "done");
    auto rows = stored("loop-" + std::to_string(n));
    // The fall-back is stored as the assistant's answer, so the conversation does not end on a
    // tool message.
    EXPECT_TRUE(rows.back().content->starts_with(c.fallback_start));
    // Five calls are scripted, two of them in the first reply; that pair yields one result, so
    // four remain.
    if (c.code == "stuck_cache_loop") EXPECT_EQ(events_named(ev, "tool_result").size(), 4u);
  }
  // Iterations run out: the max-iterations fall-back.
  agent::TurnLimits limits;
  limits.max_iterations = 2;
  agent::set_turn_limits(limits);
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  // Both permitted iterations go to tool calls, so no round is left for an answer, and the
  // fall-back text names the limit.
  llm.script({call("list_projects", Json::object()), call("list_tasks", Json::object())});
  auto ev = qvtest::chat_turn(srv, body("Busy", "loop-max"));
  EXPECT_TRUE(events_named(ev, "message").back()["content"].get<std::string>().starts_with("I made too many tool calls (2)"));
}

TEST_F(ChatApi, TurnBudgetAndEmptyOrCutOffReplies) {
  qvtest::ScopedTestClock clock;
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  LlmReply slow = call("list_projects", Json::object());
  // The hook moves the test clock 301 seconds forward during the model call, one past the
  // 300-second budget, so no real time goes by.
  slow.before = [&clock] { clock.clock.mono += 301.0; };
  llm.script({slow});
  auto ev = qvtest::chat_turn(srv, body("Slow", "budget"));
  EXPECT_EQ(first_event(ev, "error"), (Json{{"message", "Turn exceeded the 300s budget. Stopping; please try again or narrow the request."},
                                            {"code", "turn_timeout"}}));
  EXPECT_EQ(events_named(ev, "message").back()["content"],
            "I ran out of time on this turn (over 300s). Try a smaller / more specific request.");

  // An empty reply in client tool search is retried once with the whole catalogue, then falls back.
  LlmReply empty;
  LlmReply cut = text("Half an ans");
  cut.done_reason = "length";
  // The first two replies belong to the turn called Empty, which asks twice; the third is for the
  // turn after it.
  llm.script({empty, empty, cut});
  TurnLog log;
  // The fake keeps the requests of earlier turns too, so this turn's are found by their offset.
  const std::size_t before = llm.calls();
  ev = qvtest::chat_turn(srv, body("Empty", "empty"));
  EXPECT_TRUE(events_named(ev, "message").back()["content"].get<std::string>().starts_with("I couldn't form a reply to that."));
  auto bodies = llm.bodies();
  ASSERT_EQ(bodies.size(), before + 2);
  // More tools in the second request show that the list was widened before asking again.
  EXPECT_GT(bodies[before + 1]["tools"].size(), bodies[before]["tools"].size());
  EXPECT_EQ(log.wait(1)["catalog_escalated"], true);
  EXPECT_EQ(log.wait(1)["error"], "empty_response");
  ev = qvtest::chat_turn(srv, body("Cut", "cut"));
  Json notice = first_event(ev, "notice");
  EXPECT_EQ(notice["code"], "output_truncated");
  EXPECT_EQ(notice["reason"], "length");
  // A cut-off answer is kept as it came; the notice event is what tells the user.
  EXPECT_EQ(stored("cut").back().content, "Half an ans");
}

TEST_F(ChatApi, StaleResultsAreStubbedInLaterTurnsAndMentionsCannotForgeReferences) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  // The first turn uses two replies and the second turn one, so bodies[2] is the second turn's
  // request.
  llm.script({call("list_projects", Json::object(), "call_1"), text("One project."), text("Second answer.")});
  qvtest::chat_turn(srv, body("First"));
  Json second = body("Second");
  // The name contains ], @ and =, the characters that close one reference and shape another.
  second["mentions"] = Json::array({Json{{"type", "task"}, {"id", build}, {"name", "Build] @x = project#1"}}});
  qvtest::chat_turn(srv, second);
  auto bodies = llm.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  const Json& msgs = bodies[2]["messages"];
  bool stubbed = false;
  for (const auto& m : msgs)
    if (m["role"] == "tool") stubbed = m["content"].get<std::string>().starts_with("{\"truncated\": true");
  EXPECT_TRUE(stubbed) << msgs.dump();
  const std::string sent = msgs.back()["content"].get<std::string>();
  // Those three characters are replaced by their full-width forms, so the name stays readable but
  // cannot start a second reference. The task# number at the end comes from the mention's own type
  // and id.
  EXPECT_EQ(sent, "[refs] @Build\uFF3D \uFF20x \uFF1D project#1 = task#" + std::to_string(build) + "\nSecond");
  EXPECT_EQ(stored().back().role, "assistant");
  // The stored tool message itself is unchanged.
  EXPECT_TRUE(stored()[2].content->starts_with("{\"success\": true"));
}

TEST_F(ChatApi, ACallWrittenAsProseMeetsTheSameGatesAsARealOne) {
  // With tool search off the whole catalogue is offered from the first request; in client mode
  // delete_task would not be among the tools until it was loaded.
  tools::set_operator_config(Json{{"features", {{"tool_search", false}}}});
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  // The reply carries no structured call, just text with a tagged JSON object in it.
  const std::string prose = "I will delete it.\n<tool_call>{\"name\": \"delete_task\", \"arguments\": {\"task_id\": " +
                            std::to_string(spare) + "}}</tool_call>";
  // Needs approval: the rescued call waits like any delete, and a refusal changes nothing.
  llm.script({text(prose), text("Kept it.")});
  ChatStream stream(srv.port(), body("Delete spare", "prose-gate"));
  Json req = stream.wait_for("confirm_request");
  ASSERT_FALSE(req.is_null());
  EXPECT_EQ(req["tool_name"], "delete_task");
  srv.post("/api/chat/confirm", Json{{"confirm_id", req["confirm_id"]}, {"approved", false}});
  EXPECT_EQ(first_event(stream.finish(), "tool_result")["declined"], true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id = " + std::to_string(spare)), 1);
  // Disabled: the call is refused and the model is asked once to try again.
  ASSERT_EQ(srv.put("/api/chat/tools", Json{{"disabled", Json::array({"delete_task"})}}).status, 200);
  llm.script({text(prose), text("I cannot delete tasks here.")});
  auto ev = qvtest::chat_turn(srv, body("Delete spare", "prose-off"));
  Json notice = first_event(ev, "notice");
  EXPECT_EQ(notice["code"], "rescue_retry");
  EXPECT_EQ(notice["reason"], "disabled_tool");
  // There is no tool_call event: the refusal comes before the call is announced.
  EXPECT_TRUE(first_event(ev, "tool_call").is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id = " + std::to_string(spare)), 1);
  // The retry's correction went to the model but was never stored.
  auto bodies = llm.bodies();
  // The correction is sent with the user role, so storing it would show the user a message they
  // did not write.
  EXPECT_EQ(bodies.back()["messages"].back()["role"], "user");
  for (const auto& row : stored("prose-off")) EXPECT_NE(row.content, bodies.back()["messages"].back()["content"]);
  // The setting is process-wide and the fixture's TearDown resets just the turn limits, so it is
  // put back here.
  tools::set_operator_config(Json::object());
}

TEST_F(ChatApi, FinalAnswerChecksReplaceTheStoredAnswer) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  // A chart sentence without a chart is removed.
  llm.script({call("list_projects", Json::object()), text("The chart below shows it. Payments is the only project.")});
  auto ev = qvtest::chat_turn(srv, body("Projects?", "ghost"));
  Json rev = first_event(ev, "revision");
  EXPECT_EQ(rev["issues"], "Removed chart references \u2014 no chart was rendered this turn.");
  // The text already streamed cannot be taken back, so the event carries the full replacement and
  // storage holds the same text.
  EXPECT_EQ(stored("ghost").back().content, rev["content"]);
  EXPECT_EQ(rev["content"].get<std::string>().find("chart"), std::string::npos);
  // The critique rejects the answer and its revision is stored.
  ASSERT_EQ(srv.put("/api/settings/llm_critique_enabled", Json{{"value", "true"}}).status, 200);
  // The third reply answers the critique's own model call, which expects a JSON verdict with ok,
  // issues and revised.
  llm.script({call("list_projects", Json::object()), text("There are three projects."),
              text(R"({"ok": false, "issues": "One project only.", "revised": "There is one project: Payments."})")});
  ev = qvtest::chat_turn(srv, body("How many projects?", "critique"));
  auto names = event_names(ev);
  // Gives the position of an event in the stream; a missing one gives the list's length.
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("critique_start"), at("revision"));
  EXPECT_LT(at("revision"), at("critique_done"));
  EXPECT_EQ(first_event(ev, "revision"), (Json{{"content", "There is one project: Payments."}, {"issues", "One project only."}}));
  EXPECT_EQ(first_event(ev, "critique_done"), (Json{{"revised", true}}));
  EXPECT_EQ(stored("critique").back().content, "There is one project: Payments.");
  // A failed critique call says so and keeps the answer.
  llm.script({call("list_projects", Json::object()), text("There is one project.")});
  LlmReply broken;
  broken.fail_status = 500;
  // script adds to the queue, so this failure follows the two replies above and hits the critique
  // call.
  llm.script({broken});
  ev = qvtest::chat_turn(srv, body("Again?", "critique-failed"));
  Json done = first_event(ev, "critique_done");
  EXPECT_EQ(done["revised"], false);
  // errored says that the critique could not run, so that revised = false is not taken for a
  // passed check.
  EXPECT_EQ(done["errored"], true);
  EXPECT_EQ(stored("critique-failed").back().content, "There is one project.");
}

TEST_F(ChatApi, RemoveBlockersOverrideIsCheckedAndApplied) {
  {
    // Written straight to the database and committed in its own block, so the write session is
    // closed before a turn starts.
    db::Session s(*pool, db::Access::Write);
    // With Spare work depending on Build, moving Build to end on 8 May runs past Spare's start on
    // 4 May, and so both turns reach the approval step.
    s.exec("UPDATE tasks SET dependencies = ? WHERE id = ?", std::to_string(build), spare);
    // The x is not a task id; it must survive the removal of the blocker next to it.
    s.exec("UPDATE tasks SET dependencies = ? WHERE id = ?", std::to_string(design) + ", x", build);
    s.commit();
  }
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  struct Case {
    std::int64_t target;
    std::string tool_error;  // empty: the override applies
  };
  // The refused override comes first and leaves Build as seeded, so the second case still has a
  // blocker to remove. Its target is Design while the tool call is about Build, hence the
  // mismatch.
  const std::vector<Case> cases = {
      {design, "Could not remove blockers: remove_blockers target_task_id does not match tool argument"},
      {build, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    llm.script({call("update_task", {{"task_id", build}, {"start_date", "2026-04-27"}, {"end_date", "2026-05-08"}}), text("Ok.")});
    ChatStream stream(srv.port(), body("Move build", "blockers-" + std::to_string(++n)));
    Json req = stream.wait_for("confirm_request");
    ASSERT_FALSE(req.is_null());
    srv.post("/api/chat/confirm",
             Json{{"confirm_id", req["confirm_id"]},
                  {"approved", true},
                  {"override", {{"type", "remove_blockers"}, {"target_task_id", c.target}, {"blocker_ids", Json::array({design})}}}});
    const auto& ev = stream.finish();
    if (!c.tool_error.empty()) {
      EXPECT_EQ(first_event(ev, "tool_error"), (Json{{"tool_name", "update_task"}, {"error", c.tool_error}}));
      // The user did say yes, but an override that does not fit turns the whole step into a
      // refusal: neither the dates nor the dependencies change.
      EXPECT_EQ(first_event(ev, "confirm_resolved")["approved"], false);
      EXPECT_EQ(first_event(ev, "tool_result")["declined"], true);
      EXPECT_EQ(task_row(build).get<std::string>(0), "2026-03-16");
      EXPECT_EQ(task_row(build).get<std::string>(2), std::to_string(design) + ", x");
      EXPECT_EQ(count("SELECT COUNT(*) FROM destructive_op_log WHERE approved = 0"), 1);
    } else {
      EXPECT_TRUE(first_event(ev, "tool_error").is_null());
      // Removing Design's id leaves the rest of the list, and the date move goes through in the
      // same step.
      EXPECT_EQ(task_row(build).get<std::string>(2), "x");
      EXPECT_EQ(task_row(build).get<std::string>(0), "2026-04-27");
      EXPECT_EQ(first_event(ev, "tool_result")["result"]["success"], true);
    }
  }
}

TEST_F(ChatApi, SixPicksBeforeTheGateThenTheSeventhIsRefused) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  Json employees = Json::array();
  // Seven entries with the same ambiguous name: an answer is not reused for the next entry, so
  // they use up the picks one by one.
  for (int i = 0; i < 7; ++i) employees.push_back(Json{{"employee_name", "Anna"}});
  llm.script({call("assign_to_task", {{"task_id", spare}, {"employees", employees}}), text("Too many.")});
  ChatStream stream(srv.port(), body("Staff spare"));
  for (int i = 0; i < 6; ++i) {
    Json req = stream.wait_for("pick_request");
    ASSERT_FALSE(req.is_null()) << i;
    EXPECT_EQ(req["tool_name"], "assign_to_task");
    srv.post("/api/chat/pick", Json{{"pick_id", req["pick_id"]}, {"chosen_id", anna_berg}});
  }
  const auto& ev = stream.finish();
  EXPECT_EQ(events_named(ev, "pick_request").size(), 6u);
  // Names are settled before approval is asked for, so the call is refused without a confirm
  // request.
  EXPECT_TRUE(first_event(ev, "confirm_request").is_null());
  Json result = first_event(ev, "tool_result")["result"];
  EXPECT_EQ(result["error"], "Too many ambiguous names in one assign_to_task call (more than 6).");
  EXPECT_EQ(result["error_hint"], "Pass ids instead of names, or split the call.");
  // The six answered picks have no effect on their own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assignments"), 0);
}

TEST_F(ChatApi, ProviderFailureAndToolTimeoutEndTheTurnWithStatistics) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  LlmReply broken;
  broken.fail_status = 500;
  // The first model call and its tool succeed; the failure hits the second model call.
  llm.script({call("list_projects", Json::object()), broken});
  TurnLog log;
  auto ev = qvtest::chat_turn(srv, body("Hi", "provider-down"));
  ASSERT_GE(ev.size(), 2u);
  // The error comes just before done and carries no code for the client, while the log line does
  // name one.
  EXPECT_EQ(ev[ev.size() - 2].name, "error");
  EXPECT_FALSE(ev[ev.size() - 2].data.contains("code"));
  EXPECT_EQ(ev.back().data, (Json{{"had_mutations", false}}));
  EXPECT_EQ(log.wait(1)["error"], "llm_error");
  // Statistics for the tool that ran are written even though the turn failed.
  EXPECT_EQ(count("SELECT call_count FROM tool_call_stats WHERE tool_name = 'list_projects'"), 1);
  // The message shown to the user must not contain the provider key.
  EXPECT_EQ(ev[ev.size() - 2].data["message"].get<std::string>().find("secret-4711"), std::string::npos);

  // A tool that runs out of time stops the turn; its writes never land.
  agent::TurnLimits limits;
  // A deadline of zero makes the tool too late without a slow one being needed.
  limits.tool_deadline_s = 0.0;
  agent::set_turn_limits(limits);
  llm.script({call("update_task", {{"task_id", spare}, {"name", "Renamed"}}), text("never asked")});
  ev = qvtest::chat_turn(srv, body("Rename", "tool-slow"));
  EXPECT_EQ(first_event(ev, "error")["code"], "tool_timeout");
  EXPECT_EQ(events_named(ev, "message").back()["content"],
            "A tool call timed out and I couldn't finish the turn safely. Please try again.");
  // Second line of the same capture; the first belongs to the provider failure.
  EXPECT_EQ(log.wait(2)["error"], "tool_timeout");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE name = 'Renamed'"), 0);
}

TEST_F(ChatApi, ToolsLoadedBySearchAreOfferedFromTheNextIteration) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  llm.script({call("search_tools", {{"query", "delete a task"}}), text("Found it.")});
  auto ev = qvtest::chat_turn(srv, body("Find the delete tool", "search"));
  Json result = first_event(ev, "tool_result")["result"];
  ASSERT_TRUE(result.contains("loaded")) << result.dump();
  auto names = [](const Json& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t["function"]["name"].get<std::string>());
    return out;
  };
  auto bodies = llm.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // bodies[0] was sent before the search ran and bodies[1] after it, within the same turn, so
  // delete_task must appear between the two.
  auto before = names(bodies[0]["tools"]);
  auto after = names(bodies[1]["tools"]);
  EXPECT_EQ(std::count(before.begin(), before.end(), "delete_task"), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), "delete_task"), 1) << result.dump();
  EXPECT_EQ(count("SELECT call_count FROM tool_call_stats WHERE tool_name = 'search_tools'"), 1);
}

TEST_F(ChatApi, PayloadSwitchShowsEachRequestWithoutTheKey) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  ASSERT_EQ(srv.put("/api/settings/chat_show_llm_payload", Json{{"value", "true"}}).status, 200);
  llm.script({call("list_projects", Json::object()), text("One.")});
  // Posted directly instead of through chat_turn, since the raw body is needed for the key check
  // below.
  auto r = srv.post("/api/chat", body("Projects?", "payload"));
  auto ev = qvtest::parse_events(r.body);
  auto requests = events_named(ev, "llm_request");
  // One event per model request, hence two for a tool round and an answer.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["kind"], "main");
  EXPECT_EQ(requests[1]["iteration"], 2);
  EXPECT_EQ(requests[0]["provider"], "openai");
  EXPECT_EQ(requests[0]["model"], "gpt-4o");
  EXPECT_EQ(requests[0]["messages"][0]["role"], "system");
  EXPECT_EQ(requests[1]["messages"].back()["role"], "tool");
  EXPECT_FALSE(requests[0]["tools"].empty());
  EXPECT_EQ(r.body.find("secret-4711"), std::string::npos);
  // The event has to show what was really sent, so its system prompt is compared with the one the
  // fake model received.
  EXPECT_EQ(llm.bodies()[0]["messages"][0]["content"], requests[0]["messages"][0]["content"]);
}

TEST_F(ChatApi, AdmissionRefusals) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  // Unknown scenario and a session of another scenario: nothing stored, done with an empty object.
  auto ev = qvtest::chat_turn(srv, body("Hi", "s-x", 424242));
  EXPECT_EQ(first_event(ev, "error"), (Json{{"message", "Scenario 424242 not found"}}));
  // These admission refusals end with an empty object, whereas a turn that ran, and the busy
  // answer below, carry had_mutations.
  EXPECT_EQ(ev.back().data, Json::object());
  llm.script({text("Hello.")});
  qvtest::chat_turn(srv, body("Hi", "s-own"));
  ev = qvtest::chat_turn(srv, body("Hi", "s-own", other));
  EXPECT_EQ(first_event(ev, "error")["code"], "session_scenario_mismatch");
  EXPECT_EQ(ev.back().data, Json::object());
  // The two rows are from the accepted turn; the refused message was not stored, and the next line
  // shows that the model was not asked again.
  EXPECT_EQ(stored("s-own").size(), 2u);
  EXPECT_EQ(llm.calls(), 1u);
  // A bad body is the HTTP layer's 422.
  EXPECT_EQ(srv.post("/api/chat", Json{{"message", "x"}, {"scenario_id", scenario}}).status, 422);
  Json bad_mention = body("x");
  bad_mention["mentions"] = Json::array({Json{{"type", "planet"}, {"id", 1}, {"name", "x"}}});
  EXPECT_EQ(srv.post("/api/chat", bad_mention).status, 422);
  // A session id is written into log lines: a line break in it could forge one.
  for (const char* id : {"s\nERROR forged", "s\r", "s\x01"}) {
    auto forged = srv.post("/api/chat", body("x", id));
    EXPECT_EQ(forged.status, 422) << id;
    // The location names the field, so a client can tell which value was refused.
    EXPECT_EQ(forged.json()["detail"][0]["loc"], (Json{"body", "session_id"}));
  }

  // A second message while the first turn waits: busy, and the first turn goes on.
  llm.script({call("ask_user_text", {{"question", "Which?"}}), text("Thanks.")});
  // This turn is parked on a question and holds the session, so the second message meets a busy
  // session without depending on timing.
  ChatStream first(srv.port(), body("Ask me", "s-busy"));
  Json req = first.wait_for("clarify_request");
  ASSERT_FALSE(req.is_null());
  ev = qvtest::chat_turn(srv, body("Again", "s-busy"));
  EXPECT_EQ(event_names(ev), (std::vector<std::string>{"error", "done"}));
  EXPECT_EQ(ev[0].data["message"],
            "Another request is still running for this session. Wait for it to finish or reload the page.");
  EXPECT_EQ(ev[1].data, (Json{{"had_mutations", false}}));
  // Shows that the busy refusal left the waiting question usable.
  srv.post("/api/chat/clarify", Json{{"clarify_id", req["clarify_id"]}, {"value", "all"}});
  EXPECT_EQ(first.finish().back().name, "done");
  EXPECT_EQ(stored("s-busy").back().content, "Thanks.");
}

TEST_F(ChatApi, AClientThatLeavesEndsTheTurnAtItsNextStep) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  // Holds back the second model reply until the client is gone, which fixes the order of the two.
  std::promise<void> left;
  // Shared, because the reply that holds the lambda is copied into the script and a plain future
  // cannot be copied.
  auto left_f = left.get_future().share();
  LlmReply second = call("delete_task", {{"task_id", spare}});
  second.text = "Deleting now.";
  // The wait is bounded, so a failed check before set_value() cannot leave a server thread stuck
  // for good.
  second.before = [left_f] { left_f.wait_for(std::chrono::seconds(30)); };
  llm.script({call("list_projects", Json::object()), second});
  TurnLog log;
  {
    ChatStream stream(srv.port(), body("Go", "leaver"));
    // The first tool result proves that the turn is running before the connection is dropped.
    ASSERT_FALSE(stream.wait_for("tool_result").is_null());
    stream.close();
  }
  left.set_value();
  Json line = log.wait(1);
  EXPECT_EQ(line["disconnect"], true);
  // The turn may notice the closed connection before or after the second model call, so the count
  // is an upper bound.
  EXPECT_LE(llm.calls(), 2u);
  // The user's message and the steps so far stay; the approval never started, the task is there.
  EXPECT_EQ(stored("leaver")[0].content, "Go");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE id = " + std::to_string(spare)), 1);
  // There is no row at all, not even a refused one: the delete did not get as far as asking.
  EXPECT_EQ(count("SELECT COUNT(*) FROM destructive_op_log"), 0);
}

TEST_F(ChatApi, AConversationDeletedDuringItsTurnStaysDeleted) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  // The session itself, or its whole scenario, goes while the model is answering.
  struct Case {
    std::string session;
    std::string path;  // deleted while the model answers
  };
  const std::vector<Case> cases = {
      {"gone-session", "/api/chat/gone-session"},
      {"gone-scenario", "/api/scenarios/" + std::to_string(other)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    // asked tells the test that the model call is under way; removed lets the model answer once
    // the delete is through. The delete therefore lands in the middle of the turn.
    std::promise<void> asked, removed;
    auto removed_f = removed.get_future().share();
    LlmReply r = text("Here is the answer.");
    r.before = [&asked, removed_f] {
      asked.set_value();
      removed_f.wait_for(std::chrono::seconds(30));
    };
    llm.script({r});
    // The scenario case runs in Plan B, so deleting it leaves the fixture's main scenario alone.
    ChatStream stream(srv.port(), body("Question", c.session, c.session == "gone-scenario" ? other : 0));
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(srv.del(c.path).status, 200);
    removed.set_value();
    auto ev = stream.finish();
    Json err = first_event(ev, "error");
    EXPECT_EQ(err["code"], "session_deleted");
    EXPECT_EQ(err["message"], "This conversation was deleted while the assistant was answering. Start a new one.");
    EXPECT_EQ(ev.back().name, "done");
    EXPECT_EQ(srv.get("/api/chat/sessions/" + c.session).status, 404);
    // Saving the late answer must not bring the session back.
    EXPECT_TRUE(stored(c.session).empty());
  }
}

TEST_F(ChatApi, FourWaitingTurnsLeaveTheServerServing) {
  FakeLlm llm(Wire::OpenAI);
  llm.install(srv);
  std::vector<std::int64_t> ids;
  {
    db::Session s(*pool, db::Access::Write);
    for (int i = 0; i < 4; ++i) {
      s.exec("INSERT INTO tasks (project_id, name, start_date, end_date) VALUES (?, ?, '2026-05-04', '2026-05-08')", project,
             "Temp " + std::to_string(i));
      ids.push_back(s.last_insert_id());
    }
    s.commit();
  }
  // Each turn deletes its own task; the replies are handed out in call order.
  std::vector<LlmReply> replies;
  // The tasks are named in full, so a name has one match and no pick comes before the approval.
  for (int i = 0; i < 4; ++i) replies.push_back(call("delete_task", {{"task_name", "Temp " + std::to_string(i)}}));
  llm.script(replies);
  // After approval the turns finish in no fixed order, so their closing answers all come from the
  // same fall-back reply.
  llm.set_fallback(text("Done."));
  std::vector<std::unique_ptr<ChatStream>> streams;
  std::vector<Json> requests;
  // The next turn starts once the previous one is waiting, which keeps the scripted deletes
  // matched to the sessions.
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<ChatStream>(srv.port(), body("Delete", "many-" + std::to_string(i))));
    requests.push_back(streams.back()->wait_for("confirm_request"));
    ASSERT_FALSE(requests.back().is_null());
  }
  // Ordinary requests and the sessions list answer while four turns wait.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(srv.get("/api/scenarios").status, 200);
    EXPECT_EQ(srv.get("/api/chat/sessions?scenario_id=" + std::to_string(scenario)).status, 200);
  }
  for (const auto& r : requests)
    EXPECT_EQ(srv.post("/api/chat/confirm", Json{{"confirm_id", r["confirm_id"]}, {"approved", true}}).json()["ok"], true);
  for (auto& s : streams) {
    const auto& ev = s->finish();
    EXPECT_EQ(ev.back().data, (Json{{"had_mutations", true}}));
    EXPECT_TRUE(first_event(ev, "error").is_null());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE name LIKE 'Temp %'"), 0);
}

TEST_F(ChatApi, SessionRoutes) {
  {
    db::Session s(*pool, db::Access::Write);
    auto add = [&](const std::string& session, const std::string& role, const std::string& content,
                   std::optional<std::string> calls = std::nullopt, std::optional<std::string> id = std::nullopt) {
      model::chat::NewMessage m{session, scenario, role, content, calls, id, std::nullopt};
      model::chat::append_message(s, m, "2026-03-02 10:00:00.000000");
    };
    add("older", "user", "   ");  // blank: no title
    add("alpha", "user", std::string(model::chat::kSlashSentinel) + "/status");  // slash rows never title
    add("alpha", "assistant", std::string(model::chat::kSlashSentinel) + "report");
    add("alpha", "user", "First real question");
    add("alpha", "assistant", "", R"([{"function":{"name":"list_projects","arguments":"{}","id":"c1"}}])");
    add("alpha", "tool", "{\"success\": true}", std::nullopt, "c1");
    // Puts older behind alpha, since the list starts with the latest update.
    s.exec("UPDATE chat_sessions SET updated_at = '2026-03-01 00:00:00' WHERE id = 'older'");
    model::chat::NewMessage wrong{"alpha", other, "user", "x", std::nullopt, std::nullopt, std::nullopt};
    // A session belongs to one scenario; a message for another is refused by the store itself, not
    // just by the route.
    EXPECT_THROW(model::chat::append_message(s, wrong, "2026-03-02 10:00:00"), core::Error);
    s.commit();
  }
  Json list = srv.get("/api/chat/sessions?scenario_id=" + std::to_string(scenario)).json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "alpha");
  EXPECT_EQ(list[0]["title"], "First real question");
  // All five rows count here, the two slash rows included, while the detail below shows three
  // messages.
  EXPECT_EQ(list[0]["message_count"], 5);
  // The fraction of a second is dropped and a T is put between date and time.
  EXPECT_EQ(list[0]["created_at"], "2026-03-02T10:00:00");
  EXPECT_EQ(list[1]["title"], "(untitled)");
  EXPECT_EQ(srv.get("/api/chat/sessions?scenario_id=" + std::to_string(scenario) + "&limit=1").json().size(), 1u);
  EXPECT_EQ(srv.get("/api/chat/sessions?scenario_id=" + std::to_string(scenario) + "&limit=0").status, 422);
  EXPECT_EQ(srv.get("/api/chat/sessions").status, 422);

  Json detail = srv.get("/api/chat/sessions/alpha").json();
  EXPECT_EQ(detail["scenario_id"], scenario);
  ASSERT_EQ(detail["messages"].size(), 3u);
  EXPECT_EQ(detail["messages"][0], (Json{{"role", "user"}, {"content", "First real question"}}));
  // The calls were stored as JSON text and come back parsed.
  EXPECT_EQ(detail["messages"][1]["tool_calls"][0]["function"]["id"], "c1");
  EXPECT_EQ(detail["messages"][2]["tool_use_id"], "c1");
  auto missing = srv.get("/api/chat/sessions/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["detail"], "Session not found");

  // Deleting an unknown session is not an error; deleted tells the two cases apart.
  EXPECT_EQ(srv.del("/api/chat/nope").json(), (Json{{"ok", true}, {"deleted", false}}));
  EXPECT_EQ(srv.del("/api/chat/alpha").json(), (Json{{"ok", true}, {"deleted", true}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE session_id = 'alpha'"), 0);
  // The window drops slash rows only after taking the last rows.
  {
    db::Session s(*pool, db::Access::Write);
    for (int i = 0; i < 3; ++i) {
      model::chat::NewMessage m{"win", scenario, "user", i == 1 ? std::string(model::chat::kSlashSentinel) + "x" : "m" + std::to_string(i),
                                std::nullopt, std::nullopt, std::nullopt};
      model::chat::append_message(s, m, "2026-03-02 10:00:00");
    }
    // The rows are m0, a slash row and m2. The last two are taken first, and dropping the slash
    // row leaves one; m0 is not fetched to fill the gap.
    EXPECT_EQ(model::chat::load_rows(s, "win", 2).size(), 1u);
    EXPECT_EQ(model::chat::load_rows(s, "win", 2)[0].content, "m2");
    s.commit();
  }
}

TEST_F(ChatApi, MentionSuggestionsAndWarmUp) {
  Json all = srv.get("/api/chat/mentions?scenario_id=" + std::to_string(scenario)).json();
  // These are Design, Build and Spare work; the milestone is listed on its own.
  ASSERT_EQ(all["tasks"].size(), 3u);
  EXPECT_EQ(all["tasks"][0]["id"], spare);  // newest first
  EXPECT_EQ(all["milestones"], Json::array({Json{{"id", launch}, {"name", "Launch review"}, {"task_type", "milestone"}, {"project_id", project}}}));
  EXPECT_EQ(all["projects"][0]["status"], "on_track");
  EXPECT_EQ(all["employees"][0], (Json{{"id", anna_lind}, {"name", "Anna Lindqvist"}, {"role", "Engineer"}}));
  // The query is trimmed and matched without regard to case; both Annas fit, and the limit cuts
  // them to one.
  Json anna = srv.get("/api/chat/mentions?scenario_id=" + std::to_string(scenario) + "&q=%20anna%20&limit=1").json();
  EXPECT_EQ(anna["employees"].size(), 1u);
  EXPECT_EQ(anna["projects"], Json::array());
  Json launchq = srv.get("/api/chat/mentions?scenario_id=" + std::to_string(scenario) + "&q=launch").json();
  EXPECT_EQ(launchq["milestones"].size(), 1u);
  EXPECT_EQ(launchq["tasks"], Json::array());
  EXPECT_EQ(srv.get("/api/chat/mentions?scenario_id=" + std::to_string(other)).json()["tasks"], Json::array());
  EXPECT_EQ(srv.get("/api/chat/mentions?scenario_id=1&limit=16").status, 422);

  // Warm-up only for Ollama with a model set.
  FakeLlm openai(Wire::OpenAI);
  openai.install(srv);
  auto w = srv.post("/api/chat/warmup", Json::object());
  EXPECT_EQ(w.status, 202);
  EXPECT_EQ(w.json(), (Json{{"warming", false}}));
  FakeLlm ollama(Wire::Ollama);
  ollama.install(srv);
  // Installing the second fake switches the server to Ollama, and the same request now starts a
  // warm-up.
  EXPECT_EQ(srv.post("/api/chat/warmup", Json::object()).json(), (Json{{"warming", true}}));
}

TEST_F(ChatApi, StreamRouteIsDescribedAsServerSentEvents) {
  Json doc = srv.get("/openapi.json").json();
  const Json& post = doc["paths"]["/api/chat"]["post"];
  ASSERT_TRUE(post["responses"]["200"]["content"].contains("text/event-stream")) << post.dump();
  // The description is searched as text, so the event names may stand anywhere in it.
  const std::string text = post["responses"]["200"]["content"]["text/event-stream"].dump();
  for (const char* name : {"confirm_request", "pick_request", "clarify_request", "tool_result", "done"})
    EXPECT_NE(text.find(name), std::string::npos) << name;
  for (const char* path : {"/api/chat/confirm", "/api/chat/pick", "/api/chat/clarify", "/api/chat/mentions", "/api/chat/warmup"})
    EXPECT_TRUE(doc["paths"].contains(path)) << path;
}

// Stopping the server while a turn waits for its user ends the wait at once instead of holding
// the server for the wait's ten minutes.
TEST(ChatShutdown, AWaitingTurnLetsTheServerStop) {
  agent::set_turn_limits(agent::TurnLimits{});
  // Held by pointer so that the test can shut the server down in the middle of a turn.
  auto srv = std::make_unique<qvtest::TestServer>();
  {
    auto pool = db::Pool::open(srv->db_url());
    db::Session s(*pool, db::Access::Write);
    s.exec("INSERT INTO scenarios (name) VALUES ('Plan A')");
    s.commit();
  }
  FakeLlm llm(Wire::OpenAI);
  llm.install(*srv);
  llm.script({call("ask_user_text", {{"question", "Which?"}}), text("never sent")});
  // The scenario inserted above is the first row in a new database, so its id is 1.
  ChatStream stream(srv->port(), Json{{"message", "Ask"}, {"scenario_id", 1}, {"session_id", "stop"}});
  ASSERT_FALSE(stream.wait_for("clarify_request").is_null());
  srv.reset();  // returns once the turn has ended
  // The ended wait did not lead to another model call, and the next line checks that no wait is
  // left registered in the process.
  EXPECT_EQ(llm.calls(), 1u);
  EXPECT_EQ(agent::pending_waits().pending(), 0u);
}

}  // namespace
