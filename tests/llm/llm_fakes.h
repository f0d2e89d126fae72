#pragma once
// Scripted provider answers for the client tests: one loopback fake with a path prefix per
// provider, answers built from events or lines, split into delayed pieces when a test needs it.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "llm/config.h"
#include "support/fake_http_server.h"

namespace llmtest {

using namespace std::chrono_literals;
using qvtest::FakeChunk;
using qvtest::FakeHttpServer;
using qvtest::FakeReply;

// Per-provider base URLs on one fake.
struct Bases {
  std::string ollama, anthropic, openai, openrouter;
  explicit Bases(const FakeHttpServer& f)
      : ollama(f.url() + "/ollama"),
        anthropic(f.url() + "/anthropic"),
        openai(f.url() + "/openai/v1"),
        openrouter(f.url() + "/openrouter/api/v1") {}
};

// Short stalls for tests: a read time-out of one second.
inline llm::ClientConfig test_config() {
  llm::ClientConfig c;
  c.ollama_read_timeout = 1000ms;
  c.anthropic_read_timeout = 1000ms;
  c.openai_read_timeout = 1000ms;
  c.connect_timeout = 2000ms;
  c.show_timeout = 2000ms;
  c.listing_timeout = 2000ms;
  return c;
}

// "event: X\ndata: {...}\n\n" for each event (an empty name gives a data-only event).
inline std::string sse(const std::vector<std::pair<std::string, Json>>& events) {
  std::string out;
  for (const auto& [name, data] : events) {
    if (!name.empty()) out += "event: " + name + "\n";
    out += "data: " + data.dump() + "\n\n";
  }
  return out;
}

inline std::string ndjson(const std::vector<Json>& lines) {
  std::string out;
  for (const auto& l : lines) out += l.dump() + "\n";
  return out;
}

// A 200 stream of the given text, sent in pieces of at most `piece` bytes.
inline FakeReply streamed(const std::string& body, const std::string& content_type = "text/event-stream",
                          std::size_t piece = 0, std::chrono::milliseconds delay = 0ms) {
  FakeReply r;
  r.content_type = content_type;
  if (piece == 0) piece = body.size() ? body.size() : 1;
  for (std::size_t i = 0; i < body.size(); i += piece) r.chunks.push_back(FakeChunk{body.substr(i, piece), delay});
  if (r.chunks.empty()) r.chunks.push_back(FakeChunk{"", 0ms});
  return r;
}

// Each line (or event) as its own piece.
inline FakeReply pieces(const std::vector<std::string>& parts, const std::string& content_type = "text/event-stream",
                        std::chrono::milliseconds delay = 0ms) {
  FakeReply r;
  r.content_type = content_type;
  for (const auto& p : parts) r.chunks.push_back(FakeChunk{p, delay});
  return r;
}

inline Json body_of(const qvtest::RecordedRequest& r) { return Json::parse(r.body); }

}  // namespace llmtest
