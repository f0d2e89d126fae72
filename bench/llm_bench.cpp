// LLM provider streams: how fast each client's reader turns a recorded 5 MB answer into chunks,
// next to a floor that only splits the same bytes into lines (same run, same bytes); and the
// latency the whole client path adds before the first chunk reaches its consumer, over the
// delay a loopback fake provider waits before it answers.
//
//   parse_ollama / parse_anthropic / parse_chat_completions / parse_responses
//                  the client's own stream reader over the whole body, every chunk handed to a
//                  consumer; bytes/s
//   floor_lines    net::LineReader over the same body, counting lines; bytes/s
//   first_chunk_*  llm::chat_completion through the dispatch (settings, usage record, client,
//                  libcurl, a fresh loopback connection) until the first chunk; the reported time
//                  is the time to that chunk less the fake's own 20 ms delay
//   first_byte_floor
//                  the same for a bare net::HttpClient stream of the same answer until its
//                  first body byte: what loopback, the fake and libcurl cost without any client
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "llm/anthropic.h"
#include "llm/config.h"
#include "llm/dispatch.h"
#include "llm/ollama.h"
#include "llm/openai.h"
#include "llm/settings.h"
#include "net/http_client.h"
#include "net/lines.h"
#include "support/fake_http_server.h"

namespace {

// A lower bound, not an exact size: each builder adds whole events until the body reaches it and
// then appends the closing ones, so no event is cut off.
constexpr std::size_t kTarget = 5u * 1024 * 1024;

// Cycles through 97 words, token0 to token96, so neighbouring chunks differ while the body stays
// the same on every run.
std::string word(std::size_t i) { return "token" + std::to_string(i % 97) + " "; }

// One JSON object per line with no blank lines between them, unlike the three event streams below.
std::string ollama_body() {
  std::string out;
  for (std::size_t i = 0; out.size() < kTarget; ++i)
    out += Json{{"model", "qwen2.5:7b"},
                {"created_at", "2026-01-01T00:00:00.000000Z"},
                {"message", {{"role", "assistant"}, {"content", word(i)}}},
                {"done", false}}
               .dump() +
           "\n";
  // The raw string and the newline after it are adjacent literals, which the compiler joins into
  // one line of the stream.
  out += R"({"done":true,"done_reason":"stop","prompt_eval_count":10,"eval_count":10})" "\n";
  return out;
}

// Server-sent events: an event line, a data line, and a blank line that ends the event. The start
// event comes before the first delta and the two message events close the stream.
std::string anthropic_body() {
  std::string out = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":9}}}\n\n";
  for (std::size_t i = 0; out.size() < kTarget; ++i)
    out += "event: content_block_delta\ndata: " +
           Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", word(i)}}}}.dump() +
           "\n\n";
  out += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":5}}\n\n";
  out += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  return out;
}

std::string chat_body() {
  std::string out;
  // The additional pair of braces around the choice matters: it makes nlohmann build an array with
  // one object in it. With one pair fewer, choices would become the object itself.
  for (std::size_t i = 0; out.size() < kTarget; ++i)
    out += "data: " +
           Json{{"id", "chatcmpl-1"},
                {"object", "chat.completion.chunk"},
                {"choices", {{{"index", 0}, {"delta", {{"content", word(i)}}}, {"finish_reason", nullptr}}}}}
               .dump() +
           "\n\n";
  // The last data line is the plain marker [DONE] and not JSON, so a reader has to recognise it
  // before parsing.
  out += "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  return out;
}

std::string responses_body() {
  std::string out;
  for (std::size_t i = 0; out.size() < kTarget; ++i)
    out += "event: response.output_text.delta\ndata: " +
           Json{{"type", "response.output_text.delta"}, {"item_id", "msg_1"}, {"output_index", 0}, {"delta", word(i)}}.dump() +
           "\n\n";
  out += "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"status\":\"completed\"}}\n\n";
  return out;
}

// The order is 0 Ollama, 1 Anthropic, 2 chat completions, 3 responses, and kind must be one of
// these. The first call builds all four bodies, over 20 MB in total; callers make it before their
// timed loop. The returned reference stays valid until the program ends.
const std::string& body_for(int kind) {
  static const std::string bodies[] = {ollama_body(), anthropic_body(), chat_body(), responses_body()};
  return bodies[kind];
}

// The parser comes in as a callable taking body and sink, so that readers with an additional
// argument can be adapted by a lambda.
template <class Parse>
void run_parse(benchmark::State& state, int kind, Parse parse) {
  const std::string& body = body_for(kind);
  std::size_t chunks = 0;
  for (auto _ : state) {
    // Reset in each pass, so the counter reports the chunks of one body and not a sum that grows
    // with the iterations.
    chunks = 0;
    // The sink returns true to keep the stream going, so the reader works through the whole body.
    // first_chunk returns false to stop.
    bool ok = parse(body, [&](const Json&) {
      ++chunks;
      return true;
    });
    benchmark::DoNotOptimize(ok);
  }
  // Takes the total over all iterations, from which the library derives bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["chunks"] = static_cast<double>(chunks);
}

// The number passed on here and in the three functions below selects the body and has to match the
// parser's format.
void parse_ollama(benchmark::State& state) {
  run_parse(state, 0, [](const std::string& b, const llm::ChunkSink& s) { return llm::ollama::parse_stream(b, s); });
}
void parse_anthropic(benchmark::State& state) {
  run_parse(state, 1, [](const std::string& b, const llm::ChunkSink& s) { return llm::anthropic::parse_stream(b, "m", s); });
}
void parse_chat_completions(benchmark::State& state) {
  run_parse(state, 2, [](const std::string& b, const llm::ChunkSink& s) { return llm::openai::parse_chat_stream(b, s); });
}
void parse_responses(benchmark::State& state) {
  run_parse(state, 3, [](const std::string& b, const llm::ChunkSink& s) { return llm::openai::parse_responses_stream(b, "m", s); });
}

// The benchmark argument is the same kind number the parsers use, so floor_lines/1 reads the
// Anthropic body.
void floor_lines(benchmark::State& state) {
  const std::string& body = body_for(static_cast<int>(state.range(0)));
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    // Adds one for each line that is not empty, so the blank separators of the event streams are
    // not counted: an Anthropic event counts two lines, an Ollama object one. A new reader in each
    // pass starts without leftovers from the last one.
    net::LineReader reader([&](std::string_view l) {
      lines += !l.empty();
      return true;
    });
    reader.feed(body);
    reader.finish();
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["lines"] = static_cast<double>(lines);
}

// Each parser is registered just before the floor over its own body, so the two figures stand next
// to each other in the report.
BENCHMARK(parse_ollama)->Unit(benchmark::kMillisecond);
BENCHMARK(floor_lines)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_anthropic)->Unit(benchmark::kMillisecond);
BENCHMARK(floor_lines)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_chat_completions)->Unit(benchmark::kMillisecond);
BENCHMARK(floor_lines)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_responses)->Unit(benchmark::kMillisecond);
BENCHMARK(floor_lines)->Arg(3)->Unit(benchmark::kMillisecond);

