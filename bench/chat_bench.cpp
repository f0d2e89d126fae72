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
//   prepare_200_stored  the same from a stored 200-message session: its last 50 rows read and
//                     turned into history entries, then prepared; goal < 5 ms
//   store_list_50x200   GET /api/chat/sessions over 50 stored sessions of 200 messages each;
//   store_session_200   GET /api/chat/sessions/{id} of one of them (every message);
//                     counters: the peak memory a request adds over the RSS before it (peak_extra_kb),
//                     the answer's size, and the database file
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "agent/chat_history.h"
#include "process_memory.h"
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

// 50 sessions of 200 messages in a scenario of their own, made once: a question, a tool call, its
// result (about 1.6 kB) and an answer per exchange.
const std::int64_t& memory_scenario() {
  static const std::int64_t sid = [] {
    auto& w = world();
    db::Session s(*w.pool, db::Access::Write);
    s.exec("INSERT INTO scenarios (name) VALUES ('Memory')");
    const std::int64_t id = s.last_insert_id();
    const std::string result = R"({"success": true, "data": {"items": [)" + std::string(1500, 'x') + R"(], "returned": 20, "total": 80, "has_more": true}})";
    for (int n = 0; n < 50; ++n) {
      const std::string session = "mem-" + std::to_string(n);
      for (int turn = 0; turn < 50; ++turn) {
        const std::string call = "c" + std::to_string(turn);
        auto add = [&](std::string role, std::optional<std::string> content, std::optional<std::string> calls,
                       std::optional<std::string> use) {
          model::chat::append_message(s, {session, id, std::move(role), std::move(content), std::move(calls), std::move(use), std::nullopt},
                                      "2026-03-02 10:00:00.000000");
        };
        add("user", "Question " + std::to_string(turn) + " about who is overloaded in the Payments launch", std::nullopt, std::nullopt);
        add("assistant", "", R"([{"function": {"name": "list_tasks", "arguments": "{}", "id": ")" + call + R"("}}])", std::nullopt);
        add("tool", result, std::nullopt, call);
        add("assistant", std::string(600, 'a'), std::nullopt, std::nullopt);
      }
    }
    s.commit();
    return id;
  }();
  return sid;
}

// Times GET `path` and records the most memory one request added over the RSS just before it.
void memory_get(benchmark::State& state, const std::string& path) {
  auto& w = world();
  httplib::Client c("127.0.0.1", w.srv.port());
  long worst_extra_kb = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::reset_peak();
    const long before_kb = bench::status_kb("VmRSS");
    state.ResumeTiming();
    auto r = c.Get(path);
    state.PauseTiming();
    if (!r || r->status != 200) {
      state.SkipWithError("the request failed");
      return;
    }
    bytes = r->body.size();
    worst_extra_kb = std::max(worst_extra_kb, bench::status_kb("VmHWM") - before_kb);
    state.ResumeTiming();
  }
  state.counters["peak_extra_kb"] = static_cast<double>(worst_extra_kb);
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
  state.counters["db_mb"] = static_cast<double>(std::filesystem::file_size(w.srv.dir() / "quorvin.db")) / (1024.0 * 1024.0);
}

void store_list_50x200(benchmark::State& state) {
  memory_get(state, "/api/chat/sessions?scenario_id=" + std::to_string(memory_scenario()) + "&limit=50");
}

void store_session_200(benchmark::State& state) {
  memory_scenario();
  memory_get(state, "/api/chat/sessions/mem-7");
}

void prepare_200_stored(benchmark::State& state) {
  memory_scenario();
  auto& w = world();
  for (auto _ : state) {
    db::Session s(*w.pool, db::Access::Read);
    Json h = Json::array();
    for (const auto& r : model::chat::load_rows(s, "mem-7", model::chat::kMaxHistory)) h.push_back(agent::history_entry(r));
    benchmark::DoNotOptimize(agent::prepare_history(h, 8000, false));
  }
}

BENCHMARK(tool_turn_5)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(tool_turn_floor)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(first_event)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(prepare_200)->Unit(benchmark::kMicrosecond);
BENCHMARK(prepare_200_ollama)->Unit(benchmark::kMicrosecond);
BENCHMARK(prepare_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(prepare_200_stored)->Unit(benchmark::kMicrosecond);
BENCHMARK(store_list_50x200)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(store_session_200)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
