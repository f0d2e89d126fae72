// Chat turns against a scripted model that answers at once (OpenAI wire), each figure beside a
// floor measured in the same run:
//
//   tool_turn_5       POST /api/chat of a turn with five tool iterations and a text answer, until
//                     the stream ends (server, store writes, tool workers, event stream)
//   tool_turn_floor   the same six model calls (the payloads a real turn sent: system prompt, tools,
//                     history) made directly through llm::chat_completion and the same five tools run
//                     directly through execute_tool_with_timeout: what the turn cannot avoid;
//                     goal: tool_turn_5 <= 1.3 x floor + 5 ms
//   first_event       POST /api/chat until the first byte of the event stream arrives; goal < 20 ms
//   prepare_200       the history sent for a 200-message session (window, stale results, budget)
//   prepare_200_ollama  the same on the Ollama path (lazy stubbing)
//   prepare_floor     copying the window and sizing every message once; goal for prepare_*: < 5 ms
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "agent/chat_history.h"
#include "agent/prompt.h"
#include "agent/tool_search.h"
#include "core/date.h"
#include "model/chat_store.h"
#include "db/pool.h"
#include "db/session.h"
#include "llm/dispatch.h"
#include "llm/settings.h"
#include "support/fake_llm.h"
#include "support/test_server.h"
#include "tools/dispatcher.h"

namespace {

using qvtest::FakeLlm;
using qvtest::LlmCall;
using qvtest::LlmReply;

const std::vector<std::pair<std::string, Json>>& turn_tools() {
  static const std::vector<std::pair<std::string, Json>> calls = {
      {"list_projects", Json::object()},
      {"list_tasks", Json{{"project_id", 1}}},
      {"list_employees", Json::object()},
      {"get_project_summary", Json{{"project_id", 1}}},
      {"search_entities", Json{{"query", "Task"}}},
  };
  return calls;
}

std::vector<LlmReply> script() {
  std::vector<LlmReply> out;
  int i = 0;
  for (const auto& [name, args] : turn_tools()) {
    LlmReply r;
    r.calls.push_back(LlmCall{name, args, "call_" + std::to_string(++i)});
    out.push_back(std::move(r));
  }
  LlmReply done;
  done.text = "Here is the summary.";
  out.push_back(std::move(done));
  return out;
}

struct World {
  qvtest::TestServer srv;
  FakeLlm llm{qvtest::Wire::OpenAI};
  std::shared_ptr<db::Pool> pool;
  World() {
    llm.install(srv);
    pool = db::Pool::open(srv.db_url());
    db::Session s(*pool, db::Access::Write);
    s.exec("INSERT INTO scenarios (name) VALUES ('Bench')");
    s.exec("INSERT INTO projects (name, scenario_id, start_date, end_date) VALUES ('Alpha', 1, '2026-03-02', '2026-09-30')");
    for (int i = 0; i < 40; ++i)
      s.exec("INSERT INTO tasks (project_id, name, start_date, end_date) VALUES (1, ?, '2026-03-02', '2026-03-20')",
             "Task " + std::to_string(i));
    for (int i = 0; i < 20; ++i)
      s.exec("INSERT INTO employees (name, email, scenario_id) VALUES (?, ?, 1)", "Person " + std::to_string(i),
             "p" + std::to_string(i) + "@x.test");
    s.commit();
  }
};

World& world() {
  static World w;
  return w;
}

void tool_turn_5(benchmark::State& state) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.srv.port());
  int n = 0;
  for (auto _ : state) {
    w.llm.script(script());
    auto r = c.Post("/api/chat", Json{{"message", "Summarise"}, {"scenario_id", 1}, {"session_id", "b-" + std::to_string(++n)}}.dump(),
                    "application/json");
    if (!r || r->body.find("event: done") == std::string::npos) state.SkipWithError("turn failed");
  }
}