// ---- first chunk through the whole client path ----

constexpr auto kDelay = std::chrono::milliseconds(20);

// One fake provider for all three APIs, told apart by path. The paths must match the base URLs set
// in first_chunk and the address in first_byte_floor.
struct Fake {
  qvtest::FakeHttpServer server;
  Fake() {
    qvtest::FakeReply ollama;
    ollama.content_type = "application/x-ndjson";
    // Must be the same kDelay that is subtracted from the measured time; the other two streamed
    // replies set it as well.
    ollama.delay = kDelay;
    ollama.chunks = {{"{\"message\":{\"content\":\"Hi\"},\"done\":false}\n", std::chrono::milliseconds(0)},
                     {"{\"done\":true}\n", std::chrono::milliseconds(0)}};
    server.on("POST", "/ollama/api/chat", ollama);
    // This reply is not given kDelay. If the client asks for it before the first chunk, that round
    // trip counts as part of the client's own latency.
    server.on("POST", "/ollama/api/show", qvtest::FakeReply::json(R"({"capabilities":["completion","tools"]})"));
    qvtest::FakeReply anthropic;
    anthropic.content_type = "text/event-stream";
    anthropic.delay = kDelay;
    // A single text event without any closing event is enough, because the consumer stops at the
    // first chunk.
    anthropic.chunks = {{"event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
                         "{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n",
                         std::chrono::milliseconds(0)}};
    server.on("POST", "/anthropic/v1/messages", anthropic);
    qvtest::FakeReply chat;
    chat.content_type = "text/event-stream";
    chat.delay = kDelay;
    chat.chunks = {{"data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n", std::chrono::milliseconds(0)}};
    server.on("POST", "/openai/v1/chat/completions", chat);
  }
};

// Started on first use and shared. Callers ask for its address before their loop, so the start is
// not timed.
Fake& fake() {
  static Fake f;
  return f;
}

void first_chunk(benchmark::State& state, const std::string& provider) {
  llm::configure(llm::ClientConfig{});
  std::string url = fake().server.url();
  // The settings for all three providers are filled in, so that one map serves every call and only
  // llm_provider decides which of them is used.
  llm::LLMSettings s = llm::read_llm_settings({{"llm_provider", provider},
                                               {"llm_base_url", url + "/ollama"},
                                               {"anthropic_base_url", url + "/anthropic"},
                                               {"anthropic_api_key", "bench-key"},
                                               {"openai_base_url", url + "/openai/v1"},
                                               {"openai_model", "gpt-4o"},
                                               {"openai_api_key", "bench-key"}});
  Json messages = Json::parse(R"([{"role":"system","content":"You plan."},{"role":"user","content":"Hi"}])");
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point first;
    // Notes the time of the first chunk and returns false to end the stream there, so the rest of
    // the answer does not matter.
    llm::chat_completion(messages, std::nullopt, s, {}, [&](const Json&) {
      first = std::chrono::steady_clock::now();
      return false;
    });
    // Reports only what comes on top of the fake's delay: a first chunk after 21.5 ms is recorded
    // as 1.5 ms. The conversion to duration<double> yields seconds, the unit SetIterationTime
    // expects.
    state.SetIterationTime(std::chrono::duration<double>(first - start - kDelay).count());
  }
}

// Uses the same route as the OpenAI benchmark, so that figure minus this one is roughly what the
// client itself adds.
void first_byte_floor(benchmark::State& state) {
  auto http = net::make_curl_client();
  std::string url = fake().server.url() + "/openai/v1/chat/completions";
  for (auto _ : state) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.body = "{}";
    req.headers = {{"Content-Type", "application/json"}};
    // Forces a new connection in every iteration, so the cost of connecting is always included and
    // not just in the first one.
    req.fresh_connection = true;
    // Read after the request has been filled in, so the floor covers only the transfer. In
    // first_chunk building the request falls inside the measured time.
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point first;
    net::StreamHandler h;
    h.on_data = [&](std::string_view) {
      first = std::chrono::steady_clock::now();
      return false;
    };
    http->stream(req, h);
    state.SetIterationTime(std::chrono::duration<double>(first - start - kDelay).count());
  }
}

void first_chunk_ollama(benchmark::State& state) { first_chunk(state, "ollama"); }
void first_chunk_anthropic(benchmark::State& state) { first_chunk(state, "anthropic"); }
void first_chunk_openai(benchmark::State& state) { first_chunk(state, "openai"); }

// UseManualTime makes the library report the values given to SetIterationTime; otherwise the 20 ms
// wait would be included. The count is fixed because the library would choose it by the small
// reported time while each iteration really takes over 20 ms. A hundred of them already need more
// than 2 seconds.
BENCHMARK(first_byte_floor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(first_chunk_ollama)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(first_chunk_anthropic)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(first_chunk_openai)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace

// Supplies the main function, which runs the benchmarks registered above in the order of their
// registration.
BENCHMARK_MAIN();