void tool_turn_floor(benchmark::State& state) {
  auto& w = world();
  llm::LLMSettings settings;
  {
    db::Session s(*w.pool, db::Access::Read);
    settings = llm::load_llm_settings(s, w.srv.dir());
  }
  auto reg = w.srv.app().context().tool_registry;
  // The payloads of one real turn: the system prompt, the tools and the history before each call.
  w.llm.script(script());
  httplib::Client c("127.0.0.1", w.srv.port());
  c.Post("/api/chat", Json{{"message", "Summarise"}, {"scenario_id", 1}, {"session_id", "floor"}}.dump(), "application/json");
  Json history = Json::array();
  {
    db::Session s(*w.pool, db::Access::Read);
    for (const auto& r : model::chat::load_rows(s, "floor", std::nullopt)) history.push_back(agent::history_entry(r));
  }
  const auto mode = agent::mode_for(settings.provider, llm::active_model(settings));
  const std::string system = agent::build_system_prompt("Bench", 1, core::Date::today(), mode, {});
  std::vector<std::pair<Json, Json>> calls;  // messages, tools
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (history[i]["role"] != "assistant") continue;
    Json before = Json::array({Json{{"role", "system"}, {"content", system}}});
    Json prefix = Json::array();
    for (std::size_t j = 0; j < i; ++j) {
      before.push_back(history[j]);
      prefix.push_back(history[j]);
    }
    calls.emplace_back(before, agent::select_tools_for_turn(settings.provider, llm::active_model(settings), prefix, {}, mode));
  }
  for (auto _ : state) {
    w.llm.script(script());
    for (const auto& [messages, tools] : calls)
      llm::chat_completion(messages, tools, settings, {}, [](const Json&) { return true; });
    for (const auto& [name, args] : turn_tools())
      benchmark::DoNotOptimize(tools::execute_tool_with_timeout(*reg, *w.pool, name, args, 1));
  }
}

void first_event(benchmark::State& state) {
  auto& w = world();
  int n = 0;
  for (auto _ : state) {
    LlmReply r;
    r.text = "Hi.";
    w.llm.script({r});
    qvtest::RawConnection conn(w.srv.port());
    const std::string body = Json{{"message", "Hi"}, {"scenario_id", 1}, {"session_id", "f-" + std::to_string(++n)}}.dump();
    const auto t0 = std::chrono::steady_clock::now();
    conn.send("POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // The first chunk of the body follows the headers.
    while (conn.received().find("\r\n\r\n") == std::string::npos ||
           conn.received().size() <= conn.received().find("\r\n\r\n") + 4)
      if (!conn.read_some(10.0)) break;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    conn.read();  // to the end of the turn
  }
}

Json history_200() {
  Json h = Json::array();
  const std::string result = R"({"success": true, "data": {"items": [)" + std::string(1500, 'x') + R"(], "returned": 20, "total": 80, "has_more": true}})";
  for (int turn = 0; h.size() < 200; ++turn) {
    h.push_back(Json{{"role", "user"}, {"content", "Question " + std::to_string(turn) + " about the plan"}});
    h.push_back(Json{{"role", "assistant"},
                     {"content", ""},
                     {"tool_calls", Json::array({Json{{"function", {{"name", "list_tasks"}, {"arguments", "{}"}, {"id", "c" + std::to_string(turn)}}}}})}});
    h.push_back(Json{{"role", "tool"}, {"content", result}, {"tool_use_id", "c" + std::to_string(turn)}});
    h.push_back(Json{{"role", "assistant"}, {"content", std::string(600, 'a')}});
  }
  return h;
}

void prepare_200(benchmark::State& state) {
  const Json h = history_200();
  for (auto _ : state) benchmark::DoNotOptimize(agent::prepare_history(h, 8000, false));
}

void prepare_200_ollama(benchmark::State& state) {
  const Json h = history_200();
  for (auto _ : state) benchmark::DoNotOptimize(agent::prepare_history(h, 8000, true));
}

void prepare_floor(benchmark::State& state) {
  const Json h = history_200();
  for (auto _ : state) {
    Json window = Json::array();
    for (std::size_t i = h.size() - 50; i < h.size(); ++i) window.push_back(h[i]);
    benchmark::DoNotOptimize(agent::estimate_tokens_all(window));
  }
}

BENCHMARK(tool_turn_5)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(tool_turn_floor)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(first_event)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(prepare_200)->Unit(benchmark::kMicrosecond);
BENCHMARK(prepare_200_ollama)->Unit(benchmark::kMicrosecond);
BENCHMARK(prepare_floor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
